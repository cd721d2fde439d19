/*
 * raw_client.cpp - the client without the library.
 */
#include "raw_client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <ctime>
#include <unistd.h>

namespace zelbench {

template <class Wire>
RawClient<Wire>::RawClient(int index, long depth, Calls calls) : pattern(calls)
{
    /* The library's daemon descriptor is non-blocking; its client queue's
     * only when it polls. */
    int daemonFlags = calls == Calls::Raw ? 0 : O_NONBLOCK;
    // The two polling patterns need their receive to fail with EAGAIN on an empty queue.
    // Calls::Library must block here, or mq_timedreceive would return at once instead of waiting
    // until its deadline.
    int ownFlags = calls == Calls::Polling || calls == Calls::PollFirst ? O_NONBLOCK : 0;
    // The pid goes in as hex: tag U, pid 4660 and index 3 give /zRU1234_3. Clients of one wire
    // alive in the same process need different indexes, since the unlink below would take the name
    // from the earlier one.
    snprintf(name, sizeof name, "/zR%c%x_%d", Wire::kRawTag, static_cast<unsigned>(getpid()), index);
    // O_EXCL refuses an existing name, so a queue left under it has to go first. Usually there is
    // none, and the failure is ignored.
    mq_unlink(name);
    mq_attr attr{};
    attr.mq_maxmsg = depth;
    attr.mq_msgsize = Wire::kClientMessage;
    own = mq_open(name, O_RDWR | O_CREAT | O_EXCL | ownFlags, 0620, &attr);
    if (own == (mqd_t)-1) {
        fprintf(stderr, "raw client: own queue %s: %s%s\n", name, strerror(errno),
                errno == EMFILE ? " (the user's queue memory, RLIMIT_MSGQUEUE, is used up)" : "");
        // Both descriptors are still -1, so ok() is false and the destructor has nothing to
        // release.
        return;
    }
    daemon = mq_open(Wire::kQueue, O_WRONLY | daemonFlags);
    if (daemon == (mqd_t)-1)
        perror("raw client: daemon queue");
    memcpy(cmd.clientQName, name, sizeof name);
}

template <class Wire>
RawClient<Wire>::~RawClient()
{
    if (daemon != (mqd_t)-1)
        mq_close(daemon);
    if (own != (mqd_t)-1) {
        // Unlinking removes only the name; the kernel keeps the queue until every process has
        // closed it.
        mq_close(own);
        mq_unlink(name);
    }
}

/* The look at the own queue, as the library makes it, and the send. */
template <class Wire>
bool RawClient<Wire>::lookAndSend()
{
    mq_attr attr;
    // A message already waiting would be taken for the answer to the next command, so the exchange
    // fails before sending.
    if (mq_getattr(own, &attr) != 0 || attr.mq_curmsgs != 0)
        return false;
    return mq_send(daemon, reinterpret_cast<const char *>(&cmd), sizeof cmd, 1) == 0;
}

template <class Wire>
bool RawClient<Wire>::libraryExchange()
{
    if (!lookAndSend())
        return false;
    timespec until;
    clock_gettime(CLOCK_REALTIME_COARSE, &until);
    // The deadline is absolute, so a retry after EINTR does not lengthen the wait.
    until.tv_sec += 1;
    for (;;) {
        ssize_t n = mq_timedreceive(own, answer.bytes, sizeof answer.bytes, nullptr, &until);
        if (n >= 0)
            return n == static_cast<ssize_t>(sizeof(Rsp));
        if (errno != EINTR)
            return false;
    }
}

template <class Wire>
bool RawClient<Wire>::pollingExchange()
{
    if (!lookAndSend())
        return false;
    for (;;) {
        ssize_t n = mq_receive(own, answer.bytes, sizeof answer.bytes, nullptr);
        if (n >= 0)
            return n == static_cast<ssize_t>(sizeof(Rsp));
        if (errno != EAGAIN)
            return false;
        pollfd fd{own, POLLIN, 0};
        timespec span{1, 0};
        // A signal and a span that ran out both lead back to the receive, which decides whether an
        // answer is there.
        if (ppoll(&fd, 1, &span, nullptr) < 0 && errno != EINTR)
            return false;
    }
}

template <class Wire>
bool RawClient<Wire>::pollFirstExchange()
{
    if (!lookAndSend())
        return false;
    for (;;) {
        pollfd fd{own, POLLIN, 0};
        timespec span{1, 0};
        if (ppoll(&fd, 1, &span, nullptr) < 0 && errno != EINTR)
            return false;
        ssize_t n = mq_receive(own, answer.bytes, sizeof answer.bytes, nullptr);
        if (n >= 0)
            return n == static_cast<ssize_t>(sizeof(Rsp));
        // EAGAIN means that the wait ended without a message, so it starts again.
        if (errno != EAGAIN)
            return false;
    }
}

template <class Wire>
bool RawClient<Wire>::exchange()
{
    if (pattern == Calls::Library)
        return libraryExchange();
    if (pattern == Calls::Polling)
        return pollingExchange();
    if (pattern == Calls::PollFirst)
        return pollFirstExchange();
    // Calls::Raw has both descriptors blocking and sets no time limit.
    if (mq_send(daemon, reinterpret_cast<const char *>(&cmd), sizeof cmd, 1) != 0)
        return false;
    return mq_receive(own, answer.bytes, sizeof answer.bytes, nullptr) ==
           static_cast<ssize_t>(sizeof(Rsp));
}

template <class Wire>
bool RawClient<Wire>::capture(uint8_t *data, uint32_t size)
{
    // For a wire without stream messages this branch is not instantiated, so its records need no
    // signature fields.
    if constexpr (Wire::kStreamMessage > 0) {
        cmd.cmd.signature.length = size;
        if (!exchange())
            return false;
        // The answer announces the total length of the stream, which the loop counts down.
        uint32_t left = answer.rsp.rsp.signature.bufferSize;
        uint32_t idx = 0;
        do {
            ssize_t n = mq_receive(own, reinterpret_cast<char *>(data) + idx,
                                   Wire::kStreamMessage, nullptr);
            if (n < 0)
                return false;
            idx += static_cast<uint32_t>(n);
            left -= static_cast<uint32_t>(n);
        } while (left > 0);
        return idx <= size;
    } else {
        (void)data;
        (void)size;
        return false;
    }
}

// The templates are defined only in this source, so a further wire needs its own instantiation
// here to link.
template class RawClient<UiWire>;
template class RawClient<PiccWire>;

} // namespace zelbench
