/*
 * transport.cpp - the PICC client: creation, release, the process's event
 * object, and the one exchange under the library-wide lock.
 *
 * All clients of a process share one lock (every exchange of every client
 * is serialised) and one event object. The object is made by the PICC_New
 * that finds no live client and released with the last live client, so
 * no client is ever left holding an object another one freed.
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
#include "request.h"

namespace {

pthread_mutex_t PICC_Mutex = PTHREAD_MUTEX_INITIALIZER;

std::atomic<int> clientNumber{0};

/* The event object and the number of clients that hold it. Both change
 * only under lifeLock, which New and Free take and no exchange does, so a
 * client being created never waits for the daemon. */
pthread_mutex_t lifeLock = PTHREAD_MUTEX_INITIALIZER;
unsigned liveClients;
std::atomic<CEvent *> ceObj{nullptr};

/* A client of the process takes its share of the event object, creating
 * it when it is the first. */
Status holdEventObject()
{
    Status s = 0;
    pthread_mutex_lock(&lifeLock);
    if (liveClients == 0) {
        CEvent *obj = nullptr;
        s = CEvent_New(&obj);
        if (s != 0) {
            syslog(LOG_CRIT, "Could not acquire Event object");
            if (obj)
                CEvent_Free(obj);
        } else {
            ceObj.store(obj, std::memory_order_release);
        }
    }
    if (s == 0)
        liveClients++;
    pthread_mutex_unlock(&lifeLock);
    return s;
}

void releaseEventObject()
{
    pthread_mutex_lock(&lifeLock);
    if (liveClients > 0 && --liveClients == 0) {
        CEvent *obj = ceObj.exchange(nullptr, std::memory_order_acq_rel);
        if (obj)
            CEvent_Free(obj);
    }
    pthread_mutex_unlock(&lifeLock);
}

/* Closes what is open, removes the client queue this client made, frees
 * the record. Every step runs, whatever the one before it did. */
void releaseClient(PICC_ClientClass *c)
{
    if (c->clientQDes != (mqd_t)-1) {
        if (mq_close(c->clientQDes) != 0)
            syslog(LOG_ERR, "Error closing client Q: %i", errno);
        if (mq_unlink(c->clientQName) != 0) {
            int e = errno;
            syslog(LOG_ERR, "Error removing client Q: %i (%s)", e, strerror(e));
        }
    }
    if (c->daemonQDes != (mqd_t)-1 && mq_close(c->daemonQDes) != 0) {
        int e = errno;
        syslog(LOG_ERR, "Error closing Daemon Q: %i (%s)", e, strerror(e));
    }
    if (c->clientMsg.data)
        explicit_bzero(c->clientMsg.data, c->clientMsg.size);
    free(c->clientMsg.data);
    free(c);
}

Status openClient(PICC_ClientClass *c)
{
    unsigned number = static_cast<unsigned>(clientNumber.fetch_add(1));
    snprintf(c->clientQName, sizeof c->clientQName, "/PICCQ%x%x",
             static_cast<unsigned>(getpid()), number);

    mq_attr attr{};
    attr.mq_maxmsg = PICCD_CLIENT_Q_MAX_MSG;
    attr.mq_msgsize = PICCD_CLIENT_Q_MSG_SIZE;
    c->clientQDes = mq_open(c->clientQName, O_RDWR | O_CREAT | O_EXCL, 0620, &attr);
    if (c->clientQDes == (mqd_t)-1) {
        int e = errno;
        syslog(LOG_CRIT, "Could not create client command Q %s: %i (%s)",
               c->clientQName, e, strerror(e));
        return ERR_PICC_CLIENT_CREATE_ERROR;
    }

    if (mq_getattr(c->clientQDes, &attr) != 0) {
        syslog(LOG_CRIT, "Could not get Client Q attributes: (%s)", strerror(errno));
        return 1;
    }

    c->clientMsg.data = static_cast<UInt8 *>(malloc(static_cast<size_t>(attr.mq_msgsize)));
    if (!c->clientMsg.data) {
        syslog(LOG_CRIT, "Error allocating %d bytes for Client Q message buffer (%s)",
               static_cast<int>(attr.mq_msgsize), strerror(errno));
        return 2;
    }
    c->clientMsg.size = static_cast<UInt32>(attr.mq_msgsize);
    c->clientMsg.length = 0;

    c->daemonQDes = mq_open(PICCD_CMD_QUEUE_NAME, O_WRONLY);
    if (c->daemonQDes == (mqd_t)-1) {
        syslog(LOG_CRIT, "Could not open Daemon command Q %s (%s)",
               PICCD_CMD_QUEUE_NAME, strerror(errno));
        return ERR_PICC_SERVICE_UNAVAILABLE;
    }
    return holdEventObject();
}

} // namespace

