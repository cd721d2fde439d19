/*
 * ui_faults_test.cpp - every platform call of libzel_ui fails in turn.
 *
 * For each entry point a dry run gives the calls on its path; then each of
 * them is failed in every way it can fail, and the outcome is checked
 * against the promises of the interface: the status, the exact log lines,
 * no client queue left in the system, no block of the library left
 * allocated, and a client that still works where it is meant to.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <syslog.h>
#include <unistd.h>

#include "FaultCases.h"
#include "FakeDaemon.h"
#include "LogCapture.h"
#include "Queues.h"
#include "UI.h"
#include "UID.h"
#include "UI_priv.h"

namespace {

using namespace zel::faults;
using zel::test::Bytes;
using zel::test::bytesOf;
using zel::test::FakeDaemon;
using zel::test::LogCapture;
using zel::test::Reply;
using zel::test::UiEventQueue;
using zel::test::queueExists;
using zel::test::removeQueue;

class UiFaults : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(leakCheck(), 0) << "LeakSanitizer found leaks"; }

    UI_Client *newClient()
    {
        UI_Client *ui = nullptr;
        EXPECT_EQ(UI_New(&ui), 0u);
        return ui;
    }

    void freeClient(UI_Client *ui) { freeAndCheck(daemon, ui, UI_Free); }

    FakeDaemon daemon = FakeDaemon::ui();
    UiEventQueue events;
};

/* UI_New, as the client-creation table gives each failure. */
Outcome uiNewOutcome(const Fault &f, const std::string &)
{
    switch (f.site) {
    case Site::Setrlimit: return {0, {}}; /* the result is ignored */
    case Site::Calloc: /* the client, then its receive buffer */
        if (f.nth == 1)
            return {UI_STATUS_NO_MEMORY,
                    {logError(LOG_ERR, "Error allocating memory for UI Client")}};
        return {UI_STATUS_NO_MEMORY, {logError(LOG_CRIT, "No memory for the Client Q message")}};
    case Site::MqGetattr:
        return {UI_STATUS_QUEUE_UNREADABLE, {logError(LOG_CRIT, "Could not get Client Q attributes")}};
    case Site::MqOpen:
        if (f.nth == 1)
            return {ERR_UI_CLIENT_CREATE, {logError(LOG_CRIT, "Could not create Client Command Q")}};
        if (f.nth == 2)
            return {ERR_UI_SERVICE_UNAVAILABLE,
                    {logError(LOG_CRIT, "Could not obtain Daemon Command Q")}};
        return {0, {}}; /* the event queue: the next attempt opens it */
    default: ADD_FAILURE() << "no outcome for " << describe(f); return {};
    }
}

TEST_F(UiFaults, EveryCallOfUiNewFailsCleanly)
{
    record();
    UI_Client *ui = newClient();
    auto path = stop();
    freeClient(ui);
    ASSERT_EQ(sitesOf(path), creationPath(Site::MqOpen)) << describe(path);

    for (const Fault &f : faultsOn(path)) {
        SCOPED_TRACE(describe(f));
        std::vector<Call> calls;
        if (UI_Client *made = createWith<UI_Client>(f, UI_New, uiNewOutcome, calls)) {
            EXPECT_EQ(UI_SetContrast(made, 7), 0u) << "the client made despite the fault works";
            freeClient(made);
        }
    }
}

TEST_F(UiFaults, AClientWithoutTheEventQueueStillExchanges)
{
    LogCapture log;
    UI_Client *ui = nullptr;
    /* Calls 3 to 12 of mq_open are the ten attempts at the event queue. */
    arm({Site::MqOpen, 3, Kind::Fail, ENOENT, 10});
    ASSERT_EQ(UI_New(&ui), 0u);
    auto path = stop();
    EXPECT_EQ(fired(), 10u);
    auto sites = sitesOf(path);
    EXPECT_EQ(std::count(sites.begin(), sites.end(), Site::MqOpen), 12)
        << "ten attempts at the event queue, no eleventh";
    EXPECT_TRUE(logIs(log, {logError(LOG_ERR, "UI_New() Failed to open UI event queue /UIEventQ")}));

    /* A post looks for the event queue by name again and finds it now. */
    log.clear();
    EXPECT_EQ(UI_PostEvent(ui, 1, 0, nullptr), 0u);
    EXPECT_NO_LOG(log);
    EXPECT_EQ(events.drain().size(), 1u);
    EXPECT_EQ(UI_SetContrast(ui, 3), 0u);
    freeClient(ui);
}

