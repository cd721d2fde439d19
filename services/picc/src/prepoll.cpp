/*
 * prepoll.cpp - pre-poll card detection and the reader's amplitude values.
 *
 * Detection rides on the one event registration of polling.cpp, but never
 * ends it: a detection that failed to start, or was stopped, may still see
 * a card, and the application is called for it until a poll result, a
 * stopped poll or a card-information request ends the registration.
 */
#include <cstdint>
#include <unistd.h>

#include "events.h"

namespace {

constexpr picc::StartRules kStartPrePollCard = {
    picc::serviceFailed("PICC_StartPrePollCard", PICCD_RSP_START_PREPOLLCARD), true, false};

constexpr picc::Checks kStopPrePollCard =
    picc::serviceFailed("PICC_StopPrePollCard", PICCD_RSP_STOP_PREPOLLCARD);

/* The answer's code is 0x10024 although the command is 35: taken by name. */
constexpr picc::Checks kGetAmpValue =
    picc::serviceFailed("PICC_GetAmpValue", PICCD_RSP_GET_AMP_VALUE);

/* A caller may ask for up to 255 bytes; the 30 values sit at the start of
 * the response payload, and whatever is asked beyond them comes from the
 * rest of the payload, never from beyond it. */
static_assert(offsetof(PICCD_RspPayload, GetAmpValue.ampValueArray) == 0);
static_assert(sizeof(PICCD_RspPayload) >= UINT8_MAX);

} // namespace

extern "C" {

Status PICC_StartPrePollCard(PICC_Client *PICC, PICC_StartPrePollCardCallbackFn cb)
{
    const char *name = kStartPrePollCard.checks.name;
    if (!PICC)
        return picc::badParameter(name);
    if (!cb) {
        syslog(LOG_ERR, "%s: Bad Parameter (Callback NULL)", name);
        return PICC_STATUS_BAD_ARGUMENT;
    }

    picc::storeRelaxed(PrePollCardCompleteCallback, cb);
    picc::Request req(PICC, PICCD_CMD_START_PREPOLLCARD);
    req.cmd().StartPrePollCard.Pid = getpid();
    return picc::startWatch(req, kStartPrePollCard);
}

Status PICC_StopPrePollCard(PICC_Client *PICC)
{
    if (!PICC)
        return picc::badParameter(kStopPrePollCard.name);

    picc::Request req(PICC, PICCD_CMD_STOP_PREPOLLCARD);
    return req.exchange(kStopPrePollCard);
}

Status PICC_GetAmpValue(PICC_Client *PICC, UInt8 *data, UInt8 num, UInt32 interval)
{
    if (!PICC || !data)
        return picc::badParameter(kGetAmpValue.name);

    picc::Request req(PICC, PICCD_CMD_GET_AMP_VALUE);
    req.cmd().GetAmp.num = num;
    req.cmd().GetAmp.interval = interval;
    if (Status s = req.exchange(kGetAmpValue))
        return s;
    memcpy(data, &req.rsp(), num);
    return 0;
}

} // extern "C"
