/*
 * QuietEvents.cpp - an event library that allocates nothing, for the
 * allocation test.
 *
 * The platform's event library and its test double both keep their
 * registrations in growing containers, so a registration made during a
 * PICC call would be counted against the PICC library. This one keeps
 * one object and a fixed table, delivers nothing, and answers every call
 * as the event library does when all goes well.
 */
#include <atomic>

#include "CEvent.h"

struct CEvent {
    int unused;
};

namespace {

CEvent theObject;
std::atomic<UInt32> lastHandle{0};

} // namespace

extern "C" {

Status CEvent_New(CEvent **obj)
{
    if (!obj)
        return 3;
    *obj = &theObject;
    return 0;
}

Status CEvent_RegisterForEvents(CEvent *obj, UInt32 min, UInt32 max, CEvent_HandlerFn handler,
                                UInt32 *handle)
{
    if (!obj || !handler || !handle || min > max)
        return 3;
    *handle = ++lastHandle;
    return 0;
}

Status CEvent_BlockEvents(CEvent *obj) { return obj ? 0 : 3; }

Status CEvent_UnblockEvents(CEvent *obj) { return obj ? 0 : 3; }

Status CEvent_UnregisterEventHandler(CEvent *obj, UInt32 handle)
{
    return obj && handle ? 0 : 3;
}

Status CEvent_Free(CEvent *obj) { return obj ? 0 : 3; }

Status CEvent_Send(pid_t, UInt32) { return 0; }

} // extern "C"
