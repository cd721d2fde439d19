/*
 * log_probe.cpp - a shared library that logs through every entry point a
 * shipped library may use, so the harness self-test can show that the
 * log capture takes calls made from inside a shared library.
 */
#undef _FORTIFY_SOURCE
#include <cstdarg>
#include <syslog.h>

#include "LogError.h"

extern "C" {

/* Declared by the C library only for fortified builds. */
void __syslog_chk(int priority, int flag, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void __vsyslog_chk(int priority, int flag, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));

namespace {

__attribute__((format(printf, 2, 3))) void viaVsyslog(int priority, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsyslog(priority, fmt, ap);
    va_end(ap);
}

__attribute__((format(printf, 2, 3))) void viaVsyslogChk(int priority, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    __vsyslog_chk(priority, 1, fmt, ap);
    va_end(ap);
}

} // namespace

__attribute__((visibility("default"))) void probe_syslog(int priority, const char *text, int n)
{
    syslog(priority, "%s: %i", text, n);
}

__attribute__((visibility("default"))) void probe_vsyslog(int priority, const char *text, int n)
{
    viaVsyslog(priority, "%s: %i", text, n);
}

__attribute__((visibility("default"))) void probe_syslog_chk(int priority, const char *text, int n)
{
    __syslog_chk(priority, 1, "%s: %i", text, n);
}

__attribute__((visibility("default"))) void probe_vsyslog_chk(int priority, const char *text, int n)
{
    viaVsyslogChk(priority, "%s: %i", text, n);
}

__attribute__((visibility("default"))) void probe_log_error(int priority, const char *text)
{
    LogError(priority, text);
}

} // extern "C"
