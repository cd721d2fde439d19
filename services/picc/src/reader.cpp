/*
 * reader.cpp - the reader's variables, RF chip registers, analogue test
 * steps and version texts.
 *
 * The registers are addressed 0 to 63 and the payloads carry at most 64
 * values, so every range is checked before anything is sent. The texts
 * come back as bytes with a count; a count or text that breaks the limits
 * the daemon promises is refused whole, so the library never reads past
 * a field of the response nor writes past a caller's size.
 */
#include "answer_limits.h"
#include "request.h"

#include <cstring>

namespace {

using picc::Checks;
using picc::Request;
using picc::StatusLog;
using picc::TypeLog;

/* The three ways these operations report: the setters and the variable
 * read log a failed exchange with "%s: Err"; the other register and
 * analogue operations do not; the version texts do not either, and name a
 * daemon failure "Service status" rather than "Service failed". */
constexpr Checks errLogged(const char *name, int32_t expected)
{
    return picc::serviceFailed(name, expected, true);
}

constexpr Checks errQuiet(const char *name, int32_t expected)
{
    return picc::serviceFailed(name, expected);
}

constexpr Checks serviceStatus(const char *name, int32_t expected)
{
    return {name, expected, TypeLog::Name, StatusLog::Status, false};
}

constexpr Checks kSetVariable = errLogged("PICC_SetVariable", PICCD_RSP_SET_VARIABLE);
constexpr Checks kGetVariable = errLogged("PICC_GetVariable", PICCD_RSP_GET_VARIABLE);
constexpr Checks kSetRcRegisters = errLogged("PICC_SetRcRegisters", PICCD_RSP_SET_RC_REGISTERS);
constexpr Checks kGetRcRegisters = errQuiet("PICC_GetRcRegisters", PICCD_RSP_GET_RC_REGISTERS);
constexpr Checks kIncRcRegister = errQuiet("PICC_IncRcRegister", PICCD_RSP_INC_RC_REGISTER);
constexpr Checks kDecRcRegister = errQuiet("PICC_DecRcRegister", PICCD_RSP_DEC_RC_REGISTER);
constexpr Checks kL1AnalogCommand = errQuiet("PICC_L1AnalogCommand", PICCD_RSP_L1_ANALOG);
constexpr Checks kGetRfidDriverVersion =
    serviceStatus("PICC_GetRfidDriverVersion", PICCD_RSP_GET_RFID_DRIVER_VERSION);
constexpr Checks kGetRfidParameterFileInfo =
    serviceStatus("PICC_GetRfidParameterFileInfo", PICCD_RSP_GET_RFID_PARAMETER_FILE_INFO);

/* A block write ends below register 63; a block read may reach it. The
 * sums are ints, so 200 + 100 is 300 and not 44. */
constexpr int kWriteEnd = 63;
constexpr int kReadEnd = 64;
constexpr UInt8 kLastRegister = 63;
static_assert(kReadEnd <= sizeof(PICCD_Rsp_GetRegs::regData));
static_assert(kWriteEnd <= sizeof(PICCD_Cmd_SetRegs::regData));

bool inRange(UInt8 rAddr, UInt8 nRegs, int end)
{
    return nRegs >= 1 && int{rAddr} + int{nRegs} <= end;
}

/* A Buffer the daemon's text is written into: it needs room. */
bool hasRoom(const Buffer *b)
{
    return b && b->data && b->size != 0;
}

/* Emptied before the exchange, so that every failure leaves an empty
 * text behind. */
void empty(Buffer *b)
{
    b->data[0] = 0;
    b->length = 0;
}

/* The count must fit both the field that carried the text and the room
 * the caller had; the daemon was told the latter. */
bool fits(UInt32 length, size_t field, const Buffer *b)
{
    return length <= field && length <= b->size;
}

void deliver(Buffer *b, const UInt8 *text, UInt32 length)
{
    if (length)
        memcpy(b->data, text, length);
    b->length = length;
}

/* Increment and decrement differ only in their command, member and texts;
 * the daemon changes the register and returns its new value. */
template <auto CmdMember, auto RspMember>
Status stepRegister(PICC_Client *picc, int32_t command, const Checks &c,
                    UInt8 rAddr, UInt8 *newValue)
{
    if (!picc || !newValue || rAddr > kLastRegister)
        return picc::badParameter(c.name);
    Request req(picc, command);
    (req.cmd().*CmdMember).regAddr = rAddr;
    if (Status s = req.exchange(c))
        return s;
    *newValue = (req.rsp().*RspMember).regValue;
    return 0;
}

} // namespace

