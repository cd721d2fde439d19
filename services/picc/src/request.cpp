/*
 * request.cpp - the judgement of a PICC answer, shared by every operation.
 */
#include "request.h"

#include <string.h>

namespace picc {

Request::Request(PICC_ClientClass *picc, int32_t code) : RequestRecords(picc, code) {}

Status Request::transport(const Checks &c)
{
    Status s = exchangeRecords();
    if (s != 0 && client && c.logTransport)
        syslog(LOG_ERR, "%s: Err", c.name);
    return s;
}

Status Request::checkType(const Checks &c) const
{
    const PICCD_RspMsg &rspMsg = answer.rspMsg;
    if (rspMsg.mtype == c.expected)
        return 0;
    /* The answer of another command: the one to this command may still
     * come, so the next exchange starts from a fresh queue. */
    zel::core::markOutOfStep(*client);
    if (c.typeLog == TypeLog::Number)
        syslog(LOG_ERR, "%s: Incorrect message response type: %li", c.name,
               static_cast<long>(rspMsg.mtype));
    else
        syslog(LOG_ERR, "%s: Incorrect message response type: %s", c.name,
               PICC_MessageTypeString(rspMsg.mtype));
    return ERR_PICC_BAD_RESPONSE;
}

Status Request::checkStatus(const Checks &c) const
{
    Status s = answer.rspMsg.status;
    if (s == 0)
        return 0;
    switch (c.statusLog) {
    case StatusLog::Failed:
        syslog(LOG_ERR, "%s - Service failed: %s", c.name, PICC_Status_String(s));
        break;
    case StatusLog::FailedHex:
        syslog(LOG_ERR, "%s - Service failed: 0x%x", c.name, s);
        break;
    case StatusLog::Status:
        syslog(LOG_ERR, "%s - Service status: %s", c.name, PICC_Status_String(s));
        break;
    case StatusLog::None:
        break;
    }
    return s;
}

Status Request::exchange(const Checks &c)
{
    return zel::core::exchangeAndJudge(*this, c);
}

/* explicit_bzero, not memset: the record is dead after the wipe, and a
 * plain store to dead memory is one the compiler may drop. */
void Request::wipeCommand()
{
    explicit_bzero(&cmdMsg, sizeof cmdMsg);
}

Request::~Request()
{
    if (!cardData)
        return;
    zel::core::wipe(&cmdMsg, sizeof cmdMsg);
    zel::core::wipe(&answer, sizeof answer);
}

} // namespace picc
