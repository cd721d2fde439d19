/*
 * log_error.cpp - the platform's error logger for host builds.
 *
 * The shipped libraries hand LogError a finished text; it goes to syslog
 * through a constant format, so a '%' in the text is printed, never read
 * as a conversion.
 */
#include <syslog.h>

#include "LogError.h"

extern "C" __attribute__((visibility("default")))
void LogError(int priority, const char *text)
{
    syslog(priority, "%s", text ? text : "(null)");
}