extern "C" {

Status PICC_SetVariable(PICC_Client *PICC, UInt8 varNumber, UInt8 varValue)
{
    if (!PICC)
        return picc::badParameter(kSetVariable.name);
    Request req(PICC, PICCD_CMD_SET_VARIABLE);
    req.cmd().SetVar.varNumber = varNumber;
    req.cmd().SetVar.varValue = varValue;
    return req.exchange(kSetVariable);
}

Status PICC_GetVariable(PICC_Client *PICC, UInt8 varNumber, int *varValue)
{
    if (!PICC || !varValue)
        return picc::badParameter(kGetVariable.name);
    Request req(PICC, PICCD_CMD_GET_VARIABLE);
    req.cmd().GetVar.varNumber = varNumber;
    if (Status s = req.exchange(kGetVariable))
        return s;
    /* All 32 bits, so a word of all ones reads as -1. */
    *varValue = static_cast<int>(req.rsp().GetVar.varValue);
    return 0;
}

Status PICC_SetRcRegisters(PICC_Client *PICC, UInt8 rAddr, UInt8 *rData, UInt8 nRegs)
{
    if (!PICC || !rData || !inRange(rAddr, nRegs, kWriteEnd))
        return picc::badParameter(kSetRcRegisters.name);
    Request req(PICC, PICCD_CMD_SET_RC_REGISTERS);
    PICCD_Cmd_SetRegs &regs = req.cmd().SetRegs;
    regs.regAddr = rAddr;
    regs.nRegs = nRegs;
    memcpy(regs.regData, rData, nRegs);
    return req.exchange(kSetRcRegisters);
}

Status PICC_GetRcRegisters(PICC_Client *PICC, UInt8 rAddr, UInt8 *rData, UInt8 nRegs)
{
    if (!PICC || !rData || !inRange(rAddr, nRegs, kReadEnd))
        return picc::badParameter(kGetRcRegisters.name);
    Request req(PICC, PICCD_CMD_GET_RC_REGISTERS);
    req.cmd().GetRegs.regAddr = rAddr;
    req.cmd().GetRegs.nRegs = nRegs;
    if (Status s = req.exchange(kGetRcRegisters))
        return s;
    memcpy(rData, req.rsp().GetRegs.regData, nRegs);
    return 0;
}

Status PICC_IncRcRegister(PICC_Client *PICC, UInt8 rAddr, UInt8 *newValue)
{
    return stepRegister<&PICCD_CmdPayload::IncReg, &PICCD_RspPayload::IncReg>(
        PICC, PICCD_CMD_INC_RC_REGISTER, kIncRcRegister, rAddr, newValue);
}

Status PICC_DecRcRegister(PICC_Client *PICC, UInt8 rAddr, UInt8 *newValue)
{
    return stepRegister<&PICCD_CmdPayload::DecReg, &PICCD_RspPayload::DecReg>(
        PICC, PICCD_CMD_DEC_RC_REGISTER, kDecRcRegister, rAddr, newValue);
}

Status PICC_L1AnalogCommand(PICC_Client *PICC, UInt8 stepCmd, Buffer *buf)
{
    const Checks &c = kL1AnalogCommand;
    /* A Buffer without room could not even take the terminator of a cut
     * text. */
    if (!PICC || !hasRoom(buf))
        return picc::badParameter(c.name);
    Request req(PICC, PICCD_CMD_L1_ANALOG);
    req.cmd().L1Analog.stepCmd = stepCmd;
    if (Status s = req.exchange(c))
        return s;

    const char *text = req.rsp().L1Analog.strBuf;
    size_t length = strnlen(text, sizeof req.rsp().L1Analog.strBuf);
    if (length == sizeof req.rsp().L1Analog.strBuf)
        return picc::beyondLimit(c.name, picc::LimitLog::Limits);
    if (length <= buf->size) {
        deliver(buf, reinterpret_cast<const UInt8 *>(text), static_cast<UInt32>(length));
        return 0;
    }
    /* Cut: size - 1 characters and a terminator, and length says size. */
    deliver(buf, reinterpret_cast<const UInt8 *>(text), buf->size - 1);
    buf->data[buf->size - 1] = 0;
    buf->length = buf->size;
    syslog(LOG_ERR, "%s: String Buffer Overflow ", c.name);
    return PICC_STATUS_TOO_SMALL;
}

Status PICC_GetRfidDriverVersion(PICC_Client *PICC, Buffer *version)
{
    const Checks &c = kGetRfidDriverVersion;
    if (!PICC || !hasRoom(version))
        return picc::badParameter(c.name);
    empty(version);
    Request req(PICC, PICCD_CMD_GET_RFID_DRIVER_VERSION);
    req.cmd().GetRfidDriverVersion.VersionSize = version->size;
    if (Status s = req.exchange(c))
        return s;

    const PICCD_Rsp_GetRfidDriverVersion &r = req.rsp().GetRfidDriverVersion;
    if (!fits(r.VersionLength, sizeof r.VersionData, version))
        return picc::beyondLimit(c.name, picc::LimitLog::Limits);
    deliver(version, r.VersionData, r.VersionLength);
    return 0;
}

Status PICC_GetRfidParameterFileInfo(PICC_Client *PICC, Buffer *name, Buffer *version,
                                     Buffer *filePath)
{
    const Checks &c = kGetRfidParameterFileInfo;
    if (!PICC || !hasRoom(name) || !hasRoom(version) || !hasRoom(filePath))
        return picc::badParameter(c.name);
    empty(name);
    empty(version);
    empty(filePath);
    Request req(PICC, PICCD_CMD_GET_RFID_PARAMETER_FILE_INFO);
    PICCD_Cmd_GetRfidParameterFileInfo &sizes = req.cmd().GetRfidParameterFileInfo;
    sizes.nameSize = name->size;
    sizes.versionSize = version->size;
    sizes.filePathSize = filePath->size;
    if (Status s = req.transport(c))
        return s;
    if (Status s = req.checkType(c))
        return s;
    /* 7 is the daemon's word that it cut a text to the size it was given:
     * the texts are still delivered, and 7 returned without a line. */
    Status status = req.status();
    if (status != 0 && status != PICC_STATUS_TOO_SMALL)
        return req.checkStatus(c);

    const PICCD_Rsp_GetRfidParameterFileInfo &r = req.rsp().GetRfidParameterFileInfo;
    if (!fits(r.nameLength, sizeof r.nameData, name) ||
        !fits(r.versionLength, sizeof r.versionData, version) ||
        !fits(r.filePathLength, sizeof r.filePathData, filePath))
        return picc::beyondLimit(c.name, picc::LimitLog::Limits);
    deliver(name, r.nameData, r.nameLength);
    deliver(version, r.versionData, r.versionLength);
    deliver(filePath, r.filePathData, r.filePathLength);
    return status;
}

} // extern "C"
