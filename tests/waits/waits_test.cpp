/*
 * waits_test.cpp - how long the libraries wait: every bound a UInt32 of
 * milliseconds can hold, the wait for a client's lock, and a wall clock
 * that is stepped or past 2038-01-19 03:14:07, which no bound may notice
 * and which delays no answer.
 *
 * Each case runs against both libraries: they share the transport core,
 * but each has its own lock, its own statuses and its own log lines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "FakeDaemon.h"
#include "Hostile.h"
#include "LogCapture.h"
#include "PICC.h"
#include "PICCD.h"
#include "PICC_priv.h"
#include "UI.h"
#include "UID.h"
#include "UI_priv.h"
#include "WallClockShift.h"

namespace {

using namespace zel::test;
using std::chrono::milliseconds;

/* What scheduling may add to a wait under emulation and the sanitizers;
 * far below the faults these tests catch (a wait stretched by the step
 * of the clock, a bound that expires at once). */
constexpr long kSlackMs = 700;

constexpr std::int64_t kNsPerS = 1000000000;
constexpr std::int64_t kLast32BitSecond = 2147483647; /* 2038-01-19 03:14:07 UTC */
constexpr std::int64_t k2040 = 2208988800;            /* 2040-01-01 00:00:00 UTC */

enum class Lib { Ui, Picc };

std::int64_t threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * kNsPerS + t.tv_nsec;
}

/* One library as these tests drive it: its daemon, a client, one
 * exchange, and what it says when the exchange ends at its bound. */
class Side {
public:
    explicit Side(Lib which) : lib(which)
    {
        daemon.emplace(config());
        if (lib == Lib::Ui)
            ok = UI_New(&ui) == 0;
        else
            ok = PICC_New(&picc) == 0;
    }
    ~Side()
    {
        UI_Free(ui);
        PICC_Free(picc);
        daemon.reset();
    }
    Side(const Side &) = delete;
    Side &operator=(const Side &) = delete;

    bool ok = false;
    std::optional<FakeDaemon> daemon;

    Status setBound(UInt32 ms)
    {
        return lib == Lib::Ui ? UI_SetResponseTimeout(ui, ms) : PICC_SetResponseTimeout(picc, ms);
    }
    Status call()
    {
        if (lib == Lib::Ui) {
            UInt16 contrast = 0;
            return UI_GetContrast(ui, &contrast);
        }
        UInt8 apdu[16] = {0x00, 0xa4, 0x04, 0x00};
        Buffer b{apdu, 4, sizeof apdu};
        return PICC_ApduExchange(picc, &b);
    }
    Status badResponse() const { return lib == Lib::Ui ? ERR_UI_BAD_RESPONSE : ERR_PICC_BAD_RESPONSE; }
    Status unavailable() const
    {
        return lib == Lib::Ui ? ERR_UI_SERVICE_UNAVAILABLE : ERR_PICC_SERVICE_UNAVAILABLE;
    }
    std::string timedOutLine(UInt32 ms) const
    {
        return lib == Lib::Ui ? "No response from UI daemon within " + std::to_string(ms) + " ms"
                              : "PICC_SendAndReceiveMsg: No response from PICC Daemon within " +
                                    std::to_string(ms) + " ms";
    }
    void restartDaemon()
    {
        daemon.reset();
        daemon.emplace(config());
    }

private:
    DaemonConfig config() const
    {
        return lib == Lib::Ui ? FakeDaemon::uiConfig() : FakeDaemon::piccConfig();
    }

    Lib lib;
    UI_Client *ui = nullptr;
    PICC_Client *picc = nullptr;
};

