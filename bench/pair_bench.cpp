/*
 * pair_bench.cpp - the library's cost over raw with the daemon a process of
 * its own, as on the terminal, measured apart from zel_bench and its
 * framework.
 *
 *   zel_pair_bench [--rounds N] [--exchanges N] [--short]
 *
 * For each setting (every thread on one CPU, or as the scheduler places
 * them) and each daemon (one that answers at once, one that works 20 us
 * on each command, one that works 100 us) a PICC daemon process is forked.
 * Then come N rounds (5 unless told), each a block of raw exchanges and a
 * block of as many PICC_GetVariable calls (20,000 each unless told), the
 * order of the two blocks alternating round by round. A block is timed as
 * a whole; its mean is one figure, and the table gives the medians of the
 * rounds: raw, library, and the library's cost over raw (the median of
 * the rounds' differences). The target is at most 0.5 us over raw.
 *
 * --short runs 3 rounds of 200: it only shows that everything works, and
 * gives no verdict. The exit status is 0, 1 when a row missed the target,
 * 2 for a wrong argument, 3 when a daemon or a client failed.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "PICC.h"
#include "fast_daemon.h"
#include "raw_client.h"

namespace {

using Clock = std::chrono::steady_clock;

/* The daemon process: made before any thread of this one exists, so that
 * the fork copies one thread. It serves until the pipe to it closes. */
class DaemonProcess {
public:
    explicit DaemonProcess(long workUs)
    {
        int ready[2], stop[2];
        if (pipe(ready) != 0 || pipe(stop) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            _exit(serve(workUs, ready[1], stop[0]));
        }
        ::close(ready[1]);
        ::close(stop[0]);
        stopWrite = stop[1];
        char byte = 0;
        up = pid > 0 && read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~DaemonProcess()
    {
        if (stopWrite >= 0)
            ::close(stopWrite);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
    DaemonProcess(const DaemonProcess &) = delete;
    DaemonProcess &operator=(const DaemonProcess &) = delete;

    bool ok() const { return up; }

private:
    static int serve(long workUs, int ready, int stop)
    {
        zelbench::PiccDaemon daemon;
        if (!daemon.ok())
            return 1;
        daemon.setWork(workUs * 1000);
        daemon.restart(1);
        char byte = 1;
        if (write(ready, &byte, 1) != 1)
            return 1;
        while (read(stop, &byte, 1) != 0 && errno == EINTR) {
        }
        daemon.restart(0);
        return 0;
    }

    pid_t pid = -1;
    int stopWrite = -1;
    bool up = false;
};

/* The mean of one block of @p n exchanges, in us; < 0 when one failed. */
template <class Exchange>
double blockMean(long n, Exchange &&exchange)
{
    auto start = Clock::now();
    for (long i = 0; i < n; i++)
        if (!exchange())
            return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

double median(std::vector<double> v)
{
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

struct Row {
    double rawUs, libUs, overUs;
};

/* One setting and daemon: the rounds, alternated. False when a client
 * or an exchange failed. */
bool measure(long rounds, long exchanges, Row &row)
{
    zelbench::RawPiccClient raw(0, zelbench::kExchangeDepth);
    raw.setCode(PICCD_CMD_GET_VARIABLE);
    PICC_Client *picc = nullptr;
    if (!raw.ok() || PICC_New(&picc) != 0)
        return false;
    int value = 0;
    auto lib = [&] { return PICC_GetVariable(picc, 1, &value) == 0; };
    auto rawOne = [&] { return raw.exchange(); };
    /* The daemon opens a client's reply queue on its first command. */
    bool good = lib() && rawOne();
    std::vector<double> rawMeans, libMeans, over;
    for (long r = 0; good && r < rounds; r++) {
        double rawUs, libUs;
        if (r % 2 == 0) {
            rawUs = blockMean(exchanges, rawOne);
            libUs = blockMean(exchanges, lib);
        } else {
            libUs = blockMean(exchanges, lib);
            rawUs = blockMean(exchanges, rawOne);
        }
        good = rawUs >= 0 && libUs >= 0;
        rawMeans.push_back(rawUs);
        libMeans.push_back(libUs);
        over.push_back(libUs - rawUs);
    }
    PICC_Free(picc);
    if (good)
        row = {median(rawMeans), median(libMeans), median(over)};
    return good;
}

long argument(const char *text)
{
    char *end = nullptr;
    long n = strtol(text, &end, 10);
    return end && *end == '\0' && n > 0 ? n : 0;
}

} // namespace

int main(int argc, char **argv)
{
    long rounds = 5, exchanges = 20000;
    bool shortRun = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--short") == 0) {
            shortRun = true;
            rounds = 3;
            exchanges = 200;
        } else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = argument(argv[++i]);
        } else if (strcmp(argv[i], "--exchanges") == 0 && i + 1 < argc) {
            exchanges = argument(argv[++i]);
        } else {
            rounds = 0;
        }
        if (rounds == 0 || exchanges == 0) {
            fprintf(stderr, "usage: zel_pair_bench [--rounds N] [--exchanges N] [--short]\n");
            return 2;
        }
    }
    /* The daemon queue's name is fixed: in a namespace of its own the run
     * meets no test's daemon. */
    if (unshare(CLONE_NEWIPC) != 0)
        fprintf(stderr, "zel_pair_bench: no private IPC namespace (%s); do not run tests "
                        "beside it\n", strerror(errno));
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        perror("zel_pair_bench: affinity");
        return 3;
    }

    printf("PICC_GetVariable against the raw exchange, the daemon a separate process; "
           "%ld rounds of %ld, alternated, medians:\n\n"
           "| Setting | Daemon works (us) | Raw (us) | Library (us) | Over raw (us) | Ratio | "
           "Target |\n|---|---:|---:|---:|---:|---:|---|\n",
           rounds, exchanges);
    int misses = 0;
    for (bool oneCpu : {true, false}) {
        /* The daemon inherits the affinity at the fork. */
        if (oneCpu ? !zelbench::pinToOneCpu(allowed) : sched_setaffinity(0, sizeof allowed, &allowed) != 0) {
            perror("zel_pair_bench: affinity");
            return 3;
        }
        for (long workUs : {0L, 20L, 100L}) {
            DaemonProcess daemon(workUs);
            Row row{};
            if (!daemon.ok() || !measure(rounds, exchanges, row)) {
                fprintf(stderr, "zel_pair_bench: the daemon or an exchange failed\n");
                return 3;
            }
            bool holds = row.overUs <= zelbench::kOverTargetUs;
            misses += !shortRun && !holds;
            printf("| %s | %ld | %.2f | %.2f | %+.2f | %.3f | %s |\n",
                   oneCpu ? "one CPU" : "as scheduled", workUs, row.rawUs, row.libUs, row.overUs,
                   row.libUs / row.rawUs, shortRun ? "-" : holds ? "holds" : "MISSED");
            fflush(stdout);
        }
    }
    if (shortRun)
        printf("\nA short run: it shows that the benchmark runs; its times are no measurement.\n");
    else
        printf("\nTarget: at most %.2f us over raw. Rows that miss it: %d.\n",
               zelbench::kOverTargetUs, misses);
    return misses == 0 ? 0 : 1;
}
