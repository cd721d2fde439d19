/*
 * LogCapture.cpp - the test executable's own syslog and LogError.
 *
 * The shipped libraries resolve syslog and LogError at run time, and the
 * executable comes first in the dynamic linker's search, so the functions
 * defined here (exported: test executables link with ENABLE_EXPORTS)
 * take every call the libraries make. The fortified entry points are
 * defined too, for libraries built with _FORTIFY_SOURCE.
 */
#undef _FORTIFY_SOURCE
#include "LogCapture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace zel::test {

namespace {

struct Entry {
    std::uint64_t sequence;
    LogLine line;
};

/* One store for the process, never destroyed: a library may log from a
 * destructor at exit. */
struct Store {
    std::mutex lock;
    std::vector<Entry> entries;
    std::uint64_t next = 0;
    bool echo = getenv("ZEL_TEST_ECHO_LOG") != nullptr;
};

Store &store()
{
    static Store *s = new Store;
    return *s;
}

const char *channelName(LogChannel c)
{
    return c == LogChannel::Syslog ? "syslog" : "LogError";
}

void record(LogChannel channel, int priority, std::string text)
{
    Store &s = store();
    if (s.echo)
        fprintf(stderr, "[%s %d] %s\n", channelName(channel), priority, text.c_str());
    std::lock_guard<std::mutex> guard(s.lock);
    s.entries.push_back(Entry{s.next++, LogLine{channel, priority, std::move(text)}});
}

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

} // namespace

LogCapture::LogCapture()
{
    clear();
}

void LogCapture::clear()
{
    Store &s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    from = s.next;
}

std::vector<LogLine> LogCapture::lines() const
{
    Store &s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<LogLine> out;
    for (const Entry &e : s.entries)
        if (e.sequence >= from)
            out.push_back(e.line);
    return out;
}

std::vector<LogLine> LogCapture::lines(LogChannel channel) const
{
    std::vector<LogLine> out;
    for (LogLine &l : lines())
        if (l.channel == channel)
            out.push_back(std::move(l));
    return out;
}

std::size_t LogCapture::count(LogChannel channel, int priority, std::string_view text) const
{
    std::size_t n = 0;
    for (const LogLine &l : lines())
        if (l.channel == channel && l.priority == priority && l.text == text)
            n++;
    return n;
}

bool LogCapture::contains(int priority, std::string_view text) const
{
    return contains(LogChannel::Syslog, priority, text) ||
           contains(LogChannel::LogError, priority, text);
}

std::string LogCapture::describe() const
{
    std::ostringstream out;
    std::vector<LogLine> all = lines();
    if (all.empty())
        out << "  (no lines)\n";
    for (const LogLine &l : all)
        out << "  " << channelName(l.channel) << " " << l.priority << " \"" << l.text << "\"\n";
    return out.str();
}

::testing::AssertionResult hasLine(const LogCapture &capture, LogChannel channel,
                                   int priority, std::string_view text)
{
    if (capture.contains(channel, priority, text))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "no " << channelName(channel) << " line at priority " << priority << " \"" << text
           << "\"; the lines are:\n" << capture.describe();
}

::testing::AssertionResult hasLine(const LogCapture &capture, int priority, std::string_view text)
{
    if (capture.contains(priority, text))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "no line at priority " << priority << " \"" << text << "\"; the lines are:\n"
           << capture.describe();
}

} // namespace zel::test

using zel::test::LogChannel;

extern "C" {

void __syslog_chk(int priority, int flag, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void __vsyslog_chk(int priority, int flag, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));

void vsyslog(int priority, const char *fmt, va_list ap)
{
    zel::test::record(LogChannel::Syslog, priority, zel::test::format(fmt, ap));
}

void syslog(int priority, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsyslog(priority, fmt, ap);
    va_end(ap);
}

void __vsyslog_chk(int priority, int, const char *fmt, va_list ap)
{
    vsyslog(priority, fmt, ap);
}

void __syslog_chk(int priority, int, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsyslog(priority, fmt, ap);
    va_end(ap);
}

void LogError(int priority, const char *text)
{
    zel::test::record(LogChannel::LogError, priority, text ? text : "(null)");
}

} // extern "C"
