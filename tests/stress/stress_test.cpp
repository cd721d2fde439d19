/*
 * stress_test.cpp - both libraries under a signal storm and under many
 * threads, with every answer tagged.
 *
 * Each call carries a value of its own (its thread and its count) that the
 * echo daemon puts back into the answer: a touch point, a text rectangle
 * and id, a signature whose size and bytes follow from the command, an
 * APDU sent back reversed, a variable's value. An answer handed to the
 * wrong caller carries the wrong value and is counted as misrouted.
 *
 * The counts come from ZEL_STRESS_EXCHANGES (default: a few thousand, so
 * that the test command stays quick); the figures in docs/RELIABILITY.md
 * come from runs with the full count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <thread>
#include <vector>

#include "EchoDaemon.h"
#include "FakeDaemon.h"
#include "LogCapture.h"
#include "PICC.h"
#include "PICCD.h"
#include "SignalStorm.h"
#include "UI.h"
#include "UID.h"

namespace {

using zel::test::EchoDaemon;
using zel::test::LogCapture;
using Message = EchoDaemon::Message;

template <class T> T read(const Message &m) { T r; std::memcpy(&r, m.data(), sizeof r); return r; }
template <class T> Message bytes(const T &r)
{
    Message m(sizeof r);
    std::memcpy(m.data(), &r, sizeof r);
    return m;
}

/* The byte at @p i of the signature answered to a capture of @p size bytes
 * with time-out @p timeOut: both come from the command, so a stream meant
 * for another caller does not fit. */
std::uint8_t signatureByte(UInt32 size, UInt8 timeOut, std::size_t i)
{
    return static_cast<std::uint8_t>(timeOut + i * 13 + size);
}

void answerUi(const Message &command, std::vector<Message> &out)
{
    auto cmd = read<UID_CmdMsg>(command);
    UID_RspMsg rsp{};
    rsp.mtype = cmd.mtype + 0x20000;
    switch (cmd.mtype) {
    case UID_CMD_TYPE_READ_TOUCH: {
        Point p = cmd.cmd.touchLocation.touchLocation;
        rsp.rsp.touchLocation.touchLocation = p;
        rsp.rsp.touchLocation.raw = Point{p.y, p.x};
        break;
    }
    case UID_CMD_TYPE_DISPLAY_MESSAGE_PROMPT:
        rsp.rsp.displayTextResponse.textArea = cmd.cmd.displayText.textArea;
        rsp.rsp.displayTextResponse.textAreaId = cmd.cmd.displayText.font;
        break;
    case UID_CMD_TYPE_SIGNATURE_CAPTURE: {
        UInt32 size = cmd.cmd.signature.length;
        rsp.rsp.signature.bufferSize = size;
        out.push_back(bytes(rsp));
        std::size_t at = 0;
        do {
            std::size_t piece = std::min<std::size_t>(size - at, UI_CLIENT_QUEUE_MSGSIZE);
            Message m(piece);
            for (std::size_t i = 0; i < piece; i++)
                m[i] = signatureByte(size, cmd.cmd.signature.timeOut, at + i);
            out.push_back(std::move(m));
            at += piece;
        } while (at < size);
        return;
    }
    default:
        break;
    }
    out.push_back(bytes(rsp));
}

UInt32 variableValue(UInt8 number) { return 0x01010101u * number ^ 0x5a00; }

void answerPicc(const Message &command, std::vector<Message> &out)
{
    auto cmd = read<PICCD_CmdMsg>(command);
    PICCD_RspMsg rsp{};
    rsp.mtype = cmd.mtype + 0x10000;
    if (cmd.mtype == PICCD_CMD_APDU_EXCHANGE) {
        auto &in = cmd.cmd.ApduExchange;
        rsp.rsp.ApduExchange.length = in.length;
        std::reverse_copy(in.data, in.data + in.length, rsp.rsp.ApduExchange.data);
    } else if (cmd.mtype == PICCD_CMD_GET_VARIABLE) {
        rsp.rsp.GetVar.varValue = variableValue(cmd.cmd.GetVar.varNumber);
    }
    out.push_back(bytes(rsp));
}

