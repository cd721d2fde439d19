/*
 * ratio_reporter.cpp - the ratio tables after the console report.
 */
#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace zelbench {

namespace {

/* group/X/rest -> group/raw/rest; "" when the name is raw itself. */
std::string rawCounterpart(const std::string &name)
{
    size_t first = name.find('/');
    if (first == std::string::npos)
        return "";
    size_t second = name.find('/', first + 1);
    // The client is the whole segment between the slashes, or all that remains without a second
    // slash. So "send/lib/threads:4" gives "send/raw/threads:4", "send/lib" gives "send/raw", and
    // a client called "raw2" is not taken for raw.
    size_t clientLength = second == std::string::npos ? std::string::npos : second - first - 1;
    if (name.compare(first + 1, clientLength, "raw") == 0)
        return "";
    std::string rest = second == std::string::npos ? "" : name.substr(second);
    return name.substr(0, first) + "/raw" + rest;
}

/* The name without the "/real_time" that UseRealTime adds. */
std::string shortName(std::string name)
{
    // The tag can stand in the middle, before the thread count: "send/lib/real_time/threads:4"
    // becomes "send/lib/threads:4".
    const std::string tag = "/real_time";
    size_t at = name.find(tag);
    if (at != std::string::npos)
        name.erase(at, tag.size());
    return name;
}

// A counter the run lacks reads as 0, and looking it up does not add it.
double counter(const benchmark::BenchmarkReporter::Run &r, const char *name)
{
    auto c = r.counters.find(name);
    return c == r.counters.end() ? 0.0 : double(c->second);
}

} // namespace

RatioReporter::RatioReporter(double targetRatio, bool shortRun)
    : benchmark::ConsoleReporter(OO_Tabular), target(targetRatio), noVerdicts(shortRun)
{
}

void RatioReporter::ReportRuns(const std::vector<Run> &reports)
{
    // The base class prints the usual console rows first; the loop below only collects figures for
    // Finalize.
    ConsoleReporter::ReportRuns(reports);
    for (const Run &r : reports) {
        // With repetitions only the median aggregate is kept; a benchmark run once has no
        // aggregate, so its single run stands in. Means, deviations and the separate repetitions
        // are passed over.
        bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
        bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
        if (r.error_occurred && r.run_type == Run::RT_Iteration)
            failures++;
        if (r.error_occurred || !(median || single))
            continue;
        Figure f{};
        // The presence of a "ratio" counter alone marks a run that timed both sides itself, and it
        // decides which of the two tables the row goes to.
        f.paired = r.counters.count("ratio") > 0;
        f.threads = static_cast<long>(r.threads);
        if (f.paired) {
            f.libMicroseconds = counter(r, "lib_us");
            f.rawMicroseconds = counter(r, "raw_us");
            f.ratio = counter(r, "ratio");
            f.overMicroseconds = counter(r, "over_us");
            f.libFirst = counter(r, "lib_first");
            f.rawFirst = counter(r, "raw_first");
        } else {
            // For an unpaired run this field holds the run's own time, raw runs included, which is
            // why Finalize reads it from both sides. The number comes in the benchmark's own time
            // unit.
            f.libMicroseconds = r.GetAdjustedRealTime();
            f.perSecond = counter(r, "items_per_second");
        }
        figures[shortName(r.run_name.str())] = f;
    }
}

std::string RatioReporter::verdict(const std::string &name, const Figure &f)
{
    // These rows return before the counter is touched, so a short run ends with no misses.
    if (noVerdicts || name.rfind("waits/", 0) == 0)
        return "-";
    // A daemon's working time weighs on both sides and pulls the ratio towards 1: 115 us against
    // 110 us is only 1.045. Such rows are therefore held to the absolute excess instead.
    bool working = name.rfind("working/", 0) == 0;
    if (working ? f.overMicroseconds <= kOverTargetUs : f.ratio <= target)
        return "holds";
    // Each call on a missed row counts again, so verdict() must be called once per row.
    misses++;
    return "MISSED";
}

void RatioReporter::Finalize()
{
    ConsoleReporter::Finalize();
    std::ostream &out = GetOutputStream();
    char line[256];

    out << "\nEach exchange timed, raw and library in alternation (medians):\n\n"
        << "| Benchmark | Library (us) | Raw (us) | Over raw (us) | Ratio | "
           "First try, library / raw (%) | Target |\n"
        << "|---|---:|---:|---:|---:|---:|---|\n";
    for (const auto &[name, f] : figures) {
        if (!f.paired)
            continue;
        // The verdict is asked for while the row is formatted, so the miss count is complete only
        // after this loop; the closing line relies on that.
        snprintf(line, sizeof line, "| %s | %.2f | %.2f | %+.2f | %.3f | %.0f / %.0f | %s |\n",
                 name.c_str(), f.libMicroseconds, f.rawMicroseconds, f.overMicroseconds, f.ratio,
                 f.libFirst, f.rawFirst, verdict(name, f).c_str());
        out << line;
    }

    bool header = false;
    for (const auto &[name, f] : figures) {
        std::string rawName = rawCounterpart(name);
        auto raw = figures.find(rawName);
        // Left out are paired rows, raw rows themselves (their counterpart is empty) and rows
        // whose raw run failed or was not selected.
        if (f.paired || rawName.empty() || raw == figures.end())
            continue;
        // The heading waits for the first row, so a run without such pairs prints no empty table.
        if (!header) {
            out << "\nThroughput of all threads (wall time per exchange = 1 / throughput; "
                   "a curve, not held to the target):\n\n"
                << "| Benchmark | Threads | Library (us) | Library (exchanges/s) | Raw (us) | "
                   "Raw (exchanges/s) | Ratio |\n"
                << "|---|---:|---:|---:|---:|---:|---:|\n";
            header = true;
        }
        // Wall time per exchange, library over raw: 3 us against 2 us gives 1.500.
        double ratio = f.libMicroseconds / raw->second.libMicroseconds;
        // The thread count has its own column, so it is cut from the name; a name without it is
        // printed whole.
        snprintf(line, sizeof line, "| %s | %ld | %.2f | %.0f | %.2f | %.0f | %.3f |\n",
                 name.substr(0, name.find("/threads:")).c_str(), f.threads, f.libMicroseconds,
                 f.perSecond, raw->second.libMicroseconds, raw->second.perSecond, ratio);
        out << line;
    }

    if (noVerdicts)
        snprintf(line, sizeof line, "\nA short run: it shows that every benchmark runs; its "
                                    "times are no measurement.\n");
    else
        snprintf(line, sizeof line,
                 "\nTarget: ratio <= %.2f; against a working daemon, at most %.2f us over raw. "
                 "Rows that miss it: %d.\n",
                 target, kOverTargetUs, misses);
    out << line;
}

} // namespace zelbench
