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
#include <string>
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

/* How long the reader lets a batch of records gather. */
constexpr long kBatchPauseNs = 2 * 1000 * 1000;

void forward(int signal)
{
    if (child > 0)
        kill(child, signal);
}

/* The program's side: the socket stays open across exec under a number
 * out of the way of the program's own. */
[[noreturn]] void startProgram(int socket, const std::string &shim, bool showApdu, char **argv)
{
    int fd = fcntl(socket, F_DUPFD, 100);
    if (fd < 0)
        _exit(kExitFailed);
    setenv(kFdVariable, std::to_string(fd).c_str(), 1);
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
    fprintf(stderr, "%s: cannot run %s: %s\n", programName(), argv[0], strerror(e));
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
                r.size != kRecordHead + r.dataLength) {
                fprintf(stderr, "%s: the trace is out of step; no more records are read\n",
                        programName());
                return Read::Closed;
            }
            if (held_ - at < r.size)
                break;
            std::size_t size = r.size;
            memcpy(&r, buffer_ + at, size);
            report.add(r);
            explicit_bzero(&r, sizeof r);
            at += size;
        }
        memmove(buffer_, buffer_ + at, held_ - at);
        held_ -= at;
        return Read::Records;
    }

private:
    int socket_;
    std::size_t held_ = 0;
    unsigned char buffer_[1 << 16];
};

} // namespace

int main(int argc, char **argv)
{
    setProgramName("zel-trace");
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
    ReportOptions reportOptions;
    const char *output = nullptr;
    std::string shim;
    int c;
    while ((c = getopt_long(argc, argv, "+o:jqhV", options, nullptr)) != -1) {
        switch (c) {
        case 'o': output = optarg; break;
        case 'j': reportOptions.json = true; break;
        case kShowApdu: reportOptions.showApdu = true; break;
        case 'q': reportOptions.queues = true; break;
        case kNoSummary: reportOptions.summary = false; break;
        case kPreload: shim = optarg; break;
        case 'h': fputs(kHelp, stdout); return kExitOk;
        case 'V': printVersion(); return kExitOk;
        default: return kExitUsage;
        }
    }
    if (optind >= argc)
        return usage("name the program to trace after --");
    if (shim.empty())
        shim = findShim();
    if (shim.empty() || access(shim.c_str(), R_OK) != 0) {
        fprintf(stderr, "%s: the trace shim %s is missing (give it with --preload)\n", programName(),
                shim.empty() ? ZEL_TRACE_SHIM_NAME : shim.c_str());
        return kExitFailed;
    }
    /* The dynamic loader splits LD_PRELOAD at both. */
    if (shim.find_first_of(": ") != std::string::npos) {
        fprintf(stderr, "%s: the shim's path %s holds a ':' or a space, which LD_PRELOAD cannot carry\n",
                programName(), shim.c_str());
        return kExitFailed;
    }

    FILE *out = stderr;
    if (output && !(out = fopen(output, "w"))) {
        fprintf(stderr, "%s: cannot write %s: %s\n", programName(), output, strerror(errno));
        return kExitFailed;
    }
    /* Written a batch of records at a time, and flushed after each. */
    static char outBuffer[1 << 16];
    setvbuf(out, outBuffer, _IOFBF, sizeof outBuffer);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        fprintf(stderr, "%s: no socket pair: %s\n", programName(), strerror(errno));
        return kExitFailed;
    }
    /* Room for the records of a burst (the kernel caps it at its limit). */
    int room = 4 << 20;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    fflush(nullptr);
    child = fork();
    if (child < 0) {
        fprintf(stderr, "%s: cannot fork: %s\n", programName(), strerror(errno));
        return kExitFailed;
    }
    if (child == 0) {
        close(pair[0]);
        startProgram(pair[1], shim, reportOptions.showApdu, argv + optind);
    }
    close(pair[1]);

    /* Interrupts meant for the program reach it; the trace keeps reading
     * until it has ended, so the summary still comes. */
    struct sigaction sa{};
    sa.sa_handler = forward;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(s, &sa, nullptr);

    Report report(out, reportOptions);
    RecordReader reader(pair[0]);
    int status = 0;
    bool open = true;
    for (;;) {
        /* Woken by the first record of a batch, the reader lets the rest
         * of the batch come before it reads: a reader woken by every
         * record would cost the program a wake-up per message. */
        pollfd p{pair[0], POLLIN, 0};
        if (open && poll(&p, 1, 200) > 0) {
            timespec pause{0, kBatchPauseNs};
            nanosleep(&pause, nullptr);
            RecordReader::Read got;
            while ((got = reader.read(report)) == RecordReader::Read::Records) {
            }
            open = got != RecordReader::Read::Closed;
            fflush(out);
        }
        /* Once the program closed its end, only its exit is left. */
        pid_t w = waitpid(child, &status, open ? WNOHANG : 0);
        if (w == child || (w < 0 && errno != EINTR))
            break;
    }
    /* What the program sent last is still in the socket. */
    while (reader.read(report) == RecordReader::Read::Records) {
    }
    report.finish();
    if (out != stderr)
        fclose(out);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailed;
}
