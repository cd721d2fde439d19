/*
 * LogError.h - the platform's error logger.
 *
 * Resolved from the host application at run time; the libraries only call
 * it with a priority and a finished, 0-terminated text and use no result.
 */
#ifndef ZEL_LOGERROR_H
#define ZEL_LOGERROR_H

#ifdef __cplusplus
extern "C" {
#endif

void LogError(int priority, const char *text);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_LOGERROR_H */
