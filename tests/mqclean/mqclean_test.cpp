/*
 * mqclean_test.cpp - the cleaner removes only queues whose owner is gone.
 *
 * The rules are checked against a made-up machine, where any process may
 * hold a queue or not; the tool itself against real queues named after a
 * process that has ended and after this one, held open or not.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <mqueue.h>
#include <sched.h>
#include <sys/stat.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "Ownership.h"
#include "QueueLock.h"
#include "Queues.h"
#include "Simulator.h"

using namespace zel::tools;
using zel::test::Finished;

namespace {

using State = Verdict::State;
using zel::common::simulatorLockPath;
using zel::common::testLockPath;

constexpr uid_t kOwner = 1000;

/* A machine whose queues, holders and locks a test chooses; every queue
 * there belongs to kOwner. */
struct FakeWorld : World {
    std::map<std::string, Holders> held; /* absent: nobody holds it */
    std::map<std::string, LockState> locks;
    std::string blind;           /* what every look at the holders misses */
    bool queuesReadable = true;

    bool owner(const std::string &, uid_t &uid, std::string &why) const override
    {
        uid = kOwner;
        why = "cannot open it: Permission denied";
        return queuesReadable;
    }
    Holders holders(const std::string &name, uid_t) const override
    {
        auto it = held.find(name);
        Holders h = it == held.end() ? Holders{} : it->second;
        if (h.blind.empty())
            h.blind = blind;
        return h;
    }
    LockState lock(const std::string &path, uid_t owner) const override
    {
        EXPECT_EQ(owner, kOwner);
        auto it = locks.find(path);
        return it == locks.end() ? LockState{} : it->second;
    }
};

const std::string kOutOfSight = "processes of other PID namespaces may share this IPC namespace";

/* Whoever holds a client queue keeps it, whatever its name says: a client
 * that loads the library under another file name, one whose process id
 * is that of another PID namespace. Nobody holding it proves its owner
 * gone only when every process that could was looked at. */
TEST(MqcleanRules, AClientQueueStaysWhileHeldAndGoesOnlyWhenNobodyCanHoldIt)
{
    struct Case {
        const char *what;
        const char *queue;
        World::Holders holders;
        std::string blind;
        bool readable;
        State expected;
        const char *reason; /* a part of the reason given */
    };
    const Case cases[] = {
        {"UI client held by its process", "/uiQ000004d20", {{0x4d2}, {}, ""}, "", true, State::InUse,
         "process 1234 holds it open"},
        {"UI client of another PID namespace, held there", "/uiQ000004d20", {{777}, {}, ""}, "", true, State::InUse,
         "process 777 holds it open"},
        {"PICC client held under a library of another name", "/PICCQ4d210", {{0x4d2}, {}, ""}, "", true,
         State::InUse, "process 1234 holds it open"},
        {"held by two, one writing", "/cev4d2", {{5}, {6}, ""}, "", true, State::InUse, "processes 5, 6 hold"},
        {"nobody holds it, all in sight", "/uiQ000004d2a", {}, "", true, State::Stale,
         "no process holds it open (process 1234 made it)"},
        {"name without the leading slash", "uiQ000004d21f", {}, "", true, State::Stale, "no process holds it"},
        {"PICC client nobody holds", "/PICCQ4d210", {}, "", true, State::Stale, "no process holds it open"},
        {"test queue nobody holds", "/harnessQ4d2", {}, "", true, State::Stale, "(process 1234 made it)"},
        {"nobody in sight holds it, other namespaces may", "/uiQ000004d2a", {}, kOutOfSight, true, State::Unknown,
         "no process in sight holds it open, but processes of other PID namespaces"},
        {"a process of its user cannot be looked into", "/PICCQ4d210",
         {{}, {}, "the descriptors of process 9 cannot be read (run as root)"}, "", true, State::Unknown,
         "process 9 cannot be read"},
        {"the queue cannot be opened", "/cev4d2", {}, "", false, State::Unknown, "Permission denied"},
        {"UI name without a counter", "/uiQ000004d2", {}, "", true, State::Foreign, ""},
        {"UI name of process 0", "/uiQ000000000", {}, "", true, State::Foreign, ""},
        {"padded event channel name", "/cev04d2", {}, "", true, State::Foreign, ""},
        {"PICC name of one digit", "/PICCQ4", {}, "", true, State::Foreign, ""},
        {"PICC name not hex", "/PICCQ4g20", {}, "", true, State::Foreign, ""},
        {"someone else's queue", "/myAppQ", {}, "", true, State::Foreign, ""},
    };
    for (const Case &c : cases) {
        FakeWorld world;
        std::string full = c.queue[0] == '/' ? c.queue : std::string("/") + c.queue;
        world.held[full] = c.holders;
        world.blind = c.blind;
        world.queuesReadable = c.readable;
        Verdict v = judge(c.queue, world);
        EXPECT_EQ(v.state, c.expected) << c.what << ": " << v.reason;
        EXPECT_NE(v.reason.find(c.reason), std::string::npos) << c.what << ": " << v.reason;
    }
}

