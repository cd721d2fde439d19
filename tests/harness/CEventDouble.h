/*
 * CEventDouble.h - a test double of the event library, for unit tests of
 * the PICC library that need to steer or watch its event calls.
 *
 * Linking the static library zel_cevent_double gives the test executable
 * its own CEvent_* functions. Unscripted, they behave like the platform's
 * event library: objects, non-zero handles, 6 for a repeated registration,
 * nested blocks, held events delivered in order on unblock, 1 for an
 * unknown handle, 3 for a NULL object. A test can script the next results
 * of any function, read every call in order, and deliver events itself.
 *
 * Deliveries run on the thread that calls deliver() or, for held events,
 * CEvent_UnblockEvents, under the double's recursive lock. A handler that
 * waits for the fake daemon must not be delivered to from the daemon's own
 * thread. The double resets itself at the start of every test.
 *
 * A PICC test links either this double or the real event library
 * (zel_cevent), never both: both define CEvent_*.
 */
#ifndef ZEL_TEST_CEVENTDOUBLE_H
#define ZEL_TEST_CEVENTDOUBLE_H

#include <cstddef>
#include <string>
#include <vector>

#include "CEvent.h"

namespace zel::test {

enum class CEventFn {
    New,
    RegisterForEvents,
    BlockEvents,
    UnblockEvents,
    UnregisterEventHandler,
    Free,
    Send,
};

/* "CEvent_New" and so on. */
const char *nameOf(CEventFn fn);

/* One call, with the arguments that function takes; the others are 0. */
struct CEventCall {
    CEventFn fn;
    CEvent *obj;               /* New: the object stored; others: the one passed */
    UInt32 min;
    UInt32 max;
    CEvent_HandlerFn handler;
    UInt32 handle;             /* Register: the handle stored; Unregister: the one passed */
    pid_t pid;                 /* Send */
    UInt32 event;              /* Send */
    Status result;
};

class CEventDouble {
public:
    static CEventDouble &instance();

    /* Forgets calls, scripted results, objects, registrations and held
     * events; handles start again at 1. Done before every test. */
    void reset();

    /* The next call of @p fn returns @p result. Results queue up per
     * function. A scripted 0 (or 6 for RegisterForEvents, which then
     * registers or finds the registration as usual) works as unscripted;
     * any other result makes the call change nothing. */
    void nextResult(CEventFn fn, Status result);

    std::vector<CEventCall> calls() const;
    std::vector<std::string> callNames() const;
    std::size_t count(CEventFn fn) const;

    /* Posts an event to the process: to every live object, held where
     * blocked, else delivered at once to each registration whose range
     * holds it, on the calling thread. */
    void deliver(UInt32 event);

    std::size_t liveObjects() const;
    std::size_t liveRegistrations() const;
    std::size_t heldEvents() const;
    bool blocked() const;
};

} // namespace zel::test

#endif /* ZEL_TEST_CEVENTDOUBLE_H */
