/*
 * Decode.h - the fields of a message that a trace shows, taken out of the
 * raw record by the shim. Nothing here allocates or locks: it runs inside
 * the traced program's queue calls, in any thread.
 */
#ifndef ZEL_TOOLS_TRACE_DECODE_H
#define ZEL_TOOLS_TRACE_DECODE_H

#include "TraceRecord.h"

namespace zel::trace {

/* A UI or PICC command of its exact size: code, reply address, fields. */
void decodeCommand(Daemon daemon, const void *message, Record &r, bool showApdu);

/* A UI or PICC response of its exact size: code, status, fields. */
void decodeAnswer(Daemon daemon, const void *message, Record &r, bool showApdu);

/* A UI_Event as posted on the event queue. */
void decodeUiEvent(const void *message, Record &r);

} // namespace zel::trace

#endif
