/*
 * UiServer.cpp - receive, check, dispatch, answer, stream.
 */
#include "UiServer.h"

#include <cstring>
#include <thread>

#include "Activity.h"
#include "Log.h"

namespace zel::sim {

namespace {

/* Names by code, 1 to 50; the reserved codes have names but no handler. */
const char *const kNames[] = {
    nullptr, "SIGNATURE_CAPTURE", "DISPLAY_MESSAGE_PROMPT", "DISPLAY_AMT_PROMPT", "CHANGE_MESSAGE_PROMPT",
    "CHANGE_AMT_PROMPT", "DISPLAY_BUTTON", "GET_NON_PIN_KEY_ENTRY", "DISPLAY_CLEAR", "DISPLAY_RECTANGLE",
    "DISPLAY_IMAGE", "GET_DISPLAY_INFO", "BUZZ", "GET_EVENT", "READ_TOUCH", "REFRESH_CONFIGURATION",
    "SET_COLORS", "LIST_CREATE", "LIST_ADD_ITEM", "LIST_VERTICAL_SCROLL", "LIST_INFORMATION", "LIST_DELETE",
    "LIST_GET_SELECTED_ITEM", "DISPLAY_CHECKBOX", "SIGNATURE_CAPTURE_START", "SIGNATURE_CAPTURE_GET_DATA",
    "SIGNATURE_CAPTURE_CLEAR", "INPUT_FIELD_CREATE", "INPUT_FIELD_GET_VALUE", "INPUT_FIELD_CLEAR",
    "CLEAR_EVENT_Q", "SET_PROPERTIES", "SLIDESHOW_BEGIN", "SLIDESHOW_END", "SET_LED", "RADIO_BUTTON",
    "SET_DISPLAY_REFRESH_RATE", "GET_DISPLAY_REFRESH_RATE", "DISPLAY_FLUSH", "REFRESH_CONFIG",
    "DISPLAY_PARAGRAPH", "PARAGRAPH_PAGE_OP", "SET_QN2400_DISPLAY_CONFIG", "GET_QN2400_DISPLAY_CONFIG",
    "GET_PAN", "SET_CONTRAST", "GET_CONTRAST", "SET_BACKLIGHT", "DISPLAY_SYMBOL", "CL_VIRTUAL_LED",
    "SET_BACKGROUND",
};
static_assert(sizeof kNames / sizeof kNames[0] == UID_CMD_TYPE_MAX);

constexpr Status kBadArgument = 3;

bool reserved(std::int32_t code)
{
    return code == UID_CMD_TYPE_GET_NON_PIN_KEY_ENTRY || code == UID_CMD_TYPE_PARAGRAPH_PAGE_OP;
}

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
        if (!channel.send(data.data() + sent, n)) {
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
    rsp.mtype = cmd.mtype + UID_RSP_TYPE_OFFSET;
    UiDaemon::Answer answer = daemon.handle(cmd, rsp);
    rsp.status = answer.status;
    SIM_INFO("%s %s -> 0x%x", client.c_str(), uiCommandName(cmd.mtype), rsp.status);
    reportActivity({.kind = Activity::Kind::Command, .daemon = Daemon::Ui,
                    .code = static_cast<std::uint32_t>(cmd.mtype), .status = rsp.status});
    deliver(client, rsp, answer);
}

} // namespace

const char *uiCommandName(std::int32_t code)
{
    if (code > 0 && code < UID_CMD_TYPE_MAX)
        return kNames[code];
    return "unknown";
}

void serveUi(ServiceQueue &queue, UiDaemon &daemon)
{
    queue.serve([&daemon](const char *message, size_t n) {
        /* Commands wait for the user on threads of their own; the record
         * goes with them. */
        auto cmd = std::make_shared<UID_CmdMsg>();
        memset(cmd.get(), 0, sizeof *cmd);
        memcpy(cmd.get(), message, std::min(n, sizeof *cmd));
        std::string client = n >= offsetof(UID_CmdMsg, cmd)
                                 ? replyAddress(cmd->clientQName, sizeof cmd->clientQName)
                                 : std::string();
        bool known = cmd->mtype > 0 && cmd->mtype < UID_CMD_TYPE_MAX && !reserved(cmd->mtype);
        if (n != sizeof *cmd || !known) {
            if (n != sizeof *cmd)
                SIM_ERROR("command of %zu bytes (expected %zu) from %s", n, sizeof *cmd,
                          client.empty() ? "an unknown client" : client.c_str());
            else
                SIM_ERROR("%s command code %d from %s", reserved(cmd->mtype) ? "reserved" : "unknown",
                          cmd->mtype, client.empty() ? "an unknown client" : client.c_str());
            if (client.empty())
                return;
            UID_RspMsg rsp{};
            rsp.mtype = cmd->mtype + UID_RSP_TYPE_OFFSET;
            rsp.status = kBadArgument;
            deliver(client, rsp, {});
            return;
        }
        if (client.empty()) {
            SIM_ERROR("%s without a reply address: dropped", uiCommandName(cmd->mtype));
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
        if (n != sizeof(UI_Event)) {
            SIM_ERROR("UI event queue: message of %zu bytes (expected %zu) ignored", n, sizeof(UI_Event));
            return;
        }
        UI_Event e;
        memcpy(&e, message, sizeof e);
        SIM_INFO("posted UI event: type 0x%x, event %u, deferred %u, %u bytes of data", e.type,
                 e.info.uiModule.uiEvent, e.info.uiModule.deferred, e.info.uiModule.eventDataLength);
        daemon.recordPosted(e);
        reportActivity({.kind = Activity::Kind::Event, .daemon = Daemon::Ui, .code = e.type,
                        .detail = "posted to the UI event queue"});
    });
}

} // namespace zel::sim
