/*
 * cevent_test.cpp - the event library across two processes: a forked
 * child posts with CEvent_Send to the parent's process id, as a daemon
 * does, and the parent's handlers see what arrives.
 */
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CEvent.h"
#include "Queues.h"

using namespace std::chrono_literals;
using zel::test::queueExists;

namespace {

struct Delivery {
    UInt32 event;
    std::thread::id thread;
};

/* What the handlers saw, filled on whichever thread delivers. */
struct Seen {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Delivery> deliveries;

    void add(UInt32 event)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            deliveries.push_back({event, std::this_thread::get_id()});
        }
        arrived.notify_all();
    }

    /* Waits until @p event has been seen; true when it was. */
    bool waitFor(UInt32 event)
    {
        std::unique_lock<std::mutex> guard(lock);
        return arrived.wait_for(guard, 10s, [&] {
            for (const Delivery &d : deliveries)
                if (d.event == event)
                    return true;
            return false;
        });
    }

    std::vector<UInt32> events()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<UInt32> out;
        for (const Delivery &d : deliveries)
            out.push_back(d.event);
        return out;
    }

    std::vector<Delivery> all()
    {
        std::lock_guard<std::mutex> guard(lock);
        return deliveries;
    }
};

Seen seen;
Seen other;
void handler(UInt32 event) { seen.add(event); }
void otherHandler(UInt32 event) { other.add(event); }

/* Posts @p events to this process from a child process, in order, and
 * waits for the child to end. */
void postFromChild(const std::vector<UInt32> &events)
{
    pid_t parent = getpid();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        for (UInt32 e : events)
            failures += CEvent_Send(parent, e) != 0;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "sends that failed in the child";
}

std::string ownQueueName()
{
    char name[32];
    snprintf(name, sizeof name, "/cev%x", static_cast<unsigned>(getpid()));
    return name;
}

class CEventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen.deliveries.clear();
        other.deliveries.clear();
        ASSERT_EQ(CEvent_New(&obj), 0u);
        ASSERT_NE(obj, nullptr);
    }
    void TearDown() override
    {
        if (obj) {
            EXPECT_EQ(CEvent_Free(obj), 0u);
        }
    }

    UInt32 registerFor(UInt32 min, UInt32 max, CEvent_HandlerFn fn = handler)
    {
        UInt32 handle = 0;
        EXPECT_EQ(CEvent_RegisterForEvents(obj, min, max, fn, &handle), 0u);
        EXPECT_NE(handle, 0u);
        return handle;
    }

    CEvent *obj = nullptr;
};

} // namespace

TEST_F(CEventTest, DeliversEventsInTheRangeOnTheDispatcherThread)
{
    registerFor(0x10000, 0x10004);
    postFromChild({0xffff, 0x10000, 0x10004, 0x10005, 0x10002});
    ASSERT_TRUE(seen.waitFor(0x10002));

    EXPECT_EQ(seen.events(), (std::vector<UInt32>{0x10000, 0x10004, 0x10002}));
    for (const Delivery &d : seen.all())
        EXPECT_NE(d.thread, std::this_thread::get_id());
}

TEST_F(CEventTest, BlockedEventsWaitForTheLastUnblockAndArriveInOrder)
{
    registerFor(1, 100);
    ASSERT_EQ(CEvent_BlockEvents(obj), 0u);
    ASSERT_EQ(CEvent_BlockEvents(obj), 0u);

    /* More events than the queue holds: the child can only finish once
     * the dispatcher has taken the first ones off the queue and held them. */
    std::vector<UInt32> events;
    for (UInt32 e = 1; e <= 25; e++)
        events.push_back(e);
    postFromChild(events);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(seen.events().empty()) << "delivered while blocked";

    ASSERT_EQ(CEvent_UnblockEvents(obj), 0u);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(seen.events().empty()) << "delivered by an inner unblock";

    ASSERT_EQ(CEvent_UnblockEvents(obj), 0u);
    ASSERT_TRUE(seen.waitFor(25));
    EXPECT_EQ(seen.events(), events);
    /* The held ones were delivered by the unblocking thread. */
    EXPECT_EQ(seen.all().front().thread, std::this_thread::get_id());
    /* An unblock with nothing blocked is harmless. */
    EXPECT_EQ(CEvent_UnblockEvents(obj), 0u);
}

