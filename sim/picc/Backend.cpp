/*
 * Backend.cpp - posting a command's card events, the same for every reader.
 */
#include "Backend.h"

#include <string>
#include <utility>

#include "Activity.h"
#include "Log.h"
#include "PICC.h"

namespace zel::sim {

namespace {

/* The library's PICC_EventString leaves the detection codes unnamed, which
 * a log reader should not have to decode, so the log spells every code of
 * PICC.h. */
const char *eventName(UInt32 code)
{
#define ZEL_EVENT_NAME(event) {event, #event}
    static constexpr std::pair<UInt32, const char *> kNames[] = {
        ZEL_EVENT_NAME(EVENT_PICC_POLL_COMPLETE),  ZEL_EVENT_NAME(EVENT_PICC_CARD_REMOVED),
        ZEL_EVENT_NAME(EVENT_PICC_POLL_CANCELLED), ZEL_EVENT_NAME(EVENT_PICC_CARD_DETECTING),
        ZEL_EVENT_NAME(EVENT_PICC_CARD_DETECTED),
    };
#undef ZEL_EVENT_NAME
    for (auto [event, name] : kNames)
        if (event == code)
            return name;
    return PICC_EventString(code);
}

} // namespace

void postEvents(const Outbox &outbox, const EventSink &sink)
{
    for (const PostedEvent &e : outbox) {
        Status s = sink(e.pid, e.code);
        if (s)
            SIM_ERROR("event %s [0x%x] to pid %d not delivered (event library result %u)", eventName(e.code), e.code,
                      e.pid, s);
        else
            SIM_INFO("event %s [0x%x] to pid %d", eventName(e.code), e.code, e.pid);
        reportActivity({.kind = Activity::Kind::Event, .daemon = Daemon::Picc, .code = e.code,
                        .status = s, .detail = "to pid " + std::to_string(e.pid)});
    }
}

} // namespace zel::sim