/* UI_Free: every step runs whatever the one before it did. */
TEST_F(UiFaults, EveryCallOfUiFreeStillReleasesTheRest)
{
    UI_Client *ui = newClient();
    std::string name = ui->clientQName;
    record();
    UI_Free(ui);
    auto path = stop();
    ASSERT_EQ(sitesOf(path),
              (std::vector<Site>{Site::MqClose, Site::MqUnlink, Site::MqClose, Site::MqClose}))
        << describe(path);

    for (const Fault &f : faultsOn(path)) {
        SCOPED_TRACE(describe(f));
        ui = newClient();
        name = ui->clientQName;
        settle(daemon);
        LogCapture log;
        arm(f);
        UI_Free(ui);
        stop();
        EXPECT_EQ(fired(), 1u);
        std::vector<Line> want;
        if (f.site == Site::MqUnlink)
            want = {sys(LOG_ERR, "Error removing client Q: 13")};
        else if (f.nth == 1)
            want = {sys(LOG_ERR, "Error closing client Q: 9")};
        else if (f.nth == 2)
            want = {sys(LOG_ERR, "Error closing Daemon Q: 9")};
        else
            want = {sys(LOG_ERR, "Error closing event Q: 0x9")};
        EXPECT_TRUE(logIs(log, want));
        EXPECT_EQ(outstandingAllocations(), 0u);
        /* A queue that could not be removed is the one thing left. */
        EXPECT_EQ(removeQueue(name), f.site == Site::MqUnlink);
    }
}

/* One plain exchange; UI_GetContrast also logs a failed transport. */
TEST_F(UiFaults, EveryCallOfAnExchange)
{
    UI_Client *ui = newClient();
    UInt16 contrast = 0;
    record();
    ASSERT_EQ(UI_GetContrast(ui, &contrast), 0u);
    auto path = stop();
    freeClient(ui);
    ASSERT_EQ(sitesOf(path),
              (std::vector<Site>{Site::MqGetattr, Site::MqSend, Site::MqTimedreceive}))
        << describe(path);

    const Line transport = sys(LOG_ERR, "UI_GetContrast: SendAndReceiveMsg failed");
    for (const Fault &f : faultsOn(path)) {
        SCOPED_TRACE(describe(f));
        ui = newClient();
        settle(daemon);
        std::size_t before = daemon.commandCount();
        LogCapture log;
        contrast = 0xbeef;
        arm(f);
        Status s = UI_GetContrast(ui, &contrast);
        stop();
        EXPECT_EQ(fired(), 1u);

        /* The look at the client queue before the send only decides
         * whether to drain it; an interrupted or expired wait goes on. */
        Outcome want;
        if (f.kind == Kind::Interrupt || f.kind == Kind::Expire || f.site == Site::MqGetattr)
            want = {0, {}};
        else if (f.site == Site::MqSend)
            want = {ERR_UI_SERVICE_UNAVAILABLE,
                    {logError(LOG_ERR, "Error sending message to Daemon"), transport}};
        else if (f.kind == Kind::Fail)
            want = {ERR_UI_BAD_RESPONSE,
                    {logError(LOG_ERR, "Error receiving response message"), transport}};
        else
            want = {ERR_UI_BAD_RESPONSE,
                    {sys(LOG_ERR, "Incorrect size for a UI Response: 4089"), transport}};
        EXPECT_EQ(s, want.status);
        EXPECT_TRUE(logIs(log, want.lines));
        if (s != 0) {
            EXPECT_EQ(contrast, 0xbeef) << "output written on failure";
        }

        settle(daemon);
        /* One command per call, also when the send was repeated. */
        std::size_t sent = f.site == Site::MqSend && f.kind == Kind::Fail ? 0 : 1;
        EXPECT_EQ(daemon.commandCount() - before, sent + 1 /* settle */);
        if (f.site == Site::MqSend) {
            EXPECT_EQ(UI_GetContrast(ui, &contrast), 0u) << "a failed send leaves the client usable";
        }
        freeClient(ui);
    }
}

/* The drain before a command: a stray answer of the same type waits on
 * the client queue. Whichever call of the drain fails, the stray is never
 * taken (a queue that could not be drained is left for a fresh one). */