/* A lock file is evidence only from the queue owner's own directory; a
 * daemon that is no simulator reads its queue whatever lock file lies
 * about it. */
TEST(MqcleanRules, ADaemonQueueGoesOnlyWhenItsOwnLockFileIsFreeAndNobodyReadsIt)
{
    struct LockCase {
        const char *what;
        LockState simulator, test;
        World::Holders holders;
        State expected;
        const char *reason;
    };
    const LockState none{false, false, 0, ""};
    const LockState mine{true, false, 0, ""};
    const LockState forged{true, false, 0, "/tmp/zel-1000 is not the lock directory of uid 1000"};
    const LockState bySimulator{true, true, 99, ""}, byTest{true, true, 77, ""}, byUnknown{true, true, 0, ""};
    const World::Holders nobody{{}, {}, ""}, clients{{}, {41, 42}, ""}, daemon{{99}, {}, ""},
        outOfSight{{}, {}, kOutOfSight};
    const LockCase cases[] = {
        {"no lock file: the terminal's daemon", none, none, nobody, State::Foreign, "daemon's own"},
        {"a simulator's file, free", mine, none, nobody, State::Stale, "no simulator or test holds it"},
        {"a test's file, free", none, mine, nobody, State::Stale, "no simulator or test holds it"},
        {"free, clients still write to it", mine, none, clients, State::Stale, "no simulator"},
        {"free, but a daemon reads it", mine, none, daemon, State::InUse, "process 99 reads it"},
        {"free, others out of sight", mine, none, outOfSight, State::Unknown, "other PID namespaces"},
        {"a file not in its owner's directory", forged, none, nobody, State::Unknown, "lock file proves nothing"},
        {"held by a simulator", bySimulator, none, nobody, State::InUse, "held by pid 99"},
        {"held by a test program", mine, byTest, nobody, State::InUse, "held by pid 77"},
        {"held, holder unknown", byUnknown, none, nobody, State::InUse, "held by another process"},
    };
    for (const char *queue : {"/uidCmdQ", "/UIEventQ", "/piccdCmdQ"}) {
        for (const LockCase &c : cases) {
            FakeWorld world;
            world.locks[simulatorLockPath(queue, kOwner)] = c.simulator;
            world.locks[testLockPath(queue, kOwner)] = c.test;
            world.held[queue] = c.holders;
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

/* Makes queue @p name; returns it open, or closes it when @p keep is false. */
mqd_t makeQueue(const std::string &name, bool keep = false)
{
    mq_attr attr{};
    attr.mq_maxmsg = 1;
    attr.mq_msgsize = 16;
    mqd_t q = mq_open(name.c_str(), O_RDWR | O_CREAT, 0600, &attr);
    EXPECT_NE(q, (mqd_t)-1) << name;
    if (!keep && q != (mqd_t)-1) {
        mq_close(q);
        q = (mqd_t)-1;
    }
    return q;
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
        dead = {zel::test::uiClientQueueName(gone, 0), "/cev" + hex(gone), zel::test::piccClientQueueName(gone, 3)};
        /* A live client holds its queue open, whatever its name: the last
         * two are named after a process that has ended, as those of a
         * client of another PID namespace, or of one that loaded the
         * library under another name, may look from here. */
        live = {zel::test::uiClientQueueName(getpid(), 0x77), "/cev" + hex(getpid()),
                zel::test::uiClientQueueName(gone, 5), zel::test::piccClientQueueName(gone, 4)};
        for (const std::string &q : dead)
            makeQueue(q);
        for (const std::string &q : live)
            held.push_back(makeQueue(q, true));
    }
    void TearDown() override
    {
        for (mqd_t q : held)
            mq_close(q);
        held.clear();
        for (const std::string &q : dead)
            zel::test::removeQueue(q);
        for (const std::string &q : live)
            zel::test::removeQueue(q);
    }
    std::vector<mqd_t> held;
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
        EXPECT_NE(f.log.find(q + " removed: no process holds it open"), std::string::npos) << f.log;
    }
    for (const std::string &q : live) {
        EXPECT_TRUE(zel::test::queueExists(q)) << q;
        EXPECT_NE(f.log.find(q + ": in use, not removed: process " + std::to_string(getpid()) + " holds it open"),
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
        EXPECT_NE(list.log.find(q + " stale: no process holds it open"), std::string::npos) << list.log;
    for (const std::string &q : live)
        EXPECT_EQ(list.log.find(q + " "), std::string::npos) << list.log;
    for (const std::string &q : dead)
        EXPECT_TRUE(zel::test::queueExists(q)) << "listing removed " << q;

    Finished all = mqclean({"--all"});
    for (const std::string &q : live)
        EXPECT_NE(all.log.find(q + " in use: process"), std::string::npos) << all.log;
    EXPECT_EQ(list.log.find("no stale queue"), std::string::npos) << list.log;

    Finished removed = mqclean({"--remove"});
    EXPECT_EQ(removed.exitStatus, 0) << removed.log;
    for (const std::string &q : dead)
        EXPECT_FALSE(zel::test::queueExists(q)) << q;
    for (const std::string &q : live)
        EXPECT_TRUE(zel::test::queueExists(q)) << q;

    /* Nothing stale is left, and the listing says so. */
    Finished again = mqclean({});
    EXPECT_EQ(again.exitStatus, 0) << again.log;
    EXPECT_NE(again.log.find("no stale queue among the "), std::string::npos) << again.log;
}

/* A simulator's lock file, free, is not enough: whoever reads the queue
 * is its daemon. Once nobody does, the queue and its lock file go. */
TEST_F(MqcleanTool, ADaemonQueueWithAFreeLockFileStaysWhileItsDaemonReadsIt)
{
    const std::string queue = "/piccdCmdQ";
    const std::string lockFile = zel::common::simulatorLockPath(queue);
    {
        zel::common::QueueLock left = zel::common::QueueLock::take(lockFile);
        ASSERT_TRUE(left.held()) << left.error();
    } /* let go, as a killed simulator's is: the file stays */
    mqd_t reading = makeQueue(queue, true);
    Finished kept = mqclean({"--remove", queue});
    EXPECT_EQ(kept.exitStatus, 1) << kept.log;
    EXPECT_NE(kept.log.find("in use, not removed: no simulator or test holds it, but process " +
                            std::to_string(getpid()) + " reads it"),
              std::string::npos)
        << kept.log;
    EXPECT_TRUE(zel::test::queueExists(queue));
    mq_close(reading);

    Finished removed = mqclean({"--remove", queue});
    EXPECT_EQ(removed.exitStatus, 0) << removed.log;
    EXPECT_NE(removed.log.find(queue + " removed: no simulator or test holds it any more"), std::string::npos)
        << removed.log;
    EXPECT_FALSE(zel::test::queueExists(queue));
    EXPECT_NE(access(lockFile.c_str(), F_OK), 0) << lockFile;
}

/* A lock directory the owner did not make alone, or a link or another
 * user's file in it, makes its lock files no evidence. Needs root, to
 * make them for a user that is not this one. */
TEST(MqcleanLockFiles, OnlyAFileInTheOwnersOwnDirectoryIsEvidence)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make another user's lock directory";
    constexpr uid_t kUser = 4242;
    const std::string dir = zel::common::lockDirectory(kUser);
    const std::string file = zel::common::simulatorLockPath("/uidCmdQ", kUser);
    ASSERT_EQ(dir, "/tmp/zel-4242") << "a session directory for uid 4242 is in the way";
    auto clean = [&] {
        unlink(file.c_str());
        rmdir(dir.c_str());
    };
    clean();
    struct Setup {
        const char *what;
        uid_t dirOwner;
        mode_t dirMode;
        uid_t fileOwner;
        bool link;
        const char *untrusted; /* a part of the reason, or "" when trusted */
    };
    const Setup setups[] = {
        {"the owner's own directory and file", kUser, 0700, kUser, false, ""},
        {"a directory another user made", 1234, 0700, kUser, false, "it is uid 1234's"},
        {"a directory others may enter", kUser, 0755, kUser, false, "mode 0755"},
        {"another user's file", kUser, 0700, 1234, false, "is not a lock file of uid 4242"},
        {"a link in place of the file", kUser, 0700, kUser, true, "cannot open"},
    };
    for (const Setup &s : setups) {
        ASSERT_EQ(mkdir(dir.c_str(), s.dirMode), 0) << s.what;
        ASSERT_EQ(chmod(dir.c_str(), s.dirMode), 0);
        ASSERT_EQ(chown(dir.c_str(), s.dirOwner, s.dirOwner), 0);
        if (s.link) {
            ASSERT_EQ(symlink("/etc/passwd", file.c_str()), 0);
        } else {
            int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(fchown(fd, s.fileOwner, s.fileOwner), 0);
            close(fd);
        }
        LockState state = zel::common::probeLock(file, kUser);
        EXPECT_TRUE(state.exists) << s.what;
        EXPECT_FALSE(state.held) << s.what;
        if (*s.untrusted)
            EXPECT_NE(state.untrusted.find(s.untrusted), std::string::npos) << s.what << ": " << state.untrusted;
        else
            EXPECT_EQ(state.untrusted, "") << s.what;
        clean();
    }
}

} // namespace

/* A user namespace that maps its user to root still meets that user's
 * lock directory: never root's (or another mapped user's), where it
 * could not look. As root, the user is uid 4242. */
TEST(MqcleanLockFiles, TheLockDirectoryIsTheRealUsersAlsoInAUserNamespace)
{
    const uid_t outsideUid = geteuid() == 0 ? 4242 : geteuid();
    const std::string expected = geteuid() == 0 ? "/tmp/zel-4242" : zel::common::lockDirectory(geteuid());
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t child = fork();
    if (child == 0) {
        /* Root becomes that user first: the map names who the process is. */
        bool user = geteuid() != 0 || (setgid(outsideUid) == 0 && setuid(outsideUid) == 0);
        char go = user && unshare(CLONE_NEWUSER) == 0 ? 'y' : 'n';
        (void)!write(toParent[1], &go, 1);
        (void)!read(toChild[0], &go, 1); /* the parent has written the map */
        std::string inside = go == 'y' ? zel::common::lockDirectory(geteuid()) + " " + std::to_string(geteuid())
                                       : std::string("-");
        (void)!write(toParent[1], inside.data(), inside.size());
        _exit(0);
    }
    close(toParent[1]);
    close(toChild[0]);
    char go = 'n';
    ASSERT_EQ(read(toParent[0], &go, 1), 1);
    if (go == 'y') {
        /* Written from here: only a process with CAP_SETUID outside may map another user. */
        std::string map = "0 " + std::to_string(outsideUid) + " 1\n";
        int fd = open(("/proc/" + std::to_string(child) + "/uid_map").c_str(), O_WRONLY);
        go = fd >= 0 && write(fd, map.data(), map.size()) == static_cast<ssize_t>(map.size()) ? 'y' : 'n';
        if (fd >= 0)
            close(fd);
    }
    (void)!write(toChild[1], &go, 1);
    close(toChild[1]);
    char said[512] = "";
    ssize_t got = read(toParent[0], said, sizeof said - 1);
    close(toParent[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_GT(got, 0);
    std::string text(said, static_cast<size_t>(got));
    if (text == "-")
        GTEST_SKIP() << "no user namespace of its own here";
    EXPECT_EQ(text, expected + " 0");
}
