/*
 * zel_bench.cpp - every exchange of the libraries side by side with the
 * raw queue round trip of the same sizes, in one run.
 *
 *   ui/...            one UI client against the raw 4068/4088 round trip
 *   picc/...          one PICC client against the raw 548/536 round trip
 *   signature/.../N   a capture of N bytes against the raw stream of the
 *                     same messages
 *   ui_clients/...    1 to 8 UI clients, one thread each, each with a raw
 *                     client beside it, and a daemon with as many threads
 *   ui_throughput/... exchanges per second of 1 to 8 UI clients, and of as
 *                     many raw clients, each alone
 *   picc_throughput/... the same for 1 to 8 threads on the PICC library,
 *                     which has one lock for the process: its curve
 *   working/.../work_us:N  the same pairs against a daemon that works N us
 *                     on each command, held to a cost over raw of at most
 *                     0.5 us per exchange; with the share of exchanges that
 *                     found the answer at the first try
 *   waits/.../work_us:N  the system calls of each way to wait for an answer,
 *                     without the library, against raw: the blocking
 *                     receive the libraries make, a try then ppoll (the
 *                     bounded wait), ppoll without the try
 *   restart/...       how long a call waiting on a daemon that is restarted
 *                     takes to return (it notices within one slice)
 *   pcsc/...          with --pcsc READER only, and nothing else: an APDU
 *                     through zel-piccd-pcsc against the same APDU sent
 *                     straight with SCardTransmit (tests/pcsc/pcsc_bench.sh
 *                     sets the reader, the daemon and the card up)
 *
 * Unless told otherwise each benchmark runs in repetitions, interleaved
 * at random so that a drift of the machine spreads over all of them, and
 * the ratio table after the report compares medians. --short runs each
 * once, briefly: it only proves that everything still works, and the
 * exit status says whether every benchmark ran without an error.
 * --one-cpu runs all threads on one CPU (see pinToOneCpu).
 */
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#ifdef ZEL_BENCH_PCSC
#include <PCSC/winscard.h>
#endif

#include "PICC.h"
#include "UI.h"
#include "fast_daemon.h"
#include "ratio_reporter.h"
#include "raw_client.h"

namespace {

using zelbench::PiccDaemon;
using zelbench::RawPiccClient;
using zelbench::RawUiClient;
using zelbench::UiDaemon;

constexpr int kMaxThreads = 8;
/* A library exchange against the raw round trip: as the scheduler places
 * the threads, and with every thread on one CPU, where the round trip is
 * shortest and the library's own work weighs most. */
constexpr double kTarget = 1.02;
constexpr double kOneCpuTarget = 1.05;
constexpr UInt32 kApduLength = PICCD_DATA_SIZE;
constexpr size_t kLongestText = 1919;

/* The daemons live for the whole run. Clients are made by each benchmark
 * thread before its timed loop and released after it: the user's queue
 * memory does not hold 8 library clients and 8 raw ones of the UI at once
 * where the limit cannot be raised. */
struct Daemons {
    UiDaemon ui;
    PiccDaemon picc;

