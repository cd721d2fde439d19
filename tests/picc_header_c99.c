/*
 * picc_header_c99.c - the public PICC header as a plain C99 application
 * sees it. Built with -std=c99 -pedantic and warnings as errors; it only
 * has to compile. PICC.h comes first, so it must stand on its own.
 */
#include "PICC.h"
#include "PICC.h" /* a second inclusion is harmless */

static void onPollComplete(UInt32 event) { (void)event; }
static void onCardRemoved(Status status) { (void)status; }
static void onCardDetected(void) {}

/* The callback variables take the application's functions without a cast,
 * and the removal callback is the type PICC_RemoveCard asks for. */
void piccHeaderC99Callbacks(void)
{
    PollCompleteCallback = onPollComplete;
    CardRemovedCallback = onCardRemoved;
    PrePollCardCompleteCallback = onCardDetected;
}

Status piccHeaderC99Calls(PICC_Client *picc)
{
    PICCD_PollInfo info;
    Status status;

    status = PICC_StartPolling(picc, 30, onPollComplete);
    if (status != 0)
        return status;
    status = PICC_GetPollResult(picc, &info);
    if (status == 0 && info.status == ERR_PICC_POLL_TIMEOUT)
        status = PICC_RemoveCard(picc, onCardRemoved);
    if (status == ERR_PICC_BAD_RESPONSE)
        (void)PICC_StartPrePollCard(picc, onCardDetected);
    switch (status) { /* the codes are constant expressions */
    case ERR_PICC_SERVICE_UNAVAILABLE:
    case ERR_PICC_CLIENT_CREATE_ERROR:
        return ERR_PICC_SERVICE_UNAVAILABLE;
    default:
        return status;
    }
}
