/*
 * ToolSupport.cpp - messages, version, argument parsing and the stop on
 * SIGINT and SIGTERM shared by the tree's programs.
 */
#include "ToolSupport.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <getopt.h>
#include <pthread.h>
#include <semaphore.h>

#ifndef ZEL_VERSION
#error "ZEL_VERSION is set by the build"
#endif

namespace zel::tools {

namespace {
const char *name = "zel";
}

void setProgramName(const char *n) { name = n; }
const char *programName() { return name; }

const char *version() { return ZEL_VERSION; }

void printVersion() { printf("%s %s\n", name, ZEL_VERSION); }

int failed(const char *what, const char *statusName, std::uint32_t status)
{
    fprintf(stderr, "%s: %s: %s (0x%x)\n", name, what, statusName, status);
    return kExitFailed;
}

int usage(const char *format, ...)
{
    fprintf(stderr, "%s: ", name);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fprintf(stderr, " (try %s --help)\n", name);
    return kExitUsage;
}

bool parseNumber(std::string_view text, unsigned long max, unsigned long &value)
{
    /* strtoul wants a terminated string, and a view may hold a NUL that
     * would end the number early: the text is copied, and anything longer
     * than the longest number written with leading zeros is refused. */
    char digits[32];
    if (text.empty() || text.size() >= sizeof digits || text.front() == '-' ||
        isspace(static_cast<unsigned char>(text.front())) || text.find('\0') != text.npos)
        return false;
    memcpy(digits, text.data(), text.size());
    digits[text.size()] = '\0';
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(digits, &end, 0);
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    value = v;
    return true;
}

void printHex(const std::uint8_t *data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        printf("%02X", data[i]);
}

int runCommand(int argc, char **argv, const char *help, const Command *commands, std::size_t count,
               const char *names)
{
    static const option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "+hV", options, nullptr)) != -1) {
        switch (c) {
        case 'h':
            fputs(help, stdout);
            return kExitOk;
        case 'V':
            printVersion();
            return kExitOk;
        default:
            return kExitUsage;
        }
    }
    if (optind >= argc)
        return usage("name a command: %s", names);
    for (std::size_t i = 0; i < count; ++i) {
        if (strcmp(commands[i].name, argv[optind]) != 0)
            continue;
        int commandArgc = argc - optind;
        char **commandArgv = argv + optind;
        optind = 0; /* getopt starts afresh on the command's own arguments */
        return runStoppable(commands[i].run, commandArgc, commandArgv);
    }
    return usage("unknown command %s", argv[optind]);
}

void wipe(void *data, std::size_t n) { explicit_bzero(data, n); }

namespace {

/* How long a command has, after a stop, to end by itself (a scan's last
 * line, the stop of a poll) before it is cancelled where it waits. */
constexpr long kStopGraceMs = 200;

volatile sig_atomic_t stopSignal = 0;
std::atomic<bool> commandDone{false};
/* Posted by the end of the command and by a stop: the main thread sleeps
 * on it. sem_post is one of the calls a signal handler may make. */
sem_t wake;

void onStop(int signal)
{
    stopSignal = signal;
    sem_post(&wake);
}

struct CommandCall {
    int (*run)(int, char **);
    int argc;
    char **argv;
    int result;
};

void *runCommandThread(void *arg)
{
    /* The stop signals come to this thread, so that they end its own
     * waits with EINTR. */
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    auto *call = static_cast<CommandCall *>(arg);
    call->result = call->run(call->argc, call->argv);
    commandDone = true;
    sem_post(&wake);
    return nullptr;
}

/* Waits on @p sem until it is posted or @p deadline (monotonic) passes. */
bool waitUntil(sem_t *sem, const timespec &deadline)
{
    while (sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

} // namespace

bool stopRequested() { return stopSignal != 0; }

int runStoppable(int (*run)(int argc, char **argv), int argc, char **argv)
{
    sem_init(&wake, 0, 0);
    struct sigaction sa{};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; /* no SA_RESTART: a wait must notice the stop */
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    /* Blocked here, and so in the command's thread until it unblocks
     * them: only that thread takes them. */
    sigset_t stops, before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    CommandCall call{run, argc, argv, kExitFailed};
    pthread_t command;
    if (pthread_create(&command, nullptr, runCommandThread, &call) != 0) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return run(argc, argv);
    }
    while (sem_wait(&wake) != 0) {
    }
    bool cancelled = false;
    if (!commandDone) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_nsec += kStopGraceMs * 1000000;
        deadline.tv_sec += deadline.tv_nsec / 1000000000;
        deadline.tv_nsec %= 1000000000;
        while (!commandDone && waitUntil(&wake, deadline)) {
        }
        if (!commandDone) {
            pthread_cancel(command);
            cancelled = true;
        }
    }
    pthread_join(command, nullptr);
    if (!cancelled)
        return call.result;
    /* The command's clients are freed: the program ends by the signal
     * that stopped it, so that its parent sees why. */
    fflush(nullptr);
    signal(stopSignal, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    raise(stopSignal);
    return kExitFailed;
}

} // namespace zel::tools