    Daemons()
    {
        PICCD_RspMsg apdu{};
        apdu.rsp.ApduExchange.length = kApduLength;
        picc.setAnswer(PICCD_CMD_APDU_EXCHANGE, apdu);
    }
    bool ok() const { return ui.ok() && picc.ok(); }
};

Daemons *daemons;

/* A library client for the life of one benchmark thread. */
template <class Handle, Status (*New)(Handle **), void (*Free)(Handle *)>
class LibClient {
public:
    LibClient() : status(New(&handle)) {}
    ~LibClient() { Free(handle); }
    LibClient(const LibClient &) = delete;
    LibClient &operator=(const LibClient &) = delete;
    bool ok() const { return status == 0; }
    Handle *get() const { return handle; }

private:
    Handle *handle = nullptr;
    Status status;
};

using UiLibClient = LibClient<UI_Client, UI_New, UI_Free>;
using PiccLibClient = LibClient<PICC_Client, PICC_New, PICC_Free>;

/* As many daemon threads as the benchmark has client threads, fresh ones
 * with no reply queue of an earlier run held open. */
void daemonPerThread(const benchmark::State &s)
{
    daemons->ui.restart(s.threads());
    daemons->picc.restart(s.threads());
}

/* A daemon that works range(0) us on each command, and one that answers
 * at once again after the benchmark. */
void workingDaemon(const benchmark::State &s)
{
    daemonPerThread(s);
    daemons->ui.setWork(s.range(0) * 1000);
    daemons->picc.setWork(s.range(0) * 1000);
}

void restingDaemon(const benchmark::State &)
{
    daemons->ui.setWork(0);
    daemons->picc.setWork(0);
}

void signatureOfArgument(const benchmark::State &s)
{
    daemonPerThread(s);
    daemons->ui.setStreamLength(static_cast<uint32_t>(s.range(0)));
}

/* One side of a comparison: a client made by the benchmark thread before
 * its timed loop, and one exchange (or capture) of it. */
template <class Client, int32_t Code, zelbench::Calls Calls = zelbench::Calls::Raw>
class RawExchange {
public:
    /* A raw client with the library's calls takes other queue names than
     * the plain one beside it. */
    explicit RawExchange(const benchmark::State &s)
        : c(s.thread_index() + (Calls == zelbench::Calls::Raw ? 0 : kMaxThreads),
            zelbench::kExchangeDepth, Calls)
    {
        c.setCode(Code);
    }
    bool ok() const { return c.ok(); }
    bool operator()() { return c.exchange(); }

private:
    Client c;
};

using RawUi = RawExchange<RawUiClient, UID_CMD_TYPE_DISPLAY_CLEAR>;
using RawPicc = RawExchange<RawPiccClient, PICCD_CMD_SET_SERVER_MODE>;
/* The raw exchanges with the system calls of a library exchange. */
using CallsUi = RawExchange<RawUiClient, UID_CMD_TYPE_DISPLAY_CLEAR, zelbench::Calls::Library>;
using CallsPicc = RawExchange<RawPiccClient, PICCD_CMD_SET_SERVER_MODE, zelbench::Calls::Library>;
/* The other ways to wait, for the comparison of the waits. */
using PollingPicc = RawExchange<RawPiccClient, PICCD_CMD_SET_SERVER_MODE, zelbench::Calls::Polling>;
using PollFirstPicc = RawExchange<RawPiccClient, PICCD_CMD_SET_SERVER_MODE, zelbench::Calls::PollFirst>;

class RawSignature {
public:
    explicit RawSignature(const benchmark::State &s)
        : c(s.thread_index(), zelbench::kStreamDepth), size(static_cast<uint32_t>(s.range(0))),
          data(size)
    {
        c.setCode(UID_CMD_TYPE_SIGNATURE_CAPTURE);
    }
    bool ok() const { return c.ok(); }
    bool operator()() { return c.capture(data.data(), size); }

private:
    RawUiClient c;
    uint32_t size;
    std::vector<uint8_t> data;
};

class DisplayClear {
public:
    explicit DisplayClear(const benchmark::State &) {}
    bool ok() const { return client.ok(); }
    bool operator()() { return UI_DisplayClear(client.get()) == 0; }

private:
    UiLibClient client;
};

class DisplayText {
public:
    explicit DisplayText(const benchmark::State &)
    {
        memset(text, 'W', kLongestText);
        text[kLongestText] = 0;
    }
    bool ok() const { return client.ok(); }
    bool operator()()
    {
        return UI_DisplayText(client.get(), &area, &used, text, 1, 1, 0, &id) == 0;
    }

private:
    UiLibClient client;
    char text[kLongestText + 1];
    Rectangle area{0, 0, 0, 320, 240, {0, 0}};
    Rectangle used{};
    UInt32 id = 0;
};

class GetEvent {
public:
    explicit GetEvent(const benchmark::State &) {}
    bool ok() const { return client.ok(); }
    bool operator()() { return UI_GetEvent(client.get(), &event, 0) == 0; }

private:
    UiLibClient client;
    UI_Event event;
};

class SignatureCapture {
public:
    explicit SignatureCapture(const benchmark::State &s)
        : size(static_cast<uint32_t>(s.range(0))), data(size), sig{data.data(), 0, size}
    {
    }
    bool ok() const { return client.ok(); }
    bool operator()()
    {
        return UI_SignatureCapture(client.get(), UI_SIGCAP_FORMAT_RAW, &sig, 0) == 0 &&
               sig.length == size;
    }

private:
    UiLibClient client;
    uint32_t size;
    std::vector<uint8_t> data;
    Buffer sig;
};

class SetMode {
public:
    explicit SetMode(const benchmark::State &) {}
    bool ok() const { return client.ok(); }
    bool operator()() { return PICC_SetMode(client.get(), 1) == 0; }

private:
    PiccLibClient client;
};

class ApduExchange {
public:
    explicit ApduExchange(const benchmark::State &) {}
    bool ok() const { return client.ok(); }
    bool operator()()
    {
        apdu.length = kApduLength;
        return PICC_ApduExchange(client.get(), &apdu) == 0 && apdu.length == kApduLength;
    }

private:
    PiccLibClient client;
    UInt8 data[kApduLength] = {0x00, 0xa4, 0x04, 0x00};
    Buffer apdu{data, kApduLength, kApduLength};
};

#ifdef ZEL_BENCH_PCSC
/* The payment card's directory SELECT, as the sample sale sends it. */
constexpr UInt8 kSelectDirectory[] = {0x00, 0xA4, 0x04, 0x00, 0x0E, '2', 'P', 'A', 'Y', '.', 'S', 'Y',
                                      'S', '.', 'D', 'D', 'F', '0', '1', 0x00};
const char *pcscReader; /* --pcsc READER */

/* The APDU straight through pcscd, on the first reader named like READER. */
class RawPcscApdu {
public:
    explicit RawPcscApdu(const benchmark::State &)
    {
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
            return;
        char names[2048];
        DWORD size = sizeof names;
        if (SCardListReaders(context, nullptr, names, &size) != SCARD_S_SUCCESS)
            return;
        for (const char *n = names; *n; n += strlen(n) + 1)
            if (strstr(n, pcscReader) &&
                SCardConnect(context, n, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                             &protocol) == SCARD_S_SUCCESS)
                break;
    }
    ~RawPcscApdu()
    {
        if (card)
            SCardDisconnect(card, SCARD_LEAVE_CARD);
        if (context)
            SCardReleaseContext(context);
    }
    RawPcscApdu(const RawPcscApdu &) = delete;
    RawPcscApdu &operator=(const RawPcscApdu &) = delete;
    bool ok() const { return card != 0; }
    bool operator()()
    {
        LONG rv = transmit();
        /* The daemon's poll resets the card, as a new poll does: a PC/SC
         * client reconnects and goes on. */
        if (rv == SCARD_W_RESET_CARD &&
            SCardReconnect(card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD,
                           &protocol) == SCARD_S_SUCCESS)
            rv = transmit();
        return rv == SCARD_S_SUCCESS && length >= 2;
    }

private:
    LONG transmit()
    {
        length = sizeof answer;
        return SCardTransmit(card, protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1, kSelectDirectory,
                             sizeof kSelectDirectory, nullptr, answer, &length);
    }

    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    DWORD length = 0;
    UInt8 answer[PICCD_DATA_SIZE + 2];
};

/* The same APDU through the library and zel-piccd-pcsc, after one poll
 * has found the card. */
class PcscLibApdu {
public:
    explicit PcscLibApdu(const benchmark::State &)
    {
        PICCD_PollInfo poll{};
        found = client.ok() && PICC_StartPolling(client.get(), 5, [](UInt32) {}) == 0 &&
                waitForPoll(poll) && poll.status == 0;
    }
    bool ok() const { return found; }
    bool operator()()
    {
        memcpy(data, kSelectDirectory, sizeof kSelectDirectory);
        apdu = Buffer{data, sizeof kSelectDirectory, sizeof data};
        return PICC_ApduExchange(client.get(), &apdu) == 0 && apdu.length >= 2;
    }

private:
    bool waitForPoll(PICCD_PollInfo &poll)
    {
        for (int i = 0; i < 500; i++) {
            if (PICC_GetPollResult(client.get(), &poll) == 0 && poll.status != ERR_PICC_ALREADY_POLLING)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    PiccLibClient client;
    bool found = false;
    UInt8 data[PICCD_DATA_SIZE];
    Buffer apdu{};
};
#endif

/* The durations of one side's exchanges, each timed on its own. */
class Samples {
public:
    explicit Samples(const benchmark::State &s)
    {
        ns.reserve(static_cast<size_t>(std::min<benchmark::IterationCount>(s.max_iterations,
                                                                           1 << 20)));
    }

    template <class Side>
    bool time(Side &side)
    {
        auto start = std::chrono::steady_clock::now();
        bool good = side();
        auto end = std::chrono::steady_clock::now();
        ns.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        return good;
    }

    double medianMicroseconds()
    {
        if (ns.empty())
            return 0;
        auto mid = ns.begin() + static_cast<std::ptrdiff_t>(ns.size() / 2);
        std::nth_element(ns.begin(), mid, ns.end());
        return *mid / 1000;
    }

private:
    std::vector<double> ns;
};

/* How often the calling thread has given up its CPU to wait. An exchange
 * whose receive slept for its answer counts one; one that found the
 * answer at the first try, none. Read outside the timed spans. */
long voluntarySwitches()
{
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_nvcsw;
}

/* One side's exchanges: their times, and how many of them waited. */
struct Side {
    Samples times;
    long waits = 0;
    long count = 0;

    explicit Side(const benchmark::State &s) : times(s) {}

    template <class Exchange>
    bool run(Exchange &exchange)
    {
        long before = voluntarySwitches();
        bool good = times.time(exchange);
        waits += voluntarySwitches() - before;
        count++;
        return good;
    }
    /* The share that found the answer at once, in per cent. */
    double firstTryPercent() const
    {
        return count == 0 ? 0 : 100.0 * static_cast<double>(std::max(0L, count - waits)) / count;
    }
};

/* The raw exchange and the library's, one after the other in every
 * iteration, in alternating order, each timed. A slow spell of the
 * machine falls on both alike, which a comparison of two benchmarks run
 * seconds apart cannot promise. The medians go out as counters. */
template <class Raw, class Lib>
void paired(benchmark::State &s)
{
    Raw raw(s);
    Lib lib(s);
    Side rawSide(s);
    Side libSide(s);
    Samples &rawTimes = rawSide.times;
    Samples &libTimes = libSide.times;
    /* One untimed exchange of each first: the daemon opens a client's
     * reply queue on its first command. */
    if (!raw.ok() || !lib.ok() || !raw() || !lib())
        s.SkipWithError("a client could not be made or its first exchange failed");
    bool libFirst = false;
    for (auto _ : s) {
        bool good = libFirst ? libSide.run(lib) && rawSide.run(raw)
                             : rawSide.run(raw) && libSide.run(lib);
        libFirst = !libFirst;
        if (!good) {
            s.SkipWithError("an exchange failed");
            break;
        }
    }
    double rawMedian = rawTimes.medianMicroseconds();
    double libMedian = libTimes.medianMicroseconds();
    /* With several threads each has its own medians; the report shows
     * their mean. */
    using benchmark::Counter;
    s.counters["raw_us"] = Counter(rawMedian, Counter::kAvgThreads);
    s.counters["lib_us"] = Counter(libMedian, Counter::kAvgThreads);
    s.counters["ratio"] = Counter(rawMedian > 0 ? libMedian / rawMedian : 0, Counter::kAvgThreads);
    s.counters["over_us"] = Counter(libMedian - rawMedian, Counter::kAvgThreads);
    s.counters["lib_first"] = Counter(libSide.firstTryPercent(), Counter::kAvgThreads);
    s.counters["raw_first"] = Counter(rawSide.firstTryPercent(), Counter::kAvgThreads);
}

/* One side alone, on every thread of the benchmark: exchanges per second
 * of all threads together. */
template <class Side>
void alone(benchmark::State &s)
{
    Side side(s);
    if (!side.ok())
        s.SkipWithError("the client could not be made");
    for (auto _ : s) {
        if (!side()) {
            s.SkipWithError("an exchange failed");
            break;
        }
    }
    s.SetItemsProcessed(s.iterations());
}

/* A daemon that stops answering and is restarted (its command queue
 * made anew under the name) while a call waits for its answer: the time
 * from the restart until that call returns. The call is 50 ms into its
 * wait, so the row is close to the longest a client can take to notice:
 * one slice of waiting. The next call must work with the new daemon. */
template <class Lib, auto Daemon>
void restartNoticed(benchmark::State &s)
{
    auto &daemon = daemons->*Daemon;
    Lib lib(s);
    if (!lib.ok() || !lib())
        s.SkipWithError("a client could not be made or its first exchange failed");
    for (auto _ : s) {
        daemon.restart(0);
        bool failed = false;
        std::chrono::steady_clock::time_point returned;
        std::thread waiting([&] {
            failed = !lib();
            returned = std::chrono::steady_clock::now();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto restarted = std::chrono::steady_clock::now();
        daemon.replaceQueue();
        waiting.join();
        daemon.restart(1);
        s.SetIterationTime(std::chrono::duration<double>(returned - restarted).count());
        if (!failed || !lib()) {
            s.SkipWithError("the waiting call did not fail, or the next one did");
            break;
        }
    }
}

benchmark::internal::Benchmark *exchange(const char *name, void (*fn)(benchmark::State &))
{
    return benchmark::RegisterBenchmark(name, fn)
        ->Setup(daemonPerThread)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

void registerAll()
{
    exchange("ui/UI_DisplayClear", paired<RawUi, DisplayClear>);
    exchange("ui/UI_DisplayText_1919", paired<RawUi, DisplayText>);
    exchange("ui/UI_GetEvent", paired<RawUi, GetEvent>);
    exchange("picc/PICC_SetMode", paired<RawPicc, SetMode>);
    exchange("picc/PICC_ApduExchange_512", paired<RawPicc, ApduExchange>);
    /* Where the difference comes from: the library against a raw client
     * that makes the same system calls (its own code), and that client
     * against the plain raw one (the calls that keep an exchange in step
     * and its waits on the monotonic clock). */
    exchange("calls/UI_DisplayClear", paired<CallsUi, DisplayClear>);
    exchange("calls/PICC_SetMode", paired<CallsPicc, SetMode>);
    exchange("calls/ui_calls_alone", paired<RawUi, CallsUi>);
    exchange("calls/picc_calls_alone", paired<RawPicc, CallsPicc>);
    /* Against daemons that work on each command, as real ones do. */
    for (auto *b : {exchange("working/UI_DisplayClear", paired<RawUi, DisplayClear>),
                    exchange("working/PICC_SetMode", paired<RawPicc, SetMode>),
                    exchange("waits/blocking_receive", paired<RawPicc, CallsPicc>),
                    exchange("waits/try_then_ppoll", paired<RawPicc, PollingPicc>),
                    exchange("waits/ppoll_then_receive", paired<RawPicc, PollFirstPicc>)})
        b->Setup(workingDaemon)->Teardown(restingDaemon)->ArgName("work_us")->Arg(0)->Arg(20)->Arg(100);
    exchange("signature/UI_SignatureCapture", paired<RawSignature, SignatureCapture>)
        ->Setup(signatureOfArgument)
        ->Arg(4 << 10)
        ->Arg(64 << 10)
        ->Arg(1 << 20);

    for (auto *b : {benchmark::RegisterBenchmark("restart/UI_DisplayClear",
                                                 restartNoticed<DisplayClear, &Daemons::ui>),
                    benchmark::RegisterBenchmark("restart/PICC_SetMode",
                                                 restartNoticed<SetMode, &Daemons::picc>)})
        b->Setup(daemonPerThread)->UseManualTime()->Iterations(2)->Repetitions(1)->Unit(
            benchmark::kMillisecond);

    for (auto *b : {exchange("ui_clients/UI_DisplayClear", paired<RawUi, DisplayClear>),
                    exchange("ui_throughput/raw", alone<RawUi>),
                    exchange("ui_throughput/UI_DisplayClear", alone<DisplayClear>),
                    exchange("picc_throughput/raw", alone<RawPicc>),
                    exchange("picc_throughput/PICC_SetMode", alone<SetMode>)})
        for (int n = 1; n <= kMaxThreads; n *= 2)
            b->Threads(n);
}

/* --one-cpu: every thread on the first CPU this process may use (see
 * zelbench::pinToOneCpu). */
bool pinToOneCpu()
{
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof allowed, &allowed) == 0 && zelbench::pinToOneCpu(allowed);
}

/* The library's queue names are fixed, so a daemon of a test running at
 * the same time would take our commands. A private IPC namespace holds
 * queues of its own; without the privilege for one, the benchmark shares
 * the machine's and says so. */
void isolateQueues()
{
    if (unshare(CLONE_NEWIPC) != 0)
        fprintf(stderr, "zel_bench: no private IPC namespace (%s); do not run tests "
                        "beside it\n", strerror(errno));
}

/* --pcsc READER: the one PC/SC row, against the daemon and reader of the
 * caller's namespaces. Bridging pcscd adds one message-queue round trip
 * and the daemon's own work: the row is held to kPcscTarget. */
int runPcsc(const char *reader, bool shortRun)
{
#ifdef ZEL_BENCH_PCSC
    constexpr double kPcscTarget = 1.5;
    pcscReader = reader;
    benchmark::RegisterBenchmark("pcsc/PICC_ApduExchange_20", paired<RawPcscApdu, PcscLibApdu>)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    zelbench::RatioReporter reporter(kPcscTarget, shortRun);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.failed() == 0 ? 0 : 1;
#else
    (void)reader;
    (void)shortRun;
    fprintf(stderr, "zel_bench: --pcsc: built without pcsc-lite (libpcsclite-dev)\n");
    return 2;
#endif
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args{argv[0], "--benchmark_repetitions=9",
                                  "--benchmark_enable_random_interleaving=true",
                                  "--benchmark_display_aggregates_only=true",
                                  "--benchmark_min_time=0.2"};
    bool oneCpu = false;
    bool shortRun = false;
    const char *pcsc = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--pcsc") == 0 && i + 1 < argc) {
            pcsc = argv[++i];
        } else if (strcmp(argv[i], "--short") == 0) {
            shortRun = true;
            args.push_back("--benchmark_repetitions=1");
            args.push_back("--benchmark_min_time=0.001");
        } else if (strcmp(argv[i], "--one-cpu") == 0) {
            oneCpu = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    std::vector<char *> cargs;
    for (auto &a : args)
        cargs.push_back(a.data());
    int cargc = static_cast<int>(cargs.size());
    benchmark::Initialize(&cargc, cargs.data());
    if (benchmark::ReportUnrecognizedArguments(cargc, cargs.data()))
        return 2;

    /* Before any thread exists: threads inherit the affinity. */
    if (oneCpu && !pinToOneCpu()) {
        fprintf(stderr, "zel_bench: --one-cpu: %s\n", strerror(errno));
        return 2;
    }
    if (pcsc)
        return runPcsc(pcsc, shortRun);
    isolateQueues();
    Daemons d;
    daemons = &d;
    if (!d.ok()) {
        fprintf(stderr, "zel_bench: the daemon queues could not be made\n");
        return 1;
    }

    registerAll();
    zelbench::RatioReporter reporter(oneCpu ? kOneCpuTarget : kTarget, shortRun);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.failed() == 0 ? 0 : 1;
}
