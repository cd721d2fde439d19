/*
 * transport.cpp - the PICC client: creation, release, the process's event
 * object, and what the library says when an exchange goes wrong.
 *
 * All clients of a process share one lock (every exchange of every
 * client is serialised; the exchange itself is the transport core's,
 * services/core/transport_core.cpp) and one event object. The object is
 * made by the PICC_New that finds no live client and released with the
 * last live client, so no client is ever left holding an object another
 * one freed.
 */
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <syslog.h>

#include "LogError.h"
#include "request.h"

namespace {

using zel::core::Trouble;

const char kExchange[] = "PICC_SendAndReceiveMsg";

pthread_mutex_t PICC_Mutex = PTHREAD_MUTEX_INITIALIZER;

/* The event object and the number of clients that hold it. Both change
 * only under lifeLock, which New and Free take and no exchange does, so a
 * client being created never waits for the daemon. */
pthread_mutex_t lifeLock = PTHREAD_MUTEX_INITIALIZER;
unsigned liveClients;
std::atomic<CEvent *> ceObj{nullptr};
pthread_once_t forkHandlerOnce = PTHREAD_ONCE_INIT;

/* In a child after fork() the locks may have been held by threads that
 * the child does not have, and the event object routes the parent's
 * events: the child starts with free locks and no object, and its first
 * client makes one of its own. The parent's clients it inherited are
 * marked by the transport core and hold no share. */
void startChild()
{
    pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
    PICC_Mutex = fresh;
    lifeLock = fresh;
    liveClients = 0;
    ceObj.store(nullptr, std::memory_order_relaxed);
}

void registerForkHandler()
{
    (void)pthread_atfork(nullptr, nullptr, startChild);
}

int nameClient(char *out, size_t size, unsigned pid, unsigned number)
{
    return snprintf(out, size, PICCD_CLIENT_Q_NAME_FORMAT, pid, number);
}

void report(const zel::core::Link &link, Trouble what, int64_t value)
{
    int e = static_cast<int>(value);
    switch (what) {
    case Trouble::SendFailed:
        syslog(LOG_ERR, "%s: Err sending request to PICC Daemon: %i", kExchange, e);
        break;
    case Trouble::ReceiveFailed:
        syslog(LOG_ERR, "%s: Err receiving response message: %i", kExchange, e);
        syslog(LOG_ERR, "%s: Incorrect size for a PICC Response: %i", kExchange, -1);
        break;
    case Trouble::WrongSize:
        syslog(LOG_ERR, "%s: Incorrect size for a PICC Response: %i", kExchange, e);
        break;
    case Trouble::DaemonRemoved:
        syslog(LOG_ERR, "%s: PICC Daemon command queue %s was removed", kExchange,
               PICCD_CMD_QUEUE_NAME);
        break;
    case Trouble::DaemonReplaced:
        syslog(LOG_ERR, "%s: PICC Daemon command queue %s was replaced (daemon restarted)",
               kExchange, PICCD_CMD_QUEUE_NAME);
        break;
    case Trouble::DaemonReopen:
        syslog(LOG_CRIT, "Could not open Daemon command Q %s (%s)", PICCD_CMD_QUEUE_NAME,
               strerror(e));
        break;
    case Trouble::TimedOut:
        syslog(LOG_ERR, "%s: No response from PICC Daemon within %llu ms", kExchange,
               static_cast<unsigned long long>(value));
        break;
    case Trouble::LockTimedOut:
        syslog(LOG_ERR, "%s: PICC client busy with another call for %llu ms: command not sent",
               kExchange, static_cast<unsigned long long>(value));
        break;
    case Trouble::Inherited:
        syslog(LOG_ERR, "PICC client made by another process (before fork): call refused");
        break;
    case Trouble::Requeue:
        syslog(LOG_CRIT, "%s: Could not create a fresh client command Q: %i (%s)", kExchange, e,
               strerror(e));
        break;
    case Trouble::CreateFailed:
        syslog(LOG_CRIT, "Could not create client command Q %s: %i (%s)", link.clientQName, e,
               strerror(e));
        break;
    case Trouble::AttributesFailed:
        syslog(LOG_CRIT, "Could not get Client Q attributes: (%s)", strerror(e));
        break;
    case Trouble::NoMemory:
        syslog(LOG_CRIT, "Error allocating %d bytes for Client Q message buffer (%s)", e,
               strerror(ENOMEM));
        break;
    case Trouble::CloseClientFailed:
        syslog(LOG_ERR, "Error closing client Q: %i", e);
        break;
    case Trouble::UnlinkFailed:
        syslog(LOG_ERR, "Error removing client Q: %i (%s)", e, strerror(e));
        break;
    case Trouble::CloseDaemonFailed:
        syslog(LOG_ERR, "Error closing Daemon Q: %i (%s)", e, strerror(e));
        break;
    }
}

static_assert(offsetof(PICCD_CmdMsg, clientQName) == zel::core::kReplyAddressOffset,
              "the core writes the reply address where the record has it");

constexpr zel::core::Profile kProfile{
    .daemonQueue = PICCD_CMD_QUEUE_NAME,
    .nameWidth = PICCD_CLIENT_Q_NAME_SIZE,
    .clientMaxMsg = PICCD_CLIENT_Q_MAX_MSG,
    .clientMsgSize = PICCD_CLIENT_Q_MSG_SIZE,
    .commandSize = sizeof(PICCD_CmdMsg),
    .responseSize = sizeof(PICCD_RspMsg),
    .clientCreate = ERR_PICC_CLIENT_CREATE_ERROR,
    .queueUnreadable = PICC_STATUS_QUEUE_UNREADABLE,
    .noMemory = PICC_STATUS_NO_MEMORY,
    .badArgument = PICC_STATUS_BAD_ARGUMENT,
    .serviceUnavailable = ERR_PICC_SERVICE_UNAVAILABLE,
    .badResponse = ERR_PICC_BAD_RESPONSE,
    .noRecord = "Error allocating memory for PICC Client",
    .nameClient = nameClient,
    .report = report,
};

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
        return PICC_STATUS_BAD_ARGUMENT;
    *PICC = nullptr;
    pthread_once(&forkHandlerOnce, registerForkHandler);
    auto *c = zel::core::makeClient<PICC_ClientClass>(kProfile, &PICC_Mutex);
    if (!c)
        return PICC_STATUS_NO_MEMORY;
    c->holdsEventObject = false;
    *PICC = c;

    /* A client that failed never took a share of the event object, so
     * releasing it leaves the object of the live clients in place. */
    Status s = zel::core::open(*c);
    if (s == 0) {
        s = holdEventObject();
        c->holdsEventObject = s == 0;
    }
    if (s != 0) {
        zel::core::releaseClient(c);
        *PICC = nullptr;
    }
    return s;
}

void PICC_Free(PICC_Client *PICC)
{
    if (!PICC)
        return;
    /* An inherited client's share was the parent's; a share is not the
     * record's to give back, so it goes after the record. */
    bool share = PICC->holdsEventObject && !PICC->inherited;
    zel::core::releaseClient(PICC);
    if (share)
        releaseEventObject();
}

Status PICC_SetResponseTimeout(PICC_Client *PICC, UInt32 milliseconds)
{
    if (!PICC)
        return picc::badParameter("PICC_SetResponseTimeout");
    return zel::core::setResponseTimeout(*PICC, milliseconds);
}

} // extern "C"
