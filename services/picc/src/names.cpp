/*
 * names.cpp - fixed texts for status, message and event codes.
 *
 * Pure look-ups into constant tables: no state, no allocation, safe from
 * any thread and from the event handler. Every 32-bit input has a text.
 */
#include "request.h"
#include "text_table.h"

namespace {

/* Texts of the consecutive ERR_PICC_* codes from 0x40000 up to
 * ERR_PICC_ALREADY_POLLING; the codes above it have none of their own. */
constexpr const char *kErrorList[] = {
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
constexpr auto kErrorTexts = ZEL_TEXT_TABLE(kErrorList);
static_assert(kErrorTexts.size() == ERR_PICC_ALREADY_POLLING - ERR_PICC_CLIENT_CREATE_ERROR + 1);

/* Names of the commands and of their responses, row i for command i + 1,
 * empty where the row is not marked named, and the response code of each
 * row: read from the command table, kept as offsets so that the loader
 * relocates none of them. */
#define ZEL_PICC_COMMAND_NAME(name, code, response, command, answer, cardData, named) \
    (named) ? "PICCD_CMD_" #name : "",
#define ZEL_PICC_RESPONSE_NAME(name, code, response, command, answer, cardData, named) \
    (named) ? "PICCD_RSP_" #name : "",
#define ZEL_PICC_RESPONSE_CODE(name, code, response, command, answer, cardData, named) response,
constexpr const char *kCommandList[] = {PICCD_COMMANDS(ZEL_PICC_COMMAND_NAME)};
constexpr const char *kResponseList[] = {PICCD_COMMANDS(ZEL_PICC_RESPONSE_NAME)};
constexpr int32_t kResponseCodes[] = {PICCD_COMMANDS(ZEL_PICC_RESPONSE_CODE)};
#undef ZEL_PICC_COMMAND_NAME
#undef ZEL_PICC_RESPONSE_NAME
#undef ZEL_PICC_RESPONSE_CODE
constexpr auto kCommandNames = ZEL_TEXT_TABLE(kCommandList);
constexpr auto kResponseNames = ZEL_TEXT_TABLE(kResponseList);
static_assert(kCommandNames.size() == PICCD_CMD_MAX - 1);

constexpr const char *kUnknownMessage = "PICCD_UNKNOWN_MSG_TYPE";

/* The command table names every code; this function names only the rows
 * marked named, on either side. Codes are 32-bit on the wire, so a long
 * beyond that range names nothing. */
const char *messageName(long mtype)
{
    auto code = static_cast<int32_t>(mtype);
    if (code != mtype)
        return nullptr;
    const char *name = nullptr;
    if (code > 0 && code < PICCD_CMD_MAX) {
        name = kCommandNames[static_cast<size_t>(code - 1)];
    } else {
        for (size_t row = 0; row < kResponseNames.size(); row++)
            if (kResponseCodes[row] == code)
                name = kResponseNames[row];
    }
    return name && *name ? name : nullptr;
}

} // namespace

extern "C" {

char *PICC_Status_String(Status status)
{
    const char *text = "Unknown Status Code";
    if (status == 0)
        text = "Success";
    else if (status == PICC_STATUS_TIMED_OUT)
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
