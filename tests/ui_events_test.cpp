/*
 * ui_events_test.cpp - fetching, clearing and posting UI events.
 */
#include <unistd.h>

#include "ui_exchange_fixture.h"

using namespace zel::test;

namespace {

// Posting goes to a message queue and not to the daemon, so these tests look in two places: daemon
// and log from the base fixture, and the queue held here.
class UiEvents : public UiClientTest {
protected:
    // Takes the number of events the queue holds: the full-queue test expects 4 pending after
    // fill().
    UiEventQueue events{4};

    // Binds the fixture's client, so a case spells out only code, deferred value and data. A null
    // data pointer is a valid event without data.
    Status post(UInt32 code, UInt32 deferred, Buffer *data)
    {
        return UI_PostEvent(ui, code, deferred, data);
    }
};

// Starts from all zero bytes, because the tests compare whole records with bytesOf and unset
// padding would make equal events differ.
UI_Event sampleEvent()
{
    UI_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = EVENT_UI_TYPE_RADIO_BUTTON;
    e.id = 77;
    std::strcpy(e.info.radioButton.groupName, "tip");
    /* The last byte of the record: the copy must be whole. */
    reinterpret_cast<UInt8 *>(&e)[sizeof e - 1] = 0x5a;
    return e;
}

TEST_F(UiEvents, GetEventSendsTheTimeOutAndCopiesTheWholeEvent)
{
    UI_Event want = sampleEvent();
    daemon.script(Reply::ok(bytesOf(want)));

    // Filled with 0xee first, so a byte that UI_GetEvent fails to copy differs from the wanted
    // record.
    UI_Event got;
    std::memset(&got, 0xee, sizeof got);
    ASSERT_EQ(UI_GetEvent(ui, &got, 42), 0u);

    UID_CmdMsg cmd = commandFor(ui, UID_CMD_TYPE_GET_EVENT);
    cmd.cmd.getEvent.timeOut = 42;
    EXPECT_EQ(sent(), bytesOf(cmd));
    EXPECT_EQ(bytesOf(got), bytesOf(want));
    EXPECT_NO_LOG(log);
}

TEST_F(UiEvents, GetEventLeavesTheEventAloneOnEveryFailure)
{
    UI_Event untouched;
    std::memset(&untouched, 0xee, sizeof untouched);
    UI_Event got = untouched;

    // The failed answer still carries a full event, so a copy made before the status check would
    // show in got.
    daemon.script(Reply::status(ERR_UI_NO_DATA, bytesOf(sampleEvent())));
    EXPECT_EQ(UI_GetEvent(ui, &got, 1), ERR_UI_NO_DATA);
    EXPECT_NO_LOG(log);

    // Status 0 with a type one too high, 0x2000e for 0x2000d: only the type check can reject this
    // answer.
    daemon.script(Reply::response(UID_RSP_TYPE_GET_EVENT + 1, 0, bytesOf(sampleEvent())));
    EXPECT_EQ(UI_GetEvent(ui, &got, 1), ERR_UI_BAD_RESPONSE);
    EXPECT_SYSLOG(log, LOG_ERR,
                  "UI_GetEvent: Incorrect message response type: 0x2000e, expected 0x2000d");
    EXPECT_EQ(bytesOf(got), bytesOf(untouched));
}

TEST_F(UiEvents, NullArgumentsSendNothing)
{
    UI_Event e;
    EXPECT_EQ(UI_GetEvent(ui, nullptr, 1), UI_STATUS_BAD_ARGUMENT);
    EXPECT_SYSLOG(log, LOG_ERR,
                  format("UI_GetEvent: Bad Parameter (NULL) ui = 0x%x event = 0",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(ui))));
    EXPECT_EQ(UI_GetEvent(nullptr, &e, 1), UI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(UI_EventClear(nullptr), UI_STATUS_BAD_ARGUMENT);
    EXPECT_SYSLOG(log, LOG_ERR, "UI_EventClear: Bad Parameter (NULL) ui = 0x0");
    EXPECT_EQ(UI_PostEvent(nullptr, 1, 2, nullptr), UI_STATUS_BAD_ARGUMENT);
    EXPECT_SYSLOG(log, LOG_ERR,
                  format("UI_PostEvent: Bad Parameter (NULL), ui=%p", static_cast<void *>(nullptr)));

    EXPECT_EQ(daemon.commandCount(), 0u);
    EXPECT_EQ(events.pending(), 0);
}

TEST_F(UiEvents, EventClearNamesATimeOut)
{
    // Status 10 has wording of its own, "timed out: 0xa"; the other failure falls under "service
    // failed".
    struct Case {
        Status status;
        const char *line;
    } cases[] = {
        {UI_STATUS_TIMED_OUT, "UI_EventClear: service timed out: 0xa"},
        {ERR_UI_CMD_CANCELLED, "UI_EventClear: service failed: 0x30006"},
    };
    for (const Case &c : cases) {
        log.clear();
        daemon.script(Reply::status(c.status));
        EXPECT_EQ(UI_EventClear(ui), c.status);
        EXPECT_SYSLOG(log, LOG_ERR, c.line);
    }

    // Nothing is scripted for this call and success is expected. The two rounds above sent
    // commands 0 and 1, so this one is command 2.
    ASSERT_EQ(UI_EventClear(ui), 0u);
    EXPECT_EQ(sent(2), bytesOf(commandFor(ui, UID_CMD_TYPE_CLEAR_EVENT_Q)));
}

TEST_F(UiEvents, PostEventWritesOneWholeEventAtPriorityTen)
{
    UInt8 data[1100];
    // Gives 1, 8, 15 and so on, modulo 256. As 7 is odd, a value returns only after 256 bytes, so
    // shifted data shows.
    for (size_t i = 0; i < sizeof data; i++)
        data[i] = static_cast<UInt8>(i * 7 + 1);

    // Covers no buffer, an empty one, a short one and 1100 bytes, the longest accepted; the next
    // test has 1101 refused.
    struct Case {
        bool withBuffer;
        UInt32 length;
    } cases[] = {{false, 0}, {true, 0}, {true, 3}, {true, 1100}};
    for (const Case &c : cases) {
        Buffer b{data, c.length, sizeof data};
        ASSERT_EQ(post(0xabc, 0xdef, c.withBuffer ? &b : nullptr), 0u) << c.length;

        auto posted = events.drain();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].priority, 10u);
        // Zeroed before it is filled, so the bytes behind a 3-byte text must also arrive as zero.
        UI_Event want;
        std::memset(&want, 0, sizeof want);
        want.type = EVENT_UI_TYPE_UI_MODULE;
        want.info.uiModule.uiEvent = 0xabc;
        want.info.uiModule.deferred = 0xdef;
        want.info.uiModule.eventDataLength = c.length;
        std::memcpy(want.info.uiModule.eventData, data, c.length);
        EXPECT_EQ(posted[0].bytes, bytesOf(want)) << c.length;
    }
    EXPECT_EQ(daemon.commandCount(), 0u);
    EXPECT_NO_LOG(log);
}