/* What a run counts. */
struct Tally {
    std::atomic<std::uint64_t> exchanges{0};
    std::atomic<std::uint64_t> signatures{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> misrouted{0};
};

/* One UI call of the mix, chosen by @p n; @p tag is this call's own. */
void uiCall(UI_Client *ui, UInt32 tag, std::uint64_t n, Tally &t)
{
    Status s = 0;
    bool right = true;
    switch (n % 4) {
    case 0:
    case 1: {
        Point coord{tag, ~tag}, raw{};
        s = UI_TouchReadLocation(ui, &coord, &raw, 1);
        right = coord.x == tag && coord.y == ~tag && raw.x == ~tag && raw.y == tag;
        break;
    }
    case 2: {
        Rectangle asked{0, tag, tag + 1, tag + 2, tag + 3, {tag + 4, tag + 5}}, shown{};
        UInt32 id = 0;
        char text[] = "amount due";
        s = UI_DisplayText(ui, &asked, &shown, text, tag, 2, 0, &id);
        right = std::memcmp(&asked, &shown, sizeof asked) == 0 && id == tag;
        break;
    }
    default: {
        /* Sizes from one byte to past two queue messages. */
        UInt32 size = 1 + tag % 9000;
        UInt8 timeOut = static_cast<UInt8>(tag >> 3);
        std::vector<std::uint8_t> room(size);
        Buffer sig{room.data(), 0, size};
        s = UI_SignatureCapture(ui, UI_SIGCAP_FORMAT_RAW, &sig, timeOut);
        right = sig.length == size;
        for (std::size_t i = 0; right && i < size; i++)
            right = room[i] == signatureByte(size, timeOut, i);
        t.signatures++;
        break;
    }
    }
    t.exchanges++;
    if (s != 0)
        t.failed++;
    else if (!right)
        t.misrouted++;
}

void piccCall(PICC_Client *picc, UInt32 tag, std::uint64_t n, Tally &t)
{
    Status s = 0;
    bool right = true;
    if (n % 3 != 2) {
        UInt8 apdu[8], sent[8];
        std::memcpy(apdu, &tag, 4);
        UInt32 other = ~tag;
        std::memcpy(apdu + 4, &other, 4);
        std::memcpy(sent, apdu, sizeof apdu);
        Buffer b{apdu, sizeof apdu, sizeof apdu};
        s = PICC_ApduExchange(picc, &b);
        right = b.length == sizeof apdu && std::equal(apdu, apdu + 8, std::reverse_iterator<UInt8 *>(sent + 8));
    } else {
        int value = 0;
        UInt8 number = static_cast<UInt8>(tag);
        s = PICC_GetVariable(picc, number, &value);
        right = static_cast<UInt32>(value) == variableValue(number);
    }
    t.exchanges++;
    if (s != 0)
        t.failed++;
    else if (!right)
        t.misrouted++;
}

/* A worker's calls: @p count of them, tagged with the worker's number. */
struct Worker {
    UI_Client *ui = nullptr;
    PICC_Client *picc = nullptr;
    unsigned id = 0;
    std::uint64_t count = 0;
};

void work(const Worker &w, Tally &t)
{
    for (std::uint64_t n = 0; n < w.count; n++) {
        UInt32 tag = w.id << 20 | static_cast<UInt32>(n & 0xfffff);
        if (w.ui)
            uiCall(w.ui, tag, n, t);
        else
            piccCall(w.picc, tag, n, t);
    }
}

class Stress : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (UI_Client *c : ui)
            UI_Free(c);
        for (PICC_Client *c : picc)
            PICC_Free(c);
        EXPECT_EQ(uiDaemon.failures(), 0u);
        EXPECT_EQ(piccDaemon.failures(), 0u);
        EXPECT_TRUE(log.empty()) << log.describe();
    }

    void makeClients(std::size_t uiClients, std::size_t piccClients)
    {
        for (std::size_t i = 0; i < uiClients; i++) {
            UI_Client *c = nullptr;
            ASSERT_EQ(UI_New(&c), 0u);
            ui.push_back(c);
        }
        for (std::size_t i = 0; i < piccClients; i++) {
            PICC_Client *c = nullptr;
            ASSERT_EQ(PICC_New(&c), 0u);
            picc.push_back(c);
        }
    }

    /* @p uiThreads threads spread over the UI clients and @p piccThreads
     * over the PICC clients share @p total calls. */
    std::vector<Worker> workers(unsigned uiThreads, unsigned piccThreads, std::uint64_t total)
    {
        std::vector<Worker> w;
        unsigned all = uiThreads + piccThreads;
        for (unsigned i = 0; i < all; i++) {
            Worker k;
            k.id = i + 1;
            k.count = total / all;
            if (i < uiThreads)
                k.ui = ui[i % ui.size()];
            else
                k.picc = picc[(i - uiThreads) % picc.size()];
            w.push_back(k);
        }
        return w;
    }

    zel::test::UiEventQueue events;
    EchoDaemon uiDaemon{UID_CMD_QUEUE_NAME, sizeof(UID_CmdMsg), answerUi};
    EchoDaemon piccDaemon{PICCD_CMD_QUEUE_NAME, sizeof(PICCD_CmdMsg), answerPicc};
    LogCapture log;
    std::vector<UI_Client *> ui;
    std::vector<PICC_Client *> picc;
    Tally tally;
};

