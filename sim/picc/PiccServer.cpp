/*
 * PiccServer.cpp - receive, check, dispatch, answer.
 */
#include "PiccServer.h"

#include <cstring>

#include "Activity.h"
#include "Log.h"

namespace zel::sim {

namespace {

struct CommandName {
    std::int32_t code;
    std::int32_t response;
    const char *name;
};

/* Every command of the format. The last two answer with each other's
 * response codes, which is why the response is listed and not computed. */
constexpr CommandName kCommands[] = {
    {PICCD_CMD_SET_SERVER_MODE, PICCD_RSP_SET_SERVER_MODE, "SET_SERVER_MODE"},
    {PICCD_CMD_START_POLLING, PICCD_RSP_START_POLLING, "START_POLLING"},
    {PICCD_CMD_STOP_POLLING, PICCD_RSP_STOP_POLLING, "STOP_POLLING"},
    {PICCD_CMD_GET_POLL_RESULT, PICCD_RSP_GET_POLL_RESULT, "GET_POLL_RESULT"},
    {PICCD_CMD_GET_CURRENT_CARD_INFO, PICCD_RSP_GET_CURRENT_CARD_INFO, "GET_CURRENT_CARD_INFO"},
    {PICCD_CMD_COMMAND_EXCHANGE, PICCD_RSP_COMMAND_EXCHANGE, "COMMAND_EXCHANGE"},
    {PICCD_CMD_APDU_EXCHANGE, PICCD_RSP_APDU_EXCHANGE, "APDU_EXCHANGE"},
    {PICCD_CMD_MIFARE_READ, PICCD_RSP_MIFARE_READ, "MIFARE_READ"},
    {PICCD_CMD_MIFARE_WRITE, PICCD_RSP_MIFARE_WRITE, "MIFARE_WRITE"},
    {PICCD_CMD_MIFARE_AUTH, PICCD_RSP_MIFARE_AUTH, "MIFARE_AUTH"},
    {PICCD_CMD_MIFARE_DEBIT, PICCD_RSP_MIFARE_DEBIT, "MIFARE_DEBIT"},
    {PICCD_CMD_MIFARE_CREDIT, PICCD_RSP_MIFARE_CREDIT, "MIFARE_CREDIT"},
    {PICCD_CMD_MIFARE_BACKUP, PICCD_RSP_MIFARE_BACKUP, "MIFARE_BACKUP"},
    {PICCD_CMD_REMOVE_CARD, PICCD_RSP_REMOVE_CARD, "REMOVE_CARD"},
    {PICCD_CMD_ADD_LISTENER, PICCD_RSP_ADD_LISTENER, "ADD_LISTENER"},
    {PICCD_CMD_SET_RC_REGISTERS, PICCD_RSP_SET_RC_REGISTERS, "SET_RC_REGISTERS"},
    {PICCD_CMD_GET_RC_REGISTERS, PICCD_RSP_GET_RC_REGISTERS, "GET_RC_REGISTERS"},
    {PICCD_CMD_DEC_RC_REGISTER, PICCD_RSP_DEC_RC_REGISTER, "DEC_RC_REGISTER"},
    {PICCD_CMD_INC_RC_REGISTER, PICCD_RSP_INC_RC_REGISTER, "INC_RC_REGISTER"},
    {PICCD_CMD_SET_VARIABLE, PICCD_RSP_SET_VARIABLE, "SET_VARIABLE"},
    {PICCD_CMD_GET_VARIABLE, PICCD_RSP_GET_VARIABLE, "GET_VARIABLE"},
    {PICCD_CMD_L1_ANALOG, PICCD_RSP_L1_ANALOG, "L1_ANALOG"},
    {PICCD_CMD_SET_RF_TIMEOUT, PICCD_RSP_SET_RF_TIMEOUT, "SET_RF_TIMEOUT"},
    {PICCD_CMD_RF_RESET, PICCD_RSP_RF_RESET, "RF_RESET"},
    {PICCD_CMD_SET_PROTOCOL_TYPE, PICCD_RSP_SET_PROTOCOL_TYPE, "SET_PROTOCOL_TYPE"},
    {PICCD_CMD_SET_FRAME_TYPE, PICCD_RSP_SET_FRAME_TYPE, "SET_FRAME_TYPE"},
    {PICCD_CMD_GET_RFID_DRIVER_VERSION, PICCD_RSP_GET_RFID_DRIVER_VERSION, "GET_RFID_DRIVER_VERSION"},
    {PICCD_CMD_SET_DUAL_APP_HANDLING, PICCD_RSP_SET_DUAL_APP_HANDLING, "SET_DUAL_APP_HANDLING"},
    {PICCD_CMD_SET_CARD_FILTER, PICCD_RSP_SET_CARD_FILTER, "SET_CARD_FILTER"},
    {PICCD_CMD_GET_RFID_PARAMETER_FILE_INFO, PICCD_RSP_GET_RFID_PARAMETER_FILE_INFO,
     "GET_RFID_PARAMETER_FILE_INFO"},
    {PICCD_CMD_TYPE_ENABLE_CARD_SIM, PICCD_RSP_TYPE_ENABLE_CARD_SIM, "ENABLE_CARD_SIM"},
    {PICCD_CMD_TYPE_DISABLE_CARD_SIM, PICCD_RSP_TYPE_DISABLE_CARD_SIM, "DISABLE_CARD_SIM"},
    {PICCD_CMD_START_PREPOLLCARD, PICCD_RSP_START_PREPOLLCARD, "START_PREPOLLCARD"},
    {PICCD_CMD_STOP_PREPOLLCARD, PICCD_RSP_STOP_PREPOLLCARD, "STOP_PREPOLLCARD"},
    {PICCD_CMD_GET_AMP_VALUE, PICCD_RSP_GET_AMP_VALUE, "GET_AMP_VALUE"},
    {PICCD_CMD_SET_RFPOWERCTRLINHIBITFLAG, PICCD_RSP_SET_RFPOWERCTRLINHIBITFLAG,
     "SET_RFPOWERCTRLINHIBITFLAG"},
};

const CommandName *lookup(std::int32_t code)
{
    for (const CommandName &c : kCommands)
        if (c.code == code)
            return &c;
    return nullptr;
}

void answer(const std::string &to, PICCD_RspMsg &rsp)
{
    ReplyChannel channel(to);
    if (!channel.open() || !channel.send(&rsp, sizeof rsp))
        SIM_ERROR("no answer delivered: %s", channel.error().c_str());
}

} // namespace

std::int32_t piccResponseCode(std::int32_t command)
{
    const CommandName *c = lookup(command);
    return c ? c->response : 0;
}

const char *piccCommandName(std::int32_t command)
{
    const CommandName *c = lookup(command);
    return c ? c->name : "unknown";
}

void servePicc(ServiceQueue &queue, Reader &reader)
{
    queue.serve([&reader](const char *message, size_t n) {
        PICCD_CmdMsg cmd{};
        memcpy(&cmd, message, std::min(n, sizeof cmd));
        std::string client = n >= offsetof(PICCD_CmdMsg, cmd)
                                 ? replyAddress(cmd.clientQName, sizeof cmd.clientQName)
                                 : std::string();
        PICCD_RspMsg rsp{};
        const CommandName *known = lookup(cmd.mtype);
        /* An unknown code still gets the code a response would have. */
        rsp.mtype = known ? known->response : cmd.mtype + 0x10000;

        if (n != sizeof cmd) {
            SIM_ERROR("command of %zu bytes (expected %zu) from %s: %s", n, sizeof cmd,
                      client.empty() ? "an unknown client" : client.c_str(),
                      client.empty() ? "dropped" : "answered with ERR_PICC_BYTE_COUNT_ERR");
            rsp.status = ERR_PICC_BYTE_COUNT_ERR;
        } else if (!known) {
            SIM_ERROR("unknown command code %d from %s", cmd.mtype,
                      client.empty() ? "an unknown client" : client.c_str());
            rsp.status = ERR_PICC_UNK_COMMAND;
        } else if (client.empty()) {
            SIM_ERROR("%s without a reply address: dropped", known->name);
        }
        if (client.empty())
            return;

        Outbox outbox;
        if (rsp.status == 0)
            rsp.status = reader.handle(cmd, rsp, outbox);
        if (known)
            SIM_INFO("%s %s -> 0x%x", client.c_str(), known->name, rsp.status);
        reportActivity({.kind = Activity::Kind::Command, .daemon = Daemon::Picc,
                        .code = static_cast<std::uint32_t>(cmd.mtype), .status = rsp.status});
        answer(client, rsp);
        reader.post(outbox);
    });
}

} // namespace zel::sim
