/*
 * picc_polling_test.cpp - polling, the removal watch and pre-poll
 * detection against the fake daemon and the event double: the steps
 * around each start's exchange, which operation ends the registration on
 * which path, the handler's table of events, and the amplitude values.
 */
#include <functional>

#include "picc_events_fixture.h"

namespace zel::test {
namespace {

/* ---- The three start operations ---------------------------------------- */

struct StartOp {
    // Serves twice: as the prefix of the expected log lines and, without its first five
    // characters, as the suffix of the test's name.
    const char *name;
    int32_t command;
    int32_t response;
    // A plain function pointer, so the lambdas in the table cannot capture anything. The callback
    // and the timeout are therefore fixed inside each of them.
    Status (*start)(PICC_Client *);
    void (*payload)(PICCD_CmdPayload &);  /* what the command should carry */
    // Looks at the operation's global callback variable. SetUp puts a different function there, so
    // true means that this test's start stored the new one.
    bool (*holdsTestCallback)();
    UInt32 event;                         /* the event its callback runs on */
    // Whether a failed hold or release of events leaves a log line. PICC_RemoveCard carries on
    // without one.
    bool logsBlocking;
    // Whether a start that fails after registering takes the registration back. Pre-poll detection
    // leaves it in place.
    bool unregistersOnFailure;
};

// Four different bytes, so a timeout that was shortened or had its bytes reordered would not
// compare equal.
constexpr UInt32 kPollSeconds = 0x01020304;

// One row for each start operation; every StartOperation test runs once per row. A new start
// operation needs a row here, with its flags set to what it really does, since the tests branch on
// the flags and not on the name.
const StartOp kStartOps[] = {
    {"PICC_StartPolling", PICCD_CMD_START_POLLING, PICCD_RSP_START_POLLING,
     [](PICC_Client *c) { return PICC_StartPolling(c, kPollSeconds, onPoll); },
     [](PICCD_CmdPayload &p) {
         // The poll's command carries a timeout besides the process id; the other two carry the
         // process id alone. getpid() runs when the test fills the payload, so it gives the id of
         // the process that made the request.
         p.StartPolling.timeout = kPollSeconds;
         p.StartPolling.Pid = getpid();
     },
     [] { return PollCompleteCallback == onPoll; }, EVENT_PICC_POLL_COMPLETE, true, true},
    {"PICC_RemoveCard", PICCD_CMD_REMOVE_CARD, PICCD_RSP_REMOVE_CARD,
     [](PICC_Client *c) { return PICC_RemoveCard(c, onRemoved); },
     [](PICCD_CmdPayload &p) { p.RemoveCard.Pid = getpid(); },
     [] { return CardRemovedCallback == onRemoved; }, EVENT_PICC_CARD_REMOVED, false, true},
    {"PICC_StartPrePollCard", PICCD_CMD_START_PREPOLLCARD, PICCD_RSP_START_PREPOLLCARD,
     [](PICC_Client *c) { return PICC_StartPrePollCard(c, onDetected); },
     [](PICCD_CmdPayload &p) { p.StartPrePollCard.Pid = getpid(); },
     [] { return PrePollCardCompleteCallback == onDetected; }, EVENT_PICC_CARD_DETECTED, true,
     false},
};

class StartOperation : public PiccClient, public ::testing::WithParamInterface<StartOp> {
protected:
    // The base class goes first, as it makes the client and clears the records. The three callback
    // variables outlive a test, so without this reset holdsTestCallback() could be true because of
    // an earlier test and not because of this start.
    void SetUp() override
    {
        PiccClient::SetUp();
        PollCompleteCallback = otherPoll;
        CardRemovedCallback = otherRemoved;
        PrePollCardCompleteCallback = otherDetected;
    }
    // Builds an expected line of priority 2, which the failed registration uses; the other
    // failures in these tests are logged with priority 3.
    std::string line(const char *text) const { return std::string("2 ") + GetParam().name + text; }
};

// The expected order is register, block, exchange, unblock. Blocking before the command goes out
// keeps an event that the daemon posts at once from running the callback while the start is still
// waiting for its answer.
TEST_P(StartOperation, RegistersAndHoldsEventsBackAroundItsCommand)
{
    const StartOp &op = GetParam();
    ASSERT_EQ(op.start(client), 0u);

    std::vector<CEventCall> calls = eventCalls();
    ASSERT_EQ(eventCallNames(), (std::vector<std::string>{"CEvent_RegisterForEvents",
                                                          "CEvent_BlockEvents",
                                                          "CEvent_UnblockEvents"}));
    // Each operation registers for the whole range of PICC events and with the same handler, not
    // just for its own event. The handler then picks the callback.
    EXPECT_EQ(calls[0].min, EVENT_PICC_POLL_COMPLETE);
    EXPECT_EQ(calls[0].max, EVENT_PICC_CARD_DETECTED);
    EXPECT_EQ(calls[0].handler, PICC_EventHandler);
    EXPECT_TRUE(op.holdsTestCallback());
    EXPECT_EQ(events.liveRegistrations(), 1u);
    EXPECT_NO_LOG(log);

    ASSERT_EQ(daemon.commandCount(), 1u);
    PICCD_CmdMsg want = expectedCommand(op.command);
    // Sets only the fields this operation uses. Everything else in the expected message is zero,
    // so the comparison also catches stray bytes in the rest of the payload.
    op.payload(want.cmd);
    EXPECT_EQ(daemon.commands()[0], bytesOf(want));
}

TEST_P(StartOperation, RegistrationResultSixCountsAsSuccess)
{
    // A process that is already registered is the normal case for a second start, so this result
    // must neither stop the command nor be logged.
    events.nextResult(CEventFn::RegisterForEvents, CEVENT_ALREADY_REGISTERED);
    EXPECT_EQ(GetParam().start(client), 0u);
    EXPECT_EQ(daemon.commandCount(), 1u);
    EXPECT_NO_LOG(log);
}

TEST_P(StartOperation, FailedRegistrationSendsNothingButKeepsTheNewCallback)
{
    // The registration's own result is handed to the caller unchanged, which is why the start is
    // expected to return 5 too.
    events.nextResult(CEventFn::RegisterForEvents, 5);
    EXPECT_EQ(GetParam().start(client), 5u);

    EXPECT_EQ(daemon.commandCount(), 0u);
    // The start stops right at the registration: events are not blocked, so there is nothing to
    // unblock.
    EXPECT_EQ(eventCallNames(), std::vector<std::string>{"CEvent_RegisterForEvents"});
    EXPECT_EQ(syslogLines(log), std::vector<std::string>{line(": Could not register for PICC events")});
    // The callback is stored before the registration is tried and is not put back on failure. A
    // caller whose start failed has still replaced the earlier callback.
    EXPECT_TRUE(GetParam().holdsTestCallback());
}

// Holding events back is not a condition for the start: if it fails, the command is sent and the
// start succeeds all the same. The log shows the result in decimal, so 0x40001 appears as 262145.
TEST_P(StartOperation, FailedHoldOrReleaseDoesNotStopTheStart)
{
    const StartOp &op = GetParam();
    const struct {
        CEventFn fn;
        Status result;
        const char *text;
    } cases[] = {
        {CEventFn::BlockEvents, 4, ": Block Events Failed 4"},
        {CEventFn::UnblockEvents, 0x40001, ": UnBlock Events Failed 262145"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        log.clear();
        events.nextResult(c.fn, c.result);
        EXPECT_EQ(op.start(client), 0u);
        std::vector<std::string> want;
        // For an operation that does not log this, the expected list stays empty, which checks
        // that nothing else was logged either.
        if (op.logsBlocking)
            want.push_back(std::string("3 ") + op.name + c.text);
        EXPECT_EQ(syslogLines(log), want);
    }
    // One command for each of the two rows, so neither failure kept the start from being sent.
    EXPECT_EQ(daemon.commandCount(), 2u);
    EXPECT_TRUE(unregistered().empty());
}

TEST_P(StartOperation, FailureAfterRegisteringEndsTheRegistrationOnlyWhereItShould)
{
    const StartOp &op = GetParam();
    // Three ways to fail once the registration is made: the exchange itself breaks, the answer
    // belongs to another command, or the service reports an error. All three must treat the
    // registration alike.
    const struct {
        const char *what;
        Reply reply;
        Status result;
        std::string line;
    } cases[] = {
        {"transport", garbled(), ERR_PICC_BAD_RESPONSE, kGarbledLine},
        {"type", Reply::response(PICCD_RSP_STOP_POLLING), ERR_PICC_BAD_RESPONSE,
         std::string("3 ") + op.name + ": Incorrect message response type: PICCD_RSP_STOP_POLLING"},
        {"status", Reply::status(ERR_PICC_ALREADY_POLLING), ERR_PICC_ALREADY_POLLING,
         std::string("3 ") + op.name + " - Service failed: PICC-Already polling"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The event calls add up over the rows. Counting from this mark looks only at the calls of
        // the current start.
        std::size_t mark = eventCalls().size();
        log.clear();
        daemon.script(c.reply);

        EXPECT_EQ(op.start(client), c.result);
        EXPECT_EQ(syslogLines(log), std::vector<std::string>{c.line});
        std::vector<std::string> names = eventCallNames(mark);
        if (op.unregistersOnFailure) {
            // Exactly one handle is ended, and it is the one this start registered, since
            // registeredHandle() gives the latest.
            EXPECT_EQ(unregistered(mark), std::vector<UInt32>{registeredHandle()});
            EXPECT_EQ(events.liveRegistrations(), 0u);
        } else {
            EXPECT_TRUE(unregistered(mark).empty());
            // The count is 1 after every row, although each row's start registers again: the
            // registration left by a failed start does not pile up.
            EXPECT_EQ(events.liveRegistrations(), 1u);
        }
        /* Events are released before the answer is judged. */
        ASSERT_GE(names.size(), 3u);
        // Calls 0 and 1 are the registration and the block, so the release must be call 2 and any
        // unregistering can only follow it. If the release depended on a good answer, a failed
        // start would leave the process with its events held back.
        EXPECT_EQ(names[2], "CEvent_UnblockEvents");
    }
}

TEST_P(StartOperation, EventPostedDuringTheExchangeArrivesAfterTheAnswer)
{
    const StartOp &op = GetParam();
    // Starts at -1 so that a daemon callback that never ran is not taken for one that saw no
    // event.
    int firedBeforeAnswer = -1;
    std::size_t heldBeforeAnswer = 0;
    // Runs while the client waits for its answer, which is what makes the event fall inside the
    // exchange. It may write to this test's locals because the start does not return before the
    // reply is given.
    daemon.onCommand([&](const Bytes &) {
        events.deliver(op.event);
        firedBeforeAnswer = seen.total();
        heldBeforeAnswer = events.heldEvents();
        return Reply::ok();
    });

    ASSERT_EQ(op.start(client), 0u);
    EXPECT_EQ(firedBeforeAnswer, 0);
    EXPECT_EQ(heldBeforeAnswer, 1u);
    // The held event is delivered once and not lost. It is checked without waiting, so the release
    // has to run the callback before the start returns.
    EXPECT_EQ(seen.total(), 1);
}

// The suffix drops "PICC_", giving names such as StartPolling. GoogleTest wants parameter names
// that are unique and free of characters other than letters and digits.
INSTANTIATE_TEST_SUITE_P(Picc, StartOperation, ::testing::ValuesIn(kStartOps),
                         [](const auto &test) { return std::string(test.param.name + 5); });

/* ---- Refused arguments ------------------------------------------------- */

TEST_F(PiccClient, RefusedArgumentsSendAndRegisterNothing)
{
    PICCD_PollInfo result{};
    UInt8 data[4] = {};
    // PICC_RemoveCard appears only with a null client, because a null callback is a valid request
    // there; RemovalWatchWithoutCallbackSucceedsAndCallsNothing covers it.
    const struct {
        const char *line;
        std::function<Status()> call;
    } cases[] = {
        {"PICC_StartPolling: Bad Parameter (Client NULL)",
         [] { return PICC_StartPolling(nullptr, 1, onPoll); }},
        {"PICC_StartPolling: Bad Parameter (Callback NULL)",
         [&] { return PICC_StartPolling(client, 1, nullptr); }},
        {"PICC_StopPolling: Bad Parameter (NULL)", [] { return PICC_StopPolling(nullptr); }},
        {"PICC_GetPollResult: Bad Parameter (NULL)",
         [&] { return PICC_GetPollResult(nullptr, &result); }},
        {"PICC_GetPollResult: Bad Parameter (NULL)",
         [&] { return PICC_GetPollResult(client, nullptr); }},
        {"PICC_RemoveCard: Bad Parameter (NULL)", [] { return PICC_RemoveCard(nullptr, onRemoved); }},
        {"PICC_StartPrePollCard: Bad Parameter (NULL)",
         [] { return PICC_StartPrePollCard(nullptr, onDetected); }},
        {"PICC_StartPrePollCard: Bad Parameter (Callback NULL)",
         [&] { return PICC_StartPrePollCard(client, nullptr); }},
        {"PICC_StopPrePollCard: Bad Parameter (NULL)", [] { return PICC_StopPrePollCard(nullptr); }},
        {"PICC_GetAmpValue: Bad Parameter (NULL)",
         [&] { return PICC_GetAmpValue(nullptr, data, 4, 1); }},
        {"PICC_GetAmpValue: Bad Parameter (NULL)",
         [&] { return PICC_GetAmpValue(client, nullptr, 4, 1); }},
    };
    // Known values, so that the comparison at the end shows a refused start does not store its
    // callback. This differs from a failed registration, which keeps the new one.
    PollCompleteCallback = otherPoll;
    CardRemovedCallback = otherRemoved;
    PrePollCardCompleteCallback = otherDetected;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        EXPECT_EQ(c.call(), PICC_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(syslogLines(log), std::vector<std::string>{std::string("3 ") + c.line});
    }
    EXPECT_EQ(daemon.commandCount(), 0u);
    EXPECT_TRUE(eventCalls().empty());
    EXPECT_EQ(PollCompleteCallback, otherPoll);
    EXPECT_EQ(CardRemovedCallback, otherRemoved);
    EXPECT_EQ(PrePollCardCompleteCallback, otherDetected);
}

/* ---- The handler ------------------------------------------------------- */

TEST_F(PiccClient, HandlerCallsTheCallbackOfEachEventWithItsArgument)
{
    // The handler is called directly here, without the event double, so the test covers only the
    // choice of callback. The callbacks have to be set by hand because no start operation does it.
    PollCompleteCallback = onPoll;
    CardRemovedCallback = onRemoved;
    PrePollCardCompleteCallback = onDetected;
    // Each row gives the number of calls expected of each callback. Cancelled and detecting lie
    // within the registered range but have no callback; 0 and 0xffffffff lie outside it and must
    // be ignored as well.
    const struct {
        UInt32 event;
        int polls, removals, detections;
    } cases[] = {
        {EVENT_PICC_POLL_COMPLETE, 1, 0, 0},
        {EVENT_PICC_CARD_REMOVED, 0, 1, 0},
        {EVENT_PICC_POLL_CANCELLED, 0, 0, 0},
        {EVENT_PICC_CARD_DETECTING, 0, 0, 0},
        {EVENT_PICC_CARD_DETECTED, 0, 0, 1},
        {EVENT_PICC_MAX, 0, 0, 0},
        {0, 0, 0, 0},
        {0xffffffffu, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.event);
        // The counts start from zero for every event, so a callback run by the wrong event is
        // blamed on the right row.
        seen.clear();
        PICC_EventHandler(c.event);
        EXPECT_EQ(seen.polls.load(), c.polls);
        EXPECT_EQ(seen.removals.load(), c.removals);
        EXPECT_EQ(seen.detections.load(), c.detections);
    }
    // The arguments need a pass of their own because the loop clears them each time. clear() sets
    // the removal status to ~0, so reading 0 proves that the handler passed it. The poll callback
    // gets the event code instead.
    seen.clear();
    PICC_EventHandler(EVENT_PICC_POLL_COMPLETE);
    PICC_EventHandler(EVENT_PICC_CARD_REMOVED);
    EXPECT_EQ(seen.pollEvent.load(), EVENT_PICC_POLL_COMPLETE);
    EXPECT_EQ(seen.removalStatus.load(), 0u);
    EXPECT_TRUE(eventCalls().empty()) << "the handler unregisters nothing";
    EXPECT_NO_LOG(log);
}

// A call through a null pointer would end the process, so reaching the last line is the main
// check. The loop covers the whole range, including the codes that never have a callback.
TEST_F(PiccClient, HandlerWithoutCallbacksCallsNothing)
{
    PollCompleteCallback = nullptr;
    CardRemovedCallback = nullptr;
    PrePollCardCompleteCallback = nullptr;
    for (UInt32 e = EVENT_PICC_POLL_COMPLETE; e <= EVENT_PICC_MAX; e++)
        PICC_EventHandler(e);
    EXPECT_NO_LOG(log);
}

TEST_F(PiccClient, RemovalWatchWithoutCallbackSucceedsAndCallsNothing)
{
    // A working callback is put in place first. If the null were ignored and the old pointer kept,
    // the event would be counted in seen.
    CardRemovedCallback = onRemoved;
    ASSERT_EQ(PICC_RemoveCard(client, nullptr), 0u);
    EXPECT_EQ(CardRemovedCallback, nullptr);
    events.deliver(EVENT_PICC_CARD_REMOVED);
    EXPECT_EQ(seen.total(), 0);
}

/* ---- Ending a poll ----------------------------------------------------- */

TEST_F(PiccClient, StopPollingEndsTheRegistrationOnAnAnswerOfTheRightType)
{
    // What matters is whether the daemon answered this command. An error status is still an answer
    // to the stop and ends the registration; a wrong type or a broken exchange leaves it in place,
    // so events can still arrive after such a failed stop.
    const struct {
        const char *what;
        Reply reply;
        Status result;
        std::vector<std::string> lines;
        bool ends;
    } cases[] = {
        {"ok", Reply::ok(), 0, {}, true},
        {"status", Reply::status(ERR_PICC_CMD_CANCELLED), ERR_PICC_CMD_CANCELLED,
         {"3 PICC_StopPolling - Service failed: PICC-Command Cancelled"}, true},
        {"type", Reply::response(PICCD_RSP_START_POLLING), ERR_PICC_BAD_RESPONSE,
         {"3 PICC_StopPolling: Incorrect message response type: PICCD_RSP_START_POLLING"}, false},
        {"transport", garbled(), ERR_PICC_BAD_RESPONSE, {kGarbledLine}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Started before the reply is scripted, so that the reply goes to the stop and not to this
        // start.
        ASSERT_EQ(PICC_StartPolling(client, 1, onPoll), 0u);
        std::size_t before = unregistered().size();
        UInt32 handle = registeredHandle();
        log.clear();
        daemon.script(c.reply);

        EXPECT_EQ(PICC_StopPolling(client), c.result);
        EXPECT_EQ(syslogLines(log), c.lines);
        std::vector<UInt32> now = unregistered();
        // The list grows by one only in the rows that end the registration: it goes from 0 to 1,
        // then to 2, and stays at 2 for the last two rows.
        EXPECT_EQ(now.size(), before + (c.ends ? 1 : 0));
        if (c.ends) {
            EXPECT_EQ(now.back(), handle);
        }
    }
    // Command 0 is the first row's start and command 1 its stop. The index is passed on so that
    // the reply address comes from the same command, not from the end of the loop.
    EXPECT_EQ(daemon.commands()[1], bytesOf(expectedCommand(PICCD_CMD_STOP_POLLING, 1)));
}

TEST_F(PiccClient, PollResultIsHandedOverWholeAndEndsTheRegistrationOnEveryPath)
{
    // The payload has a status of its own. In the "ok" row the call returns 0 while the structure
    // handed over says ERR_PICC_COLLISION, so callers have to check both.
    PICCD_Rsp_GetPollResult found{};
    found.result.status = ERR_PICC_COLLISION;  /* the poll's outcome, not the call's */
    found.result.cardType = 0x42;
    found.result.cardIdLen = 7;
    for (int i = 0; i < 16; i++)
        found.result.cardId[i] = static_cast<UInt8>(0xa0 + i);

    // Every field gets a value that differs from the answer's, which shows exactly which fields a
    // call wrote.
    PICCD_PollInfo untouched{};
    untouched.status = 0x55555555;
    untouched.cardType = 0x11;
    untouched.cardIdLen = 0x22;
    std::memset(untouched.cardId, 0x33, sizeof untouched.cardId);
    // On any failure only the status field changes, to PICC_STATUS_TIMED_OUT, and the card fields
    // keep what the caller had in them. The field is the same for all failures; the actual reason
    // is in the return value.
    PICCD_PollInfo failed = untouched;
    failed.status = PICC_STATUS_TIMED_OUT;

    const struct {
        const char *what;
        Reply reply;
        Status result;
        std::vector<std::string> lines;
        PICCD_PollInfo after;
    } cases[] = {
        {"ok", Reply::ok(bytesOf(found)), 0, {}, found.result},
        {"type", Reply::response(PICCD_RSP_GET_CURRENT_CARD_INFO, 0, bytesOf(found)),
         ERR_PICC_BAD_RESPONSE, {"3 PICC_GetPollResult: Incorrect message response type: 65541"},
         failed},
        {"status", Reply::status(ERR_PICC_POLL_TIMEOUT, bytesOf(found)), ERR_PICC_POLL_TIMEOUT,
         {"3 PICC_GetPollResult - Service failed: 0x40004"}, failed},
        {"transport", garbled(), ERR_PICC_BAD_RESPONSE, {kGarbledLine}, failed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(PICC_StartPolling(client, 1, onPoll), 0u);
        UInt32 handle = registeredHandle();
        log.clear();
        daemon.script(c.reply);

        PICCD_PollInfo result = untouched;
        EXPECT_EQ(PICC_GetPollResult(client, &result), c.result);
        EXPECT_EQ(bytesOf(result), bytesOf(c.after));
        EXPECT_EQ(syslogLines(log), c.lines);
        // Unlike PICC_StopPolling, fetching the result ends the registration even after a wrong
        // type or a broken exchange. A caller that wants more events has to start again.
        EXPECT_EQ(unregistered().back(), handle);
        EXPECT_EQ(events.liveRegistrations(), 0u);
    }
    EXPECT_EQ(daemon.commands()[1], bytesOf(expectedCommand(PICCD_CMD_GET_POLL_RESULT, 1)));
}

// Ending a registration does not clear the stored handle, so a second request ends the same one
// again and still succeeds. Code that relies on one unregister call per registration would be
// wrong here.
TEST_F(PiccClient, SecondPollResultUnregistersTheSameHandleAgain)
{
    ASSERT_EQ(PICC_StartPolling(client, 1, onPoll), 0u);
    UInt32 handle = registeredHandle();
    // registeredHandle() gives 0 when nothing was registered, so this makes sure that the
    // comparison below is about a real handle.
    ASSERT_NE(handle, 0u);
    PICCD_PollInfo result;
    EXPECT_EQ(PICC_GetPollResult(client, &result), 0u);
    EXPECT_EQ(PICC_GetPollResult(client, &result), 0u);
    EXPECT_EQ(unregistered(), (std::vector<UInt32>{handle, handle}));
}

/* ---- Pre-poll detection ------------------------------------------------ */

TEST_F(PiccClient, PrePollDetectionOutlivesItsStopAndAFailedStart)
{
    // The daemon refuses the start, yet the registration and the callback stay. The event
    // delivered next therefore still reaches onDetected, although the caller was told that the
    // start failed.
    daemon.script(Reply::status(ERR_PICC_ALREADY_PREPOLLING));
    EXPECT_EQ(PICC_StartPrePollCard(client, onDetected), ERR_PICC_ALREADY_PREPOLLING);
    EXPECT_EQ(syslogLines(log), std::vector<std::string>{
                                    "3 PICC_StartPrePollCard - Service failed: Unknown Status Code"});
    events.deliver(EVENT_PICC_CARD_DETECTED);
    EXPECT_EQ(seen.detections.load(), 1);

    EXPECT_EQ(PICC_StopPrePollCard(client), 0u);
    // Stopping pre-poll detection sends a command but leaves the registration alone, so a later
    // event still runs the callback and brings the count to 2. An application must be ready for
    // calls after a successful stop.
    events.deliver(EVENT_PICC_CARD_DETECTED);
    EXPECT_EQ(seen.detections.load(), 2);
    EXPECT_TRUE(unregistered().empty());
    EXPECT_EQ(PrePollCardCompleteCallback, onDetected);
    EXPECT_EQ(daemon.commands()[1], bytesOf(expectedCommand(PICCD_CMD_STOP_PREPOLLCARD)));
}

TEST_F(PiccClient, StopPrePollCardJudgesItsAnswer)
{
    // Only the failures are listed; the successful stop is part of the test before this one. Each
    // row needs at least one log line, as lines[0] also names the row in the trace.
    const struct {
        Reply reply;
        Status result;
        std::vector<std::string> lines;
    } cases[] = {
        {Reply::status(ERR_PICC_CMD_CANCELLED), ERR_PICC_CMD_CANCELLED,
         {"3 PICC_StopPrePollCard - Service failed: PICC-Command Cancelled"}},
        {Reply::response(PICCD_RSP_START_PREPOLLCARD), ERR_PICC_BAD_RESPONSE,
         {"3 PICC_StopPrePollCard: Incorrect message response type: PICCD_RSP_START_PREPOLLCARD"}},
        {garbled(), ERR_PICC_BAD_RESPONSE, {kGarbledLine}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines[0]);
        log.clear();
        daemon.script(c.reply);
        EXPECT_EQ(PICC_StopPrePollCard(client), c.result);
        EXPECT_EQ(syslogLines(log), c.lines);
    }
    // No path of the stop touches the event library, whether the answer is good or bad.
    EXPECT_TRUE(eventCalls().empty());
}

/* ---- Amplitude values -------------------------------------------------- */

TEST_F(PiccClient, AmpValuesAreCopiedFromTheAnswerOfTheirOwnType)
{
    /* The whole payload is filled, so a copy past the 30 values shows
     * where it reads from. */
    Bytes payload(sizeof(PICCD_RspPayload));
    // Byte i holds i + 1 modulo 256, so data[0] is expected to be 1 and data[29] to be 30. A copy
    // that starts at the wrong offset shows at its first byte.
    for (std::size_t i = 0; i < payload.size(); i++)
        payload[i] = static_cast<std::uint8_t>(i + 1);

    const struct {
        const char *what;
        UInt8 num;
        Reply reply;
        Status result;
        std::vector<std::string> lines;
        std::size_t copied;
    } cases[] = {
        {"none asked", 0, Reply::response(PICCD_RSP_GET_AMP_VALUE, 0, payload), 0, {}, 0},
        {"all values", 30, Reply::response(PICCD_RSP_GET_AMP_VALUE, 0, payload), 0, {}, 30},
        {"past the values", 255, Reply::response(PICCD_RSP_GET_AMP_VALUE, 0, payload), 0, {}, 255},
        {"type of the flag command", 30,
         Reply::response(PICCD_RSP_SET_RFPOWERCTRLINHIBITFLAG, 0, payload), ERR_PICC_BAD_RESPONSE,
         {"3 PICC_GetAmpValue: Incorrect message response type: PICCD_UNKNOWN_MSG_TYPE"}, 0},
        {"status", 30, Reply::response(PICCD_RSP_GET_AMP_VALUE, ERR_PICC_READ_ERR, payload),
         ERR_PICC_READ_ERR, {"3 PICC_GetAmpValue - Service failed: PICC-Read Error"}, 0},
        {"transport", 30, garbled(), ERR_PICC_BAD_RESPONSE, {kGarbledLine}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        daemon.script(c.reply);
        // One byte more than the largest count a UInt8 can ask for, so at least the last byte must
        // still be 0xee in every row.
        Bytes data(256, 0xee);
        EXPECT_EQ(PICC_GetAmpValue(client, data.data(), c.num, 0x0a0b0c0d), c.result);
        EXPECT_EQ(syslogLines(log), c.lines);
        Bytes want(256, 0xee);
        // The failing rows copy 0 bytes, so the caller's whole buffer is expected to be unchanged.
        std::copy_n(payload.begin(), c.copied, want.begin());
        EXPECT_EQ(data, want);

        // Checked in every row, as the command goes out even when no values are asked for. The
        // reply address comes from the latest command, which is the one being compared.
        PICCD_CmdMsg sent = expectedCommand(PICCD_CMD_GET_AMP_VALUE);
        sent.cmd.GetAmp.num = c.num;
        sent.cmd.GetAmp.interval = 0x0a0b0c0d;
        EXPECT_EQ(daemon.commands().back(), bytesOf(sent));
    }
}

} // namespace
} // namespace zel::test
