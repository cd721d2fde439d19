/*
 * lifecycle_test.cpp - how both simulators start and stop: they refuse to
 * take over queues that exist and say why, refuse to start beside a
 * running simulator even when forced, remove their queues on SIGINT and
 * SIGTERM, leave them to zel-mqclean when killed, and refuse a card file
 * with a fault, naming its place.
 */
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sched.h>
#include <unistd.h>

#include "QueueLock.h"
#include "Queues.h"
#include "Simulator.h"

using namespace zel::test;

namespace {

struct Daemon {
    const char *program;
    std::vector<std::string> queues;
};

const Daemon kDaemons[] = {
    {ZEL_UISIM, {"/uidCmdQ", "/UIEventQ"}},
    {ZEL_PICCSIM, {"/piccdCmdQ"}},
};

TEST(SimulatorLifecycle, RefusesToStartWhileItsQueuesExistAndSaysWhy)
{
    for (const Daemon &d : kDaemons) {
        SCOPED_TRACE(d.program);
        for (const std::string &q : d.queues) {
            removeQueue(q);
            mq_attr attr{};
            attr.mq_maxmsg = 1;
            attr.mq_msgsize = 16;
            mqd_t stale = mq_open(q.c_str(), O_RDWR | O_CREAT, 0600, &attr);
            ASSERT_NE(stale, (mqd_t)-1);
            mq_close(stale);
            Finished f = runToEnd(d.program, {});
            EXPECT_EQ(f.exitStatus, 1);
            EXPECT_NE(f.log.find(q + " already exists"), std::string::npos) << f.log;
            EXPECT_NE(f.log.find("zel-mqclean --remove " + q), std::string::npos) << f.log;
            /* The queue that was there stays, and none of its own is left. */
            EXPECT_TRUE(queueExists(q));
            removeQueue(q);
            for (const std::string &other : d.queues)
                EXPECT_FALSE(queueExists(other)) << other;
        }
    }
}

TEST(SimulatorLifecycle, ASecondSimulatorIsRefusedWhileTheFirstLivesAlsoWithForce)
{
    for (const Daemon &d : kDaemons) {
        SCOPED_TRACE(d.program);
        Simulator first(d.program, {});
        std::string holder = " is held by pid " + std::to_string(first.processId());
        for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"--force"}}) {
            SCOPED_TRACE(args.empty() ? "plain" : "--force");
            Finished second = runToEnd(d.program, args);
            EXPECT_EQ(second.exitStatus, 1) << second.log;
            EXPECT_NE(second.log.find(d.queues.front() + holder), std::string::npos) << second.log;
        }
        /* The first still owns its queues and stops as usual, with its lock files. */
        for (const std::string &q : d.queues)
            EXPECT_TRUE(queueExists(q)) << q;
        Finished f = first.stop(SIGTERM);
        EXPECT_EQ(f.exitStatus, 0) << f.log;
        for (const std::string &q : d.queues) {
            EXPECT_FALSE(queueExists(q)) << q;
            EXPECT_NE(access(zel::common::simulatorLockPath(q).c_str(), F_OK), 0) << q;
        }
    }
}

TEST(SimulatorLifecycle, RemovesItsQueuesOnSigintAndSigterm)
{
    for (const Daemon &d : kDaemons) {
        for (int sig : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(d.program) + " " + strsignal(sig));
            Simulator sim(d.program, {});
            for (const std::string &q : d.queues)
                EXPECT_TRUE(queueExists(q)) << q;
            Finished f = sim.stop(sig);
            EXPECT_EQ(f.exitStatus, 0) << f.log;
            for (const std::string &q : d.queues)
                EXPECT_FALSE(queueExists(q)) << q;
        }
    }
}

TEST(SimulatorLifecycle, ACardFileWithAFaultIsRefusedWithItsPlace)
{
    struct Case {
        const char *json;
        const char *message;
    };
    const Case cases[] = {
        {"{\"cards\": [{\"name\": \"x\", \"uid\": \"0102\", \"respone\": 1}]}", "cards[0]: unknown key \"respone\""},
        {"{\"cards\": [{\"name\": \"x\", \"uid\": \"01F\"}]}", "cards[0].uid: \"01F\": an odd number of hexadecimal digits (3)"},
        {"{\"cards\": [{\"name\": \"x\", \"uid\": \"01\", \"mifare\": {\"blocks\": {\"7\": \"00\"}}}]}",
         "cards[0].mifare.blocks.7: a sector trailer is set under \"sectors\""},
        {"{\"cards\": [{\"name\": \"x\", \"uid\": \"01\", \"apdu\": {\"rules\": [{\"command\": \"00A?\", "
         "\"response\": \"9000\"}]}}]}",
         "cards[0].apdu.rules[0].command"},
        {"{\"cards\": [", ""},
    };
    std::string dir = temporaryDirectory();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        std::string path = dir + "/cards.json";
        std::ofstream(path) << c.json;
        Finished f = runToEnd(ZEL_PICCSIM, {"--cards", path});
        EXPECT_EQ(f.exitStatus, 1);
        EXPECT_NE(f.log.find(path), std::string::npos) << f.log;
        EXPECT_NE(f.log.find(c.message), std::string::npos) << f.log;
        EXPECT_FALSE(queueExists("/piccdCmdQ"));
    }
}

TEST(SimulatorLifecycle, HelpDescribesTheOptionsAndBadOptionsAreRefused)
{
    for (const Daemon &d : kDaemons) {
        SCOPED_TRACE(d.program);
        Finished help = runToEnd(d.program, {"--help"});
        EXPECT_EQ(help.exitStatus, 0);
        EXPECT_NE(help.log.find("--control"), std::string::npos);
        Finished bad = runToEnd(d.program, {"--no-such-option"});
        EXPECT_EQ(bad.exitStatus, 2);
    }
}

/* Last in this program: it moves the program into an IPC namespace of its
 * own, where the test program's locks on the daemon queues (taken in the
 * namespace it started in) do not count, as for a user at the terminal. */
TEST(SimulatorLifecycle, TheCleanerRemovesOnlyAKilledSimulatorsQueues)
{
    if (unshare(CLONE_NEWIPC) != 0)
        GTEST_SKIP() << "no IPC namespace of its own here: " << strerror(errno);
    for (const Daemon &d : kDaemons) {
        SCOPED_TRACE(d.program);
        std::vector<std::string> removeAll = {"--remove"};
        removeAll.insert(removeAll.end(), d.queues.begin(), d.queues.end());

        Simulator sim(d.program, {});
        Finished refused = runBuilt(ZEL_EMULATOR, ZEL_MQCLEAN, removeAll);
        EXPECT_EQ(refused.exitStatus, 1) << refused.log;
        EXPECT_NE(refused.log.find("held by pid " + std::to_string(sim.processId())), std::string::npos)
            << refused.log;
        for (const std::string &q : d.queues)
            EXPECT_TRUE(queueExists(q)) << q;

        sim.stop(SIGKILL);
        for (const std::string &q : d.queues)
            EXPECT_TRUE(queueExists(q)) << "a killed simulator removed " << q;
        Finished removed = runBuilt(ZEL_EMULATOR, ZEL_MQCLEAN, removeAll);
        EXPECT_EQ(removed.exitStatus, 0) << removed.log;
        for (const std::string &q : d.queues) {
            EXPECT_FALSE(queueExists(q)) << q;
            EXPECT_NE(access(zel::common::simulatorLockPath(q).c_str(), F_OK), 0) << q;
        }
    }
}

} // namespace
