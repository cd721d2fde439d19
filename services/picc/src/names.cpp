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

/* Names of the command codes 1 to 36 and, at the same index, of their
 * responses. A null entry is a code of the format without a text. */
struct MessageNames {
    const char *command;
    const char *response;
};

constexpr MessageNames kMessageNames[] = {
    {nullptr, nullptr},
    {"PICCD_CMD_SET_SERVER_MODE", "PICCD_RSP_SET_SERVER_MODE"},
    {"PICCD_CMD_START_POLLING", "PICCD_RSP_START_POLLING"},
    {"PICCD_CMD_STOP_POLLING", "PICCD_RSP_STOP_POLLING"},
    {"PICCD_CMD_GET_POLL_RESULT", "PICCD_RSP_GET_POLL_RESULT"},
    {nullptr, nullptr}, /* GET_CURRENT_CARD_INFO */
    {"PICCD_CMD_COMMAND_EXCHANGE", "PICCD_RSP_COMMAND_EXCHANGE"},
    {"PICCD_CMD_APDU_EXCHANGE", "PICCD_RSP_APDU_EXCHANGE"},
    {"PICCD_CMD_MIFARE_READ", "PICCD_RSP_MIFARE_READ"},
    {"PICCD_CMD_MIFARE_WRITE", "PICCD_RSP_MIFARE_WRITE"},
    {"PICCD_CMD_MIFARE_AUTH", "PICCD_RSP_MIFARE_AUTH"},
    {"PICCD_CMD_MIFARE_DEBIT", "PICCD_RSP_MIFARE_DEBIT"},
    {"PICCD_CMD_MIFARE_CREDIT", "PICCD_RSP_MIFARE_CREDIT"},
    {"PICCD_CMD_MIFARE_BACKUP", "PICCD_RSP_MIFARE_BACKUP"},
    {"PICCD_CMD_REMOVE_CARD", "PICCD_RSP_REMOVE_CARD"},
    {"PICCD_CMD_ADD_LISTENER", "PICCD_RSP_ADD_LISTENER"},
    {"PICCD_CMD_SET_RC_REGISTERS", "PICCD_RSP_SET_RC_REGISTERS"},
    {"PICCD_CMD_GET_RC_REGISTERS", "PICCD_RSP_GET_RC_REGISTERS"},
    {"PICCD_CMD_DEC_RC_REGISTER", "PICCD_RSP_DEC_RC_REGISTER"},
    {"PICCD_CMD_INC_RC_REGISTER", "PICCD_RSP_INC_RC_REGISTER"},
    {"PICCD_CMD_SET_VARIABLE", "PICCD_RSP_SET_VARIABLE"},
    {"PICCD_CMD_GET_VARIABLE", "PICCD_RSP_GET_VARIABLE"},
    {"PICCD_CMD_L1_ANALOG", "PICCD_RSP_L1_ANALOG"},
    {"PICCD_CMD_SET_RF_TIMEOUT", "PICCD_RSP_SET_RF_TIMEOUT"},
    {"PICCD_CMD_RF_RESET", "PICCD_RSP_RF_RESET"},
    {"PICCD_CMD_SET_PROTOCOL_TYPE", "PICCD_RSP_SET_PROTOCOL_TYPE"},
    {"PICCD_CMD_SET_FRAME_TYPE", "PICCD_RSP_SET_FRAME_TYPE"},
    {"PICCD_CMD_GET_RFID_DRIVER_VERSION", "PICCD_RSP_GET_RFID_DRIVER_VERSION"},
    {nullptr, nullptr}, /* SET_DUAL_APP_HANDLING */
    {nullptr, nullptr}, /* SET_CARD_FILTER */
    {"PICCD_CMD_GET_RFID_PARAMETER_FILE_INFO", "PICCD_RSP_GET_RFID_PARAMETER_FILE_INFO"},
    {nullptr, nullptr}, /* TYPE_ENABLE_CARD_SIM */
    {nullptr, nullptr}, /* TYPE_DISABLE_CARD_SIM */
    {"PICCD_CMD_START_PREPOLLCARD", "PICCD_RSP_START_PREPOLLCARD"},
    {"PICCD_CMD_STOP_PREPOLLCARD", "PICCD_RSP_STOP_PREPOLLCARD"},
    {nullptr, nullptr}, /* GET_AMP_VALUE */
    {nullptr, nullptr}, /* SET_RFPOWERCTRLINHIBITFLAG */
};
static_assert(sizeof kMessageNames / sizeof *kMessageNames == PICCD_CMD_MAX);

constexpr const char *kUnknownMessage = "PICCD_UNKNOWN_MSG_TYPE";

/* Only the codes whose response keeps the command's number + 0x10000 are
 * named from the response side; the two swapped ones have no text. */
const char *messageName(long mtype)
{
    if (mtype > 0 && mtype < PICCD_CMD_MAX)
        return kMessageNames[mtype].command;
    long index = mtype - 0x10000;
    if (index > 0 && index < PICCD_CMD_MAX)
        return kMessageNames[index].response;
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
