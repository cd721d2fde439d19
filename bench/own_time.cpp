/*
 * own_time.cpp - the time an exchange spends in the client's own code:
 * its wall time less the time spent inside the system calls it makes on
 * its queues (the calls, the kernel's copies, the wait for the daemon).
 *
 *   zel_own_time [COUNT]
 *
 * This executable defines mq_send and mq_receive, their timed forms,
 * mq_getattr (the library's look at its client queue before a send) and
 * ppoll (the libraries wait on a queue with it) itself. The libraries'
 * calls bind to these (an executable's definitions come first), which
 * time the call and pass it on to the C library's own, found with
 * dlsym(RTLD_NEXT). The time inside is summed per thread, so the
 * daemon's calls count for nobody.
 *
 * A wrapper costs time of its own outside what it measures (about one
 * clock read), and a library exchange that waits makes more calls than
 * a raw one: that cost, measured once at the start over empty wrapped
 * calls, is taken off per call, so that neither side is charged for the
 * measuring. A raw exchange has a little own time left (its loop and its
 * checks); the library's own work is the difference to its raw
 * counterpart. Medians of COUNT exchanges (default 20000), as Markdown.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <mqueue.h>
#include <poll.h>
#include <string>
#include <vector>

#include "exchange_cases.h"

namespace {

using Clock = std::chrono::steady_clock;

thread_local Clock::duration insideQueueCalls{};
thread_local long queueCalls = 0;

class Inside {
public:
    Inside() : start(Clock::now()) {}
    ~Inside()
    {
        insideQueueCalls += Clock::now() - start;
        queueCalls++;
    }

private:
    Clock::time_point start;
};

/* The C library's own functions, the next definitions after ours. */
template <class Fn>
Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using SendFn = int (*)(mqd_t, const char *, size_t, unsigned);
using ReceiveFn = ssize_t (*)(mqd_t, char *, size_t, unsigned *);
using TimedSendFn = int (*)(mqd_t, const char *, size_t, unsigned, const timespec *);
using TimedReceiveFn = ssize_t (*)(mqd_t, char *, size_t, unsigned *, const timespec *);
const SendFn realSend = next<SendFn>("mq_send");
const ReceiveFn realReceive = next<ReceiveFn>("mq_receive");
using PollFn = int (*)(pollfd *, nfds_t, const timespec *, const sigset_t *);
using GetattrFn = int (*)(mqd_t, mq_attr *);
const GetattrFn realGetattr = next<GetattrFn>("mq_getattr");
/* Built with a 64-bit time_t on a 32-bit system, the header maps the calls
 * that take a timespec to their _time64 entry points, which the
 * definitions below then are: the next ones must be of the same model. */
#ifdef __USE_TIME_BITS64
const TimedSendFn realTimedSend = next<TimedSendFn>("__mq_timedsend_time64");
const TimedReceiveFn realTimedReceive = next<TimedReceiveFn>("__mq_timedreceive_time64");
const PollFn realPoll = next<PollFn>("__ppoll64");
#else
const TimedSendFn realTimedSend = next<TimedSendFn>("mq_timedsend");
const TimedReceiveFn realTimedReceive = next<TimedReceiveFn>("mq_timedreceive");
const PollFn realPoll = next<PollFn>("ppoll");
#endif

} // namespace

extern "C" {

int mq_send(mqd_t q, const char *msg, size_t len, unsigned prio)
{
    Inside timed;
    return realSend(q, msg, len, prio);
}

ssize_t mq_receive(mqd_t q, char *msg, size_t len, unsigned *prio)
{
    Inside timed;
    return realReceive(q, msg, len, prio);
}

int mq_timedsend(mqd_t q, const char *msg, size_t len, unsigned prio, const timespec *until)
{
    Inside timed;
    return realTimedSend(q, msg, len, prio, until);
}

ssize_t mq_timedreceive(mqd_t q, char *msg, size_t len, unsigned *prio, const timespec *until)
{
    Inside timed;
    return realTimedReceive(q, msg, len, prio, until);
}

int ppoll(pollfd *fds, nfds_t count, const timespec *span, const sigset_t *mask)
{
    Inside timed;
    return realPoll(fds, count, span, mask);
}

int mq_getattr(mqd_t q, mq_attr *attr)
{
    Inside timed;
    return realGetattr(q, attr);
}

} // extern "C"