TEST_F(CEventTest, UnregisterStopsDeliveryForThatHandleOnly)
{
    UInt32 handle = registerFor(1, 1);
    registerFor(2, 2, otherHandler);
    EXPECT_EQ(CEvent_UnregisterEventHandler(obj, handle), 0u);
    postFromChild({1, 2});
    /* Events are dispatched in order: once 2 is seen, 1 has been handled. */
    ASSERT_TRUE(other.waitFor(2));
    EXPECT_TRUE(seen.events().empty());

    /* Unknown and already unregistered handles change nothing. */
    EXPECT_EQ(CEvent_UnregisterEventHandler(obj, handle), 1u);
    EXPECT_EQ(CEvent_UnregisterEventHandler(obj, 0xabcdef), 1u);
}

TEST_F(CEventTest, RepeatedRegistrationReturnsSixAndTheSameHandle)
{
    UInt32 first = registerFor(0x10000, 0x10004);
    UInt32 again = 0;
    EXPECT_EQ(CEvent_RegisterForEvents(obj, 0x10000, 0x10004, handler, &again),
              static_cast<Status>(CEVENT_ALREADY_REGISTERED));
    EXPECT_EQ(again, first);

    /* Another range or another handler is a registration of its own. */
    EXPECT_NE(registerFor(0x10000, 0x10003), first);
    EXPECT_NE(registerFor(0x10000, 0x10004, otherHandler), first);

    /* Once unregistered, the same registration is new again. */
    ASSERT_EQ(CEvent_UnregisterEventHandler(obj, first), 0u);
    EXPECT_NE(registerFor(0x10000, 0x10004), first);
}

TEST_F(CEventTest, FreeRemovesTheQueueOnlyWithTheLastObject)
{
    CEvent *second = nullptr;
    ASSERT_EQ(CEvent_New(&second), 0u);
    UInt32 handle = 0;
    ASSERT_EQ(CEvent_RegisterForEvents(second, 5, 5, otherHandler, &handle), 0u);
    registerFor(5, 5);
    postFromChild({5});
    ASSERT_TRUE(seen.waitFor(5));
    ASSERT_TRUE(other.waitFor(5));

    ASSERT_EQ(CEvent_Free(obj), 0u);
    obj = nullptr;
    EXPECT_TRUE(queueExists(ownQueueName()));
    ASSERT_EQ(CEvent_Free(second), 0u);
    EXPECT_FALSE(queueExists(ownQueueName()));
    EXPECT_EQ(CEvent_Send(getpid(), 5), 1u);

    /* A freed object is refused like NULL. */
    EXPECT_EQ(CEvent_BlockEvents(second), 3u);
}

TEST(CEventArguments, NullObjectsAndPointersAreRefused)
{
    UInt32 handle = 0;
    EXPECT_EQ(CEvent_New(nullptr), 3u);
    EXPECT_EQ(CEvent_RegisterForEvents(nullptr, 1, 2, handler, &handle), 3u);
    EXPECT_EQ(CEvent_BlockEvents(nullptr), 3u);
    EXPECT_EQ(CEvent_UnblockEvents(nullptr), 3u);
    EXPECT_EQ(CEvent_UnregisterEventHandler(nullptr, 1), 3u);
    EXPECT_EQ(CEvent_Free(nullptr), 3u);
    EXPECT_EQ(CEvent_Send(0, 1), 3u);

    CEvent *obj = nullptr;
    ASSERT_EQ(CEvent_New(&obj), 0u);
    EXPECT_EQ(CEvent_RegisterForEvents(obj, 1, 2, nullptr, &handle), 3u);
    EXPECT_EQ(CEvent_RegisterForEvents(obj, 1, 2, handler, nullptr), 3u);
    EXPECT_EQ(CEvent_RegisterForEvents(obj, 2, 1, handler, &handle), 3u);
    EXPECT_EQ(CEvent_Free(obj), 0u);
}

