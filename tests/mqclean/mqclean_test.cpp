/*
 * mqclean_test.cpp - the cleaner removes only queues whose owner is gone.
 *
 * The rules are checked against a made-up machine, where any process may
 * run or not; the tool itself against real queues named after a process
 * that has ended and after this one, which runs.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <mqueue.h>
#include <sched.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "Ownership.h"
#include "PICC.h"
#include "Queues.h"
#include "Simulator.h"

using namespace zel::tools;
using zel::test::Finished;

namespace {

using State = Verdict::State;

/* A machine whose processes, libraries and locks a test chooses. */
struct FakeWorld : World {
    std::set<pid_t> running;
    std::map<pid_t, Library> libraries; /* absent: no libzel_picc */
    std::map<std::string, LockState> locks;

    bool processRunning(pid_t pid) const override { return running.count(pid) != 0; }
    Library libraryLoaded(pid_t pid, const char *) const override
    {
        auto it = libraries.find(pid);
        return it == libraries.end() ? Library::Absent : it->second;
    }
    LockState lock(const std::string &path) const override
    {
        auto it = locks.find(path);
        return it == locks.end() ? LockState{} : it->second;
    }
};

struct Case {
    const char *what;
    const char *queue;
    std::set<pid_t> running;
    std::map<pid_t, World::Library> libraries;
    State expected;
    const char *reason; /* a part of the reason given */
};

TEST(MqcleanRules, ClientAndEventQueuesFollowTheProcessInTheirName)
{
    const Case cases[] = {
        {"UI client of a running process", "/uiQ000004d20", {0x4d2}, {}, State::InUse, "process 1234 is running"},
        {"UI client of an ended process", "/uiQ000004d2a", {}, {}, State::Stale, "process 1234 is gone"},
        {"name without the leading slash", "uiQ000004d21f", {}, {}, State::Stale, "1234 is gone"},
        {"UI name without a counter", "/uiQ000004d2", {}, {}, State::Foreign, ""},
        {"UI name of process 0", "/uiQ000000000", {}, {}, State::Foreign, ""},
        {"event channel of a running process", "/cev4d2", {0x4d2}, {}, State::InUse, "1234 is running"},
        {"event channel of an ended process", "/cev4d2", {}, {}, State::Stale, "1234 is gone"},
        {"test queue of an ended process", "/harnessQ4d2", {}, {}, State::Stale, "1234 is gone"},
        {"padded event channel name", "/cev04d2", {}, {}, State::Foreign, ""},
        {"someone else's queue", "/myAppQ", {}, {}, State::Foreign, ""},
    };
    for (const Case &c : cases) {
        FakeWorld world;
        world.running = c.running;
        Verdict v = judge(c.queue, world);
        EXPECT_EQ(v.state, c.expected) << c.what << ": " << v.reason;
        EXPECT_NE(v.reason.find(c.reason), std::string::npos) << c.what << ": " << v.reason;
    }
}

/* "/PICCQ4d210" is client 0x10 of 0x4d2, client 0 of 0x4d21, or client
 * 0xd210 of 4: it stays while any of them may own it. */
