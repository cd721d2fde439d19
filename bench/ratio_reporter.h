/*
 * ratio_reporter.h - the console report of the benchmarks, followed by
 * each library figure as a ratio to its raw counterpart, as Markdown that
 * can go into the performance document as it is.
 *
 * Two kinds of benchmark feed it. A paired one times the raw exchange and
 * the library's in alternation and reports the medians as the counters
 * raw_us, lib_us and ratio; those rows are held to the target. A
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
        double perSecond;         /* throughput only: exchanges per second, all threads */
        long threads;
    };

    std::string verdict(double ratio);

    double target;
    bool noVerdicts;
    std::map<std::string, Figure> figures;
    int misses = 0;
    int failures = 0;
};

} // namespace zelbench

#endif /* ZEL_BENCH_RATIO_REPORTER_H */
