/*
 * picc_faults_test.cpp - every platform call of libzel_picc fails in turn.
 *
 * As for the UI library: a dry run gives the calls on each entry point's
 * path, then each is failed in every way it can fail. Besides the queues
 * and the allocator, the PICC library calls the event library around the
 * three operations that start a watch and at the end of a poll; those
 * calls are failed too (with the result 5, "out of resources").
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <syslog.h>

#include "FaultCases.h"
#include "FakeDaemon.h"
#include "LogCapture.h"
#include "PICC.h"
#include "PICCD.h"
#include "PICC_priv.h"
#include "Queues.h"

namespace {

using namespace zel::faults;
using zel::test::Bytes;
using zel::test::bytesOf;
using zel::test::FakeDaemon;
using zel::test::LogCapture;
using zel::test::recordOf;
using zel::test::Reply;
using zel::test::queueExists;
using zel::test::removeQueue;

std::string errorText(int e) { return strerror(e); }

const Line kSendFailed = sys(LOG_ERR, "PICC_SendAndReceiveMsg: Err sending request to PICC Daemon: 9");
const Line kReceiveFailed = sys(LOG_ERR, "PICC_SendAndReceiveMsg: Err receiving response message: 9");
Line wrongSize(int n) { return sys(LOG_ERR, "PICC_SendAndReceiveMsg: Incorrect size for a PICC Response: " + std::to_string(n)); }

/* What the transport's failures give, for operations that add no line. */
/* Before the send the client looks whether anything waits on its queue:
 * when it cannot tell, it sends all the same. An interrupted or expired
 * wait goes on (an expired one after looking at the daemon's queue). */
Outcome transportOutcome(const Fault &f)
{
    if (f.kind == Kind::Interrupt || f.kind == Kind::Expire || f.site == Site::MqGetattr)
        return {0, {}};
    if (f.site == Site::MqSend)
        return {ERR_PICC_SERVICE_UNAVAILABLE, {kSendFailed}};
    if (f.kind == Kind::Fail)
        return {ERR_PICC_BAD_RESPONSE, {kReceiveFailed, wrongSize(-1)}};
    return {ERR_PICC_BAD_RESPONSE, {wrongSize(537)}};
}

bool reaches(const std::vector<Call> &path, Site site)
{
    return std::any_of(path.begin(), path.end(), [&](const Call &c) { return c.site == site; });
}

class PiccFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        /* APDUs come back reversed, so an answer is told from the command. */
        daemon.onCommand([](const Bytes &cmd) {
            if (FakeDaemon::mtypeOf(cmd) != PICCD_CMD_APDU_EXCHANGE)
                return Reply::ok();
            auto in = recordOf<PICCD_CmdMsg>(cmd);
            PICCD_Rsp_ApduExchange out{};
            out.length = in.cmd.ApduExchange.length;
            std::reverse_copy(in.cmd.ApduExchange.data, in.cmd.ApduExchange.data + out.length,
                              out.data);
            return Reply::ok(bytesOf(out));
        });
    }
    void TearDown() override { EXPECT_EQ(leakCheck(), 0) << "LeakSanitizer found leaks"; }

    PICC_Client *newClient()
    {
        PICC_Client *c = nullptr;
        EXPECT_EQ(PICC_New(&c), 0u);
        return c;
    }

    void freeClient(PICC_Client *c) { freeAndCheck(daemon, c, PICC_Free); }

    FakeDaemon daemon = FakeDaemon::picc();
};

Outcome piccNewOutcome(const Fault &f, const std::string &queue)
{
    switch (f.site) {
    case Site::Setrlimit: return {0, {}};
    case Site::Calloc: /* the client, then its receive buffer */
        if (f.nth == 1)
            return {PICC_STATUS_NO_MEMORY,
                    {logError(LOG_ERR, "Error allocating memory for PICC Client")}};
        return {PICC_STATUS_NO_MEMORY,
                {sys(LOG_CRIT, "Error allocating 640 bytes for Client Q message buffer (" +
                                   errorText(ENOMEM) + ")")}};
    case Site::MqGetattr:
        return {PICC_STATUS_QUEUE_UNREADABLE,
                {sys(LOG_CRIT, "Could not get Client Q attributes: (" + errorText(EBADF) + ")")}};
    case Site::MqOpen:
        if (f.nth == 1)
            return {ERR_PICC_CLIENT_CREATE_ERROR,
                    {sys(LOG_CRIT, "Could not create client command Q " + queue + ": 24 (" +
                                       errorText(EMFILE) + ")")}};
        return {ERR_PICC_SERVICE_UNAVAILABLE,
                {sys(LOG_CRIT, "Could not open Daemon command Q /piccdCmdQ (" + errorText(EMFILE) + ")")}};
    case Site::CEventNew: return {5, {sys(LOG_CRIT, "Could not acquire Event object")}};
    default: ADD_FAILURE() << "no outcome for " << describe(f); return {};
    }
}

