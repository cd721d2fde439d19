/*
 * request.h - the one request pattern of the UI library.
 *
 * Every operation states only what is its own: the arguments it refuses,
 * the payload it fills, how it reports an answer of the wrong type or a
 * failed service, and what it copies out. Zeroing the record and the type
 * and status checks with their log lines are written here once; the reply
 * address and the locked exchange are the transport core's.
 */
#ifndef ZEL_UI_REQUEST_H
#define ZEL_UI_REQUEST_H

#include <atomic>
#include <cstring>
#include <syslog.h>

#include "UI.h"
#include "UID.h"
#include "UI_priv.h"
#include "request_core.h"

namespace ui {

/* The wording of the line an operation writes when the daemon answers
 * with another response type. Each names the operation first; the texts
 * differ in which numbers they print and how. */
enum class TypeLog : unsigned char {
    HexLongExpected,   /* "...: 0x%lx, expected 0x%x" */
    HexExpected,       /* "...: 0x%x, expected 0x%x" */
    HexParenExpected,  /* "...: 0x%x (expected 0x%x)" */
    HexTrailExpected,  /* "...: 0x%x (0x%x expected)" */
    HexLongExpecting,  /* "...: 0x%lx, expecting 0x%x" */
    BareHexExpected,   /* "...: %x, expected %x" */
    DecExpected,       /* "...: %li, expected %d" */
    Dec,               /* "...: %li" */
    Hex,               /* "...: 0x%x" */
};

/* The line written when the daemon reports a failure (status not 0). */
enum class StatusLog : unsigned char {
    None,                 /* the status is returned without a line */
    ColonFailed,          /* "%s: Service failed: 0x%x" */
    DashFailed,           /* "%s - Service failed: 0x%x" */
    BareFailed,           /* "Service failed: 0x%x" */
    ServiceTimedOut,      /* "%s: Service %s: 0x%x", "timed out" for 10 */
    LowerServiceTimedOut, /* "%s: service %s: 0x%x", "timed out" for 10 */
    CaptureSignature,     /* "Capture signature service failed: 0x%x" */
    RadioButton,          /* "Radio button service failed: 0x%x" */
    ListCreate,           /* "Create line item display service failed: 0x%x" */
    ListAddItem,          /* "Add item to line item display service failed: 0x%x" */
    SetColors,            /* "Set color service failed: 0x%x" */
    GetDisplayInfo,       /* "%s: Get Display Info service failed: 0x%x" */
    TouchLocation,        /* "%s: Touch location service failed: 0x%x" */
    RefreshConfiguration, /* "%s: Refresh Configuration service failed: 0x%x" */
};

/* How one operation judges the daemon's answer. */
struct Checks {
    const char *name;     /* the exported name, first in every line */
    TypeLog typeLog;
    StatusLog statusLog;
    bool statusWins;      /* a wrong type with a non-zero status returns it */
    bool logTransport;    /* "%s: SendAndReceiveMsg failed" on a failed exchange */
};

/* Serial echo bit, ORed into the display flags of the operations that
 * echo: one aligned word for the whole process, 0 or
 * UID_DISPLAY_FLAG_SERIAL_ECHO. */
extern std::atomic<UInt32> SerialDisplayEchoFlag;

inline UInt32 echoBit() { return SerialDisplayEchoFlag.load(std::memory_order_relaxed); }

void logWrongType(const Checks &c, int32_t received, int32_t expected);
void logServiceFailure(const Checks &c, Status status);

/* The most common refusal: "%s: Bad Parameter (NULL)", status 3. */
inline Status badParameter(const char *name)
{
    return zel::core::badParameter<UI_STATUS_BAD_ARGUMENT>(name);
}

/* Copies at most N - 1 bytes of a text into a field of N bytes of a
 * request's command, which the request zeroed when it was made: the rest
 * of the field, its last byte included, stays 0, so the field always
 * holds a terminated text, and padding it again would only cost a second
 * pass over up to 1920 bytes. Written out rather than with strncpy, whose
 * bound the compiler's truncation warnings misjudge here. */
template <size_t N>
inline void copyText(char (&field)[N], const char *text)
{
    memcpy(field, text, strnlen(text, N - 1));
}

/* One command and its answer (zel::core::RequestRecords), judged in the
 * UI library's words. */
class Request : public zel::core::RequestRecords<UI_ClientClass, UID_CmdMsg, UID_RspMsg,
                                                 UI_CLIENT_QUEUE_MSGSIZE, UI_STATUS_BAD_ARGUMENT> {
public:
    Request(UI_ClientClass *ui, int32_t code);

    /* The whole judgement: exchange, type, status. 0 when the answer's
     * payload may be copied out. */
    Status exchange(const Checks &c);

    /* The same steps one at a time, for operations that copy out between
     * them or order them otherwise. An operation whose exchange goes on
     * after the answer (the signature stream) passes that work as @p then;
     * it runs under the client's lock. */
    Status transport(const Checks &c, zel::core::AfterAnswer then = nullptr,
                     void *context = nullptr);
    Status checkType(const Checks &c) const;
    Status checkStatus(const Checks &c) const;
};

} // namespace ui

#endif /* ZEL_UI_REQUEST_H */