class Waits : public ::testing::TestWithParam<Lib> {
protected:
    /* A quick answer is taken under @p bound, without a log line. A bound
     * shorter than a round trip can be on a loaded machine gets tries:
     * one answer in time shows the bound did not expire early. Where a
     * round trip is longer than such a bound every time (memcheck, which
     * runs one thread at a time; an emulated CPU), the bound must still
     * not have ended before its time. */
    bool quickAnswerTaken(UInt32 bound, LogCapture &log)
    {
        constexpr UInt32 kRoundTripMs = 100;
        bool shortBound = bound != 0 && bound < kRoundTripMs;
        bool endedInTime = shortBound;
        if (shortBound)
            side->daemon->letClientsLeave();
        for (int attempt = 0; attempt < (shortBound ? 20 : 1); attempt++) {
            log.clear();
            auto start = Clock::now();
            Status s = side->call();
            if (s == 0 && log.empty())
                return true;
            endedInTime = endedInTime && s == side->badResponse() && msSince(start) >= static_cast<long>(bound);
        }
        return endedInTime;
    }

    void SetUp() override
    {
        side.emplace(GetParam());
        ASSERT_TRUE(side->ok);
    }
    void TearDown() override
    {
        side.reset();
        shiftWallClock(0);
    }

    std::optional<Side> side;
};

/* A bound is the UInt32 the header takes, on the 32-bit terminal as on
 * the PC: a quick answer is taken whatever the bound, a late one (past a
 * slice of waiting) only within it, and a bound ends the wait at its end,
 * never before. 2^31 ms and more once expired at once on armhf. */
