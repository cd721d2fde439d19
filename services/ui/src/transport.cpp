/*
 * transport.cpp - the UI client: creation, release, and the one locked
 * exchange that carries every command to the UI daemon.
 *
 * A client owns its own queue (the daemon answers there), a write end of
 * the daemon's command queue and a write end of the event queue. Nothing
 * here allocates after UI_New: the receive buffer is made once, as large
 * as the client queue's message size, so any message that arrives fits.
 */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include "LogError.h"
#include "UI.h"
#include "UID.h"
#include "UI_priv.h"

namespace {

/* Makes the names of several clients of one process distinct. Taken and
 * advanced in one step, so two threads creating clients get two numbers. */
std::atomic<int> clientNumber{0};

constexpr int kEventQueueAttempts = 10;

/* Every failure of UI_New past the allocation is recorded by its status
 * and cleaned up by UI_Free, which knows what was opened by the -1s. */
Status openClient(UI_ClientClass *c)
{
    unsigned number = static_cast<unsigned>(clientNumber.fetch_add(1));
    snprintf(c->clientQName, sizeof c->clientQName, "/uiQ%8.8x%x",
             static_cast<unsigned>(getpid()), number);

    mq_attr attr{};
    attr.mq_maxmsg = UI_CLIENT_QUEUE_MAXMSG;
    attr.mq_msgsize = UI_CLIENT_QUEUE_MSGSIZE;
    c->clientQDes = mq_open(c->clientQName, O_RDWR | O_CREAT | O_EXCL, 0620, &attr);
    if (c->clientQDes == (mqd_t)-1) {
        LogError(LOG_CRIT, "Could not create Client Command Q");
        return ERR_UI_CLIENT_CREATE;
    }

    if (mq_getattr(c->clientQDes, &attr) != 0) {
        LogError(LOG_CRIT, "Could not get Client Q attributes");
        return 1;
    }

    c->clientMsg.data = static_cast<UInt8 *>(malloc(static_cast<size_t>(attr.mq_msgsize)));
    if (!c->clientMsg.data) {
        LogError(LOG_CRIT, "No memory for the Client Q message");
        return 2;
    }
    c->clientMsg.size = static_cast<UInt32>(attr.mq_msgsize);
    c->clientMsg.length = 0;

    c->daemonQDes = mq_open(UID_CMD_QUEUE_NAME, O_WRONLY);
    if (c->daemonQDes == (mqd_t)-1) {
        LogError(LOG_CRIT, "Could not obtain Daemon Command Q");
        return ERR_UI_SERVICE_UNAVAILABLE;
    }

    /* The event queue is optional: a client without it works for every
     * operation but UI_PostEvent. */
    for (int attempt = 0; attempt < kEventQueueAttempts; attempt++) {
        c->eventQDes = mq_open(UI_EVENT_QUEUE_NAME, O_WRONLY);
        if (c->eventQDes != (mqd_t)-1)
            return 0;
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
        return 3;

    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    (void)setrlimit(RLIMIT_MSGQUEUE, &unlimited);

    *ui = nullptr;
    auto *c = static_cast<UI_ClientClass *>(calloc(1, sizeof(UI_ClientClass)));
    if (!c) {
        LogError(LOG_ERR, "Error allocating memory for UI Client");
        return 2;
    }
    c->clientQDes = (mqd_t)-1;
    c->daemonQDes = (mqd_t)-1;
    c->eventQDes = (mqd_t)-1;
    c->clientMsg.data = nullptr;
    pthread_mutex_init(&c->uiMutex, nullptr);
    *ui = c;

    if (Status s = openClient(c)) {
        UI_Free(c);
        *ui = nullptr;
        return s;
    }
    return 0;
}

void UI_Free(UI_Client *ui)
{
    if (!ui)
        return;

    if (ui->clientQDes != (mqd_t)-1) {
        if (mq_close(ui->clientQDes) != 0)
            syslog(LOG_ERR, "Error closing client Q: %i", errno);
        if (mq_unlink(ui->clientQName) != 0)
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
    pthread_mutex_destroy(&ui->uiMutex);
    /* The last answer may have carried card data. */
    if (ui->clientMsg.data)
        explicit_bzero(ui->clientMsg.data, ui->clientMsg.size);
    free(ui->clientMsg.data);
    free(ui);
}

} // extern "C"

Status UI_SendMsg(UI_ClientClass *uiObj, UID_CmdMsg *cmdMsg)
{
    int r;
    do
        r = mq_send(uiObj->daemonQDes, reinterpret_cast<const char *>(cmdMsg),
                    sizeof *cmdMsg, 1);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        LogError(LOG_ERR, "Error sending message to Daemon");
        return ERR_UI_SERVICE_UNAVAILABLE;
    }
    return 0;
}

Status UI_ReceiveMsg(UI_ClientClass *uiObj, UID_RspMsg **rspMsg)
{
    ssize_t n;
    do
        n = mq_receive(uiObj->clientQDes, reinterpret_cast<char *>(uiObj->clientMsg.data),
                       uiObj->clientMsg.size, nullptr);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        LogError(LOG_ERR, "Error receiving response message");
        return ERR_UI_BAD_RESPONSE;
    }
    /* A response is known by its length alone; anything else (a stray
     * stream message, garbage) is dropped here. */
    if (n != static_cast<ssize_t>(sizeof(UID_RspMsg))) {
        syslog(LOG_ERR, "Incorrect size for a UI Response: %i", static_cast<int>(n));
        return ERR_UI_BAD_RESPONSE;
    }
    *rspMsg = reinterpret_cast<UID_RspMsg *>(uiObj->clientMsg.data);
    return 0;
}

Status UI_SendAndReceiveMsg(UI_ClientClass *uiObj, UID_CmdMsg *cmdMsg, UID_RspMsg **rspMsg)
{
    if (!uiObj)
        return 3;

    pthread_mutex_lock(&uiObj->uiMutex);
    Status s = UI_SendMsg(uiObj, cmdMsg);
    UID_RspMsg *received = nullptr;
    if (s == 0)
        s = UI_ReceiveMsg(uiObj, &received);
    /* Copied before the unlock: the next exchange on this client reuses
     * the receive buffer. */
    if (s == 0)
        memcpy(*rspMsg, received, sizeof **rspMsg);
    pthread_mutex_unlock(&uiObj->uiMutex);
    return s;
}
