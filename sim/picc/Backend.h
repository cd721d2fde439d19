/*
 * Backend.h - what answers the PICC daemon's commands behind /piccdCmdQ.
 *
 * The command queue, its checks and its log lines are one piece
 * (PiccServer); the reader behind it is another: the simulator's virtual
 * cards (Reader) or a real PC/SC reader (zel-piccd-pcsc's PcscReader).
 * Both answer the same records with the same statuses and post the same
 * card events.
 */
#ifndef ZEL_SIM_PICC_BACKEND_H
#define ZEL_SIM_PICC_BACKEND_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "PICCD.h"

namespace zel::sim {

struct PostedEvent {
    std::int32_t pid;
    UInt32 code;
};
using Outbox = std::vector<PostedEvent>;

class PiccBackend {
public:
    /* Answers one command (rsp.mtype is already set); the events it causes
     * are appended to @p outbox. The caller holds no lock. */
    virtual Status handle(const PICCD_CmdMsg &cmd, PICCD_RspMsg &rsp, Outbox &outbox) = 0;
    /* Posts the events of an outbox, after the command's answer is sent,
     * so a client never gets an event for a command it still waits on. */
    virtual void post(const Outbox &outbox) = 0;

protected:
    ~PiccBackend() = default;
};

/* A reader's table of what it does for each command: one row per row of
 * the command table, in its order, so that a command's row number in the
 * one table is its handler's too. */
template <class Handler, std::size_t N>
constexpr bool inCommandOrder(const Handler (&handlers)[N])
{
    if (N != zel::piccd::kCommandCount)
        return false;
    for (std::size_t i = 0; i < N; i++)
        if (handlers[i].code != zel::piccd::kCommands[i].code)
            return false;
    return true;
}

/* The row of @p handlers for @p code; nullptr for a code of no command. */
template <class Handler, std::size_t N>
const Handler *handlerOf(const Handler (&handlers)[N], std::int32_t code)
{
    const zel::piccd::Command *row = zel::piccd::command(code);
    return row ? &handlers[row - zel::piccd::kCommands] : nullptr;
}

/* Posts one event to a process; returns the event library's result. */
using EventSink = std::function<Status(std::int32_t pid, UInt32 code)>;

/* Posts every event of @p outbox through @p sink, each logged and shown
 * as activity; a refused one is logged with the event library's result. */
void postEvents(const Outbox &outbox, const EventSink &sink);

} // namespace zel::sim

#endif