TEST_F(PiccFaults, EveryCallOfPiccNewFailsCleanly)
{
    record();
    PICC_Client *c = newClient();
    auto path = stop();
    freeClient(c);
    ASSERT_EQ(sitesOf(path), creationPath(Site::CEventNew)) << describe(path);

    for (const Fault &f : faultsOn(path)) {
        SCOPED_TRACE(describe(f));
        std::vector<Call> calls;
        if (PICC_Client *made = createWith<PICC_Client>(f, PICC_New, piccNewOutcome, calls)) {
            EXPECT_EQ(PICC_SetMode(made, 1), 0u) << "the client made despite the fault works";
            freeClient(made);
            continue;
        }
        /* A client that failed before it had the event object frees none. */
        EXPECT_FALSE(reaches(calls, Site::CEventFree)) << describe(calls);
    }
}

TEST_F(PiccFaults, EveryCallOfPiccFreeStillReleasesTheRest)
{
    PICC_Client *c = newClient();
    record();
    PICC_Free(c);
    auto path = stop();
    ASSERT_EQ(sitesOf(path), (std::vector<Site>{Site::MqClose, Site::MqUnlink, Site::MqClose,
                                                Site::CEventFree}))
        << describe(path);

    for (const Fault &f : faultsOn(path)) {
        SCOPED_TRACE(describe(f));
        c = newClient();
        std::string name = c->clientQName;
        settle(daemon);
        LogCapture log;
        arm(f);
        PICC_Free(c);
        stop();
        EXPECT_EQ(fired(), 1u);
        std::vector<Line> want;
        if (f.site == Site::MqUnlink)
            want = {sys(LOG_ERR, "Error removing client Q: 13 (" + errorText(EACCES) + ")")};
        else if (f.site == Site::MqClose && f.nth == 1)
            want = {sys(LOG_ERR, "Error closing client Q: 9")};
        else if (f.site == Site::MqClose)
            want = {sys(LOG_ERR, "Error closing Daemon Q: 9 (" + errorText(EBADF) + ")")};
        EXPECT_TRUE(logIs(log, want)); /* a failed CEvent_Free is not reported */
        EXPECT_EQ(outstandingAllocations(), 0u);
        EXPECT_EQ(removeQueue(name), f.site == Site::MqUnlink);
    }
}

/* An APDU travels in an exact-size heap block: the answer (the command
 * reversed) replaces it on success, and nothing changes on a failure. */
TEST_F(PiccFaults, EveryCallOfAnApduExchange)
{
    const Bytes apdu{0x00, 0xa4, 0x04, 0x00, 0x07};
    auto exchange = [&](PICC_Client *c, UInt8 *block) {
        std::copy(apdu.begin(), apdu.end(), block);
        Buffer b{block, static_cast<UInt32>(apdu.size()), static_cast<UInt32>(apdu.size())};
        Status s = PICC_ApduExchange(c, &b);
        EXPECT_EQ(b.length, apdu.size());
        return s;
    };

    PICC_Client *c = newClient();
    auto *block = new UInt8[apdu.size()];
    record();
    ASSERT_EQ(exchange(c, block), 0u);
    auto path = stop();
    freeClient(c);
    ASSERT_EQ(sitesOf(path), (std::vector<Site>{Site::MqGetattr, Site::MqSend, Site::MqTimedreceive})) << describe(path);

    for (const Fault &f : faultsOn(path)) {
        SCOPED_TRACE(describe(f));
        c = newClient();
        LogCapture log;
        arm(f);
        Status s = exchange(c, block);
        stop();
        EXPECT_EQ(fired(), 1u);
        Outcome want = transportOutcome(f);
        EXPECT_EQ(s, want.status);
        EXPECT_TRUE(logIs(log, want.lines));
        Bytes got(block, block + apdu.size());
        EXPECT_EQ(got, s == 0 ? Bytes(apdu.rbegin(), apdu.rend()) : apdu);
        if (f.site == Site::MqSend) {
            EXPECT_EQ(exchange(c, block), 0u) << "a failed send leaves the client usable";
        }
        freeClient(c);
    }
    delete[] block;
}

