/*
 * main.cpp - zel-trace: runs a program with the trace shim preloaded and
 * prints every exchange of the UI and PICC libraries, decoded.
 *
 *   zel-trace [options] -- PROGRAM ARGS...
 *
 * The shim and the tool talk over a socket pair; the program's own
 * standard streams are left alone. The trace goes to stderr, or to the
 * file given with -o. The exit status is the program's (128 + the signal
 * when one ended it), 2 for a wrong command line, 1 when the program
 * could not be started and 127 when it was not found.
 */
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Report.h"
#include "ToolSupport.h"
#include "TraceRecord.h"

using namespace zel::tools;
using namespace zel::trace;

#ifndef ZEL_TRACE_SHIM_NAME
#error "ZEL_TRACE_SHIM_NAME and ZEL_TRACE_SHIM_FROM_BIN are set by the build"
#endif

namespace {

const char kHelp[] =
    "usage: zel-trace [OPTIONS] -- PROGRAM [ARGS...]\n"
    "Runs PROGRAM and prints every exchange it makes with the UI and PICC\n"
    "daemons: time, process, client queue, command and its fields, answer,\n"
    "status, round trip; signature streams; events. Card numbers, card\n"
    "identifiers, APDUs, MIFARE data and keys appear as their length only.\n"
    "\n"
    "  -o, --output FILE   write the trace to FILE (default: standard error)\n"
    "  -j, --json          one JSON object per line\n"
    "      --show-apdu     show APDU and frame bytes (test cards only; every\n"
    "                      line then says so)\n"
    "  -q, --queues        also show the queues opened, closed and removed\n"
    "      --no-summary    no per-command summary at the end\n"
    "      --preload FILE  the shim to preload (default: the one installed\n"
    "                      with this tool)\n"
    "  -h, --help          this text\n"
    "  -V, --version       the version\n"
    "\n"
    "Exit status: that of PROGRAM (128 + N when signal N ended it); 1 when\n"
    "it cannot be started; 127 when it is not found; 2 for a wrong command\n"
    "line.\n";

/* Where the shim is: beside the tool in a build tree, else where the
 * installation put it relative to the tool, so any prefix works. */
std::string findShim()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/'));
    for (const std::string &candidate :
         {dir + "/" + ZEL_TRACE_SHIM_NAME, dir + "/" + ZEL_TRACE_SHIM_FROM_BIN + "/" + ZEL_TRACE_SHIM_NAME}) {
        if (access(candidate.c_str(), R_OK) == 0) {
            char resolved[PATH_MAX];
            if (realpath(candidate.c_str(), resolved))
                return resolved;
        }
    }
    return {};
}

pid_t child = -1;
volatile sig_atomic_t signalsSeen = 0;

/* How long the reader lets a batch of records gather. */
constexpr long kBatchPauseNs = 2 * 1000 * 1000;
/* How long a process the program started may keep the trace open after
 * the program ended, before the trace ends without it. */
constexpr int kOrphanGraceMs = 200;

/* The first interrupt is the program's; a second one is the tool's own,
 * which may be stuck writing to a reader that has stopped reading. */
