/*
 * target_clock_test.cpp - both libraries on the terminal's own kernel with
 * its wall clock moved: past 2038-01-19 03:14:07 UTC (the last second of
 * a 32-bit time_t), across that second while clients live, and stepped by
 * an hour while a call waits, as a terminal that sets its clock from the
 * host does: a bound, a restart's detection and a live daemon's answer
 * stay where they were.
 *
 * The cases set the clock, so they run only in the ARMv7 VM (scripts/vm),
 * where the clock is the VM's own and the test runs as root; anywhere else
 * they are skipped: a PC's clock belongs to the whole machine. Each case
 * puts the clock back where it would have been untouched.
 *
 * Every case runs against both libraries: their exchange is one core, and
 * a fault in it shows in both.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <time.h>
#include <unistd.h>

#include "FakeDaemon.h"
#include "PICC.h"
#include "PICCD.h"
#include "UI.h"
#include "UID.h"

namespace {

using namespace zel::test;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

static_assert(sizeof(time_t) == 8, "the test sets the clock past 2038: build it with 64-bit time");

/* The last second a signed 32-bit time_t holds: 2038-01-19 03:14:07 UTC. */
constexpr long long kLimit = 2147483647;
constexpr long long kDayBeforeLimit = kLimit - 24 * 3600;
constexpr long long kYear2040 = 2208988800;
constexpr long long kNs = 1000000000;
constexpr long long kHour = 3600;

/* A restart is seen within a second: at the end of the slice in which it
 * happens, when the daemon's queue is reopened. */
constexpr long kDetectionLimitMs = 1000;
/* A bounded wait ends at its bound, whatever the wall clock did. */
constexpr long kBoundMs = 3000;
constexpr long kBoundToleranceMs = 50;
/* A call still blocked after this long is the fault under test. */
constexpr auto kPatience = 20s;

bool onTarget()
{
    const char *flag = std::getenv("ZEL_ON_TARGET");
    return flag && std::strcmp(flag, "1") == 0 && access("/zel/plan.sh", F_OK) == 0;
}

long long nowNs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<long long>(t.tv_sec) * kNs + t.tv_nsec;
}

long msBetween(Steady::time_point from, Steady::time_point to)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

/* The VM's wall clock, set and stepped by a case. restore() puts it where
 * it would be had nobody touched it: the time it read at the start plus
 * what the monotonic clock counted since. */
class WallClock {
public:
    WallClock() : startReal(nowNs(CLOCK_REALTIME)), startMono(nowNs(CLOCK_MONOTONIC)) {}
    ~WallClock() { restore(); }
    WallClock(const WallClock &) = delete;
    WallClock &operator=(const WallClock &) = delete;

    void set(long long seconds, long long extraNs = 0) { setNs(seconds * kNs + extraNs); }
    void step(long long seconds) { setNs(nowNs(CLOCK_REALTIME) + seconds * kNs); }
    void restore() { setNs(startReal + nowNs(CLOCK_MONOTONIC) - startMono); }

private:
    static void setNs(long long ns)
    {
        timespec t{};
        t.tv_sec = static_cast<time_t>(ns / kNs);
        t.tv_nsec = static_cast<long>(ns % kNs);
        if (clock_settime(CLOCK_REALTIME, &t) != 0)
            ADD_FAILURE() << "cannot set the clock: " << std::strerror(errno);
    }

    long long startReal;
    long long startMono;
};

enum class Lib { Ui, Picc };
constexpr Lib kLibs[] = {Lib::Ui, Lib::Picc};
const char *nameOf(Lib lib) { return lib == Lib::Ui ? "UI" : "PICC"; }

struct Outcome {
    Status status;
    Steady::time_point started;
    Steady::time_point ended;
    long ms() const { return msBetween(started, ended); }
};

class TargetClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!onTarget())
            GTEST_SKIP() << "sets the wall clock: runs only in the ARMv7 VM (scripts/vm/run.sh)";
        clock.emplace();
        uiDaemon.emplace(FakeDaemon::uiConfig());
        piccDaemon.emplace(FakeDaemon::piccConfig());
        openClients();
    }
    void TearDown() override
    {
        closeClients();
        uiDaemon.reset();
        piccDaemon.reset();
        clock.reset();
    }

    void openClients()
    {
        ASSERT_EQ(UI_New(&ui), 0u);
        ASSERT_EQ(PICC_New(&picc), 0u);
    }
    void closeClients()
    {
        UI_Free(ui);
        PICC_Free(picc);
        ui = nullptr;
        picc = nullptr;
    }

    FakeDaemon &daemon(Lib lib) { return lib == Lib::Ui ? *uiDaemon : *piccDaemon; }

    /* The daemon goes away and a new one takes its name, as under a
     * supervisor. */
    void restart(Lib lib)
    {
        std::optional<FakeDaemon> &d = lib == Lib::Ui ? uiDaemon : piccDaemon;
        d.reset();
        d.emplace(lib == Lib::Ui ? FakeDaemon::uiConfig() : FakeDaemon::piccConfig());
    }

    /* The next command is answered with @p value after @p delay. */
    void answerAfter(Lib lib, std::chrono::milliseconds delay, UInt8 value)
    {
        if (lib == Lib::Ui) {
            UInt16 contrast = value;
            daemon(lib).script(Reply::ok(bytesOf(contrast)).after(delay));
            return;
        }
        PICCD_Rsp_ApduExchange apdu{};
        apdu.data[0] = value;
        apdu.data[1] = 0x90;
        apdu.length = 2;
        daemon(lib).script(Reply::ok(bytesOf(apdu)).after(delay));
    }

    void bound(Lib lib, UInt32 ms)
    {
        ASSERT_EQ(lib == Lib::Ui ? UI_SetResponseTimeout(ui, ms) : PICC_SetResponseTimeout(picc, ms), 0u);
    }

    /* One exchange: the contrast of the UI, an APDU of the PICC; @p value
     * is what the answer carried. */
    Status call(Lib lib, UInt8 &value)
    {
        value = 0;
        if (lib == Lib::Ui) {
            UInt16 contrast = 0;
            Status s = UI_GetContrast(ui, &contrast);
            value = static_cast<UInt8>(contrast);
            return s;
        }
        UInt8 apdu[16] = {0x00, 0xa4, 0x04, 0x00};
        Buffer b{apdu, 4, sizeof apdu};
        Status s = PICC_ApduExchange(picc, &b);
        value = apdu[0];
        return s;
    }

    static Status unavailable(Lib lib)
    {
        return lib == Lib::Ui ? ERR_UI_SERVICE_UNAVAILABLE : ERR_PICC_SERVICE_UNAVAILABLE;
    }
    static Status noAnswer(Lib lib) { return lib == Lib::Ui ? ERR_UI_BAD_RESPONSE : ERR_PICC_BAD_RESPONSE; }

    /* The call on a thread of its own; once its command is at the daemon,
     * @p meanwhile runs on this one. A call still blocked after kPatience
     * stops the program (the call uses the test's objects), with the clock
     * put right first. */
    Outcome callWhile(Lib lib, const std::function<void()> &meanwhile)
    {
        std::size_t sent = daemon(lib).commandCount();
        Steady::time_point started = Steady::now();
        auto done = std::async(std::launch::async, [this, lib] {
            UInt8 value;
            Status s = call(lib, value);
            return std::make_pair(s, Steady::now());
        });
        EXPECT_TRUE(daemon(lib).waitForCommands(sent + 1)) << "the command did not reach the daemon";
        meanwhile();
        if (done.wait_for(kPatience) != std::future_status::ready) {
            clock->restore();
            std::fprintf(stderr, "the %s call is still blocked after %lld s\n", nameOf(lib),
                         static_cast<long long>(kPatience.count()));
            std::abort();
        }
        auto [status, ended] = done.get();
        return {status, started, ended};
    }

    std::optional<WallClock> clock;
    std::optional<FakeDaemon> uiDaemon;
    std::optional<FakeDaemon> piccDaemon;
    UI_Client *ui = nullptr;
    PICC_Client *picc = nullptr;
};

