/*
 * request.cpp - the type and status judgement shared by every UI operation.
 *
 * The log texts differ per operation only in wording; each wording is one
 * literal format here, so the compiler checks every argument list.
 */
#include "request.h"

namespace ui {

Request::Request(UI_ClientClass *ui, int32_t code) : RequestRecords(ui, code) {}

Status Request::transport(const Checks &c, zel::core::AfterAnswer then, void *context)
{
    Status s = exchangeRecords(then, context);
    if (s != 0 && client && c.logTransport)
        syslog(LOG_ERR, "%s: SendAndReceiveMsg failed", c.name);
    return s;
}

Status Request::checkType(const Checks &c) const
{
    int32_t expected = cmdMsg.mtype + UID_RSP_TYPE_OFFSET;
    const UID_RspMsg &rspMsg = answer.rspMsg;
    if (rspMsg.mtype == expected)
        return 0;
    logWrongType(c, rspMsg.mtype, expected);
    /* The answer of another command: the one to this command may still
     * come, so the next exchange starts from a fresh queue. */
    zel::core::markOutOfStep(*client);
    if (c.statusWins && rspMsg.status != 0)
        return rspMsg.status;
    return ERR_UI_BAD_RESPONSE;
}

Status Request::checkStatus(const Checks &c) const
{
    Status s = answer.rspMsg.status;
    if (s != 0)
        logServiceFailure(c, s);
    return s;
}

Status Request::exchange(const Checks &c)
{
    return zel::core::exchangeAndJudge(*this, c);
}

void logWrongType(const Checks &c, int32_t received, int32_t expected)
{
    /* Response types are 32 bits on the wire and long is 32 bits on the
     * terminal: the long forms print the 32-bit value, so a 64-bit host
     * writes what the target writes (0xffffffff, never sign-extended). */
    long rl = received;
    unsigned long rlx = static_cast<uint32_t>(received);
    unsigned rx = static_cast<unsigned>(received);
    unsigned ex = static_cast<unsigned>(expected);

    switch (c.typeLog) {
    case TypeLog::HexLongExpected:
        syslog(LOG_ERR, "%s: Incorrect message response type: 0x%lx, expected 0x%x", c.name, rlx, ex);
        break;
    case TypeLog::HexExpected:
        syslog(LOG_ERR, "%s: Incorrect message response type: 0x%x, expected 0x%x", c.name, rx, ex);
        break;
    case TypeLog::HexParenExpected:
        syslog(LOG_ERR, "%s: Incorrect message response type: 0x%x (expected 0x%x)", c.name, rx, ex);
        break;
    case TypeLog::HexTrailExpected:
        syslog(LOG_ERR, "%s: Incorrect message response type: 0x%x (0x%x expected)", c.name, rx, ex);
        break;
    case TypeLog::HexLongExpecting:
        syslog(LOG_ERR, "%s: Incorrect message response type: 0x%lx, expecting 0x%x", c.name, rlx, ex);
        break;
    case TypeLog::BareHexExpected:
        syslog(LOG_ERR, "%s: Incorrect message response type: %x, expected %x", c.name, rx, ex);
        break;
    case TypeLog::DecExpected:
        syslog(LOG_ERR, "%s: Incorrect message response type: %li, expected %d", c.name, rl, expected);
        break;
    case TypeLog::Dec:
        syslog(LOG_ERR, "%s: Incorrect message response type: %li", c.name, rl);
        break;
    case TypeLog::Hex:
        syslog(LOG_ERR, "%s: Incorrect message response type: 0x%x", c.name, rx);
        break;
    }
}

void logServiceFailure(const Checks &c, Status status)
{
    const char *how = status == UI_STATUS_TIMED_OUT ? "timed out" : "failed";

    switch (c.statusLog) {
    case StatusLog::None:
        break;
    case StatusLog::ColonFailed:
        syslog(LOG_ERR, "%s: Service failed: 0x%x", c.name, status);
        break;
    case StatusLog::DashFailed:
        syslog(LOG_ERR, "%s - Service failed: 0x%x", c.name, status);
        break;
    case StatusLog::BareFailed:
        syslog(LOG_ERR, "Service failed: 0x%x", status);
        break;
    case StatusLog::ServiceTimedOut:
        syslog(LOG_ERR, "%s: Service %s: 0x%x", c.name, how, status);
        break;
    case StatusLog::LowerServiceTimedOut:
        syslog(LOG_ERR, "%s: service %s: 0x%x", c.name, how, status);
        break;
    case StatusLog::CaptureSignature:
        syslog(LOG_ERR, "Capture signature service failed: 0x%x", status);
        break;
    case StatusLog::RadioButton:
        syslog(LOG_ERR, "Radio button service failed: 0x%x", status);
        break;
    case StatusLog::ListCreate:
        syslog(LOG_ERR, "Create line item display service failed: 0x%x", status);
        break;
    case StatusLog::ListAddItem:
        syslog(LOG_ERR, "Add item to line item display service failed: 0x%x", status);
        break;
    case StatusLog::SetColors:
        syslog(LOG_ERR, "Set color service failed: 0x%x", status);
        break;
    case StatusLog::GetDisplayInfo:
        syslog(LOG_ERR, "%s: Get Display Info service failed: 0x%x", c.name, status);
        break;
    case StatusLog::TouchLocation:
        syslog(LOG_ERR, "%s: Touch location service failed: 0x%x", c.name, status);
        break;
    case StatusLog::RefreshConfiguration:
        syslog(LOG_ERR, "%s: Refresh Configuration service failed: 0x%x", c.name, status);
        break;
    }
}

} // namespace ui
