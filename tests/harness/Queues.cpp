/*
 * Queues.cpp - queue look-ups, and what every test program does around
 * its tests: it takes the file locks of the daemon queues it uses, and it
 * checks that it leaves no UI client queue of its own behind.
 *
 * The daemon queues have fixed names, so a test program that uses them
 * must have them to itself. zel_add_test writes their names into
 * zelTestQueueLocks; before the first test the program takes an exclusive
 * lock on zel-queue-IPCNS-NAME.lock in the user's lock directory
 * (QueueLock.h) for each, in the order given, which is sorted (IPCNS
 * names the IPC namespace, whose queues are its own), and holds them
 * until it ends. A run of ctest already keeps its
 * own tests apart; the locks also keep apart runs it does not see.
 *
 * UI client names carry the process id in eight digits, so the names of
 * this process are known exactly: they are swept before the first test
 * (leftovers of an earlier process with our id) and checked after the
 * last. PICC names are not padded ("/PICCQ4d210" is client 0x10 of 0x4d2
 * or client 0 of 0x4d21), so they could belong to another running test
 * and are left to the tests themselves.
 */
#include "Queues.h"

#include "QueueLock.h"

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

/* Written by zel_add_test; absent in a program linked another way. */
extern "C" __attribute__((weak)) const char zelTestQueueLocks[];

namespace zel::test {

bool queueExists(const std::string &name)
{
    mqd_t q = mq_open(name.c_str(), O_RDONLY | O_NONBLOCK);
    if (q == (mqd_t)-1)
        return errno != ENOENT;
    mq_close(q);
    return true;
}

bool removeQueue(const std::string &name)
{
    return mq_unlink(name.c_str()) == 0;
}

void raiseQueueLimit()
{
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    (void)setrlimit(RLIMIT_MSGQUEUE, &unlimited);
}

timespec deadlineAfter(std::chrono::milliseconds wait)
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    /* In 64 bits: a long of milliseconds is 32 bits on the terminal. */
    std::int64_t ms = wait.count();
    t.tv_sec += static_cast<time_t>(ms / 1000);
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec++;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

std::string uiClientQueueName(pid_t pid, unsigned number)
{
    char name[32];
    snprintf(name, sizeof name, "/uiQ%8.8x%x", static_cast<unsigned>(pid), number);
    return name;
}

std::string piccClientQueueName(pid_t pid, unsigned number)
{
    char name[32];
    snprintf(name, sizeof name, "/PICCQ%x%x", static_cast<unsigned>(pid), number);
    return name;
}

namespace {

constexpr unsigned kNamesChecked = 256;

/* Waits for the lock, but not past ctest's time-out: a test program that
 * hangs while holding it should fail the others with its name, not time
 * them out silently. */
void lockDaemonQueue(const std::string &queue)
{
    constexpr auto kPatience = std::chrono::seconds(240);
    std::string path = zel::common::testLockPath(queue);
    /* Never let go: the lock lasts as long as the program. */
    static std::vector<zel::common::QueueLock> held;
    auto giveUp = std::chrono::steady_clock::now() + kPatience;
    bool told = false;
    for (;;) {
        zel::common::QueueLock lock = zel::common::QueueLock::take(path);
        if (lock.held()) {
            held.push_back(std::move(lock));
            return;
        }
        if (lock.error().rfind("held by", 0) != 0) {
            ADD_FAILURE() << lock.error();
            return;
        }
        if (std::chrono::steady_clock::now() > giveUp) {
            ADD_FAILURE() << "/" << queue << " is still in use by process " << lock.holder() << " after "
                          << kPatience.count() << " s";
            return;
        }
        if (!told) {
            fprintf(stderr, "waiting for /%s: process %ld is using it\n", queue.c_str(),
                    static_cast<long>(lock.holder()));
            told = true;
        }
        usleep(50000);
    }
}

class TestProgramQueues : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (zelTestQueueLocks) {
            std::istringstream names(zelTestQueueLocks);
            for (std::string queue; names >> queue;)
                lockDaemonQueue(queue);
        }
        raiseQueueLimit();
        for (unsigned n = 0; n < kNamesChecked; n++)
            removeQueue(uiClientQueueName(getpid(), n));
    }

    void TearDown() override
    {
        for (unsigned n = 0; n < kNamesChecked; n++) {
            std::string name = uiClientQueueName(getpid(), n);
            if (removeQueue(name))
                ADD_FAILURE() << "client queue " << name << " was left behind";
        }
    }
};

[[maybe_unused]] ::testing::Environment *const hygiene =
    ::testing::AddGlobalTestEnvironment(new TestProgramQueues);

} // namespace

} // namespace zel::test
