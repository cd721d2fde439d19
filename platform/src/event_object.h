/*
 * event_object.h - the registrations and block state of one event object.
 *
 * Shared by the event library (cevent.cpp) and the event library's test
 * double, so both deliver by the same rules. Not thread-safe by itself:
 * the owner calls every member under its one recursive lock, and keeps it
 * held while handlers run.
 *
 * Rules: each registration whose range holds an event gets one call;
 * blocks nest, and only the unblock that matches the first block delivers
 * the events held back, in arrival order, unless a handler blocks again;
 * at most kMaxHeld events are held, and past that the newest is dropped
 * with a warning in syslog.
 */
#ifndef ZEL_PLATFORM_EVENT_OBJECT_H
#define ZEL_PLATFORM_EVENT_OBJECT_H

#include <cstddef>
#include <deque>
#include <syslog.h>
#include <vector>

#include "CEvent.h"

namespace zel::platform {

/* Results of the event library, besides CEVENT_ALREADY_REGISTERED. */
constexpr Status kOk = 0;
constexpr Status kNotFound = 1;    /* handle not registered; no queue for the pid */
constexpr Status kQueueFull = 2;   /* the target's queue stayed full */
constexpr Status kBadArgument = 3; /* NULL or freed object, NULL pointer, min > max */
constexpr Status kInHandler = 4;   /* CEvent_New or CEvent_Free inside a handler */
constexpr Status kNoResources = 5; /* queue, thread or memory */

/* Non-zero while this thread runs handlers. */
inline thread_local int deliveryDepth = 0;

class EventObject {
public:
    static constexpr std::size_t kMaxHeld = 64;

    /* The handle of the same handler on the same range, or 0. */
    UInt32 find(UInt32 min, UInt32 max, CEvent_HandlerFn handler) const
    {
        for (const Registration &r : registrations)
            if (r.handler == handler && r.min == min && r.max == max)
                return r.handle;
        return 0;
    }

    void add(UInt32 handle, UInt32 min, UInt32 max, CEvent_HandlerFn handler)
    {
        registrations.push_back(Registration{handle, min, max, handler});
    }

    /* False when the handle is not registered here. */
    bool remove(UInt32 handle)
    {
        for (auto it = registrations.begin(); it != registrations.end(); ++it) {
            if (it->handle == handle) {
                registrations.erase(it);
                return true;
            }
        }
        return false;
    }

    void block() { ++blockDepth; }

    /* An unblock without a block is harmless. */
    void unblock()
    {
        if (blockDepth == 0 || --blockDepth > 0)
            return;
        while (blockDepth == 0 && !held.empty()) {
            UInt32 event = held.front();
            held.pop_front();
            deliver(event);
        }
    }

    /* An event for this object: held while blocked, else delivered now. */
    void post(UInt32 event)
    {
        if (blockDepth == 0) {
            deliver(event);
            return;
        }
        if (held.size() >= kMaxHeld) {
            syslog(LOG_WARNING, "CEvent: %zu events held back, event 0x%x dropped",
                   held.size(), static_cast<unsigned>(event));
            return;
        }
        held.push_back(event);
    }

    std::size_t registrationCount() const { return registrations.size(); }
    std::size_t heldCount() const { return held.size(); }
    bool isBlocked() const { return blockDepth > 0; }

private:
    struct Registration {
        UInt32 handle;
        UInt32 min;
        UInt32 max;
        CEvent_HandlerFn handler;
    };

    bool isRegistered(UInt32 handle) const
    {
        for (const Registration &r : registrations)
            if (r.handle == handle)
                return true;
        return false;
    }

    /* Walks a copy, because a handler may register or unregister; a
     * registration removed by an earlier handler of the same event is
     * skipped. */
    void deliver(UInt32 event)
    {
        std::vector<Registration> snapshot = registrations;
        ++deliveryDepth;
        for (const Registration &r : snapshot) {
            if (event < r.min || event > r.max || !isRegistered(r.handle))
                continue;
            r.handler(event);
        }
        --deliveryDepth;
    }

    std::vector<Registration> registrations;
    unsigned blockDepth = 0;
    std::deque<UInt32> held;
};

} // namespace zel::platform

#endif /* ZEL_PLATFORM_EVENT_OBJECT_H */
