/*
 * lifecycle_test.cpp - how both simulators start and stop: they refuse to
 * take over queues that exist and say why, remove their queues on SIGINT
 * and SIGTERM, and refuse a card file with a fault, naming its place.
 */
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <mqueue.h>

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
            /* The queue that was there stays, and none of its own is left. */
            EXPECT_TRUE(queueExists(q));
            removeQueue(q);
            for (const std::string &other : d.queues)
                EXPECT_FALSE(queueExists(other)) << other;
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

} // namespace
