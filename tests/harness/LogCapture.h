/*
 * LogCapture.h - what the libraries log, as a test sees it.
 *
 * A test executable defines syslog, vsyslog, __syslog_chk, __vsyslog_chk
 * and LogError itself (LogStandIns.cpp) and exports them, so the shared
 * libraries' calls land here instead of in libc or the platform. Every
 * line is recorded with its channel, its priority exactly as passed and
 * its formatted text; nothing reaches the system log. With the
 * environment variable ZEL_TEST_ECHO_LOG set, lines are also echoed to
 * stderr.
 *
 *     LogCapture log;
 *     ... call the library ...
 *     EXPECT_SYSLOG(log, LOG_ERR, "UI_Buzzer: Bad Parameter (NULL)");
 *     EXPECT_LOGERROR(log, LOG_CRIT, "Could not obtain Daemon Command Q");
 */
#ifndef ZEL_TEST_LOGCAPTURE_H
#define ZEL_TEST_LOGCAPTURE_H

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <syslog.h>
#include <vector>

#include "LogStandIns.h"

namespace zel::test {

struct LogLine {
    LogChannel channel;
    int priority;
    std::string text;
};

/* A view of the lines written since it was made (or last cleared). Any
 * number may exist; all see the same lines. Thread-safe. */
class LogCapture {
public:
    LogCapture();

    std::vector<LogLine> lines() const;
    std::vector<LogLine> lines(LogChannel channel) const;
    bool empty() const { return lines().empty(); }
    void clear();

    /* Exact matches of channel, priority and text. */
    std::size_t count(LogChannel channel, int priority, std::string_view text) const;
    bool contains(LogChannel channel, int priority, std::string_view text) const
    {
        return count(channel, priority, text) > 0;
    }
    /* The same on either channel. */
    bool contains(int priority, std::string_view text) const;

    /* Every line, one per row, for failure messages. */
    std::string describe() const;

private:
    std::uint64_t from;
};

::testing::AssertionResult hasLine(const LogCapture &capture, LogChannel channel,
                                   int priority, std::string_view text);
::testing::AssertionResult hasLine(const LogCapture &capture, int priority, std::string_view text);

} // namespace zel::test

#define EXPECT_SYSLOG(capture, priority, text) \
    EXPECT_TRUE(::zel::test::hasLine((capture), ::zel::test::LogChannel::Syslog, (priority), (text)))
#define EXPECT_LOGERROR(capture, priority, text) \
    EXPECT_TRUE(::zel::test::hasLine((capture), ::zel::test::LogChannel::LogError, (priority), (text)))
#define EXPECT_LOG(capture, priority, text) \
    EXPECT_TRUE(::zel::test::hasLine((capture), (priority), (text)))
#define EXPECT_NO_LOG(capture) \
    EXPECT_TRUE((capture).empty()) << "unexpected log lines:\n" << (capture).describe()

#endif /* ZEL_TEST_LOGCAPTURE_H */