namespace {

CEvent *handlerObject;
UInt32 selfHandle;
Status newInHandler;
Status freeInHandler;

/* Stands for a callback that ends the registration from inside the event,
 * as a poll-complete callback that fetches the result does. */
void unregisterSelf(UInt32 event)
{
    CEvent *extra = nullptr;
    newInHandler = CEvent_New(&extra);
    freeInHandler = CEvent_Free(handlerObject);
    CEvent_UnregisterEventHandler(handlerObject, selfHandle);
    seen.add(event);
}

} // namespace

TEST_F(CEventTest, AHandlerMayUnregisterItselfButNotCreateOrFree)
{
    handlerObject = obj;
    selfHandle = registerFor(7, 7, unregisterSelf);
    registerFor(8, 8, otherHandler);
    postFromChild({7, 7, 8});
    ASSERT_TRUE(other.waitFor(8));

    EXPECT_EQ(seen.events(), std::vector<UInt32>{7});
    EXPECT_EQ(newInHandler, 4u);
    EXPECT_EQ(freeInHandler, 4u);
}

/*
 * A child inherits the parent's channel as memory only: the descriptor of
 * the parent's queue, but no dispatcher. Freeing the inherited object there
 * must return and leave the parent's queue alone, and an object the child
 * makes gets a channel of the child's own, removed again with it. Each
 * check in the child sets one bit of its exit status; an alarm ends a
 * child that hangs.
 *
 * qemu-arm 7.2 aborts when a child forked from a process with threads
 * starts a thread of its own, so under the emulator the child stops
 * before it makes an object.
 */
#ifdef ZEL_TEST_EMULATED
constexpr bool kChildMayStartThreads = false;
#else
constexpr bool kChildMayStartThreads = true;
#endif

TEST_F(CEventTest, AForkedChildUsesAChannelOfItsOwnAndLeavesTheParentsAlone)
{
    registerFor(9, 9);
    const std::string parentQueue = ownQueueName();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);
        int failed = 0;
        if (CEvent_Free(obj) != 0)
            failed |= 1;
        if (!queueExists(parentQueue))
            failed |= 2;
        if (!kChildMayStartThreads)
            _exit(failed);
        CEvent *own = nullptr;
        UInt32 handle = 0;
        if (CEvent_New(&own) != 0 || CEvent_RegisterForEvents(own, 9, 9, handler, &handle) != 0)
            failed |= 4;
        if (!queueExists(ownQueueName()) || CEvent_Send(getpid(), 9) != 0 || !seen.waitFor(9))
            failed |= 8;
        if (CEvent_Free(own) != 0 || queueExists(ownQueueName()))
            failed |= 16;
        if (!queueExists(parentQueue))
            failed |= 32;
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child hung or crashed (signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bits of the checks that failed in the child";

    EXPECT_TRUE(queueExists(parentQueue));
    postFromChild({9});
    EXPECT_TRUE(seen.waitFor(9));
}

namespace {

std::atomic<bool> handlerEntered{false};

/* Keeps the dispatcher inside a handler, with the library's lock held,
 * for a while. */
void slowHandler(UInt32 event)
{
    handlerEntered = true;
    std::this_thread::sleep_for(300ms);
    seen.add(event);
}

} // namespace

/* A fork taken while the dispatcher runs a handler: the child has no
 * dispatcher to release the library's lock, yet freeing the object it
 * inherited must not wait for it. */
TEST_F(CEventTest, AForkDuringDeliveryLeavesTheChildUsable)
{
    handlerEntered = false;
    registerFor(11, 11, slowHandler);
    postFromChild({11});
    while (!handlerEntered)
        std::this_thread::sleep_for(1ms);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);
        _exit(CEvent_Free(obj) != 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's free failed";
    EXPECT_TRUE(seen.waitFor(11));
}