/* The drain before a command: a stray answer of the same type waits on
 * the client queue. Whichever call of the drain fails, the stray is never
 * taken (a queue that could not be drained is left for a fresh one). */
TEST_F(PiccFaults, EveryCallOfTheDrainKeepsTheStrayOut)
{
    PICCD_RspMsg stray{};
    stray.mtype = PICCD_RSP_APDU_EXCHANGE;
    stray.rsp.ApduExchange.length = 5;
    const Bytes apdu{0x00, 0xa4, 0x04, 0x00, 0x07};
    auto exchange = [&](PICC_Client *c, Bytes &got) {
        got = apdu;
        Buffer b{got.data(), static_cast<UInt32>(got.size()), static_cast<UInt32>(got.size())};
        return PICC_ApduExchange(c, &b);
    };
    PICC_Client *c = newClient();
    leaveStray(c->clientQName, bytesOf(stray));
    Bytes got;
    record();
    ASSERT_EQ(exchange(c, got), 0u);
    auto path = stop();
    freeClient(c);
    ASSERT_EQ(got, Bytes(apdu.rbegin(), apdu.rend()));
    ASSERT_EQ(sitesOf(path), drainPath()) << describe(path);

    for (const Fault &f : drainFaultsOn(path)) {
        SCOPED_TRACE(describe(f));
        c = newClient();
        leaveStray(c->clientQName, bytesOf(stray));
        LogCapture log;
        arm(f);
        EXPECT_EQ(exchange(c, got), 0u);
        stop();
        EXPECT_EQ(got, Bytes(apdu.rbegin(), apdu.rend())) << "the stray was taken for the answer";
        EXPECT_TRUE(logIs(log, {}));
        freeClient(c);
    }
}

/* The look at the daemon's queue when a slice passes in silence: a look
 * that fails says nothing about the daemon, and the wait goes on. */
TEST_F(PiccFaults, EveryCallOfTheDaemonCheckLetsTheWaitGoOn)
{
    daemon.onCommand([](const Bytes &) { return Reply::ok().after(std::chrono::milliseconds(1200)); });
    for (Site site : {Site::MqOpen, Site::MqClose}) {
        SCOPED_TRACE(nameOf(site));
        PICC_Client *c = newClient();
        LogCapture log;
        arm({site, 1, Kind::Fail, site == Site::MqOpen ? EMFILE : EBADF});
        EXPECT_EQ(PICC_SetMode(c, 1), 0u);
        auto path = stop();
        EXPECT_EQ(fired(), 1u) << describe(path);
        EXPECT_TRUE(logIs(log, {}));
        freeClient(c);
    }
}

void noCallback(UInt32) {}
void noRemovalCallback(Status) {}
void noDetectionCallback() {}

/* The three operations that start a watch, and how each treats the event
 * library's failures around its exchange. */
struct Start {
    const char *name;
    std::function<Status(PICC_Client *)> call;
    bool logsBlocking;
    bool unregistersOnFailure;
};

std::vector<Start> starts()
{
    return {
        {"PICC_StartPolling", [](PICC_Client *c) { return PICC_StartPolling(c, 5, noCallback); },
         true, true},
        {"PICC_RemoveCard", [](PICC_Client *c) { return PICC_RemoveCard(c, noRemovalCallback); },
         false, true},
        {"PICC_StartPrePollCard",
         [](PICC_Client *c) { return PICC_StartPrePollCard(c, noDetectionCallback); }, true, false},
    };
}

