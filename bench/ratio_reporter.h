/*
 * ratio_reporter.h - the console report of the benchmarks, followed by
 * each library figure as a ratio to its raw counterpart, as Markdown that
 * can go into the performance document as it is.
 *
 * Two kinds of benchmark feed it. A paired one (ui/, picc/, signature/)
 * times the raw exchange and the library's in alternation and reports the
 * medians as the counters raw_us, lib_us and ratio. A throughput one is
 * named group/client[/...][/threads:n]; its raw counterpart is
 * group/raw/..., and the ratio is of wall time per exchange (all threads
 * together). Where a benchmark ran in repetitions its median aggregate is
 * taken.
 */
#ifndef ZEL_BENCH_RATIO_REPORTER_H
#define ZEL_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <vector>

namespace zelbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    /* Library figures must stay at or below @p targetRatio times the raw
     * ones, except in the groups @p untargetedGroups when they ran on more
     * than one thread (their ratio is shown without a verdict). After a
     * @p shortRun, whose few samples measure nothing, no verdict is given. */
    RatioReporter(double targetRatio, std::vector<std::string> untargetedGroups,
                  bool shortRun);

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

    std::string verdict(const std::string &name, const Figure &f, double ratio);

    double target;
    std::vector<std::string> untargeted;
    bool noVerdicts;
    std::map<std::string, Figure> figures;
    int misses = 0;
    int failures = 0;
};

} // namespace zelbench

#endif /* ZEL_BENCH_RATIO_REPORTER_H */
