/*
 * Log.cpp - the simulators' log. Lines from several threads never
 * interleave: each is formatted whole and written with one call.
 */
#include "Log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace zel::sim {

namespace {
// Plain variables without a lock, so logSetup has to run before other threads log. The pointer is
// kept, not a copy of the text: the string must outlive all logging.
const char *programName = "sim";
int verbosityLevel = 1;
} // namespace

void logSetup(const char *program, int verbosity)
{
    programName = program;
    verbosityLevel = verbosity;
}

bool logEnabled(Level level)
{
    // At verbosity 1, Error (0) and Info (1) pass and Debug (2) does not.
    return static_cast<int>(level) <= verbosityLevel;
}

void logLine(Level level, const char *format, ...)
{
    if (!logEnabled(level))
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);

    char line[2048];
    int n = snprintf(line, sizeof line, "%02d:%02d:%02d.%03ld %s: %s", local.tm_hour,
                     local.tm_min, local.tm_sec, now.tv_nsec / 1000000, programName,
                     level == Level::Error ? "error: " : "");
    va_list args;
    va_start(args, format);
    if (n > 0 && static_cast<size_t>(n) < sizeof line)
        n += vsnprintf(line + n, sizeof line - n, format, args);
    va_end(args);
    if (n < 0)
        return;
    // vsnprintf returns the length the text would have needed, so n can exceed the buffer. A line
    // of 3000 bytes is cut to 2046, which leaves room for the newline.
    size_t len = static_cast<size_t>(n) < sizeof line - 1 ? static_cast<size_t>(n) : sizeof line - 2;
    line[len++] = '\n';
    ssize_t ignored = write(STDERR_FILENO, line, len);
    (void)ignored;
}

} // namespace zel::sim