TEST_F(PiccFaults, EveryCallOfAStartAroundItsExchange)
{
    for (const Start &op : starts()) {
        SCOPED_TRACE(op.name);
        PICC_Client *c = newClient();
        record();
        ASSERT_EQ(op.call(c), 0u);
        auto path = stop();
        freeClient(c);
        ASSERT_EQ(sitesOf(path), (std::vector<Site>{Site::CEventRegister, Site::CEventBlock,
                                                    Site::MqGetattr, Site::MqSend, Site::MqTimedreceive,
                                                    Site::CEventUnblock}))
            << describe(path);

        for (const Fault &f : faultsOn(path)) {
            SCOPED_TRACE(describe(f));
            c = newClient();
            settle(daemon);
            std::size_t before = daemon.commandCount();
            LogCapture log;
            arm(f);
            Status s = op.call(c);
            auto armedPath = stop();
            EXPECT_EQ(fired(), 1u);

            std::string name = op.name;
            Outcome want;
            if (f.site == Site::CEventRegister)
                want = {5, {sys(LOG_CRIT, name + ": Could not register for PICC events")}};
            else if (f.site == Site::CEventBlock)
                want = {0, op.logsBlocking ? std::vector<Line>{sys(LOG_ERR, name + ": Block Events Failed 5")}
                                           : std::vector<Line>{}};
            else if (f.site == Site::CEventUnblock)
                want = {0, op.logsBlocking ? std::vector<Line>{sys(LOG_ERR, name + ": UnBlock Events Failed 5")}
                                           : std::vector<Line>{}};
            else
                want = transportOutcome(f);
            EXPECT_EQ(s, want.status);
            EXPECT_TRUE(logIs(log, want.lines));
            EXPECT_EQ(reaches(armedPath, Site::CEventUnregister), s != 0 && op.unregistersOnFailure &&
                                                                    f.site != Site::CEventRegister)
                << describe(armedPath);

            settle(daemon);
            bool sent = f.site != Site::CEventRegister && !(f.site == Site::MqSend && f.kind == Kind::Fail);
            EXPECT_EQ(daemon.commandCount() - before, (sent ? 1u : 0u) + 1u /* settle */);
            if (f.site == Site::MqSend || f.site == Site::CEventRegister) {
                EXPECT_EQ(op.call(c), 0u) << "nothing was sent: the client stays usable";
            }
            PICC_StopPolling(c);
            freeClient(c);
        }
    }
}

/* The operations that end the registration do so after their exchange,
 * whatever came of it, except a stop that got no answer of its type. */
struct End {
    const char *name;
    std::function<Status(PICC_Client *)> call;
    bool endsAfterFailedTransport;
    bool presetsTimeout; /* the poll result reads 10 after any failure */
};

TEST_F(PiccFaults, EveryCallOfTheOperationsThatEndARegistration)
{
    PICCD_PollInfo result{};
    UInt8 cardType = 0, cardIdLen = 0, cardId[16] = {};
    std::vector<End> ends{
        {"PICC_GetPollResult", [&](PICC_Client *c) { return PICC_GetPollResult(c, &result); }, true,
         true},
        {"PICC_GetCurrentCardInfo",
         [&](PICC_Client *c) { return PICC_GetCurrentCardInfo(c, &cardType, &cardIdLen, cardId); },
         true, false},
        {"PICC_StopPolling", [](PICC_Client *c) { return PICC_StopPolling(c); }, false, false},
    };
    for (const End &op : ends) {
        SCOPED_TRACE(op.name);
        PICC_Client *c = newClient();
        ASSERT_EQ(PICC_StartPolling(c, 5, noCallback), 0u);
        record();
        ASSERT_EQ(op.call(c), 0u);
        auto path = stop();
        freeClient(c);
        ASSERT_EQ(sitesOf(path),
                  (std::vector<Site>{Site::MqGetattr, Site::MqSend, Site::MqTimedreceive, Site::CEventUnregister}))
            << describe(path);

        for (const Fault &f : faultsOn(path)) {
            SCOPED_TRACE(describe(f));
            c = newClient();
            ASSERT_EQ(PICC_StartPolling(c, 5, noCallback), 0u);
            result.status = 0;
            LogCapture log;
            arm(f);
            Status s = op.call(c);
            auto armedPath = stop();
            EXPECT_EQ(fired(), 1u);

            /* The result of the unregistration is not looked at. */
            Outcome want = f.site == Site::CEventUnregister ? Outcome{0, {}} : transportOutcome(f);
            EXPECT_EQ(s, want.status);
            EXPECT_TRUE(logIs(log, want.lines));
            bool ended = s == 0 || op.endsAfterFailedTransport;
            EXPECT_EQ(reaches(armedPath, Site::CEventUnregister), ended) << describe(armedPath);
            if (s != 0 && op.presetsTimeout) {
                EXPECT_EQ(result.status, PICC_STATUS_TIMED_OUT) << "a failed poll result reads PICC-Timeout";
            }
            freeClient(c);
        }
    }
}

} // namespace