namespace picc {

CEvent *eventObject()
{
    return ceObj.load(std::memory_order_acquire);
}

} // namespace picc

extern "C" {

Status PICC_New(PICC_Client **PICC)
{
    if (!PICC)
        return 3;

    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    (void)setrlimit(RLIMIT_MSGQUEUE, &unlimited);

    *PICC = nullptr;
    auto *c = static_cast<PICC_ClientClass *>(calloc(1, sizeof(PICC_ClientClass)));
    if (!c) {
        LogError(LOG_ERR, "Error allocating memory for PICC Client");
        return 2;
    }
    c->clientQDes = (mqd_t)-1;
    c->daemonQDes = (mqd_t)-1;
    c->clientMsg.data = nullptr;
    *PICC = c;

    /* A client that failed never took a share of the event object, so
     * releasing it leaves the object of the live clients in place. */
    if (Status s = openClient(c)) {
        releaseClient(c);
        *PICC = nullptr;
        return s;
    }
    return 0;
}

void PICC_Free(PICC_Client *PICC)
{
    if (!PICC)
        return;
    releaseClient(PICC);
    releaseEventObject();
}

} // extern "C"

Status PICC_SendAndReceiveMsg(PICC_ClientClass *piccObj, PICCD_CmdMsg *cmdMsg, PICCD_RspMsg **rspMsg)
{
    if (!piccObj)
        return 3;

    pthread_mutex_lock(&PICC_Mutex);

    int r;
    do
        r = mq_send(piccObj->daemonQDes, reinterpret_cast<const char *>(cmdMsg),
                    sizeof *cmdMsg, 1);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        syslog(LOG_ERR, "%s: Err sending request to PICC Daemon: %i",
               "PICC_SendAndReceiveMsg", errno);
        pthread_mutex_unlock(&PICC_Mutex);
        return ERR_PICC_SERVICE_UNAVAILABLE;
    }

    ssize_t n;
    do
        n = mq_receive(piccObj->clientQDes, reinterpret_cast<char *>(piccObj->clientMsg.data),
                       piccObj->clientMsg.size, nullptr);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        syslog(LOG_ERR, "%s: Err receiving response message: %i",
               "PICC_SendAndReceiveMsg", errno);

    Status s = 0;
    if (n != static_cast<ssize_t>(sizeof(PICCD_RspMsg))) {
        syslog(LOG_ERR, "%s: Incorrect size for a PICC Response: %i",
               "PICC_SendAndReceiveMsg", static_cast<int>(n));
        s = ERR_PICC_BAD_RESPONSE;
    } else {
        /* Copied before the unlock: the next exchange reuses the buffer. */
        memcpy(*rspMsg, piccObj->clientMsg.data, sizeof **rspMsg);
    }
    /* Answers carry card data (APDUs, frames, card ids, block data); the
     * operation's own copy is all that may hold them after the exchange. */
    if (n > 0)
        explicit_bzero(piccObj->clientMsg.data, static_cast<size_t>(n));
    pthread_mutex_unlock(&PICC_Mutex);
    return s;
}