TEST_F(Stress, ASignalStormEndsNoExchangeAndMisroutesNoAnswer)
{
    makeClients(2, 1);
    ASSERT_FALSE(HasFatalFailure());
    std::uint64_t total = zel::test::stressExchanges(4000);
    auto plan = workers(4, 2, total);

    std::vector<std::thread> threads;
    std::vector<pthread_t> targets;
    std::atomic<unsigned> running{static_cast<unsigned>(plan.size())};
    for (const Worker &w : plan) {
        threads.emplace_back([&, w] {
            work(w, tally);
            running--;
        });
        targets.push_back(threads.back().native_handle());
    }

    /* A signal every 30 microseconds, to each worker in turn. The storm
     * ends once every worker is done, before any is joined: a joined
     * thread must not be signalled. */
    zel::test::SignalStorm storm(targets, std::chrono::microseconds(30));
    while (running.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    storm.stop();
    for (auto &t : threads)
        t.join();

    std::printf("[ stress ] signals: %llu exchanges (%llu signature captures) under %llu signals "
                "(%llu taken): %llu failed, %llu misrouted\n",
                static_cast<unsigned long long>(tally.exchanges.load()),
                static_cast<unsigned long long>(tally.signatures.load()),
                static_cast<unsigned long long>(storm.sent()),
                static_cast<unsigned long long>(storm.taken()),
                static_cast<unsigned long long>(tally.failed.load()),
                static_cast<unsigned long long>(tally.misrouted.load()));
    EXPECT_EQ(tally.exchanges.load(), total / plan.size() * plan.size());
    EXPECT_EQ(tally.failed.load(), 0u);
    EXPECT_EQ(tally.misrouted.load(), 0u);
    EXPECT_GT(storm.taken(), 0u);
}

TEST_F(Stress, ManyThreadsOnSharedClientsGetOnlyTheirOwnAnswers)
{
    /* Sixteen threads over four UI clients, eight over two PICC clients
     * (whose exchanges all share the library's one lock). */
    makeClients(4, 2);
    ASSERT_FALSE(HasFatalFailure());
    std::uint64_t total = zel::test::stressExchanges(4000);
    auto plan = workers(16, 8, total);
    std::vector<std::thread> threads;
    for (const Worker &w : plan)
        threads.emplace_back([&, w] { work(w, tally); });
    for (auto &t : threads)
        t.join();

    std::printf("[ stress ] threads: %llu exchanges on 24 threads (%llu signature captures): "
                "%llu failed, %llu misrouted\n",
                static_cast<unsigned long long>(tally.exchanges.load()),
                static_cast<unsigned long long>(tally.signatures.load()),
                static_cast<unsigned long long>(tally.failed.load()),
                static_cast<unsigned long long>(tally.misrouted.load()));
    EXPECT_EQ(tally.exchanges.load(), total / plan.size() * plan.size());
    EXPECT_EQ(tally.failed.load(), 0u);
    EXPECT_EQ(tally.misrouted.load(), 0u);
}

} // namespace
