/*
 * LogStandIns.cpp - syslog and LogError, taken by the program itself.
 *
 * The shipped libraries resolve syslog and LogError at run time, and the
 * executable comes first in the dynamic linker's search, so these
 * definitions (exported: test executables link with ENABLE_EXPORTS) take
 * every call the libraries make; a fuzz target, which compiles the
 * libraries in, takes them at link time. The fortified entry points are
 * defined too, for libraries built with _FORTIFY_SOURCE. Each format is
 * expanded with its arguments here, so a bad argument is caught where it
 * is passed.
 */
#undef _FORTIFY_SOURCE
#include "LogStandIns.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <syslog.h>

namespace {

__attribute__((format(printf, 1, 0))) std::string format(const char *fmt, va_list ap)
{
    if (!fmt)
        return "(null format)";
    va_list measure;
    va_copy(measure, ap);
    int n = vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (n < 0)
        return "(unformattable)";
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    vsnprintf(text.data(), text.size(), fmt, ap);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

__attribute__((format(printf, 2, 0))) void takeFormatted(int priority, const char *fmt, va_list ap)
{
    zel::test::takeLogLine(zel::test::LogChannel::Syslog, priority, format(fmt, ap).c_str());
}

} // namespace

extern "C" {

/* Declared by the C library only for fortified builds. */
void __syslog_chk(int priority, int flag, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void __vsyslog_chk(int priority, int flag, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));

void vsyslog(int priority, const char *fmt, va_list ap) { takeFormatted(priority, fmt, ap); }

void syslog(int priority, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    takeFormatted(priority, fmt, ap);
    va_end(ap);
}

void __vsyslog_chk(int priority, int, const char *fmt, va_list ap) { takeFormatted(priority, fmt, ap); }

void __syslog_chk(int priority, int, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    takeFormatted(priority, fmt, ap);
    va_end(ap);
}

void LogError(int priority, const char *text)
{
    zel::test::takeLogLine(zel::test::LogChannel::LogError, priority, text);
}

} // extern "C"
