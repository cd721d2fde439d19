/*
 * mifare.cpp - MIFARE block and value operations.
 *
 * The daemon does the card-level work; these operations only fill the
 * PICCD_Mifare record that every MIFARE command carries and, for a read,
 * copy the returned bytes out. Block numbers, counts and key types are the
 * daemon's and are not checked here. A failed exchange is returned without
 * a line of its own.
 */
#include "request.h"

#include <cstring>

namespace {

using picc::Checks;
using picc::Request;

/* All six use the common wordings, and none logs a failed exchange. */
constexpr Checks kAuthenticate = picc::serviceFailed("PICC_MifareAuthenticate", PICCD_RSP_MIFARE_AUTH);
constexpr Checks kWrite = picc::serviceFailed("PICC_MifareWrite", PICCD_RSP_MIFARE_WRITE);
constexpr Checks kRead = picc::serviceFailed("PICC_MifareRead", PICCD_RSP_MIFARE_READ);
constexpr Checks kDebit = picc::serviceFailed("PICC_MifareDebit", PICCD_RSP_MIFARE_DEBIT);
constexpr Checks kCredit = picc::serviceFailed("PICC_MifareCredit", PICCD_RSP_MIFARE_CREDIT);
constexpr Checks kBackup = picc::serviceFailed("PICC_MifareBackup", PICCD_RSP_MIFARE_BACKUP);

/* dataLen is one byte: a longer write could not say how much it carries. */
constexpr UInt32 kMaxData = 255;
static_assert(kMaxData < sizeof(PICCD_Mifare::data));

/* A Buffer without data is only acceptable while it claims no bytes and
 * no room. */
bool validBuffer(const Buffer *b)
{
    return b && (b->data || (b->length == 0 && b->size == 0));
}

/* Debit and credit differ only in their command, the payload member it
 * names and the texts. */
template <auto Member>
Status changeValue(PICC_Client *picc, int32_t command, const Checks &c,
                   UInt8 valueAddr, UInt8 resultAddr, UInt32 amount)
{
    if (!picc)
        return picc::badParameter(c.name);
    Request req(picc, command);
    PICCD_Mifare &m = (req.cmd().*Member).mifare;
    m.valueAddr = valueAddr;
    m.destAddr = resultAddr;
    m.dataLen = 4;
    /* Least significant byte first on every host: the daemon reads the
     * amount byte by byte, not as a word of the sender's order. */
    for (unsigned i = 0; i < 4; i++)
        m.data[i] = static_cast<UInt8>(amount >> (8 * i));
    return req.exchange(c);
}

} // namespace

extern "C" {

Status PICC_MifareAuthenticate(PICC_Client *PICC, UInt8 blockNum, UInt8 keyType, UInt8 *key)
{
    if (!PICC || !key)
        return picc::badParameter(kAuthenticate.name);
    Request req(PICC, PICCD_CMD_MIFARE_AUTH);
    PICCD_Mifare &m = req.cmd().MifareAuthenticate.mifare;
    m.dataLen = 0;
    m.startAddr = blockNum;
    m.numBlocks = 1;
    m.keyType = keyType;
    memcpy(m.key, key, sizeof m.key);
    Status s = req.exchange(kAuthenticate);
    /* The key has no business in this stack frame once the daemon has it,
     * whatever the answer was. */
    req.wipeCommand();
    return s;
}

Status PICC_MifareWrite(PICC_Client *PICC, UInt8 startBlock, UInt8 numBlocks, Buffer *buf)
{
    if (!PICC || !validBuffer(buf) || buf->length > kMaxData)
        return picc::badParameter(kWrite.name);
    Request req(PICC, PICCD_CMD_MIFARE_WRITE);
    req.holdsCardData();
    PICCD_Mifare &m = req.cmd().MifareWrite.mifare;
    m.startAddr = startBlock;
    m.numBlocks = numBlocks;
    m.dataLen = static_cast<UInt8>(buf->length);
    if (m.dataLen)
        memcpy(m.data, buf->data, m.dataLen);
    return req.exchange(kWrite);
}

Status PICC_MifareRead(PICC_Client *PICC, UInt8 startBlock, UInt8 numBlocks, Buffer *buf)
{
    if (!PICC || !validBuffer(buf))
        return picc::badParameter(kRead.name);
    Request req(PICC, PICCD_CMD_MIFARE_READ);
    req.holdsCardData();
    PICCD_Mifare &m = req.cmd().MifareRead.mifare;
    m.startAddr = startBlock;
    m.numBlocks = numBlocks;
    if (Status s = req.exchange(kRead))
        return s;

    /* dataLen is one byte, so it never reaches past the 512-byte field;
     * only the caller's room can cut the copy, and that is no error. */
    const PICCD_Mifare &r = req.rsp().MifareRead.mifare;
    UInt32 n = r.dataLen < buf->size ? r.dataLen : buf->size;
    if (n)
        memcpy(buf->data, r.data, n);
    buf->length = n;
    return 0;
}

Status PICC_MifareDebit(PICC_Client *PICC, UInt8 valueAddr, UInt8 resultAddr, UInt32 amount)
{
    return changeValue<&PICCD_CmdPayload::MifareDebit>(PICC, PICCD_CMD_MIFARE_DEBIT, kDebit,
                                                       valueAddr, resultAddr, amount);
}

Status PICC_MifareCredit(PICC_Client *PICC, UInt8 valueAddr, UInt8 resultAddr, UInt32 amount)
{
    return changeValue<&PICCD_CmdPayload::MifareCredit>(PICC, PICCD_CMD_MIFARE_CREDIT, kCredit,
                                                        valueAddr, resultAddr, amount);
}

Status PICC_MifareBackup(PICC_Client *PICC, UInt8 valueAddr, UInt8 backupAddr)
{
    if (!PICC)
        return picc::badParameter(kBackup.name);
    Request req(PICC, PICCD_CMD_MIFARE_BACKUP);
    PICCD_Mifare &m = req.cmd().MifareBackup.mifare;
    m.valueAddr = valueAddr;
    m.destAddr = backupAddr;
    return req.exchange(kBackup);
}

} // extern "C"
