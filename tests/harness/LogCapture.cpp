/*
 * LogCapture.cpp - the test executable's store of what the libraries log.
 *
 * The stand-ins of LogStandIns.cpp hand every line here; each view
 * (LogCapture) reads the lines written since it was made.
 */
#include "LogCapture.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace zel::test {

namespace {

// Keeps every logged line in one process-wide list and lets any number of views read it.
// takeLogLine() passes a line to record(), which numbers and appends it under the store's mutex. A
// LogCapture holds only the number at which its view begins, and its queries all work on copies
// made by lines(). Lines are never removed, so clearing one view leaves the others as they were.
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
    // Read once, when the store is first used; changing the variable later has no effect.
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
    // Number and append share one lock, so entries stay in ascending order without gaps. The echo
    // above is outside it, so lines from several threads may appear on stderr in another order.
    std::lock_guard<std::mutex> guard(s.lock);
    s.entries.push_back(Entry{s.next++, LogLine{channel, priority, std::move(text)}});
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
    // Copies are returned, so the caller can walk them without the lock while libraries go on
    // logging.
    for (const Entry &e : s.entries)
        if (e.sequence >= from)
            out.push_back(e.line);
    return out;
}

std::vector<LogLine> LogCapture::lines(LogChannel channel) const
{
    std::vector<LogLine> out;
    // lines() yields a temporary copy that lives as long as the loop, so moving lines out of it
    // leaves the store untouched.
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

void takeLogLine(LogChannel channel, int priority, const char *text)
{
    // A std::string must not be built from a null pointer, so a null text is stored as "(null)",
    // and that is what a test has to match.
    record(channel, priority, text ? text : "(null)");
}

} // namespace zel::test
