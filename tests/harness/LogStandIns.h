/*
 * LogStandIns.h - the libraries' logging entry points as a test program
 * takes them.
 *
 * LogStandIns.cpp defines syslog, vsyslog, __syslog_chk, __vsyslog_chk and
 * LogError: each formats its line and hands it to takeLogLine, which the
 * program linking them defines once (the test executables in
 * LogCapture.cpp, the fuzz targets in FuzzSupport.cpp). Nothing reaches
 * the system log.
 */
#ifndef ZEL_TEST_LOGSTANDINS_H
#define ZEL_TEST_LOGSTANDINS_H

namespace zel::test {

enum class LogChannel { Syslog, LogError };

/* One line as logged: syslog's with its format expanded, LogError's as it
 * was passed (null when the caller passed null). */
void takeLogLine(LogChannel channel, int priority, const char *text);

} // namespace zel::test

#endif