/* The measured fault: past the limit a 1.5 s wait for an answer took 2,734
 * receives and 1.23 s of CPU, against 0.006 s before it. */
TEST_F(TargetClock, AWaitPastTheLimitCostsNoMoreCpuThanBeforeIt)
{
    for (Lib lib : kLibs) {
        SCOPED_TRACE(nameOf(lib));
        long long cpuNs[2] = {};
        const long long clocks[2] = {kDayBeforeLimit, kYear2040};
        for (int i = 0; i < 2; i++) {
            clock->set(clocks[i]);
            answerAfter(lib, 1500ms, static_cast<UInt8>(10 + i));
            long long cpu0 = nowNs(CLOCK_PROCESS_CPUTIME_ID);
            Steady::time_point t0 = Steady::now();
            UInt8 value = 0;
            EXPECT_EQ(call(lib, value), 0u);
            long waited = msBetween(t0, Steady::now());
            cpuNs[i] = nowNs(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
            EXPECT_EQ(value, 10 + i);
            EXPECT_GE(waited, 1450) << "the answer came after 1.5 s";
        }
        std::printf("[ cpu ] %s: %.1f ms before the limit, %.1f ms past it, for a 1.5 s wait\n",
                    nameOf(lib), cpuNs[0] / 1e6, cpuNs[1] / 1e6);
        EXPECT_LT(cpuNs[1], 100 * 1000 * 1000LL) << "a wait past 2038 spins";
        EXPECT_LT(cpuNs[1], cpuNs[0] + 50 * 1000 * 1000LL);
    }
}

/* Past the limit a restarted daemon is seen within a second, as before
 * it, and clients made there see no restart that did not happen. */
TEST_F(TargetClock, ARestartPastTheLimitIsSeenWithinASecond)
{
    clock->set(kYear2040);
    closeClients();
    openClients();
    for (Lib lib : kLibs) {
        SCOPED_TRACE(nameOf(lib));
        UInt8 value = 0;
        answerAfter(lib, 0ms, 21);
        EXPECT_EQ(call(lib, value), 0u) << "a new client past 2038 saw a false restart";
        EXPECT_EQ(value, 21u);

        daemon(lib).script(Reply::none());
        Steady::time_point restarted;
        Outcome o = callWhile(lib, [&] {
            usleep(300 * 1000);
            restarted = Steady::now();
            restart(lib);
        });
        EXPECT_EQ(o.status, unavailable(lib));
        long detection = msBetween(restarted, o.ended);
        std::printf("[ detection ] %s past 2038: %ld ms\n", nameOf(lib), detection);
        EXPECT_LT(detection, kDetectionLimitMs);

        answerAfter(lib, 0ms, 22);
        EXPECT_EQ(call(lib, value), 0u) << "the next call went to the orphaned queue";
        EXPECT_EQ(value, 22u);
    }
}

/* The measured fault: a client made before 03:14:07 failed every call
 * after it (0 of 21). Clients made a few seconds before the limit make
 * calls through it, and one call waits across it. */
TEST_F(TargetClock, ClientsMadeBeforeTheLimitWorkAcrossIt)
{
    clock->set(kLimit - 3);
    closeClients();
    openClients();
    int calls = 0, good = 0;
    while (nowNs(CLOCK_REALTIME) < (kLimit + 3) * kNs) {
        for (Lib lib : kLibs) {
            UInt8 want = static_cast<UInt8>(++calls), value = 0;
            answerAfter(lib, 100ms, want);
            if (call(lib, value) == 0 && value == want)
                good++;
        }
    }
    std::printf("[ crossing ] %d of %d calls around the limit answered\n", good, calls);
    EXPECT_EQ(good, calls);
    EXPECT_GT(calls, 10);

    for (Lib lib : kLibs) {
        SCOPED_TRACE(nameOf(lib));
        clock->set(kLimit - 1, kNs / 2);
        answerAfter(lib, 1500ms, 33);
        UInt8 value = 0;
        EXPECT_EQ(call(lib, value), 0u) << "a wait through 03:14:07";
        EXPECT_EQ(value, 33u);
    }
}

/* A bound counts on the monotonic clock: a step of the wall clock by an
 * hour, back or forward, during a 3 s bounded wait neither stretches nor
 * shortens it. */
TEST_F(TargetClock, AClockStepDuringABoundedWaitChangesNothing)
{
    for (long long stepBy : {-kHour, kHour}) {
        for (Lib lib : kLibs) {
            SCOPED_TRACE(std::string(nameOf(lib)) + (stepBy < 0 ? ", clock back" : ", clock forward"));
            bound(lib, kBoundMs);
            daemon(lib).script(Reply::none());
            Outcome o = callWhile(lib, [&] {
                usleep(1000 * 1000);
                clock->step(stepBy);
            });
            EXPECT_EQ(o.status, noAnswer(lib));
            std::printf("[ bound ] %s, clock stepped by %+lld s: %ld ms of %ld\n", nameOf(lib), stepBy,
                        o.ms(), kBoundMs);
            EXPECT_NEAR(o.ms(), kBoundMs, kBoundToleranceMs);
            bound(lib, 0);
        }
    }
}

/* Restart detection does not count on the wall clock either: a restart
 * right after a step by an hour is seen within a second. */
TEST_F(TargetClock, AClockStepDuringARestartDelaysItsDetectionNot)
{
    for (long long stepBy : {-kHour, kHour}) {
        for (Lib lib : kLibs) {
            SCOPED_TRACE(std::string(nameOf(lib)) + (stepBy < 0 ? ", clock back" : ", clock forward"));
            daemon(lib).script(Reply::none());
            Steady::time_point restarted;
            Outcome o = callWhile(lib, [&] {
                usleep(300 * 1000);
                clock->step(stepBy);
                restarted = Steady::now();
                restart(lib);
            });
            EXPECT_EQ(o.status, unavailable(lib));
            long detection = msBetween(restarted, o.ended);
            std::printf("[ detection ] %s, clock stepped by %+lld s: %ld ms\n", nameOf(lib), stepBy,
                        detection);
            EXPECT_LT(detection, kDetectionLimitMs);
            UInt8 value = 0;
            answerAfter(lib, 0ms, 44);
            EXPECT_EQ(call(lib, value), 0u);
            EXPECT_EQ(value, 44u);
        }
    }
}

/* An unbounded exchange with a live daemon, the clock stepped back an
 * hour while it waits: as soon as its command is there (inside the short
 * first wait, which counts on the wall clock) and later (past it): the
 * answer is taken when it comes, not an hour later. */
TEST_F(TargetClock, AClockStepBackDelaysNoAnswerOfAnUnboundedExchange)
{
    struct Case {
        const char *when;
        std::chrono::milliseconds answer;
        useconds_t stepAfterUs;
    } cases[] = {
        {"at once", 300ms, 0},
        {"past the first wait", 1500ms, 200 * 1000},
    };
    for (const Case &c : cases) {
        for (Lib lib : kLibs) {
            SCOPED_TRACE(std::string(nameOf(lib)) + ", stepped " + c.when);
            answerAfter(lib, c.answer, 55);
            Outcome o = callWhile(lib, [&] {
                usleep(c.stepAfterUs);
                clock->step(-kHour);
            });
            EXPECT_EQ(o.status, 0u);
            std::printf("[ step back ] %s, stepped %s: answered after %ld ms of %lld\n", nameOf(lib),
                        c.when, o.ms(), static_cast<long long>(c.answer.count()));
            EXPECT_GE(o.ms(), c.answer.count() - kBoundToleranceMs);
            EXPECT_LT(o.ms(), c.answer.count() + kDetectionLimitMs);
        }
    }
}

} // namespace