TEST_F(UiEvents, PostEventRefusesDataItCannotCarry)
{
    UInt8 data[1101] = {};
    // One byte over the limit, with a valid pointer, so the length alone causes the refusal.
    Buffer tooLong{data, 1101, sizeof data};
    EXPECT_EQ(post(1, 2, &tooLong), UI_STATUS_BAD_ARGUMENT);
    EXPECT_SYSLOG(log, LOG_ERR,
                  "UI_PostEvent: Bad Parameter (NULL), eventData->length is too long (1101)");

    // A length of 5 without data must be refused before anything is read through the null pointer.
    Buffer noData{nullptr, 5, 5};
    EXPECT_EQ(post(1, 2, &noData), UI_STATUS_BAD_ARGUMENT);
    EXPECT_SYSLOG(log, LOG_ERR, "UI_PostEvent: Bad Parameter (NULL)");

    EXPECT_EQ(events.pending(), 0);
}

TEST_F(UiEvents, AFullEventQueueIsAFailureAndPostsNothing)
{
    events.fill();
    Buffer b{reinterpret_cast<UInt8 *>(const_cast<char *>("x")), 1, 1};
    EXPECT_EQ(post(1, 2, &b), UI_STATUS_EVENT_QUEUE);
    EXPECT_SYSLOG(log, LOG_ERR, "UI_PostEvent - UI Event queue is full");
    EXPECT_EQ(events.pending(), 4);
    // The entries from fill() have priority 0 while a posted event has 10, so the priority tells
    // whether one was replaced.
    for (const auto &p : events.drain())
        EXPECT_EQ(p.priority, 0u) << "a posted event slipped in";
}

/* No event queue when the client is made: posting fails, the rest works. */
class UiWithoutEventQueue : public UiClientTest {};

TEST_F(UiWithoutEventQueue, PostEventFailsAndExchangesStillWork)
{
    EXPECT_EQ(UI_PostEvent(ui, 1, 2, nullptr), UI_STATUS_EVENT_QUEUE);
    EXPECT_LOGERROR(log, LOG_ERR, "mq_getattr error reading queue attributes for UI event queue");

    UI_Event e;
    EXPECT_EQ(UI_GetEvent(ui, &e, 0), 0u);
}

} // namespace
