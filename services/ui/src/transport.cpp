/*
 * transport.cpp - the UI client: creation, release, and what the UI
 * library says when an exchange goes wrong.
 *
 * A client owns its own queue (the daemon answers there), a write end of
 * the daemon's command queue and a write end of the event queue. The
 * exchange itself is the transport core's
 * (services/core/transport_core.cpp); this file gives it the UI daemon's
 * names, sizes and statuses and the library's log wordings; a client's
 * queues and receive buffer are opened and closed there too
 * (services/core/client.cpp).
 */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <pthread.h>
#include <syslog.h>

#include "LogError.h"
#include "UI.h"
#include "UID.h"
#include "UI_priv.h"
#include "request.h"

namespace {

using zel::core::Trouble;

constexpr int kEventQueueAttempts = 10;

int nameClient(char *out, size_t size, unsigned pid, unsigned number)
{
    return snprintf(out, size, UI_CLIENT_QUEUE_NAME_FORMAT, pid, number);
}

void report(const zel::core::Link &, Trouble what, int64_t value)
{
    switch (what) {
    case Trouble::SendFailed:
        LogError(LOG_ERR, "Error sending message to Daemon");
        break;
    case Trouble::ReceiveFailed:
        LogError(LOG_ERR, "Error receiving response message");
        break;
    case Trouble::WrongSize:
        syslog(LOG_ERR, "Incorrect size for a UI Response: %i", static_cast<int>(value));
        break;
    case Trouble::DaemonRemoved:
        syslog(LOG_ERR, "UI daemon command queue %s was removed", UID_CMD_QUEUE_NAME);
        break;
    case Trouble::DaemonReplaced:
        syslog(LOG_ERR, "UI daemon command queue %s was replaced (daemon restarted)",
               UID_CMD_QUEUE_NAME);
        break;
    case Trouble::DaemonReopen:
        LogError(LOG_CRIT, "Could not obtain Daemon Command Q");
        break;
    case Trouble::TimedOut:
        syslog(LOG_ERR, "No response from UI daemon within %llu ms",
               static_cast<unsigned long long>(value));
        break;
    case Trouble::LockTimedOut:
        syslog(LOG_ERR, "UI client busy with another call for %llu ms: command not sent",
               static_cast<unsigned long long>(value));
        break;
    case Trouble::Inherited:
        syslog(LOG_ERR, "UI client made by another process (before fork): call refused");
        break;
    case Trouble::Requeue:
    case Trouble::CreateFailed:
        LogError(LOG_CRIT, "Could not create Client Command Q");
        break;
    case Trouble::AttributesFailed:
        LogError(LOG_CRIT, "Could not get Client Q attributes");
        break;
    case Trouble::NoMemory:
        LogError(LOG_CRIT, "No memory for the Client Q message");
        break;
    case Trouble::CloseClientFailed:
        syslog(LOG_ERR, "Error closing client Q: %i", static_cast<int>(value));
        break;
    case Trouble::UnlinkFailed:
        syslog(LOG_ERR, "Error removing client Q: %i", static_cast<int>(value));
        break;
    case Trouble::CloseDaemonFailed:
        syslog(LOG_ERR, "Error closing Daemon Q: %i", static_cast<int>(value));
        break;
    }
}

static_assert(offsetof(UID_CmdMsg, clientQName) == zel::core::kReplyAddressOffset,
              "the core writes the reply address where the record has it");

constexpr zel::core::Profile kProfile{
    .daemonQueue = UID_CMD_QUEUE_NAME,
    .nameWidth = sizeof(UID_CmdMsg::clientQName),
    .clientMaxMsg = UI_CLIENT_QUEUE_MAXMSG,
    .clientMsgSize = UI_CLIENT_QUEUE_MSGSIZE,
    .commandSize = sizeof(UID_CmdMsg),
    .responseSize = sizeof(UID_RspMsg),
    .clientCreate = ERR_UI_CLIENT_CREATE,
    .queueUnreadable = UI_STATUS_QUEUE_UNREADABLE,
    .noMemory = UI_STATUS_NO_MEMORY,
    .badArgument = UI_STATUS_BAD_ARGUMENT,
    .serviceUnavailable = ERR_UI_SERVICE_UNAVAILABLE,
    .badResponse = ERR_UI_BAD_RESPONSE,
    .noRecord = "Error allocating memory for UI Client",
    .nameClient = nameClient,
    .report = report,
};

/* The event queue is optional: a client without it works for every
 * operation but UI_PostEvent, which looks for it again on each post. */
void openEventQueue(UI_ClientClass *c)
{
    if (zel::core::openQueue(c->eventQDes, c->eventQId, UI_EVENT_QUEUE_NAME, kEventQueueAttempts) == 0)
        return;
    char text[120];
    snprintf(text, sizeof text, "%s() Failed to open UI event queue %s", "UI_New",
             UI_EVENT_QUEUE_NAME);
    LogError(LOG_ERR, text);
}

/* What a UI client has beside its link: the event queue and two locks. */
void closeOwn(UI_ClientClass *c)
{
    if (c->eventQDes != (mqd_t)-1)
        if (int e = zel::core::closeQueue(c->eventQDes))
            syslog(LOG_ERR, "Error closing event Q: 0x%x", static_cast<unsigned>(e));
    /* An inherited client's locks may have been held by a thread of the
     * parent that the child does not have. */
    if (!c->inherited) {
        pthread_mutex_destroy(&c->uiMutex);
        pthread_mutex_destroy(&c->eventLock);
    }
}

} // namespace

extern "C" {

Status UI_New(UI_Client **ui)
{
    if (!ui)
        return UI_STATUS_BAD_ARGUMENT;
    *ui = nullptr;
    auto *c = zel::core::makeClient<UI_ClientClass>(kProfile);
    if (!c)
        return UI_STATUS_NO_MEMORY;
    /* The client's lock is its own, inside the record. */
    pthread_mutex_init(&c->uiMutex, nullptr);
    pthread_mutex_init(&c->eventLock, nullptr);
    c->lock = &c->uiMutex;
    c->eventQDes = (mqd_t)-1;
    *ui = c;

    if (Status s = zel::core::open(*c)) {
        UI_Free(c);
        *ui = nullptr;
        return s;
    }
    openEventQueue(c);
    return 0;
}

void UI_Free(UI_Client *ui)
{
    if (ui)
        zel::core::releaseClient(ui, closeOwn);
}

Status UI_SetResponseTimeout(UI_Client *ui, UInt32 milliseconds)
{
    if (!ui)
        return ui::badParameter("UI_SetResponseTimeout");
    return zel::core::setResponseTimeout(*ui, milliseconds);
}

} // extern "C"
