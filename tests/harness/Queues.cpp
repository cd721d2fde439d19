/*
 * Queues.cpp - queue look-ups, and the check that a test program leaves
 * no UI client queue of its own behind.
 *
 * UI client names carry the process id in eight digits, so the names of
 * this process are known exactly: they are swept before the first test
 * (leftovers of an earlier process with our id) and checked after the
 * last. PICC names are not padded ("/PICCQ4d210" is client 0x10 of 0x4d2
 * or client 0 of 0x4d21), so they could belong to another running test
 * and are left to the tests themselves.
 */
#include "Queues.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sys/resource.h>
#include <unistd.h>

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

class ClientQueueHygiene : public ::testing::Environment {
public:
    void SetUp() override
    {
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
    ::testing::AddGlobalTestEnvironment(new ClientQueueHygiene);

} // namespace

} // namespace zel::test