TEST_P(Waits, EveryBoundIsHonoured)
{
    constexpr long kLateMs = 1300;
    for (UInt32 bound : {0u, 1u, 999u, 1000u, 1001u, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
        SCOPED_TRACE("bound " + std::to_string(bound) + " ms");
        ASSERT_EQ(side->setBound(bound), 0u);
        LogCapture log;
        EXPECT_TRUE(quickAnswerTaken(bound, log)) << log.describe();

        side->daemon->script(Reply::ok().after(milliseconds(kLateMs)));
        auto start = Clock::now();
        Status s = side->call();
        long waited = msSince(start);
        bool within = bound == 0 || bound > kLateMs;
        if (within) {
            EXPECT_EQ(s, 0u) << "the bound expired early, after " << waited << " ms";
            EXPECT_GE(waited, kLateMs);
            EXPECT_NO_LOG(log);
        } else {
            EXPECT_EQ(s, side->badResponse());
            EXPECT_GE(waited, static_cast<long>(bound));
            EXPECT_LT(waited, static_cast<long>(bound) + kSlackMs);
            EXPECT_TRUE(log.contains(LOG_ERR, side->timedOutLine(bound))) << log.describe();
            /* The late answer goes out before the next case's command. */
            std::this_thread::sleep_until(start + milliseconds(kLateMs + 100));
        }
    }
}

/* Every bound counts on the monotonic clock. With the wall clock stepped
 * (a terminal setting its time from the host) or past 2038, a bound
 * still ends at its end without spinning (past 2038 every slice once
 * ended at once, and a wait of 1.5 s took thousands of receives), the
 * client never reads the wall clock, and it keeps working: the client was
 * made before the step, so the case that crosses 2038-01-19 03:14:07 is
 * a long-lived client across the limit. */
TEST_P(Waits, NoBoundDependsOnTheWallClock)
{
    /* A shift is a step of the clock, or a moment the clock is set to
     * when the case begins (epoch seconds; less a lead in nanoseconds). */
    struct Case {
        const char *what;
        std::int64_t stepNs;
        std::int64_t setTo;
        std::int64_t leadNs;
        UInt32 bound;
    } cases[] = {
        {"the wall clock 10 s ahead", 10 * kNsPerS, 0, 0, 300},
        {"the wall clock 10 s behind", -10 * kNsPerS, 0, 0, 300},
        {"the wall clock an hour behind", -3600 * kNsPerS, 0, 0, 300},
        {"in 2040", 0, k2040, 0, 300},
        {"in 2040, a wait past a slice", 0, k2040, 0, 1500},
        {"crossing 2038-01-19 03:14:07", 0, kLast32BitSecond + 1, 150 * 1000000, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(side->setBound(c.bound), 0u);
        shiftWallClock(c.setTo != 0 ? shiftTo(c.setTo) - c.leadNs : c.stepNs);
        side->daemon->script(Reply::none());
        LogCapture log;
        std::int64_t cpuBefore = threadCpuNs();
        auto start = Clock::now();
        EXPECT_EQ(side->call(), side->badResponse());
        long waited = msSince(start);
        std::int64_t cpuMs = (threadCpuNs() - cpuBefore) / 1000000;
        EXPECT_GE(waited, static_cast<long>(c.bound));
        EXPECT_LT(waited, static_cast<long>(c.bound) + kSlackMs);
        EXPECT_LT(cpuMs, 100) << "the wait spun";
        EXPECT_TRUE(log.contains(LOG_ERR, side->timedOutLine(c.bound))) << log.describe();
        EXPECT_EQ(side->call(), 0u) << "the client no longer works";
        EXPECT_EQ(wallClockReads(), 0u) << "the client read the wall clock";
        std::printf("[ wait ] %s: %u ms bound, %ld ms, %lld ms of CPU\n", c.what, c.bound, waited,
                    static_cast<long long>(cpuMs));
    }
}

/* The daemon's restart is seen within a slice of the monotonic clock. A
 * bounded exchange never reads the wall clock, however it stands. An
 * unbounded one reads it once, for the end of its first short wait, which
 * a clock read behind its kernel's (as after a step forward) only ends
 * early. (A read ahead of it is a step back during that first wait: the
 * answer is not delayed, see below; a daemon gone inside it would be seen
 * late, which the case cannot tell from a long wait.) */
TEST_P(Waits, ARestartIsSeenWithinASecondWhateverTheWallClock)
{
    struct Case {
        const char *what;
        std::int64_t shiftNs;
        UInt32 bound;
    } cases[] = {
        {"unbounded", 0, 0},
        {"unbounded, the wall clock read an hour behind", -3600 * kNsPerS, 0},
        {"a 60 s bound, the wall clock an hour behind", -3600 * kNsPerS, 60000},
        {"a 60 s bound, in 2040", shiftTo(k2040), 60000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(side->setBound(c.bound), 0u);
        shiftWallClock(c.shiftNs);
        side->daemon->script(Reply::none());
        BlockedCall blocked([&] { return side->call(); });
        ASSERT_TRUE(side->daemon->waitForCommands(1));
        auto restarted = Clock::now();
        side->restartDaemon();
        EXPECT_EQ(blocked.join(), side->unavailable());
        long seen = static_cast<long>(
            std::chrono::duration_cast<milliseconds>(blocked.returnedAt() - restarted).count());
        EXPECT_LT(seen, 1000 + kSlackMs);
        std::printf("[ restart ] %s: seen %ld ms after the restart\n", c.what, seen);
        EXPECT_EQ(side->call(), 0u) << "the next call does not reach the new daemon";
    }
}

/* An unbounded exchange with a live daemon, the wall clock stepped back an
 * hour during its wait (its one read is an hour ahead of the kernel's
 * clock, which its first wait counts on): the answer is taken when it
 * comes, inside the first wait and past it. */
TEST_P(Waits, AClockStepBackDelaysNoAnswerOfAnUnboundedExchange)
{
    ASSERT_EQ(side->setBound(0), 0u);
    for (long answerMs : {5L, 300L, 1300L}) {
        SCOPED_TRACE("answer after " + std::to_string(answerMs) + " ms");
        shiftWallClock(3600 * kNsPerS);
        side->daemon->script(Reply::ok().after(milliseconds(answerMs)));
        LogCapture log;
        auto start = Clock::now();
        EXPECT_EQ(side->call(), 0u);
        long waited = msSince(start);
        EXPECT_GE(waited, answerMs);
        EXPECT_LT(waited, answerMs + kSlackMs);
        EXPECT_NO_LOG(log);
    }
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, Waits, ::testing::Values(Lib::Ui, Lib::Picc),
                         [](const ::testing::TestParamInfo<Lib> &param) {
                             return param.param == Lib::Ui ? "Ui" : "Picc";
                         });

/* A bound covers the wait for the lock. The PICC library has one lock
 * for every client of the process: while a client without a bound waits
 * on a silent daemon, another one with a bound of 250 ms returns at its
 * bound without sending, and the holder is not disturbed. */
TEST(LockBound, APiccClientDoesNotWaitForAnotherClientPastItsBound)
{
    FakeDaemon daemon = FakeDaemon::picc();
    PICC_Client *holder = nullptr;
    PICC_Client *bounded = nullptr;
    ASSERT_EQ(PICC_New(&holder), 0u);
    ASSERT_EQ(PICC_New(&bounded), 0u);
    ASSERT_EQ(PICC_SetResponseTimeout(bounded, 250), 0u);
    auto apdu = [](PICC_Client *c) {
        UInt8 bytes[16] = {0x00, 0xa4, 0x04, 0x00};
        Buffer b{bytes, 4, sizeof bytes};
        Status s = PICC_ApduExchange(c, &b);
        return s == 0 ? static_cast<Status>(bytes[0]) + 0x100 : s;
    };
    PICCD_Rsp_ApduExchange answer{};
    answer.data[0] = 7;
    answer.length = 1;

    daemon.script(Reply::none());
    BlockedCall held([&] { return apdu(holder); });
    ASSERT_TRUE(daemon.waitForCommands(1));
    LogCapture log;
    auto start = Clock::now();
    /* On a thread of its own, so that a call that waits for the lock past
     * its bound stops the test instead of hanging it. */
    BlockedCall second([&] { return apdu(bounded); });
    EXPECT_EQ(second.join(), ERR_PICC_BAD_RESPONSE);
    long waited = static_cast<long>(
        std::chrono::duration_cast<milliseconds>(second.returnedAt() - start).count());
    EXPECT_GE(waited, 250);
    EXPECT_LT(waited, 250 + kSlackMs);
    EXPECT_TRUE(log.contains(
        LOG_ERR, "PICC_SendAndReceiveMsg: PICC client busy with another call for 250 ms: command not sent"))
        << log.describe();
    EXPECT_EQ(daemon.commandCount(), 1u) << "the bounded client sent its command";

    daemon.answer(daemon.commands().at(0), Reply::ok(bytesOf(answer)));
    EXPECT_EQ(held.join(), 0x107u) << "the holder was disturbed";
    EXPECT_EQ(apdu(bounded), 0x100u) << "the bounded client no longer works";
    PICC_Free(bounded);
    PICC_Free(holder);
}

/* The same for one UI client shared between threads: the call that waits
 * for the client spends its bound on that wait. The bound is the
 * client's, so it is set once the first call is under way (that call
 * keeps the bound it began with, none). */
TEST(LockBound, AUiClientSharedBetweenThreadsHonoursTheBound)
{
    FakeDaemon daemon = FakeDaemon::ui();
    UI_Client *ui = nullptr;
    ASSERT_EQ(UI_New(&ui), 0u);
    daemon.script(Reply::none());
    UInt16 heldContrast = 0;
    BlockedCall held([&] { return UI_GetContrast(ui, &heldContrast); });
    ASSERT_TRUE(daemon.waitForCommands(1));
    ASSERT_EQ(UI_SetResponseTimeout(ui, 250), 0u);

    LogCapture log;
    UInt16 contrast = 0;
    auto start = Clock::now();
    BlockedCall second([&] { return UI_GetContrast(ui, &contrast); });
    EXPECT_EQ(second.join(), ERR_UI_BAD_RESPONSE);
    long waited = static_cast<long>(
        std::chrono::duration_cast<milliseconds>(second.returnedAt() - start).count());
    EXPECT_GE(waited, 250);
    EXPECT_LT(waited, 250 + kSlackMs);
    EXPECT_TRUE(log.contains(LOG_ERR, "UI client busy with another call for 250 ms: command not sent"))
        << log.describe();
    EXPECT_EQ(daemon.commandCount(), 1u) << "the second thread sent its command";

    daemon.answer(daemon.commands().at(0), Reply::ok(bytesOf(UInt16{42})));
    EXPECT_EQ(held.join(), 0u) << "the holder was disturbed";
    EXPECT_EQ(heldContrast, 42u);
    EXPECT_EQ(UI_GetContrast(ui, &contrast), 0u);
    UI_Free(ui);
}

} // namespace
