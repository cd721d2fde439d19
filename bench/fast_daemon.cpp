/*
 * fast_daemon.cpp - the answering loop of the benchmark daemons.
 */
#include "fast_daemon.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>

namespace zelbench {

namespace {

/* A command of this type ends the thread that takes it. */
constexpr int32_t kStop = INT32_MIN;

// Both the command queue and the event queue hold this many messages, so a blocking sender waits
// once ten lie unread.
constexpr long kDepth = 10;

/* Zero bytes for the signature stream; what they say is nobody's concern. */
const char kStreamBytes[UI_CLIENT_QUEUE_MSGSIZE] = {};

/* The reply queues one thread has answered, kept open. A few dozen
 * clients live in a benchmark run; past that the oldest is closed. */
class ReplyQueues {
public:
    // Runs when serve() returns, which is how restart() releases the reply queues of clients that
    // are gone.
    ~ReplyQueues()
    {
        for (int i = 0; i < used; i++)
            mq_close(entries[i].queue);
    }

    // N comes from the command's own name array, so its size is checked against Entry::name at
    // compile time, and the comparison stops at N characters even if no terminator comes earlier.
    template <size_t N>
    mqd_t open(const char (&name)[N])
    {
        static_assert(N <= sizeof(Entry::name));
        for (int i = 0; i < used; i++)
            if (strncmp(entries[i].name, name, N) == 0)
                return entries[i].queue;

        // Opened before a slot is chosen, so a failed open leaves the table as it was and evicts
        // nothing.
        mqd_t q = mq_open(name, O_WRONLY);
        if (q == (mqd_t)-1) {
            perror("fast daemon: reply queue");
            return q;
        }
        int slot = used;
        // A full table is reused in a ring: the 33rd name replaces slot 0, the 34th slot 1, and
        // after slot 31 it starts at 0 again. The count stays at 32 from then on.
        if (used == kEntries) {
            slot = next;
            next = (next + 1) % kEntries;
            mq_close(entries[slot].queue);
        } else {
            used++;
        }
        Entry &e = entries[slot];
        memset(e.name, 0, sizeof e.name);
        memcpy(e.name, name, N);
        e.queue = q;
        return q;
    }

private:
    static constexpr int kEntries = 32;
    struct Entry {
        char name[32];
        mqd_t queue;
    };
    Entry entries[kEntries];
    int used = 0;
    int next = 0;
};

/* Keeps the CPU busy for @p ns: the daemon's work on a command. */
void work(int64_t ns)
{
    if (ns <= 0)
        return;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // The deadline is one nanosecond count, so seconds need no carry: 2 s and 999,999,000 ns plus
    // 20,000 ns gives 3,000,019,000.
    int64_t end = static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec + ns;
    do
        clock_gettime(CLOCK_MONOTONIC, &t);
    while (static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec < end);
}

bool sendAll(mqd_t q, const void *bytes, size_t n)
{
    // Blocks while the queue is full. A signal only repeats the send; other errors are reported
    // and returned, and the caller drops what is left.
    while (mq_send(q, static_cast<const char *>(bytes), n, 1) != 0)
        if (errno != EINTR) {
            perror("fast daemon: send");
            return false;
        }
    return true;
}

} // namespace

template <class Wire>
FastDaemon<Wire>::FastDaemon() : answers(new Rsp[kCodes])
{
    // Responses go out as raw bytes, so each whole struct is cleared before its type is set. The
    // fallback keeps type 0, since it serves codes that have no entry here.
    for (int code = 0; code < kCodes; code++) {
        memset(&answers[code], 0, sizeof(Rsp));
        answers[code].mtype = Wire::answerType(code);
    }
    memset(&fallback, 0, sizeof fallback);

    /* A queue left by a run that was killed would hold its commands. */
    replaceQueue();

    mq_attr attr{};
    attr.mq_maxmsg = kDepth;
    // A wire without an event queue drops this branch at compile time, and the destructor has the
    // matching one.
    if constexpr (Wire::kEventQueue != nullptr) {
        mq_unlink(Wire::kEventQueue);
        attr.mq_msgsize = Wire::kEventSize;
        eventQueue = mq_open(Wire::kEventQueue, O_RDWR | O_CREAT | O_EXCL, 0622, &attr);
    }
}

template <class Wire>
void FastDaemon<Wire>::replaceQueue()
{
    if (queue != (mqd_t)-1)
        mq_close(queue);
    // The name must be free first: O_EXCL refuses an existing queue, and without it the old queue
    // would be opened with its old sizes. A client that still holds the old queue open keeps
    // sending into that one.
    mq_unlink(Wire::kQueue);
    mq_attr attr{};
    attr.mq_maxmsg = kDepth;
    // serve() receives into one Cmd, and mq_receive fails if the buffer is smaller than the
    // queue's message size, so the two must stay equal.
    attr.mq_msgsize = sizeof(Cmd);
    queue = mq_open(Wire::kQueue, O_RDWR | O_CREAT | O_EXCL, 0622, &attr);
    if (queue == (mqd_t)-1)
        perror("fast daemon: command queue");
}

template <class Wire>
FastDaemon<Wire>::~FastDaemon()
{
    // The workers block in mq_receive on this queue and use the answers, so they are joined before
    // anything is closed.
    restart(0);
    if (queue != (mqd_t)-1) {
        mq_close(queue);
        mq_unlink(Wire::kQueue);
    }
    if constexpr (Wire::kEventQueue != nullptr) {
        if (eventQueue != (mqd_t)-1) {
            mq_close(eventQueue);
            mq_unlink(Wire::kEventQueue);
        }
    }
}

template <class Wire>
void FastDaemon<Wire>::restart(int n)
{
    if (!ok())
        return;
    Cmd stop{};
    stop.mtype = kStop;
    // One stop message per worker is enough, because a thread returns on the first it takes and so
    // cannot take a second.
    for (size_t i = 0; i < workers.size(); i++)
        sendAll(queue, &stop, sizeof stop);
    for (auto &t : workers)
        t.join();
    // The next restart counts its stop messages by this vector, so the joined threads must leave
    // it.
    workers.clear();
    for (int i = 0; i < n; i++)
        workers.emplace_back([this] { serve(); });
}

template <class Wire>
void FastDaemon<Wire>::setAnswer(int32_t code, const Rsp &rsp)
{
    if (code < 0 || code >= kCodes)
        return;
    // This replaces the whole response, including a length set earlier by setStreamLength, so for
    // a signature code set the length afterwards. The type is then restored, whatever the caller
    // filled in.
    answers[code] = rsp;
    answers[code].mtype = Wire::answerType(code);
}

template <class Wire>
void FastDaemon<Wire>::setStreamLength(uint32_t bytes)
{
    if constexpr (Wire::kStreamMessage > 0) {
        for (int32_t code = 0; code < kCodes; code++)
            if (Wire::streams(code))
                answers[code].rsp.signature.bufferSize = bytes;
    }
}

template <class Wire>
const typename Wire::Rsp &FastDaemon<Wire>::answerFor(int32_t code) const
{
    return code >= 0 && code < kCodes ? answers[code] : fallback;
}

template <class Wire>
void FastDaemon<Wire>::serve()
{
    ReplyQueues replies;
    Cmd cmd;
    for (;;) {
        ssize_t n = mq_receive(queue, reinterpret_cast<char *>(&cmd), sizeof cmd, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            perror("fast daemon: receive");
            return;
        }
        if (cmd.mtype == kStop)
            return;
        // Without a reply queue there is nobody to answer, so the command is dropped and the
        // thread goes on.
        mqd_t reply = replies.open(cmd.clientQName);
        if (reply == (mqd_t)-1)
            continue;

        // The duration stands alone and guards no other data, so a relaxed load is enough.
        work(workNs.load(std::memory_order_relaxed));
        const Rsp &rsp = answerFor(cmd.mtype);
        if (!sendAll(reply, &rsp, sizeof rsp))
            continue;

        if constexpr (Wire::kStreamMessage > 0) {
            /* The stream follows only an answer that fits the room the
             * command gave; it has at least one message, maybe empty. */
            if (!Wire::streams(cmd.mtype) || rsp.status != 0)
                continue;
            // The two signature commands carry their room in different members of the command, so
            // the code decides which is read.
            uint32_t room = cmd.mtype == UID_CMD_TYPE_SIGNATURE_CAPTURE
                                ? cmd.cmd.signature.length
                                : cmd.cmd.signatureData.length;
            uint32_t left = rsp.rsp.signature.bufferSize;
            if (left > room)
                continue;
            // The body runs before the test, so length 0 still sends one empty message. Two and a
            // half messages' worth goes out as two full ones and a half; an exact multiple gets no
            // empty one at the end.
            do {
                size_t chunk = left < Wire::kStreamMessage ? left : Wire::kStreamMessage;
                if (!sendAll(reply, kStreamBytes, chunk))
                    break;
                left -= static_cast<uint32_t>(chunk);
            } while (left > 0);
        }
    }
}

bool pinToOneCpu(const cpu_set_t &allowed)
{
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            return sched_setaffinity(0, sizeof one, &one) == 0;
        }
    }
    return false;
}

// The member templates are defined only in this file and the header declares these instances
// extern, so another wire needs a line here as well.
template class FastDaemon<UiWire>;
template class FastDaemon<PiccWire>;

} // namespace zelbench
