/*
 * modes.cpp - reader modes and RF settings.
 *
 * Each operation sends one value, unchanged and unchecked, in one payload
 * field (or none) and learns only whether the daemon took it. They differ
 * in data alone: the command, the field, the response the daemon answers
 * with, and whether a failed exchange gets a "%s: Err" line. The library
 * remembers none of these settings.
 */
#include "request.h"

namespace {

using picc::Checks;

/* A setting's command and how its answer is judged. Only the name, the
 * codes and the "%s: Err" line differ between them. */
struct Setting {
    int32_t command;
    Checks checks;

    constexpr Setting(const char *name, int32_t cmd, int32_t rsp, bool logTransport)
        : command(cmd), checks(picc::serviceFailed(name, rsp, logTransport))
    {
    }
};

/* The inhibit flag is answered with 0x10023, not command + 0x10000: the
 * expected codes come by name, never by arithmetic. */
constexpr Setting kSetMode{"PICC_SetMode",
    PICCD_CMD_SET_SERVER_MODE, PICCD_RSP_SET_SERVER_MODE, false};
constexpr Setting kSetCardFilter{"PICC_SetCardFilter",
    PICCD_CMD_SET_CARD_FILTER, PICCD_RSP_SET_CARD_FILTER, false};
constexpr Setting kSetRfTimeout{"PICC_SetRfTimeout",
    PICCD_CMD_SET_RF_TIMEOUT, PICCD_RSP_SET_RF_TIMEOUT, false};
constexpr Setting kRfReset{"PICC_RfReset",
    PICCD_CMD_RF_RESET, PICCD_RSP_RF_RESET, false};
constexpr Setting kSetProtocolType{"PICC_SetProtocolType",
    PICCD_CMD_SET_PROTOCOL_TYPE, PICCD_RSP_SET_PROTOCOL_TYPE, false};
constexpr Setting kSetFrameType{"PICC_SetFrameType",
    PICCD_CMD_SET_FRAME_TYPE, PICCD_RSP_SET_FRAME_TYPE, false};
constexpr Setting kSetDualAppHandling{"PICC_SetDualAppHandling",
    PICCD_CMD_SET_DUAL_APP_HANDLING, PICCD_RSP_SET_DUAL_APP_HANDLING, true};
constexpr Setting kEnableCardSim{"PICC_EnableCardSim",
    PICCD_CMD_TYPE_ENABLE_CARD_SIM, PICCD_RSP_TYPE_ENABLE_CARD_SIM, true};
constexpr Setting kDisableCardSim{"PICC_DisableCardSim",
    PICCD_CMD_TYPE_DISABLE_CARD_SIM, PICCD_RSP_TYPE_DISABLE_CARD_SIM, true};
constexpr Setting kSetRFPowerCtrlInhibitFlag{"PICC_SetRFPowerCtrlInhibitFlag",
    PICCD_CMD_SET_RFPOWERCTRLINHIBITFLAG, PICCD_RSP_SET_RFPOWERCTRLINHIBITFLAG, true};

/* fill writes the one payload field into the zeroed union. */
template <typename Fill>
Status sendSetting(PICC_Client *picc, const Setting &s, Fill fill)
{
    if (!picc)
        return picc::badParameter(s.checks.name);
    picc::Request req(picc, s.command);
    fill(req.cmd());
    return req.exchange(s.checks);
}

void noPayload(PICCD_CmdPayload &) {}

} // namespace

extern "C" {

Status PICC_SetMode(PICC_Client *PICC, UInt8 mode)
{
    return sendSetting(PICC, kSetMode,
                       [=](PICCD_CmdPayload &p) { p.SetMode.opMode = mode; });
}

Status PICC_SetCardFilter(PICC_Client *PICC, UInt16 cardFilter)
{
    return sendSetting(PICC, kSetCardFilter,
                       [=](PICCD_CmdPayload &p) { p.SetCardFilter.filter = cardFilter; });
}

Status PICC_SetRfTimeout(PICC_Client *PICC, UInt32 etus)
{
    return sendSetting(PICC, kSetRfTimeout,
                       [=](PICCD_CmdPayload &p) { p.SetTimeout.etus = etus; });
}

Status PICC_RfReset(PICC_Client *PICC, UInt32 RfOffDelay)
{
    return sendSetting(PICC, kRfReset,
                       [=](PICCD_CmdPayload &p) { p.RfReset.RfOffDelay = RfOffDelay; });
}

Status PICC_SetProtocolType(PICC_Client *PICC, UInt8 ProtocolType)
{
    return sendSetting(PICC, kSetProtocolType,
                       [=](PICCD_CmdPayload &p) { p.SetProtocol.type = ProtocolType; });
}

Status PICC_SetFrameType(PICC_Client *PICC, UInt8 FrameType)
{
    return sendSetting(PICC, kSetFrameType,
                       [=](PICCD_CmdPayload &p) { p.SetFrameType.type = FrameType; });
}

Status PICC_SetDualAppHandling(PICC_Client *PICC, UInt8 mode)
{
    return sendSetting(PICC, kSetDualAppHandling,
                       [=](PICCD_CmdPayload &p) { p.SetDualAppHandling.mode = mode; });
}

Status PICC_EnableCardSim(PICC_Client *PICC)
{
    return sendSetting(PICC, kEnableCardSim, noPayload);
}

Status PICC_DisableCardSim(PICC_Client *PICC)
{
    return sendSetting(PICC, kDisableCardSim, noPayload);
}

/* The flag is a Boolean passed as given; the daemon may read more than
 * 0 and 1 into it. */
Status PICC_SetRFPowerCtrlInhibitFlag(PICC_Client *PICC, Boolean enabled)
{
    return sendSetting(PICC, kSetRFPowerCtrlInhibitFlag,
                       [=](PICCD_CmdPayload &p) { p.SetRFPowerCtrlInhibitFlag.Enabled = enabled; });
}

} // extern "C"
