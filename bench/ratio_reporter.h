/*
 * ratio_reporter.h - the console report of the benchmarks, followed by
 * each library figure as a ratio to its raw counterpart, as Markdown that
 * can go into the performance document as it is.
 *
 * Two kinds of benchmark feed it. A paired one times the raw exchange and
 * the library's in alternation and reports the medians as the counters
 * raw_us, lib_us, ratio, over_us (the library's cost over raw, in us)
 * and lib_first and raw_first (the share, in per cent, of exchanges that
 * found the answer at the first try); those rows are held to the target:
 * the ratio, or for a row against a working daemon (working/...) the cost
 * over raw, at most kOverTargetUs; a row that compares ways to wait
 * (waits/...) is held to nothing. A
 * throughput one is named group/client[/...][/threads:n]; its raw
 * counterpart is group/raw/..., and its ratio, of wall time per exchange
 * of all threads together, shows a curve: the runs it compares are
 * seconds apart, too far for a verdict on a few per cent. Where a
 * benchmark ran in repetitions its median aggregate is taken.
 */
#ifndef ZEL_BENCH_RATIO_REPORTER_H
#define ZEL_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>
#include <map>
#include <string>

#include "raw_client.h"

namespace zelbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    /* Paired library figures must stay at or below @p targetRatio times
     * the raw ones. After a @p shortRun, whose few samples measure
     * nothing, no verdict is given. */
    RatioReporter(double targetRatio, bool shortRun);

    void ReportRuns(const std::vector<Run> &reports) override;
    void Finalize() override;

    /* Benchmarks that stopped with an error: a broken exchange, a client
     * that could not be made. */
    int failed() const { return failures; }

private:
    struct Figure {
        bool paired;
        double libMicroseconds;   /* paired: median exchange; else wall time per exchange */
        double rawMicroseconds;   /* paired only */
        double ratio;             /* paired only */
        double overMicroseconds;  /* paired only */
        double libFirst, rawFirst; /* paired only: per cent at the first try */
        double perSecond;         /* throughput only: exchanges per second, all threads */
        long threads;
    };

    std::string verdict(const std::string &name, const Figure &f);

    double target;
    bool noVerdicts;
    std::map<std::string, Figure> figures;
    int misses = 0;
    int failures = 0;
};

} // namespace zelbench

#endif /* ZEL_BENCH_RATIO_REPORTER_H */
