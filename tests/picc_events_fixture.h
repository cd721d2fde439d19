/*
 * picc_events_fixture.h - one PICC client on the fake daemon and the event
 * double, with callbacks that record what they receive.
 *
 * The double forgets its objects before each test, so every test makes its
 * own client. The callback variables and the registration handle are the
 * process's and outlive a test: a test sets the callbacks it relies on.
 */
#ifndef ZEL_TEST_PICC_EVENTS_FIXTURE_H
#define ZEL_TEST_PICC_EVENTS_FIXTURE_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "CEventDouble.h"
#include "FakeDaemon.h"
#include "LogCapture.h"
#include "PICC.h"
#include "PICCD.h"

namespace zel::test {

/* What the callbacks have received. Atomic: a fault that lets an event
 * through early would run a callback on the daemon's thread. */
struct Seen {
    std::atomic<int> polls{0};
    std::atomic<UInt32> pollEvent{0};
    std::atomic<int> removals{0};
    std::atomic<Status> removalStatus{~0u};
    std::atomic<int> detections{0};

    void clear()
    {
        polls = 0;
        pollEvent = 0;
        removals = 0;
        removalStatus = ~0u;
        detections = 0;
    }
    int total() const { return polls + removals + detections; }
};

inline Seen seen;

inline void onPoll(UInt32 event)
{
    seen.pollEvent = event;
    seen.polls++;
}

inline void onRemoved(Status status)
{
    seen.removalStatus = status;
    seen.removals++;
}

inline void onDetected()
{
    seen.detections++;
}

/* Callbacks that must never run: set before a refusal, checked after. */
inline void otherPoll(UInt32) {}
inline void otherRemoved(Status) {}
inline void otherDetected() {}

/* Syslog lines as "priority text", for whole-list comparisons. */
inline std::vector<std::string> syslogLines(const LogCapture &log)
{
    std::vector<std::string> out;
    for (const LogLine &l : log.lines(LogChannel::Syslog))
        out.push_back(std::to_string(l.priority) + " " + l.text);
    return out;
}

/* A message on the client queue that is no response: the exchange fails. */
inline Reply garbled()
{
    return Reply::raw(Bytes(PICCD_RSP_MSG_SIZE - 1, 0));
}
inline const std::string kGarbledLine =
    "3 PICC_SendAndReceiveMsg: Incorrect size for a PICC Response: 535";

class PiccClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(PICC_New(&client), 0u);
        seen.clear();
        log.clear();
    }

    void TearDown() override { PICC_Free(client); }

    /* The event calls since the client was made, from the @p from'th on. */
    std::vector<CEventCall> eventCalls(std::size_t from = 0) const
    {
        std::vector<CEventCall> out;
        for (const CEventCall &c : events.calls())
            if (c.fn != CEventFn::New)
                out.push_back(c);
        out.erase(out.begin(), out.begin() + static_cast<long>(std::min(from, out.size())));
        return out;
    }

    std::vector<std::string> eventCallNames(std::size_t from = 0) const
    {
        std::vector<std::string> out;
        for (const CEventCall &c : eventCalls(from))
            out.emplace_back(nameOf(c.fn));
        return out;
    }

    /* The handle of the latest registration, 0 if none was made. */
    UInt32 registeredHandle() const
    {
        UInt32 h = 0;
        for (const CEventCall &c : eventCalls())
            if (c.fn == CEventFn::RegisterForEvents)
                h = c.handle;
        return h;
    }

    /* The handles passed to CEvent_UnregisterEventHandler, in order. */
    std::vector<UInt32> unregistered(std::size_t from = 0) const
    {
        std::vector<UInt32> out;
        for (const CEventCall &c : eventCalls(from))
            if (c.fn == CEventFn::UnregisterEventHandler)
                out.push_back(c.handle);
        return out;
    }

    PICCD_CmdMsg command(std::size_t i) const
    {
        return recordOf<PICCD_CmdMsg>(daemon.commands().at(i));
    }

    /* The command a request should send: zeros, the reply address the
     * client used, the code; the test fills the payload. */
    PICCD_CmdMsg expectedCommand(int32_t code, std::size_t sentAs = SIZE_MAX) const
    {
        PICCD_CmdMsg m;
        std::memset(&m, 0, sizeof m);
        m.mtype = code;
        /* The reply address of command @p sentAs (the last one by
         * default): the client moves to a fresh queue after an exchange
         * that went wrong. */
        auto sent = daemon.commands();
        const Bytes &named = sentAs < sent.size() ? sent[sentAs] : sent.back();
        std::string reply = daemon.replyAddressOf(named);
        std::strncpy(m.clientQName, reply.c_str(), sizeof m.clientQName - 1);
        return m;
    }

    FakeDaemon daemon = FakeDaemon::picc();
    CEventDouble &events = CEventDouble::instance();
    LogCapture log;
    PICC_Client *client = nullptr;
};

} // namespace zel::test

#endif /* ZEL_TEST_PICC_EVENTS_FIXTURE_H */