void forward(int signal)
{
    if (signalsSeen) {
        ::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    signalsSeen = 1;
    if (child > 0)
        kill(child, signal);
}

/* "FD:DEVICE:INODE" of @p fd, as the shim checks it. */
std::string channelText(int fd)
{
    struct stat st{};
    fstat(fd, &st);
    return std::to_string(fd) + ":" + std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

/* The file execvp would run for @p name, or empty when none is found. */
std::string programPath(const char *name)
{
    if (strchr(name, '/'))
        return name;
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(at, end - at);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return {};
}

/* Why the shim can have been kept out of @p program: the loader preloads
 * nothing into a program that changes its user or group on start. */
std::string whyNotLoaded(const char *program)
{
    std::string path = programPath(program);
    struct stat st{};
    if (!path.empty() && stat(path.c_str(), &st) == 0 &&
        (((st.st_mode & S_ISUID) && st.st_uid != geteuid()) || ((st.st_mode & S_ISGID) && st.st_gid != getegid())))
        return path + " is set-user-ID or set-group-ID, and the loader preloads nothing into such a program";
    return std::string("the shim was not loaded into ") + program +
           " (a statically linked program, or one started without LD_PRELOAD)";
}

/* The counts every shim of this trace shares (TraceRecord.h); null when
 * none could be made, and the trace then cannot count its losses. */
SharedCounts *sharedCounts(int &fd)
{
    fd = memfd_create("zel-trace-counts", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, sizeof(SharedCounts)) != 0) {
        if (fd >= 0)
            close(fd);
        fd = -1;
        return nullptr;
    }
    void *page = mmap(nullptr, sizeof(SharedCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return page == MAP_FAILED ? nullptr : static_cast<SharedCounts *>(page);
}

/* The program's side: the socket and the counts stay open across exec
 * under numbers out of the way of the program's own. When exec fails,
 * its errno goes back on @p failed (closed by a successful exec). */
[[noreturn]] void startProgram(int socket, int countsFd, int failed, const std::string &shim, bool showApdu,
                               char **argv)
{
    int fd = fcntl(socket, F_DUPFD, 100);
    int shared = countsFd >= 0 ? fcntl(countsFd, F_DUPFD, 100) : -1;
    if (fd < 0)
        _exit(kExitFailed);
    setenv(kFdVariable, channelText(fd).c_str(), 1);
    if (shared >= 0)
        setenv(kCountsVariable, channelText(shared).c_str(), 1);
    else
        unsetenv(kCountsVariable);
    if (showApdu)
        setenv(kShowApduVariable, "1", 1);
    else
        unsetenv(kShowApduVariable);
    std::string preload = shim;
    if (const char *old = getenv("LD_PRELOAD"); old && *old)
        preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    execvp(argv[0], argv);
    int e = errno;
    ssize_t sent = write(failed, &e, sizeof e);
    (void)sent;
    _exit(e == ENOENT ? 127 : kExitFailed);
}

/*
 * The records of the stream socket, found by their size. Each call reads
 * what is waiting and hands over every whole record; a partial one stays
 * for the next call.
 */
class RecordReader {
public:
    enum class Read { Records, Nothing, Closed };

    explicit RecordReader(int socket) : socket_(socket) {}
    ~RecordReader() { explicit_bzero(buffer_, sizeof buffer_); }

    Read read(Report &report)
    {
        ssize_t n = recv(socket_, buffer_ + held_, sizeof buffer_ - held_, MSG_DONTWAIT);
        if (n == 0)
            return Read::Closed; /* every copy of the program's end is closed */
        if (n < 0)
            return errno == EAGAIN || errno == EINTR ? Read::Nothing : Read::Closed;
        held_ += static_cast<std::size_t>(n);
        std::size_t at = 0;
        while (held_ - at >= kRecordHead) {
            Record r;
            memcpy(&r, buffer_ + at, kRecordHead);
            if (r.magic != kRecordMagic || r.size < kRecordHead || r.size > sizeof r ||
                r.size != kRecordHead + r.dataLength ||
                (r.daemon != zel::Daemon::Ui && r.daemon != zel::Daemon::Picc)) {
                fprintf(stderr, "%s: the trace is out of step; no more records are read\n",
                        programName());
                return Read::Closed;
            }
            if (held_ - at < r.size)
                break;
            std::size_t size = r.size;
            memcpy(&r, buffer_ + at, size);
            report.add(r);
            if (pids_.size() < kMaxPids)
                pids_.insert(r.pid);
            explicit_bzero(&r, sizeof r);
            at += size;
        }
        memmove(buffer_, buffer_ + at, held_ - at);
        held_ -= at;
        return Read::Records;
    }

    /* The processes that sent records (at most kMaxPids of them). */
    const std::set<std::int32_t> &processes() const { return pids_; }

private:
    static constexpr std::size_t kMaxPids = 64;
    std::set<std::int32_t> pids_;
    int socket_;
    std::size_t held_ = 0;
    unsigned char buffer_[1 << 16];
};

/* "process 1234" or "processes 12, 34": those of @p seen still running
 * other than the program; "a process" when none of them sent anything. */
std::string orphans(const std::set<std::int32_t> &seen, pid_t program)
{
    std::string list;
    int count = 0;
    for (std::int32_t pid : seen) {
        if (pid == program || kill(pid, 0) != 0)
            continue;
        list += (count++ ? ", " : "") + std::to_string(pid);
    }
    if (count == 0)
        return "a process";
    return (count == 1 ? "process " : "processes ") + list;
}

/* The exit status when the program could not be started, after saying
 * why; 0 when it was. Nothing comes back on @p failed when exec
 * succeeded: the pipe closed with it. */
int execFailure(int failed, const char *program)
{
    int execError = 0;
    ssize_t told;
    while ((told = read(failed, &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    close(failed);
    if (told != static_cast<ssize_t>(sizeof execError))
        return 0;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    fprintf(stderr, "%s: cannot run %s: %s; nothing traced\n", programName(), program, strerror(execError));
    return execError == ENOENT ? 127 : kExitFailed;
}

/* One line on what the trace cannot show: the calls of a process the
 * program left running (@p open: it still holds the trace), or all of
 * them when no shim ever started. */
void sayWhatWasMissed(const char *program, bool open, const SharedCounts *counts, const RecordReader &reader)
{
    if (open)
        fprintf(stderr, "%s: %s (pid %ld) has ended, but %s it started still runs; what it does from now on is not traced\n",
                programName(), program, static_cast<long>(child), orphans(reader.processes(), child).c_str());
    else if (counts && counts->processes == 0)
        fprintf(stderr, "%s: nothing traced: %s\n", programName(), whyNotLoaded(program).c_str());
}

/* Reads records until the reader finds no more waiting; Closed once every
 * copy of the program's end is closed. */
RecordReader::Read readWaiting(RecordReader &reader, Report &report)
{
    RecordReader::Read got;
    while ((got = reader.read(report)) == RecordReader::Read::Records) {
    }
    return got;
}

/* What the command line asks for. */
struct Options {
    ReportOptions report;
    const char *output = nullptr;
    std::string shim;
    char **program = nullptr; /* the program and its arguments */
};

/* Fills @p o from the command line. The tool's exit status when the line
 * is all done with (help, version, a wrong line), else -1. */
int parseCommandLine(int argc, char **argv, Options &o)
{
    enum { kShowApdu = 256, kNoSummary, kPreload };
    static const option options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"json", no_argument, nullptr, 'j'},
        {"show-apdu", no_argument, nullptr, kShowApdu},
        {"queues", no_argument, nullptr, 'q'},
        {"no-summary", no_argument, nullptr, kNoSummary},
        {"preload", required_argument, nullptr, kPreload},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "+o:jqhV", options, nullptr)) != -1) {
        switch (c) {
        case 'o': o.output = optarg; break;
        case 'j': o.report.json = true; break;
        case kShowApdu: o.report.showApdu = true; break;
        case 'q': o.report.queues = true; break;
        case kNoSummary: o.report.summary = false; break;
        case kPreload: o.shim = optarg; break;
        case 'h': fputs(kHelp, stdout); return kExitOk;
        case 'V': printVersion(); return kExitOk;
        default: return kExitUsage;
        }
    }
    if (optind >= argc)
        return usage("name the program to trace after --");
    o.program = argv + optind;
    return -1;
}

/* Finds the shim when none was given; false, after saying why, when it
 * cannot be preloaded. */
bool shimUsable(std::string &shim)
{
    if (shim.empty())
        shim = findShim();
    if (shim.empty() || access(shim.c_str(), R_OK) != 0) {
        fprintf(stderr, "%s: the trace shim %s is missing (give it with --preload)\n", programName(),
                shim.empty() ? ZEL_TRACE_SHIM_NAME : shim.c_str());
        return false;
    }
    /* The dynamic loader splits LD_PRELOAD at both. */
    if (shim.find_first_of(": ") != std::string::npos) {
        fprintf(stderr, "%s: the shim's path %s holds a ':' or a space, which LD_PRELOAD cannot carry\n",
                programName(), shim.c_str());
        return false;
    }
    return true;
}

/* Where the trace goes, written a batch of records at a time and flushed
 * after each; null, after saying why, when @p output cannot be written. */
FILE *openTrace(const char *output)
{
    FILE *out = stderr;
    if (output && !(out = fopen(output, "w"))) {
        fprintf(stderr, "%s: cannot write %s: %s\n", programName(), output, strerror(errno));
        return nullptr;
    }
    static char outBuffer[1 << 16];
    setvbuf(out, outBuffer, _IOFBF, sizeof outBuffer);
    return out;
}

/* The program running with the shim, as the trace holds it. */
struct Traced {
    int socket = -1;                /* the trace's end of the records' socket */
    SharedCounts *counts = nullptr; /* null when they could not be shared */
};

/* Starts the program with the shim preloaded. 0 once it runs, else the
 * exit status after saying why. */
int launch(const Options &o, Traced &t)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        fprintf(stderr, "%s: no socket pair: %s\n", programName(), strerror(errno));
        return kExitFailed;
    }
    /* Room for the records of a burst (the kernel caps it at its limit). */
    int room = 4 << 20;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    int countsFd = -1;
    t.counts = sharedCounts(countsFd);
    int failed[2];
    if (pipe2(failed, O_CLOEXEC) != 0) {
        fprintf(stderr, "%s: no pipe: %s\n", programName(), strerror(errno));
        return kExitFailed;
    }
    fflush(nullptr);
    child = fork();
    if (child < 0) {
        fprintf(stderr, "%s: cannot fork: %s\n", programName(), strerror(errno));
        return kExitFailed;
    }
    if (child == 0) {
        close(pair[0]);
        close(failed[0]);
        startProgram(pair[1], countsFd, failed[1], o.shim, o.report.showApdu, o.program);
    }
    close(pair[1]);
    close(failed[1]);
    if (countsFd >= 0)
        close(countsFd);
    t.socket = pair[0];
    return execFailure(failed[0], o.program[0]);
}

