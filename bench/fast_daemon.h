/*
 * fast_daemon.h - stand-ins for the UI and PICC daemons that answer as fast
 * as a queue allows, for the benchmarks.
 *
 * A daemon owns its command queue under the real name and a number of
 * threads that take commands from it. A daemon may be told to work on
 * each command first (it keeps its CPU busy for a given time, as a real
 * daemon draws or talks to a card): against a daemon that answers at once
 * the answer is mostly there before the client looks, which hides what a
 * wait costs. Each command is answered with a
 * canned response: the response type of the command, status 0 and a zero
 * payload, or whatever answer was set for that code. After a signature
 * command the UI daemon sends the signature stream of the length it was
 * given, in messages of the client queue's size. The UI daemon also makes
 * the event queue, which UI_New opens.
 *
 * The threads keep a reply queue open once a client has been answered.
 * The real daemon opens the client queue by name; here that cost would be
 * paid by the library and by the raw ping-pong alike, and it would only
 * hide the difference the benchmarks are there to show. An open reply
 * queue outlives its client's unlink and still counts against the user's
 * queue memory (RLIMIT_MSGQUEUE, which an unprivileged process cannot
 * raise), so the threads are restarted between benchmark runs. Nothing
 * is allocated per command.
 *
 * The library clients and the raw ping-pong clients talk to the same
 * daemon: a raw client is a queue of its own and a hand-made command that
 * names it, so the two differ only on the client's side.
 */
#ifndef ZEL_BENCH_FAST_DAEMON_H
#define ZEL_BENCH_FAST_DAEMON_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mqueue.h>
#include <sched.h>
#include <thread>
#include <vector>

#include "PICCD.h"
#include "UID.h"

namespace zelbench {

/* What tells the two daemons apart. */
struct UiWire {
    using Cmd = UID_CmdMsg;
    using Rsp = UID_RspMsg;
    static constexpr const char *kQueue = UID_CMD_QUEUE_NAME;
    /* UI_New opens it; its reader is nobody here. */
    static constexpr const char *kEventQueue = UI_EVENT_QUEUE_NAME;
    static constexpr long kEventSize = sizeof(UI_Event);
    static constexpr long kStreamMessage = UI_CLIENT_QUEUE_MSGSIZE;
    static constexpr long kClientMessage = UI_CLIENT_QUEUE_MSGSIZE;
    static constexpr char kRawTag = 'U';
    static int32_t answerType(int32_t code) { return code + UID_RSP_TYPE_OFFSET; }
    static bool streams(int32_t code)
    {
        return code == UID_CMD_TYPE_SIGNATURE_CAPTURE ||
               code == UID_CMD_TYPE_SIGNATURE_CAPTURE_GET_DATA;
    }
};

struct PiccWire {
    using Cmd = PICCD_CmdMsg;
    using Rsp = PICCD_RspMsg;
    static constexpr const char *kQueue = PICCD_CMD_QUEUE_NAME;
    static constexpr const char *kEventQueue = nullptr;
    static constexpr long kEventSize = 0;
    static constexpr long kStreamMessage = 0;
    static constexpr long kClientMessage = PICCD_CLIENT_Q_MSG_SIZE;
    static constexpr char kRawTag = 'P';
    static int32_t answerType(int32_t code)
    {
        /* The two newest codes were numbered the other way round. */
        if (code == PICCD_CMD_GET_AMP_VALUE)
            return PICCD_RSP_GET_AMP_VALUE;
        if (code == PICCD_CMD_SET_RFPOWERCTRLINHIBITFLAG)
            return PICCD_RSP_SET_RFPOWERCTRLINHIBITFLAG;
        return code + 0x10000;
    }
    static bool streams(int32_t) { return false; }
};

template <class Wire>
class FastDaemon {
public:
    using Cmd = typename Wire::Cmd;
    using Rsp = typename Wire::Rsp;

    /* Codes below this have a canned answer each; others get a zero one. */
    static constexpr int kCodes = 64;

    /* Creates the command queue, replacing a stale one of the same name.
     * ok() tells whether that worked; no thread runs until restart. */
    FastDaemon();
    ~FastDaemon();
    FastDaemon(const FastDaemon &) = delete;
    FastDaemon &operator=(const FastDaemon &) = delete;

    bool ok() const { return queue != (mqd_t)-1; }

    /* Stops the answering threads and starts n new ones, which have no
     * reply queue open yet: queues of clients gone since are released.
     * Not while a client waits for an answer. */
    void restart(int n);

    /* The answer to every later command of this code (mtype is set by the
     * daemon). Only while no thread runs, or for a code no client sends. */
    void setAnswer(int32_t code, const Rsp &rsp);

    /* The signature length announced and streamed after a signature
     * command, 0 included. The UI daemon only. */
    void setStreamLength(uint32_t bytes);

    /* The time each later command is worked on before its answer goes
     * out; 0 answers at once. */
    void setWork(int64_t ns) { workNs.store(ns, std::memory_order_relaxed); }
    /* Makes the command queue anew under its name, as a restarted daemon
     * does; what waited in the old one is gone with it. Only while no
     * thread runs. */
    void replaceQueue();

private:
    void serve();
    const Rsp &answerFor(int32_t code) const;

    mqd_t queue = (mqd_t)-1;
    mqd_t eventQueue = (mqd_t)-1;
    std::unique_ptr<Rsp[]> answers;
    Rsp fallback{};
    std::atomic<int64_t> workNs{0};
    std::vector<std::thread> workers;
};

/* Puts the calling thread on the first CPU of @p allowed, as on a
 * single-core terminal; threads and processes it makes later inherit it.
 * A round trip is then two context switches and no wake-up of another
 * CPU, the shortest it can be, so the library's own work weighs most. */
bool pinToOneCpu(const cpu_set_t &allowed);

using UiDaemon = FastDaemon<UiWire>;
using PiccDaemon = FastDaemon<PiccWire>;

extern template class FastDaemon<UiWire>;
extern template class FastDaemon<PiccWire>;

} // namespace zelbench

#endif /* ZEL_BENCH_FAST_DAEMON_H */
