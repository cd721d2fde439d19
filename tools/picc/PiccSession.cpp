/*
 * PiccSession.cpp - client, poll and removal waits of zel-picc.
 */
#include "PiccSession.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <semaphore.h>

#include "CardTypes.h"
#include "ToolSupport.h"

namespace zel::tools {

namespace {

sem_t pollDone;
sem_t cardGone;
bool semaphoresReady = false;

void onPollComplete(UInt32) { sem_post(&pollDone); }
void onCardRemoved(Status) { sem_post(&cardGone); }

/* Drains posts left from an earlier watch, so a wait sees only its own. */
void drain(sem_t *sem)
{
    while (sem_trywait(sem) == 0) {
    }
}

/* Waits until @p sem is posted, @p seconds pass or a stop is asked for;
 * on the monotonic clock, which a change of the date does not move. */
bool waitFor(sem_t *sem, unsigned seconds)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(seconds);
    if (stopRequested())
        return false;
    while (sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno != EINTR || stopRequested())
            return false;
    }
    return true;
}

} // namespace

void rest(unsigned milliseconds)
{
    timespec span{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    /* A signal ends the sleep early; the caller looks at stopRequested. */
    clock_nanosleep(CLOCK_MONOTONIC, 0, &span, nullptr);
}

const char *cardTypeName(std::uint8_t type)
{
    const zel::CardTypeInfo *t = zel::cardType(type);
    return t ? t->name : nullptr;
}

PiccSession::~PiccSession()
{
    if (picc_)
        PICC_Free(picc_);
}

Status PiccSession::open()
{
    if (!semaphoresReady) {
        sem_init(&pollDone, 0, 0);
        sem_init(&cardGone, 0, 0);
        semaphoresReady = true;
    }
    return PICC_New(&picc_);
}

Status PiccSession::poll(unsigned seconds, PolledCard &card, bool &found, const char *&what)
{
    found = false;
    drain(&pollDone);
    what = "PICC_StartPolling";
    if (Status s = PICC_StartPolling(picc_, seconds, onPollComplete))
        return s;
    /* The daemon gives up after @p seconds and still posts the event; a
     * little more is allowed for it to arrive. */
    if (!waitFor(&pollDone, seconds + 2)) {
        what = "PICC_StopPolling";
        Status s = PICC_StopPolling(picc_);
        if (stopRequested())
            return 0;
        return s ? s : ERR_PICC_POLL_TIMEOUT;
    }
    PICCD_PollInfo result{};
    what = "PICC_GetPollResult";
    if (Status s = PICC_GetPollResult(picc_, &result))
        return s;
    if (result.status == ERR_PICC_POLL_TIMEOUT || result.status == ERR_PICC_CARD_NOT_FOUND)
        return 0;
    if (result.status != 0) {
        what = "poll";
        return result.status;
    }
    card.type = result.cardType;
    card.idLength = result.cardIdLen > 16 ? 16 : result.cardIdLen;
    memcpy(card.id, result.cardId, card.idLength);
    wipe(&result, sizeof result);
    found = true;
    return 0;
}

Status PiccSession::waitForRemoval(unsigned seconds, bool &gone, const char *&what)
{
    gone = false;
    drain(&cardGone);
    what = "PICC_RemoveCard";
    if (Status s = PICC_RemoveCard(picc_, onCardRemoved))
        return s;
    gone = waitFor(&cardGone, seconds);
    return 0;
}

int needCard(PiccSession &session, unsigned seconds, PolledCard &card)
{
    bool found = false;
    const char *what = "";
    if (Status s = session.poll(seconds, card, found, what))
        return failed(what, PICC_Status_String(s), s);
    if (!found) {
        if (stopRequested())
            return kExitFailed;
        return failed("no card in the field", PICC_Status_String(ERR_PICC_POLL_TIMEOUT),
                      ERR_PICC_POLL_TIMEOUT);
    }
    return kExitOk;
}

} // namespace zel::tools
