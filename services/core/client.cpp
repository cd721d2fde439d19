/*
 * client.cpp - a client's life around its exchanges: the record New makes,
 * what it opens, and what Free closes, removes, wipes and frees; the
 * bound SetResponseTimeout sets.
 *
 * Each step that fails is reported in the library's words (its Profile)
 * and leaves what it made for close(), which looks at the descriptors and
 * the buffer alone to know what is open: every step of close() runs,
 * whatever the one before it did.
 */
#include "transport_core.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <syslog.h>

#include "LogError.h"

namespace zel::core {

void *allocateRecord(const Profile &p, size_t size)
{
    /* A process of many clients must not fail for the default of 800 KiB
     * of queues per user; where the limit cannot be raised, the one in
     * force stays. */
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    (void)setrlimit(RLIMIT_MSGQUEUE, &unlimited);
    void *memory = calloc(1, size);
    if (!memory)
        LogError(LOG_ERR, p.noRecord);
    return memory;
}

void freeRecord(void *record)
{
    free(record);
}

Status setResponseTimeout(Link &l, UInt32 milliseconds)
{
    if (refuseInherited(l))
        return l.profile->badArgument;
    l.timeoutMs.store(milliseconds, std::memory_order_relaxed);
    return 0;
}

Status open(Link &l)
{
    const Profile &p = *l.profile;
    if (int e = createClientQueue(l)) {
        p.report(l, Trouble::CreateFailed, e);
        return p.clientCreate;
    }

    mq_attr attr{};
    if (mq_getattr(l.clientQDes, &attr) != 0) {
        p.report(l, Trouble::AttributesFailed, errno);
        return p.queueUnreadable;
    }

    /* The buffer is as large as the queue's messages, so any message that
     * arrives fits. calloc, not malloc and memset: the optimiser folds
     * those into a calloc in some builds and not in others, and every
     * build should make the same calls. */
    auto size = static_cast<size_t>(attr.mq_msgsize);
    l.clientMsg.data = static_cast<UInt8 *>(calloc(1, size));
    if (!l.clientMsg.data) {
        p.report(l, Trouble::NoMemory, attr.mq_msgsize);
        return p.noMemory;
    }
    l.clientMsg.size = static_cast<UInt32>(size);
    l.clientMsg.length = 0;

    if (int e = openDaemonQueue(l)) {
        p.report(l, Trouble::DaemonReopen, e);
        return p.serviceUnavailable;
    }
    adopt(l);
    return 0;
}

void close(Link &l)
{
    const Profile &p = *l.profile;
    forget(l);
    if (l.clientQDes != (mqd_t)-1) {
        if (int e = closeQueue(l.clientQDes))
            p.report(l, Trouble::CloseClientFailed, e);
        /* A child's copy of its parent's client: the queue is the parent's. */
        if (!l.inherited && mq_unlink(l.clientQName) != 0)
            p.report(l, Trouble::UnlinkFailed, errno);
    }
    if (l.daemonQDes != (mqd_t)-1)
        if (int e = closeQueue(l.daemonQDes))
            p.report(l, Trouble::CloseDaemonFailed, e);
    /* The last message drained may have carried card data. */
    if (l.clientMsg.data)
        wipe(l.clientMsg.data, l.clientMsg.size);
    free(l.clientMsg.data);
    l.clientMsg = Buffer{};
}

int openQueue(mqd_t &held, QueueId &heldId, const char *name, int attempts)
{
    int error = 0;
    for (int attempt = 0; attempt < attempts; attempt++) {
        held = mq_open(name, O_WRONLY);
        if (held != (mqd_t)-1) {
            heldId = identityOf(held);
            return 0;
        }
        error = errno;
    }
    return error;
}

int closeQueue(mqd_t &held)
{
    int error = mq_close(held) != 0 ? errno : 0;
    held = (mqd_t)-1;
    return error;
}

} // namespace zel::core
