/*
 * polling.cpp - polling, the removal watch, the event registration and the
 * handler that turns card events into the application's callbacks.
 *
 * One registration serves every kind of card event. It is made by the
 * three start operations and ended by the poll result, a stopped poll, the
 * card-information request or a failed start; the handle is never reset,
 * so a non-zero handle only says that a registration was made at some time.
 */
#include <unistd.h>

#include "events.h"
#include "answer_limits.h"

PICC_CallbackFn PollCompleteCallback = nullptr;
void (*CardRemovedCallback)(Status) = nullptr;
PICC_StartPrePollCardCallbackFn PrePollCardCompleteCallback = nullptr;

namespace {

/* Written only by a registration, read by the operations that end it. */
std::atomic<UInt32> eHandle{0};

constexpr picc::StartRules kStartPolling = {
    picc::serviceFailed("PICC_StartPolling", PICCD_RSP_START_POLLING), true, true};

constexpr picc::StartRules kRemoveCard = {
    picc::serviceFailed("PICC_RemoveCard", PICCD_RSP_REMOVE_CARD), false, true};

constexpr picc::Checks kStopPolling =
    picc::serviceFailed("PICC_StopPolling", PICCD_RSP_STOP_POLLING);

constexpr picc::Checks kGetPollResult = {
    "PICC_GetPollResult", PICCD_RSP_GET_POLL_RESULT, picc::TypeLog::Number,
    picc::StatusLog::FailedHex, false};

/* 6 means the handler already held this registration: a success. The
 * event library writes the handle through a plain pointer, so it gets a
 * local seeded with the current handle, and whatever it leaves there
 * becomes the handle, as if it had written eHandle itself. */
Status registerHandler(const char *name)
{
    UInt32 handle = eHandle.load(std::memory_order_relaxed);
    Status s = CEvent_RegisterForEvents(picc::eventObject(), EVENT_PICC_POLL_COMPLETE,
                                        EVENT_PICC_CARD_DETECTED, PICC_EventHandler,
                                        &handle);
    eHandle.store(handle, std::memory_order_relaxed);
    if (s == CEVENT_ALREADY_REGISTERED)
        return 0;
    if (s != 0)
        syslog(LOG_CRIT, "%s: Could not register for PICC events", name);
    return s;
}

void unregisterHandler()
{
    (void)CEvent_UnregisterEventHandler(picc::eventObject(),
                                        eHandle.load(std::memory_order_relaxed));
}

} // namespace

namespace picc {

Status startWatch(Request &req, const StartRules &rules)
{
    const char *name = rules.checks.name;
    if (req.inheritedClient())
        return PICC_STATUS_BAD_ARGUMENT;
    if (Status s = registerHandler(name))
        return s;

    /* Held back until the answer is in, so that a quick poll's event never
     * runs its callback while the start still waits for the daemon. */
    Status held = CEvent_BlockEvents(eventObject());
    if (held != 0 && rules.logBlocking)
        syslog(LOG_ERR, "%s: Block Events Failed %lu", name, static_cast<unsigned long>(held));

    Status s = req.transport(rules.checks);

    Status released = CEvent_UnblockEvents(eventObject());
    if (released != 0 && rules.logBlocking)
        syslog(LOG_ERR, "%s: UnBlock Events Failed %lu", name,
               static_cast<unsigned long>(released));

    if (s == 0)
        s = req.checkType(rules.checks);
    if (s == 0)
        s = req.checkStatus(rules.checks);
    if (s != 0 && rules.unregisterOnFailure)
        unregisterHandler();
    return s;
}

void endRegistration()
{
    if (eHandle.load(std::memory_order_relaxed) != 0)
        unregisterHandler();
}

} // namespace picc

extern "C" {

Status PICC_StartPolling(PICC_Client *PICC, UInt32 timeoutSecs, PICC_CallbackFn cb)
{
    if (!PICC) {
        syslog(LOG_ERR, "%s: Bad Parameter (Client NULL)", "PICC_StartPolling");
        return PICC_STATUS_BAD_ARGUMENT;
    }
    if (!cb) {
        syslog(LOG_ERR, "%s: Bad Parameter (Callback NULL)", "PICC_StartPolling");
        return PICC_STATUS_BAD_ARGUMENT;
    }

    picc::Request req(PICC, PICCD_CMD_START_POLLING);
    req.cmd().StartPolling.Pid = getpid();
    req.cmd().StartPolling.timeout = timeoutSecs;

    /* Set before registering and kept whatever follows: the application
     * sees the callback it gave last. */
    picc::storeRelaxed(PollCompleteCallback, cb);
    return picc::startWatch(req, kStartPolling);
}

/* Only an answer of the right type ends the poll's registration; after a
 * lost or garbled answer the daemon may still be polling. */
Status PICC_StopPolling(PICC_Client *PICC)
{
    if (!PICC)
        return picc::badParameter(kStopPolling.name);

    picc::Request req(PICC, PICCD_CMD_STOP_POLLING);
    if (Status s = req.transport(kStopPolling))
        return s;
    if (Status s = req.checkType(kStopPolling))
        return s;
    picc::endRegistration();
    return req.checkStatus(kStopPolling);
}

Status PICC_GetPollResult(PICC_Client *PICC, PICCD_PollInfo *result)
{
    if (!PICC || !result)
        return picc::badParameter(kGetPollResult.name);

    /* What the result holds until the daemon's record replaces it. */
    result->status = PICC_STATUS_TIMED_OUT;
    picc::Request req(PICC, PICCD_CMD_GET_POLL_RESULT);
    req.holdsCardData();
    Status s = req.exchange(kGetPollResult);
    if (s == 0) {
        const PICCD_PollInfo &found = req.rsp().GetPollResult.result;
        /* Refused whole: the record stays the caller's, its status 10. */
        if (picc::cardIdBeyondField(found))
            s = picc::beyondLimit(kGetPollResult.name);
        else
            *result = found;
    }
    picc::endRegistration();
    return s;
}

Status PICC_RemoveCard(PICC_Client *PICC, void (*callBack)(Status))
{
    if (!PICC)
        return picc::badParameter(kRemoveCard.checks.name);

    picc::Request req(PICC, PICCD_CMD_REMOVE_CARD);
    req.cmd().RemoveCard.Pid = getpid();

    /* NULL is a valid choice: the removal then calls nothing. */
    picc::storeRelaxed(CardRemovedCallback, callBack);
    return picc::startWatch(req, kRemoveCard);
}

/* Runs in the event library's context, possibly while an operation holds
 * the exchange lock, so it takes no lock and touches no state. */
void PICC_EventHandler(UInt32 event)
{
    switch (event) {
    case EVENT_PICC_POLL_COMPLETE:
        if (PICC_CallbackFn cb = picc::loadRelaxed(PollCompleteCallback))
            cb(EVENT_PICC_POLL_COMPLETE);
        break;
    case EVENT_PICC_CARD_REMOVED:
        if (void (*cb)(Status) = picc::loadRelaxed(CardRemovedCallback))
            cb(0);
        break;
    case EVENT_PICC_CARD_DETECTED:
        if (PICC_StartPrePollCardCallbackFn cb = picc::loadRelaxed(PrePollCardCompleteCallback))
            cb();
        break;
    default:
        break;  /* a cancelled poll and a detection under way need no action */
    }
}

} // extern "C"