/* Interrupts meant for the program reach it; the trace keeps reading
 * until it has ended, so the summary still comes. */
void forwardInterrupts()
{
    struct sigaction sa{};
    sa.sa_handler = forward;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(s, &sa, nullptr);
}

/* Reports the records until the program has ended; its wait status.
 * @p open turns false once every copy of the program's end is closed. */
int followProgram(int socket, RecordReader &reader, Report &report, FILE *out, bool &open)
{
    int status = 0;
    for (;;) {
        /* Woken by the first record of a batch, the reader lets the rest
         * of the batch come before it reads: a reader woken by every
         * record would cost the program a wake-up per message. */
        pollfd p{socket, POLLIN, 0};
        if (open && poll(&p, 1, 200) > 0) {
            timespec pause{0, kBatchPauseNs};
            nanosleep(&pause, nullptr);
            open = readWaiting(reader, report) != RecordReader::Read::Closed;
            fflush(out);
        }
        /* Once the program closed its end, only its exit is left. */
        pid_t w = waitpid(child, &status, open ? WNOHANG : 0);
        if (w == child || (w < 0 && errno != EINTR))
            return status;
    }
}

/* What the program sent last is still in the socket; a process it started
 * may still hold the socket, and gets a moment to finish. Whether one
 * still holds it. */
