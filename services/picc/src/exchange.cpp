/*
 * exchange.cpp - APDUs, raw frames and the identity of the card in the
 * field.
 *
 * The caller's Buffer carries the data both ways: the bytes to send on
 * entry, the bytes received on success. Card data passes through here and
 * nowhere else; none of it, nor any length taken from it, reaches a log.
 * An answer whose length breaks its field is refused whole (answer_limits.h).
 */
#include "events.h"
#include "answer_limits.h"

namespace {

constexpr picc::Checks kApduExchange = {
    "PICC_ApduExchange", PICCD_RSP_APDU_EXCHANGE, picc::TypeLog::Name,
    picc::StatusLog::Status, false};

constexpr picc::Checks kCommandExchange = {
    "PICC_CommandExchange", PICCD_RSP_COMMAND_EXCHANGE, picc::TypeLog::Name,
    picc::StatusLog::Status, false};

constexpr picc::Checks kGetCurrentCardInfo = {
    "PICC_GetCurrentCardInfo", PICCD_RSP_GET_CURRENT_CARD_INFO, picc::TypeLog::Number,
    picc::StatusLog::Failed, false};

constexpr UInt32 kMaxData = PICCD_DATA_SIZE;

/* A Buffer that claims bytes or room behind a NULL pointer. */
bool badBuffer(const Buffer *b)
{
    return !b->data && (b->length != 0 || b->size != 0);
}

/* A Buffer of no bytes may hold NULL, which memcpy must not see. */
void copyBytes(void *to, const void *from, UInt32 n)
{
    if (n != 0)
        memcpy(to, from, n);
}

} // namespace

extern "C" {

Status PICC_ApduExchange(PICC_Client *PICC, Buffer *apdu)
{
    const char *name = kApduExchange.name;
    if (!PICC || !apdu || badBuffer(apdu))
        return picc::badParameter(name);
    if (apdu->length > kMaxData) {
        syslog(LOG_ERR, "%s: Apdu Buffer Overflow 1", name);
        return PICC_STATUS_TOO_SMALL;
    }

    picc::Request req(PICC, PICCD_CMD_APDU_EXCHANGE);
    req.holdsCardData();
    copyBytes(req.cmd().ApduExchange.data, apdu->data, apdu->length);
    req.cmd().ApduExchange.length = static_cast<UInt16>(apdu->length);
    if (Status s = req.exchange(kApduExchange))
        return s;

    const PICCD_Rsp_ApduExchange &r = req.rsp().ApduExchange;
    if (r.length > kMaxData)
        return picc::beyondLimit(name);
    /* Refused whole, not cut: a partial APDU is no APDU, and the caller
     * keeps the command it sent. */
    if (r.length > apdu->size) {
        syslog(LOG_ERR, "%s: Apdu Buffer Overflow 2", name);
        return PICC_STATUS_TOO_SMALL;
    }
    apdu->length = r.length;
    copyBytes(apdu->data, r.data, r.length);
    return 0;
}

Status PICC_CommandExchange(PICC_Client *PICC, Buffer *buf, UInt8 cardType, UInt8 frameType,
                            UInt32 timeout, UInt32 *nBits)
{
    const char *name = kCommandExchange.name;
    if (!PICC || !buf || !nBits || badBuffer(buf))
        return picc::badParameter(name);

    picc::Request req(PICC, PICCD_CMD_COMMAND_EXCHANGE);
    req.holdsCardData();
    PICCD_Cmd_CommandExchange &c = req.cmd().CommandExchange;
    c.protocolType = cardType;
    c.frameType = frameType;
    c.timeout_etus = timeout;
    /* A raw frame longer than the field is sent cut, not refused. */
    UInt32 sent = buf->length < kMaxData ? buf->length : kMaxData;
    c.length = static_cast<UInt16>(sent);
    copyBytes(c.data, buf->data, sent);

    if (Status s = req.transport(kCommandExchange))
        return s;
    if (Status s = req.checkType(kCommandExchange))
        return s;
    if (Status s = req.checkStatus(kCommandExchange)) {
        buf->length = 0;
        *nBits = 0;
        return s;
    }

    const PICCD_Rsp_CommandExchange &r = req.rsp().CommandExchange;
    if (r.length > kMaxData)
        return picc::beyondLimit(name);
    /* Cut to the caller's room; the bit count stays the daemon's, so the
     * caller can tell that the frame was longer. */
    buf->length = buf->size < r.length ? buf->size : r.length;
    copyBytes(buf->data, r.data, buf->length);
    *nBits = r.bitsReceived;
    return 0;
}

Status PICC_GetCurrentCardInfo(PICC_Client *PICC, UInt8 *cardType, UInt8 *cardIdLen,
                               UInt8 *cardId)
{
    const char *name = kGetCurrentCardInfo.name;
    if (!PICC || !cardType || !cardIdLen || !cardId)
        return picc::badParameter(name);

    picc::Request req(PICC, PICCD_CMD_GET_CURRENT_CARD_INFO);
    req.holdsCardData();
    Status s = req.exchange(kGetCurrentCardInfo);
    if (s == 0) {
        const PICCD_PollInfo &card = req.rsp().GetPollResult.result;
        if (picc::cardIdBeyondField(card)) {
            s = picc::beyondLimit(name);
        } else {
            *cardType = card.cardType;
            *cardIdLen = card.cardIdLen;
            copyBytes(cardId, card.cardId, card.cardIdLen);
        }
    }
    /* Reading the card ends the watch that found it, whatever the answer. */
    picc::endRegistration();
    return s;
}

} // extern "C"