namespace {

using zelbench::ExchangeCase;
using zelbench::ExchangeWorld;

double nanoseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::nano>(d).count();
}

double median(std::vector<double> &v)
{
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

/* What one wrapped call costs outside the span it measures: the median,
 * over batches of empty wrapped calls, of their wall time less their
 * inside time, per call. */
double wrapperCost()
{
    constexpr int kBatch = 100;
    std::vector<double> perCall;
    for (int batch = 0; batch < 2000; batch++) {
        insideQueueCalls = {};
        auto start = Clock::now();
        for (int i = 0; i < kBatch; i++) {
            Inside timed;
            asm volatile("" ::: "memory");
        }
        auto wall = Clock::now() - start;
        perCall.push_back(nanoseconds(wall - insideQueueCalls) / kBatch);
    }
    return median(perCall);
}

/* Median own time of n exchanges, in nanoseconds; negative on failure.
 * @p calls is set to the mean number of queue calls per exchange. */
double ownTime(const ExchangeCase &k, ExchangeWorld &w, long n, double wrapper, double &calls)
{
    for (int i = 0; i < 10; i++)
        if (!k.exchange(w))
            return -1;
    std::vector<double> own;
    own.reserve(static_cast<size_t>(n));
    long allCalls = 0;
    for (long i = 0; i < n; i++) {
        insideQueueCalls = {};
        queueCalls = 0;
        auto start = Clock::now();
        bool good = k.exchange(w);
        auto wall = Clock::now() - start;
        if (!good)
            return -1;
        allCalls += queueCalls;
        own.push_back(nanoseconds(wall - insideQueueCalls) - wrapper * queueCalls);
    }
    calls = static_cast<double>(allCalls) / static_cast<double>(n);
    return median(own);
}

} // namespace

int main(int argc, char **argv)
{
    long n = argc > 1 ? strtol(argv[1], nullptr, 10) : 20000;
    if (argc > 2 || n <= 0) {
        fprintf(stderr, "usage: zel_own_time [COUNT]\n");
        return 2;
    }
    ExchangeWorld w;
    if (!w.ok()) {
        fprintf(stderr, "zel_own_time: the daemons or clients could not be made\n");
        return 1;
    }

    double wrapper = wrapperCost();
    std::map<std::string, double> own, calls;
    for (size_t i = 0; i < zelbench::kExchangeCaseCount; i++) {
        const ExchangeCase &k = zelbench::kExchangeCases[i];
        own[k.name] = ownTime(k, w, n, wrapper, calls[k.name]);
        if (own[k.name] < 0) {
            fprintf(stderr, "zel_own_time: %s failed\n", k.name);
            return 1;
        }
    }

    printf("| Exchange | Own time (ns) | Raw counterpart (ns) | Library's own work (ns) | "
           "Queue calls, library / raw |\n"
           "|---|---:|---:|---:|---|\n");
    for (size_t i = 0; i < zelbench::kExchangeCaseCount; i++) {
        const ExchangeCase &k = zelbench::kExchangeCases[i];
        if (!k.raw)
            continue;
        printf("| %s | %.0f | %.0f (%s) | %.0f | %.2f / %.2f |\n", k.name, own[k.name],
               own[k.raw], k.raw, own[k.name] - own[k.raw], calls[k.name], calls[k.raw]);
    }
    printf("\n(A wrapped call's own cost, %.0f ns, is taken off per call.)\n", wrapper);
    return 0;
}
