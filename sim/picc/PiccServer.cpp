/*
 * PiccServer.cpp - receive, check, dispatch, answer.
 */
#include "PiccServer.h"

#include <cstring>

#include "Activity.h"
#include "Log.h"

namespace zel::sim {

namespace {

/* PICCD_CLIENT_Q_NAME_FORMAT: the process id and the client counter, each
 * at least one digit. */
constexpr ClientQueueForm kClientQueues{PICCD_CLIENT_Q_PREFIX, 2};

// Opens a channel for this one answer. A failure is logged and goes no further, so a client that
// has gone does not stop the service.
void answer(const std::string &to, PICCD_RspMsg &rsp)
{
    ReplyChannel channel(to);
    if (!channel.open() || !channel.send(&rsp, sizeof rsp))
        SIM_ERROR("no answer delivered: %s", channel.error().c_str());
}

/* One command, read from @p message into @p cmd, answered from @p rsp. */
void serveOne(PiccBackend &reader, const char *message, size_t n, PICCD_CmdMsg &cmd, PICCD_RspMsg &rsp)
{
    memcpy(&cmd, message, std::min(n, sizeof cmd));
    std::string client = n >= offsetof(PICCD_CmdMsg, cmd)
                             ? replyAddress(cmd.clientQName, sizeof cmd.clientQName, kClientQueues)
                             : std::string();
    const zel::piccd::Command *known = zel::piccd::command(cmd.mtype);
    /* An unknown code still gets the code a response would have (in
     * 32-bit arithmetic that wraps, as the terminal's does). */
    rsp.mtype = known ? known->response : static_cast<std::int32_t>(static_cast<std::uint32_t>(cmd.mtype) + 0x10000u);

    if (n != sizeof cmd) {
        SIM_ERROR("command of %zu bytes (expected %zu) from %s: %s", n, sizeof cmd,
                  client.empty() ? "an unknown client" : client.c_str(),
                  client.empty() ? "dropped" : "answered with ERR_PICC_BYTE_COUNT_ERR");
        rsp.status = ERR_PICC_BYTE_COUNT_ERR;
    } else if (!known) {
        SIM_ERROR("unknown command code %d from %s", cmd.mtype, client.empty() ? "an unknown client" : client.c_str());
        rsp.status = ERR_PICC_UNK_COMMAND;
    } else if (client.empty()) {
        SIM_ERROR("%s [0x%x] names no client queue to answer: dropped", known->name, cmd.mtype);
    }
    if (client.empty())
        return;

    Outbox outbox;
    if (rsp.status == 0)
        rsp.status = reader.handle(cmd, rsp, outbox);
    if (known)
        SIM_INFO("%s %s [0x%x] -> %s [0x%x]", client.c_str(), known->name, cmd.mtype,
                 PICC_Status_String(rsp.status), rsp.status);
    reportActivity({.kind = Activity::Kind::Command, .daemon = Daemon::Picc,
                    .code = static_cast<std::uint32_t>(cmd.mtype), .status = rsp.status});
    answer(client, rsp);
    reader.post(outbox);
}

} // namespace

void servePicc(ServiceQueue &queue, PiccBackend &reader)
{
    queue.serve([&reader](const char *message, size_t n) {
        PICCD_CmdMsg cmd{};
        PICCD_RspMsg rsp{};
        serveOne(reader, message, n, cmd, rsp);
        /* APDUs, their answers, keys and blocks: once served, they go. */
        explicit_bzero(&cmd, sizeof cmd);
        explicit_bzero(&rsp, sizeof rsp);
    });
}

} // namespace zel::sim