TEST_F(UiFaults, EveryCallOfTheDrainKeepsTheStrayOut)
{
    daemon.onCommand([](const Bytes &) { return Reply::ok(bytesOf(UInt16{9})); });
    UID_RspMsg stray{};
    stray.mtype = UID_RSP_TYPE_GET_CONTRAST;
    stray.rsp.contrast = 7;
    UI_Client *ui = newClient();
    leaveStray(ui->clientQName, bytesOf(stray));
    UInt16 contrast = 0;
    record();
    ASSERT_EQ(UI_GetContrast(ui, &contrast), 0u);
    auto path = stop();
    freeClient(ui);
    ASSERT_EQ(contrast, 9u);
    ASSERT_EQ(sitesOf(path), drainPath()) << describe(path);

    for (const Fault &f : drainFaultsOn(path)) {
        SCOPED_TRACE(describe(f));
        ui = newClient();
        leaveStray(ui->clientQName, bytesOf(stray));
        LogCapture log;
        contrast = 0;
        arm(f);
        EXPECT_EQ(UI_GetContrast(ui, &contrast), 0u);
        stop();
        EXPECT_EQ(contrast, 9u) << "the stray was taken for the answer";
        EXPECT_NO_LOG(log);
        freeClient(ui);
    }
}

/* Failures that say nothing about the answer: the wait goes on, the
 * answer is taken and nothing is logged. The look at the daemon's queue
 * when a slice passes in silence (a look that fails says nothing about
 * the daemon), and the first wait of a kernel without the 64-bit time
 * calls, which cannot take its deadline once the clock is past 2038 (the
 * C library says EOVERFLOW; the wait goes on on the monotonic clock). */
