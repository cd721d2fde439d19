/*
 * names.cpp - fixed texts for status, message and event codes.
 *
 * Pure look-ups into constant tables: no state, no allocation, safe from
 * any thread and from the event handler. Every 32-bit input has a text.
 */
#include "request.h"

namespace {

/* Texts of the consecutive ERR_PICC_* codes from 0x40000 up to
 * ERR_PICC_ALREADY_POLLING; the codes above it have none of their own. */
constexpr const char *kErrorTexts[] = {
    "PICC-Client Create Error",
    "PICC-Service Unavailable",
    "PICC-Bad Response",
    "PICC-Command Cancelled",
    "PICC-Polling Timed Out",
    "PICC-Card Not Found",
    "PICC-Multiple Cards Detected",
    "PICC-Card Type Not Supported",
    "PICC-CRC Error",
    "PICC-Parity Error",
    "PICC-Framing Error",
    "PICC-Bit Count Error",
    "PICC-Transmission Error",
    "PICC-Byte Count Error",
    "PICC-Authentication Failed",
    "PICC-Access Timeout",
    "PICC-Read Error",
    "PICC-Write Error",
    "PICC-Not Authorized",
    "PICC-Return Code Error",
    "PICC-Value Error",
    "PICC-Key Error",
    "PICC-FIFO Overflow",
    "PICC-Transmit Buffer Overflow",
    "PICC-Receive Buffer Overflow",
    "PICC-Data Coding Error",
    "PICC-General Protocol Error",
    "PICC-Exceeded Retries",
    "PICC-Block Protocol Error",
    "PICC-Unknown Command",
    "PICC-Transmission Error Reported As Collision",
    "PICC-Timeout With Error",
    "PICC-Already polling",
};
static_assert(sizeof kErrorTexts / sizeof *kErrorTexts ==
              ERR_PICC_ALREADY_POLLING - ERR_PICC_CLIENT_CREATE_ERROR + 1);

constexpr const char *kUnknownMessage = "PICCD_UNKNOWN_MSG_TYPE";

/* The command table names every code; this function names only the rows
 * marked named, on either side. Codes are 32-bit on the wire, so a long
 * beyond that range names nothing. */
const char *messageName(long mtype)
{
    auto code = static_cast<int32_t>(mtype);
    if (code != mtype)
        return nullptr;
    if (const zel::piccd::Command *c = zel::piccd::command(code))
        return c->named ? c->name : nullptr;
    if (const zel::piccd::Command *c = zel::piccd::commandAnsweredBy(code))
        return c->named ? c->responseName : nullptr;
    return nullptr;
}

} // namespace

extern "C" {

char *PICC_Status_String(Status status)
{
    const char *text = "Unknown Status Code";
    if (status == 0)
        text = "Success";
    else if (status == 10)
        text = "PICC-Timeout";
    else if (status >= ERR_PICC_CLIENT_CREATE_ERROR && status <= ERR_PICC_ALREADY_POLLING)
        text = kErrorTexts[status - ERR_PICC_CLIENT_CREATE_ERROR];
    /* The interface hands out char *; the texts are never written. */
    return const_cast<char *>(text);
}

char *PICC_MessageTypeString(long mtype)
{
    const char *name = messageName(mtype);
    return const_cast<char *>(name ? name : kUnknownMessage);
}

char *PICC_EventString(UInt32 event)
{
    const char *text = "EVENT_PICC_UNKNOWN";
    switch (event) {
    case EVENT_PICC_POLL_COMPLETE:  text = "EVENT_PICC_POLL_COMPLETE"; break;
    case EVENT_PICC_CARD_REMOVED:   text = "EVENT_PICC_CARD_REMOVED"; break;
    case EVENT_PICC_POLL_CANCELLED: text = "EVENT_PICC_POLL_CANCELLED"; break;
    }
    return const_cast<char *>(text);
}

} // extern "C"
