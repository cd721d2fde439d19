/*
 * transport.cpp - the UI client: creation, release, and what the UI
 * library says when an exchange goes wrong.
 *
 * A client owns its own queue (the daemon answers there), a write end of
 * the daemon's command queue and a write end of the event queue. The
 * exchange itself is the transport core's
 * (services/core/transport_core.cpp); this file gives it the UI daemon's
 * names and sizes and the library's log wordings. Nothing here allocates after UI_New: the receive buffer is
 * made once, as large as the client queue's message size, so any message
 * that arrives fits.
 */
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <new>
#include <pthread.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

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
    return snprintf(out, size, "/uiQ%8.8x%x", pid, number);
}

void report(Trouble what, int64_t value)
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
        LogError(LOG_CRIT, "Could not create Client Command Q");
        break;
    }
}

constexpr zel::core::Profile kProfile{
    .daemonQueue = UID_CMD_QUEUE_NAME,
    .nameWidth = sizeof(UID_CmdMsg::clientQName),
    .clientMaxMsg = UI_CLIENT_QUEUE_MAXMSG,
    .clientMsgSize = UI_CLIENT_QUEUE_MSGSIZE,
    .commandSize = sizeof(UID_CmdMsg),
    .responseSize = sizeof(UID_RspMsg),
    .serviceUnavailable = ERR_UI_SERVICE_UNAVAILABLE,
    .badResponse = ERR_UI_BAD_RESPONSE,
    .nameClient = nameClient,
    .report = report,
};

/* Every failure of UI_New past the allocation is recorded by its status
 * and cleaned up by UI_Free, which knows what was opened by the -1s. */
Status openClient(UI_ClientClass *c)
{
    if (zel::core::createClientQueue(*c) != 0) {
        LogError(LOG_CRIT, "Could not create Client Command Q");
        return ERR_UI_CLIENT_CREATE;
    }

    mq_attr attr{};
    if (mq_getattr(c->clientQDes, &attr) != 0) {
        LogError(LOG_CRIT, "Could not get Client Q attributes");
        return 1;
    }

    /* calloc, not malloc and memset: the optimiser folds those into a
     * calloc in some builds and not in others, and every build should make
     * the same calls. */
    c->clientMsg.data = static_cast<UInt8 *>(calloc(1, static_cast<size_t>(attr.mq_msgsize)));
    if (!c->clientMsg.data) {
        LogError(LOG_CRIT, "No memory for the Client Q message");
        return 2;
    }
    c->clientMsg.size = static_cast<UInt32>(attr.mq_msgsize);
    c->clientMsg.length = 0;

    if (zel::core::openDaemonQueue(*c) != 0) {
        LogError(LOG_CRIT, "Could not obtain Daemon Command Q");
        return ERR_UI_SERVICE_UNAVAILABLE;
    }

    /* The event queue is optional: a client without it works for every
     * operation but UI_PostEvent, which looks for it again on each post. */
    for (int attempt = 0; attempt < kEventQueueAttempts; attempt++) {
        c->eventQDes = mq_open(UI_EVENT_QUEUE_NAME, O_WRONLY);
        if (c->eventQDes != (mqd_t)-1) {
            c->eventQId = zel::core::identityOf(c->eventQDes);
            return 0;
        }
    }
    char text[120];
    snprintf(text, sizeof text, "%s() Failed to open UI event queue %s",
             "UI_New", UI_EVENT_QUEUE_NAME);
    LogError(LOG_ERR, text);
    return 0;
}

} // namespace

extern "C" {

Status UI_New(UI_Client **ui)
{
    if (!ui)
        return ui::kBadParameter;

    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    (void)setrlimit(RLIMIT_MSGQUEUE, &unlimited);

    *ui = nullptr;
    void *memory = calloc(1, sizeof(UI_ClientClass));
    if (!memory) {
        LogError(LOG_ERR, "Error allocating memory for UI Client");
        return 2;
    }
    auto *c = new (memory) UI_ClientClass;
    pthread_mutex_init(&c->uiMutex, nullptr);
    pthread_mutex_init(&c->eventLock, nullptr);
    zel::core::init(*c, kProfile, &c->uiMutex);
    c->eventQDes = (mqd_t)-1;
    *ui = c;

    if (Status s = openClient(c)) {
        UI_Free(c);
        *ui = nullptr;
        return s;
    }
    zel::core::adopt(*c);
    return 0;
}

void UI_Free(UI_Client *ui)
{
    if (!ui)
        return;

    zel::core::forget(*ui);
    if (ui->clientQDes != (mqd_t)-1) {
        if (mq_close(ui->clientQDes) != 0)
            syslog(LOG_ERR, "Error closing client Q: %i", errno);
        /* A child's copy of its parent's client: the queue is the parent's. */
        if (!ui->inherited && mq_unlink(ui->clientQName) != 0)
            syslog(LOG_ERR, "Error removing client Q: %i", errno);
    }
    if (ui->daemonQDes != (mqd_t)-1) {
        if (mq_close(ui->daemonQDes) != 0)
            syslog(LOG_ERR, "Error closing Daemon Q: %i", errno);
        ui->daemonQDes = (mqd_t)-1;
    }
    if (ui->eventQDes != (mqd_t)-1) {
        if (mq_close(ui->eventQDes) != 0)
            syslog(LOG_ERR, "Error closing event Q: 0x%x", static_cast<unsigned>(errno));
        ui->eventQDes = (mqd_t)-1;
    }
    /* An inherited client's locks may have been held by a thread of the
     * parent that the child does not have. */
    if (!ui->inherited) {
        pthread_mutex_destroy(&ui->uiMutex);
        pthread_mutex_destroy(&ui->eventLock);
    }
    /* The last message drained may have carried card data. */
    if (ui->clientMsg.data)
        zel::core::wipe(ui->clientMsg.data, ui->clientMsg.size);
    free(ui->clientMsg.data);
    ui->~UI_ClientClass();
    free(ui);
}

Status UI_SetResponseTimeout(UI_Client *ui, UInt32 milliseconds)
{
    if (!ui)
        return ui::badParameter("UI_SetResponseTimeout");
    if (zel::core::refuseInherited(*ui))
        return ui::kBadParameter;
    ui->timeoutMs.store(milliseconds, std::memory_order_relaxed);
    return 0;
}

} // extern "C"