TEST(MqcleanRules, APiccClientNameStaysWhileAnySplitMayOwnIt)
{
    using L = World::Library;
    const Case cases[] = {
        {"the short split runs with the library", "/PICCQ4d210", {0x4d2}, {{0x4d2, L::Loaded}}, State::InUse,
         "1234 has libzel_picc"},
        {"the long split runs with the library", "/PICCQ4d210", {0x4d21}, {{0x4d21, L::Loaded}}, State::InUse,
         "19745 has libzel_picc"},
        {"a split runs, its map unreadable", "/PICCQ4d210", {0x4}, {{0x4, L::Unknown}}, State::InUse,
         "4 is running and may own it"},
        {"splits run, none with the library", "/PICCQ4d210", {0x4, 0x4d}, {}, State::Stale,
         "4, 77 are running without libzel_picc"},
        {"no split runs", "/PICCQ4d210", {}, {}, State::Stale, "no process"},
        /* "%x%x" never prints a counter "01": 0x4d2 cannot own this name. */
        {"a counter with a leading zero is no split", "/PICCQ4d201", {0x4d2}, {{0x4d2, L::Loaded}},
         State::Stale, "no process"},
        {"a lone counter 0 is a split", "/PICCQ4d20", {0x4d2}, {{0x4d2, L::Loaded}}, State::InUse, "1234"},
        {"one digit only", "/PICCQ4", {0x4}, {{0x4, L::Loaded}}, State::Foreign, ""},
        {"not hex", "/PICCQ4g20", {}, {}, State::Foreign, ""},
    };
    for (const Case &c : cases) {
        FakeWorld world;
        world.running = c.running;
        world.libraries = c.libraries;
        Verdict v = judge(c.queue, world);
        EXPECT_EQ(v.state, c.expected) << c.what << ": " << v.reason;
        EXPECT_NE(v.reason.find(c.reason), std::string::npos) << c.what << ": " << v.reason;
    }
}

TEST(MqcleanRules, ADaemonQueueGoesOnlyWhenItsLockFileIsThereAndFree)
{
    struct LockCase {
        const char *what;
        LockState simulator, test;
        State expected;
        const char *reason;
    };
    const LockCase cases[] = {
        {"no lock file: the terminal's daemon", {}, {}, State::Foreign, "daemon's own"},
        {"a simulator's file, free", {true, false, 0}, {}, State::Stale, "no simulator or test holds it"},
        {"a test's file, free", {}, {true, false, 0}, State::Stale, "no simulator or test holds it"},
        {"held by a simulator", {true, true, 99}, {}, State::InUse, "held by pid 99"},
        {"held by a test program", {true, false, 0}, {true, true, 77}, State::InUse, "held by pid 77"},
        {"held, holder unknown", {true, true, 0}, {}, State::InUse, "held by another process"},
    };
    for (const char *queue : {"/uidCmdQ", "/UIEventQ", "/piccdCmdQ"}) {
        for (const LockCase &c : cases) {
            FakeWorld world;
            world.locks[simulatorLockPath(queue)] = c.simulator;
            world.locks[testLockPath(queue)] = c.test;
            Verdict v = judge(queue, world);
            EXPECT_EQ(v.state, c.expected) << queue << ", " << c.what << ": " << v.reason;
            EXPECT_NE(v.reason.find(c.reason), std::string::npos) << queue << ", " << c.what << ": " << v.reason;
        }
    }
}

/* ---- the tool against real queues ---------------------------------------- */

Finished mqclean(std::vector<std::string> args)
{
    return zel::test::runBuilt(ZEL_EMULATOR, ZEL_MQCLEAN, std::move(args));
}

void makeQueue(const std::string &name)
{
    mq_attr attr{};
    attr.mq_maxmsg = 1;
    attr.mq_msgsize = 16;
    mqd_t q = mq_open(name.c_str(), O_RDWR | O_CREAT, 0600, &attr);
    ASSERT_NE(q, (mqd_t)-1) << name;
    mq_close(q);
}

/* The id of a process that has ended (and been reaped). */
pid_t endedProcess()
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

std::string hex(pid_t pid)
{
    char text[16];
    snprintf(text, sizeof text, "%x", static_cast<unsigned>(pid));
    return text;
}

/*
 * The queues are made in an IPC namespace of this program's own. In the
 * namespace the other tests share, a queue named after an ended process
 * would stand in the way of a new process that is given the same id (ids
 * are reused, 32768 of them on many machines), and a listing or a sweep
 * there would take queues another test left on purpose.
 */
class MqcleanTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ownNamespace && unshare(CLONE_NEWIPC) != 0)
            GTEST_SKIP() << "no IPC namespace of its own here: " << strerror(errno);
        ownNamespace = true;
        zel::test::raiseQueueLimit();
        pid_t gone = endedProcess();
        dead = {zel::test::uiClientQueueName(gone, 0), "/cev" + hex(gone)};
        /* This process has libzel_picc loaded, as a PICC client's has: its
         * PICC name stays although shorter splits of it name no such process. */
        ASSERT_STREQ(PICC_Status_String(0), "Success");
        live = {zel::test::uiClientQueueName(getpid(), 0x77), "/cev" + hex(getpid()),
                zel::test::piccClientQueueName(getpid(), 0)};
        for (const std::string &q : dead)
            makeQueue(q);
        for (const std::string &q : live)
            makeQueue(q);
    }
    void TearDown() override
    {
        for (const std::string &q : dead)
            zel::test::removeQueue(q);
        for (const std::string &q : live)
            zel::test::removeQueue(q);
    }
    std::vector<std::string> dead, live;
    static inline bool ownNamespace = false;
};

TEST_F(MqcleanTool, RemovesTheNamedQueuesOfAnEndedProcessAndRefusesALiveOnes)
{
    std::vector<std::string> args = {"--remove"};
    args.insert(args.end(), dead.begin(), dead.end());
    args.insert(args.end(), live.begin(), live.end());
    Finished f = mqclean(args);
    EXPECT_EQ(f.exitStatus, 1) << f.log;
    for (const std::string &q : dead) {
        EXPECT_FALSE(zel::test::queueExists(q)) << q;
        EXPECT_NE(f.log.find(q + " removed: process"), std::string::npos) << f.log;
    }
    for (const std::string &q : live) {
        EXPECT_TRUE(zel::test::queueExists(q)) << q;
        EXPECT_NE(f.log.find(q + ": in use, not removed: process " + std::to_string(getpid()) + " "),
                  std::string::npos)
            << f.log;
    }
}

TEST(MqcleanCommandLine, ExitStatusesAndMessages)
{
    struct Run {
        std::vector<std::string> args;
        int status;
        const char *says;
    };
    const Run runs[] = {
        {{"--help"}, 0, "usage: zel-mqclean"},
        {{"--version"}, 0, "zel-mqclean "},
        {{"--no-such-option"}, 2, "(try zel-mqclean --help)"},
        {{"/a/b"}, 2, "is not a queue name"},
        {{"--remove", "/zelNoSuchQueue"}, 1, "/zelNoSuchQueue: no such queue: ENOENT"},
    };
    for (const Run &r : runs) {
        Finished f = mqclean(r.args);
        EXPECT_EQ(f.exitStatus, r.status) << r.args.front() << ": " << f.log;
        EXPECT_NE(f.log.find(r.says), std::string::npos) << f.log;
    }
}

TEST_F(MqcleanTool, ListsAndRemovesEveryStaleQueueItFinds)
{
    Finished list = mqclean({});
    if (list.exitStatus == 1 && list.log.find("cannot list the queues") != std::string::npos)
        GTEST_SKIP() << "queues cannot be listed here: " << list.log;
    ASSERT_EQ(list.exitStatus, 0) << list.log;
    for (const std::string &q : dead)
        EXPECT_NE(list.log.find(q + " stale: process"), std::string::npos) << list.log;
    for (const std::string &q : live)
        EXPECT_EQ(list.log.find(q + " "), std::string::npos) << list.log;
    for (const std::string &q : dead)
        EXPECT_TRUE(zel::test::queueExists(q)) << "listing removed " << q;

    Finished all = mqclean({"--all"});
    for (const std::string &q : live)
        EXPECT_NE(all.log.find(q + " in use: process"), std::string::npos) << all.log;

    Finished removed = mqclean({"--remove"});
    EXPECT_EQ(removed.exitStatus, 0) << removed.log;
    for (const std::string &q : dead)
        EXPECT_FALSE(zel::test::queueExists(q)) << q;
    for (const std::string &q : live)
        EXPECT_TRUE(zel::test::queueExists(q)) << q;
}

} // namespace
