/*
 * UiServer.cpp - receive, check, dispatch, answer, stream.
 */
#include "UiServer.h"

#include <cstring>
#include <thread>

#include "Activity.h"
#include "Log.h"
#include "WireNames.h"

namespace zel::sim {

namespace {

/* UI_CLIENT_QUEUE_NAME_FORMAT: the process id in eight digits, then the
 * client counter in at least one. */
constexpr ClientQueueForm kClientQueues{UI_CLIENT_QUEUE_PREFIX, 9};

/* Sends the response and, after a good one, the signature stream: messages
 * of at most the client queue's message size, at least one (empty for an
 * empty signature), all at the response's priority so they arrive after it. */
void deliver(const std::string &client, const UID_RspMsg &rsp, const UiDaemon::Answer &answer)
{
    ReplyChannel channel(client);
    if (!channel.open() || !channel.send(&rsp, sizeof rsp)) {
        SIM_ERROR("no answer delivered: %s", channel.error().c_str());
        return;
    }
    if (rsp.status != 0 || !answer.stream)
        return;
    const std::vector<std::uint8_t> &data = *answer.stream;
    size_t chunk = static_cast<size_t>(std::max(1L, channel.messageSize()));
    size_t sent = 0, messages = 0;
    do {
        size_t n = std::min(chunk, data.size() - sent);
        if (!channel.send(data.data() + sent, n, ReplyChannel::kStreamBoundMs)) {
            SIM_ERROR("signature stream to %s broken after %zu bytes: %s", client.c_str(), sent,
                      channel.error().c_str());
            return;
        }
        sent += n;
        ++messages;
    } while (sent < data.size());
    SIM_DEBUG("signature stream: %zu bytes in %zu messages", sent, messages);
}

void run(UiDaemon &daemon, const UID_CmdMsg &cmd, const std::string &client)
{
    UID_RspMsg rsp{};
    rsp.mtype = zel::uid::command(cmd.mtype)->response;
    UiDaemon::Answer answer = daemon.handle(cmd, rsp);
    rsp.status = answer.status;
    SIM_INFO("%s %s [0x%x] -> %s [0x%x]", client.c_str(), commandLabel(Daemon::Ui, cmd.mtype).c_str(), cmd.mtype,
             UI_StatusString(rsp.status), rsp.status);
    reportActivity({.kind = Activity::Kind::Command, .daemon = Daemon::Ui,
                    .code = static_cast<std::uint32_t>(cmd.mtype), .status = rsp.status, .detail = client});
    deliver(client, rsp, answer);
    /* The answer to UI_GetPAN holds card data: once sent, they go. */
    explicit_bzero(&rsp, sizeof rsp);
}

} // namespace

void serveUi(ServiceQueue &queue, UiDaemon &daemon)
{
    queue.serve([&daemon](const char *message, size_t n) {
        /* Commands wait for the user on threads of their own; the record
         * goes with them. */
        auto cmd = std::make_shared<UID_CmdMsg>();
        memset(cmd.get(), 0, sizeof *cmd);
        memcpy(cmd.get(), message, std::min(n, sizeof *cmd));
        std::string client = n >= offsetof(UID_CmdMsg, cmd)
                                 ? replyAddress(cmd->clientQName, sizeof cmd->clientQName, kClientQueues)
                                 : std::string();
        if (n != sizeof *cmd || !UiDaemon::serves(cmd->mtype)) {
            if (n != sizeof *cmd)
                SIM_ERROR("command of %zu bytes (expected %zu) from %s", n, sizeof *cmd,
                          client.empty() ? "an unknown client" : client.c_str());
            else if (zel::uid::command(cmd->mtype))
                SIM_ERROR("reserved command %s [0x%x] from %s", commandLabel(Daemon::Ui, cmd->mtype).c_str(), cmd->mtype,
                          client.empty() ? "an unknown client" : client.c_str());
            else
                SIM_ERROR("unknown command code %d from %s", cmd->mtype,
                          client.empty() ? "an unknown client" : client.c_str());
            if (client.empty())
                return;
            UID_RspMsg rsp{};
            /* In 32-bit arithmetic that wraps, as the terminal's does. */
            rsp.mtype = static_cast<std::int32_t>(static_cast<std::uint32_t>(cmd->mtype) + UID_RSP_TYPE_OFFSET);
            rsp.status = UI_STATUS_BAD_ARGUMENT;
            deliver(client, rsp, {});
            return;
        }
        if (client.empty()) {
            SIM_ERROR("%s names no client queue to answer: dropped", commandLabel(Daemon::Ui, cmd->mtype).c_str());
            return;
        }
        if (UiDaemon::waits(cmd->mtype))
            std::thread([&daemon, cmd, client] { run(daemon, *cmd, client); }).detach();
        else
            run(daemon, *cmd, client);
    });
}

void readPostedEvents(ServiceQueue &queue, UiDaemon &daemon)
{
    queue.serve([&daemon](const char *message, size_t n) {
        // The length must match exactly, since the copy below reads a whole UI_Event from the
        // message.
        if (n != sizeof(UI_Event)) {
            SIM_ERROR("UI event queue: message of %zu bytes (expected %zu) ignored", n, sizeof(UI_Event));
            return;
        }
        UI_Event e;
        memcpy(&e, message, sizeof e);
        SIM_INFO("posted UI event: %s [0x%x], event %u, deferred %u, %u bytes of data", UI_EventString(e.type),
                 e.type, e.info.uiModule.uiEvent, e.info.uiModule.deferred, e.info.uiModule.eventDataLength);
        daemon.recordPosted(e);
        reportActivity({.kind = Activity::Kind::Event, .daemon = Daemon::Ui, .code = e.type,
                        .detail = "posted to the UI event queue"});
    });
}

} // namespace zel::sim