bool readLastRecords(int socket, RecordReader &reader, Report &report, bool open)
{
    pollfd last{socket, POLLIN, 0};
    for (int waited = 0; open && waited < kOrphanGraceMs; waited += 20) {
        open = readWaiting(reader, report) != RecordReader::Read::Closed;
        if (open)
            poll(&last, 1, 20);
    }
    readWaiting(reader, report);
    return open;
}

/* The program's exit status, or 128 + the signal that ended it. */
int exitStatusOf(int status)
{
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailed;
}

} // namespace

int main(int argc, char **argv)
{
    setProgramName("zel-trace");
    Options o;
    if (int done = parseCommandLine(argc, argv, o); done >= 0)
        return done;
    if (!shimUsable(o.shim))
        return kExitFailed;
    FILE *out = openTrace(o.output);
    if (!out)
        return kExitFailed;
    Traced traced;
    if (int notRun = launch(o, traced))
        return notRun;
    forwardInterrupts();

    Report report(out, o.report);
    RecordReader reader(traced.socket);
    bool open = true;
    int status = followProgram(traced.socket, reader, report, out, open);
    open = readLastRecords(traced.socket, reader, report, open);
    report.finish();
    if (traced.counts && traced.counts->lost)
        report.lost(traced.counts->lost);
    sayWhatWasMissed(o.program[0], open, traced.counts, reader);
    if (out != stderr)
        fclose(out);
    return exitStatusOf(status);
}