TEST_F(UiFaults, FailuresThatSayNothingOfTheAnswerLetTheWaitGoOn)
{
    struct Case {
        Site site;
        int error;
        std::chrono::milliseconds answer;
    } cases[] = {
        {Site::MqOpen, EMFILE, std::chrono::milliseconds(1200)},
        {Site::MqClose, EBADF, std::chrono::milliseconds(1200)},
        {Site::MqTimedreceive, EOVERFLOW, std::chrono::milliseconds(0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(nameOf(c.site));
        daemon.onCommand([&](const Bytes &) { return Reply::ok(bytesOf(UInt16{9})).after(c.answer); });
        UI_Client *ui = newClient();
        LogCapture log;
        UInt16 contrast = 0;
        arm({c.site, 1, Kind::Fail, c.error});
        EXPECT_EQ(UI_GetContrast(ui, &contrast), 0u);
        auto path = stop();
        EXPECT_EQ(fired(), 1u) << describe(path);
        EXPECT_EQ(contrast, 9u);
        EXPECT_NO_LOG(log);
        freeClient(ui);
    }
}

/* An answer later than the first wait: the blocking receive ends, the
 * try finds the queue empty and the client waits on it with ppoll, on the
 * monotonic clock. A failed wait ends
 * the exchange as a failed receive does; an interrupted one, or one that
 * returns with nothing ready, waits again. */
TEST_F(UiFaults, EveryCallOfAWaitForTheAnswer)
{
    /* Past the first wait (50 ms) and the hold of the try, with room for
     * a loaded machine. */
    constexpr auto kLate = std::chrono::milliseconds(50 + kPromptMs + 200);
    daemon.onCommand([=](const Bytes &) { return Reply::ok(bytesOf(UInt16{9})).after(kLate); });
    UI_Client *ui = newClient();
    UInt16 contrast = 0;
    record();
    ASSERT_EQ(UI_GetContrast(ui, &contrast), 0u);
    auto path = stop();
    ASSERT_EQ(sitesOf(path), (std::vector<Site>{Site::MqGetattr, Site::MqSend, Site::MqTimedreceive,
                                                Site::MqTimedreceive, Site::Ppoll,
                                                Site::MqTimedreceive}))
        << describe(path);
    freeClient(ui);

    const Line transport = sys(LOG_ERR, "UI_GetContrast: SendAndReceiveMsg failed");
    for (const Call &call : path) {
        if (call.site != Site::Ppoll)
            continue;
        for (const Fault &f : faultsAt(call)) {
            SCOPED_TRACE(describe(f));
            ui = newClient();
            LogCapture log;
            contrast = 0;
            arm(f);
            Status s = UI_GetContrast(ui, &contrast);
            stop();
            EXPECT_EQ(fired(), 1u);
            if (f.kind == Kind::Fail) {
                EXPECT_EQ(s, ERR_UI_BAD_RESPONSE);
                EXPECT_TRUE(logIs(log, {logError(LOG_ERR, "Error receiving response message"), transport}));
            } else {
                EXPECT_EQ(s, 0u);
                EXPECT_EQ(contrast, 9u);
                EXPECT_NO_LOG(log);
            }
            freeClient(ui);
        }
    }
}

TEST_F(UiFaults, EveryCallOfPostEvent)
{
    UI_Client *ui = newClient();
    UInt8 data[] = {1, 2, 3};
    Buffer payload{data, sizeof data, sizeof data};
    record();
    ASSERT_EQ(UI_PostEvent(ui, 0x42, 7, &payload), 0u);
    auto path = stop();
    /* The queue under the name is opened and, being the one held, closed
     * again; then the post itself. */
    ASSERT_EQ(sitesOf(path),
              (std::vector<Site>{Site::MqOpen, Site::MqClose, Site::MqGetattr, Site::MqSend}))
        << describe(path);
    events.drain();

    /* A post is not repeated: an interrupted one is a failed one. */
    for (const Fault &f : faultsOn(path, true)) {
        SCOPED_TRACE(describe(f));
        LogCapture log;
        arm(f);
        Status s = UI_PostEvent(ui, 0x42, 7, &payload);
        stop();
        EXPECT_EQ(fired(), 1u);
        if (f.site == Site::MqOpen || f.site == Site::MqClose) {
            /* Looking for the queue failed: the post goes to the one held. */
            EXPECT_EQ(s, 0u);
            EXPECT_NO_LOG(log);
            EXPECT_EQ(events.drain().size(), 1u);
            continue;
        }
        EXPECT_EQ(s, UI_STATUS_EVENT_QUEUE);
        std::string text;
        if (f.site == Site::MqGetattr) {
            text = "mq_getattr error reading queue attributes for UI event queue";
        } else {
            char buf[120];
            snprintf(buf, sizeof buf, "UI_PostEvent - (pid %d dev 0x%x) error sending to queue %s",
                     static_cast<int>(getpid()), static_cast<unsigned>(ui->eventQDes), "/UIEventQ");
            text = buf;
        }
        EXPECT_TRUE(logIs(log, {logError(LOG_ERR, text)}));
        EXPECT_TRUE(events.drain().empty()) << "a failed post posted something";
        EXPECT_EQ(UI_PostEvent(ui, 0x42, 7, &payload), 0u) << "the next post goes through";
        EXPECT_EQ(events.drain().size(), 1u);
    }
    freeClient(ui);
}

/* A signature of 8500 bytes into a buffer of 9000: two pieces of 4000
 * straight into the buffer, the last 500 through the bounce buffer. */
constexpr UInt32 kSignature = 8500;
constexpr UInt32 kRoom = 9000;

struct Fetcher {
    const char *name;
    std::int32_t command;
    std::function<Status(UI_Client *, Buffer *)> call;
    /* The texts of the stream's failures, as each operation words them. */
    std::string retrieve, transferFailure, wrongSize;
};

std::vector<Fetcher> fetchers()
{
    return {
        {"UI_SignatureCapture", UID_CMD_TYPE_SIGNATURE_CAPTURE,
         [](UI_Client *ui, Buffer *b) { return UI_SignatureCapture(ui, UI_SIGCAP_FORMAT_PNG, b, 30); },
         "UI_SignatureCapture - Error retrieving signature",
         "Error receiving captured signature message: 0x9",
         "Incorrect size for captured signature: 8501, expected 8500"},
        {"UI_SignatureCaptureGetData", UID_CMD_TYPE_SIGNATURE_CAPTURE_GET_DATA,
         [](UI_Client *ui, Buffer *b) { return UI_SignatureCaptureGetData(ui, 4, b); },
         "UI_SignatureCaptureGetData - Error retrieving signature",
         "UI_SignatureCaptureGetData: Error receiving captured signature message: 9",
         "UI_SignatureCaptureGetData: Incorrect size for captured signature: 8501"},
    };
}

Bytes signatureByte(std::size_t i) { return Bytes(1, static_cast<std::uint8_t>(i * 7 + 1)); }

TEST_F(UiFaults, EveryCallOfASignatureTransfer)
{
    std::vector<Bytes> pieces{Bytes(4000), Bytes(4000), Bytes(500)};
    std::size_t at = 0;
    for (Bytes &p : pieces)
        for (auto &b : p)
            b = signatureByte(at++)[0];
    daemon.onCommand([&](const Bytes &cmd) {
        std::int32_t type = FakeDaemon::mtypeOf(cmd);
        if (type != UID_CMD_TYPE_SIGNATURE_CAPTURE && type != UID_CMD_TYPE_SIGNATURE_CAPTURE_GET_DATA)
            return Reply::ok();
        UID_SignatureCaptureRsp rsp{};
        rsp.bufferSize = kSignature;
        return Reply::ok(bytesOf(rsp)).followedBy(pieces);
    });

    for (const Fetcher &op : fetchers()) {
        SCOPED_TRACE(op.name);
        std::vector<std::uint8_t> room(kRoom);
        Buffer sig{room.data(), 0, kRoom};
        UI_Client *ui = newClient();
        record();
        ASSERT_EQ(op.call(ui, &sig), 0u);
        auto path = stop();
        freeClient(ui);
        ASSERT_EQ(sitesOf(path),
                  (std::vector<Site>{Site::MqGetattr, Site::MqSend, Site::MqTimedreceive,
                                     Site::MqTimedreceive, Site::MqTimedreceive,
                                     Site::MqTimedreceive}))
            << describe(path);

        for (const Fault &f : faultsOn(path)) {
            SCOPED_TRACE(describe(f));
            /* An exact-size heap block, so that a byte written past it is caught. */
            auto *block = new std::uint8_t[kRoom];
            std::memset(block, 0xee, kRoom);
            Buffer out{block, 1234, kRoom};
            ui = newClient();
            LogCapture log;
            arm(f);
            Status s = op.call(ui, &out);
            stop();
            EXPECT_EQ(fired(), 1u);

            bool streamPiece = f.site == Site::MqTimedreceive && f.nth > 1;
            Outcome want;
            if (f.kind == Kind::Interrupt || f.kind == Kind::Expire || f.site == Site::MqGetattr)
                want = {0, {}};
            else if (f.site == Site::MqSend)
                want = {ERR_UI_SERVICE_UNAVAILABLE, {logError(LOG_ERR, "Error sending message to Daemon")}};
            else if (!streamPiece && f.kind == Kind::Fail)
                want = {ERR_UI_BAD_RESPONSE, {logError(LOG_ERR, "Error receiving response message")}};
            else if (!streamPiece)
                want = {ERR_UI_BAD_RESPONSE, {sys(LOG_ERR, "Incorrect size for a UI Response: 4089")}};
            else if (f.kind == Kind::Fail)
                want = {ERR_UI_BAD_RESPONSE,
                        {logError(LOG_ERR, op.retrieve), sys(LOG_ERR, op.transferFailure)}};
            else
                want = {ERR_UI_BAD_RESPONSE, {sys(LOG_ERR, op.wrongSize)}};
            EXPECT_EQ(s, want.status);
            EXPECT_TRUE(logIs(log, want.lines));

            if (s == 0) {
                EXPECT_EQ(out.length, kSignature);
                for (std::size_t i = 0; i < kSignature; i++)
                    ASSERT_EQ(block[i], signatureByte(i)[0]) << "byte " << i;
            } else {
                /* Nothing was answered: the length is the caller's still.
                 * After the answer: 0, whatever came of the stream. */
                bool answered = streamPiece;
                EXPECT_EQ(out.length, answered ? 0u : 1234u);
            }
            /* A piece reported one byte long lands one byte further. */
            std::size_t written = kSignature + (f.kind == Kind::WrongLength ? 1 : 0);
            for (std::size_t i = written; i < kRoom; i++)
                ASSERT_EQ(block[i], 0xee) << "byte " << i << " beyond the signature was written";
            if (f.site == Site::MqSend || streamPiece) {
                Buffer again{block, 0, kRoom};
                EXPECT_EQ(op.call(ui, &again), 0u) << "the client is usable after a failed send or a broken stream";
            }
            freeClient(ui);
            delete[] block;
        }
    }
}

} // namespace
