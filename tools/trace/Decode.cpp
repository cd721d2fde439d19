/*
 * Decode.cpp - what the trace shows of each command and answer.
 *
 * The rule for card data: an APDU, a frame, a card identifier, a card
 * number, MIFARE block data and keys appear as their length only. APDU and
 * frame bytes are copied for --show-apdu; nothing else ever is. Texts
 * that go to the screen are shown, as the screen shows them anyway, except
 * in the commands the tables mark as carrying card data.
 */
#include "Decode.h"

#include <cstring>

#include "PICCD.h"
#include "UID.h"

namespace zel::trace {

namespace {

void field(Record &r, const char *name, std::uint32_t value)
{
    if (r.fieldCount >= kMaxFields)
        return;
    Field &f = r.fields[r.fieldCount++];
    strncpy(f.name, name, sizeof f.name - 1);
    f.name[sizeof f.name - 1] = '\0';
    f.value = value;
}

void text(Record &r, const char *t, std::size_t width)
{
    std::size_t n = strnlen(t, width);
    if (n > kMaxText)
        n = kMaxText;
    memcpy(r.text, t, n);
    r.textLength = static_cast<std::uint8_t>(n);
}

/* APDU or frame bytes: their length always, the bytes on request. */
void cardBytes(Record &r, const char *name, const std::uint8_t *data, std::uint32_t length,
               bool show)
{
    if (length > kMaxData)
        length = kMaxData;
    field(r, name, length);
    if (!show)
        return;
    memcpy(r.data, data, length);
    r.dataLength = static_cast<std::uint16_t>(length);
}

void rectangle(Record &r, const Rectangle &box)
{
    field(r, "x", box.x);
    field(r, "y", box.y);
    field(r, "width", box.width);
    field(r, "height", box.height);
}

/* The captures whose answer the signature's data follow on the client
 * queue; starting one in a box streams nothing. */
void uiStream(const UID_CmdMsg &m, Record &r)
{
    if (m.mtype == UID_CMD_TYPE_SIGNATURE_CAPTURE) {
        r.streamFollows = true;
        r.streamRoom = m.cmd.signature.length;
    } else if (m.mtype == UID_CMD_TYPE_SIGNATURE_CAPTURE_GET_DATA) {
        r.streamFollows = true;
        r.streamRoom = m.cmd.signatureData.length;
    }
}

bool uiCardData(std::int32_t code)
{
    const zel::uid::Command *c = zel::uid::command(code);
    return c && c->cardData;
}

void uiCommand(const UID_CmdMsg &m, Record &r)
{
    const auto &cmd = m.cmd;
    switch (m.mtype) {
    case UID_CMD_TYPE_SIGNATURE_CAPTURE:
    case UID_CMD_TYPE_SIGNATURE_CAPTURE_START:
        field(r, "format", cmd.signature.format);
        field(r, "timeOut", cmd.signature.timeOut);
        field(r, "room", cmd.signature.length);
        break;
    case UID_CMD_TYPE_SIGNATURE_CAPTURE_GET_DATA:
        field(r, "id", cmd.signatureData.id);
        field(r, "room", cmd.signatureData.length);
        break;
    case UID_CMD_TYPE_SIGNATURE_CAPTURE_CLEAR:
    case UID_CMD_TYPE_INPUT_FIELD_GET_VALUE:
    case UID_CMD_TYPE_INPUT_FIELD_CLEAR:
        field(r, "id", cmd.id);
        break;
    case UID_CMD_TYPE_DISPLAY_MESSAGE_PROMPT:
    case UID_CMD_TYPE_DISPLAY_AMT_PROMPT:
    case UID_CMD_TYPE_DISPLAY_BUTTON:
        text(r, cmd.displayText.text, sizeof cmd.displayText.text);
        rectangle(r, cmd.displayText.textArea);
        field(r, "font", cmd.displayText.font);
        field(r, "size", cmd.displayText.fontSize);
        field(r, "flags", cmd.displayText.displayFlags);
        break;
    case UID_CMD_TYPE_DISPLAY_PARAGRAPH:
        text(r, cmd.displayParagraph.text, sizeof cmd.displayParagraph.text);
        rectangle(r, cmd.displayParagraph.textArea);
        field(r, "length", static_cast<std::uint32_t>(
                               strnlen(cmd.displayParagraph.text, sizeof cmd.displayParagraph.text)));
        break;
    case UID_CMD_TYPE_CHANGE_MESSAGE_PROMPT:
    case UID_CMD_TYPE_CHANGE_AMT_PROMPT:
        text(r, cmd.changeText.text, sizeof cmd.changeText.text);
        field(r, "textAreaId", cmd.changeText.textAreaId);
        break;
    case UID_CMD_TYPE_DISPLAY_CLEAR:
        field(r, "flags", cmd.displayFlags);
        break;
    case UID_CMD_TYPE_DISPLAY_RECTANGLE:
        rectangle(r, cmd.displayRect.box);
        field(r, "fill", cmd.displayRect.fill);
        break;
    case UID_CMD_TYPE_DISPLAY_IMAGE:
        text(r, cmd.displayImage.filename, sizeof cmd.displayImage.filename);
        field(r, "x", cmd.displayImage.coordinates.x);
        field(r, "y", cmd.displayImage.coordinates.y);
        break;
    case UID_CMD_TYPE_BUZZ:
        field(r, "duration", cmd.buzz.duration);
        field(r, "frequency", cmd.buzz.frequency);
        field(r, "blocking", cmd.buzz.blocking);
        break;
    case UID_CMD_TYPE_GET_EVENT:
        field(r, "timeOut", cmd.getEvent.timeOut);
        break;
    case UID_CMD_TYPE_READ_TOUCH:
        field(r, "timeOut", cmd.touchLocation.timeOut);
        break;
    case UID_CMD_TYPE_LIST_ADD_ITEM:
        text(r, cmd.listAdd.text, sizeof cmd.listAdd.text);
        field(r, "listID", static_cast<std::uint32_t>(cmd.listAdd.listID));
        break;
    case UID_CMD_TYPE_LIST_INFORMATION:
    case UID_CMD_TYPE_LIST_DELETE:
    case UID_CMD_TYPE_LIST_GET_SELECTED_ITEM:
        field(r, "listID", static_cast<std::uint32_t>(cmd.listID));
        break;
    case UID_CMD_TYPE_INPUT_FIELD_CREATE:
        /* The format is the application's; a prefilled value may be what
         * the cardholder typed before, so only its length is shown. */
        text(r, cmd.inputField.formatStr, sizeof cmd.inputField.formatStr);
        rectangle(r, cmd.inputField.box);
        field(r, "prefill", static_cast<std::uint32_t>(
                                strnlen(cmd.inputField.prefillStr, sizeof cmd.inputField.prefillStr)));
        break;
    case UID_CMD_TYPE_GET_PAN:
        field(r, "timeout", cmd.getPAN.timeout);
        field(r, "flags", cmd.getPAN.flags);
        break;
    case UID_CMD_TYPE_SET_CONTRAST:
        field(r, "contrast", cmd.contrast);
        break;
    case UID_CMD_TYPE_SET_BACKLIGHT:
        field(r, "backlight", cmd.backlight);
        break;
    case UID_CMD_TYPE_CL_VIRTUAL_LED:
        field(r, "led", cmd.virtualled.virtualledNumber);
        field(r, "state", cmd.virtualled.virtualledStatus);
        break;
    case UID_CMD_TYPE_SET_DISPLAY_REFRESH_RATE:
        field(r, "rate", cmd.setDisplayRefreshRate.refreshRate);
        break;
    default:
        break;
    }
}

void uiAnswer(const UID_RspMsg &m, Record &r)
{
    const auto &rsp = m.rsp;
    if (m.status != 0)
        return;
    switch (m.mtype) {
    case UID_RSP_TYPE_SIGNATURE_CAPTURE:
    case UID_RSP_TYPE_SIGNATURE_CAPTURE_GET_DATA:
        field(r, "bufferSize", rsp.signature.bufferSize);
        r.streamSize = rsp.signature.bufferSize;
        break;
    case UID_RSP_TYPE_DISPLAY_MESSAGE_PROMPT:
    case UID_RSP_TYPE_DISPLAY_AMT_PROMPT:
    case UID_RSP_TYPE_INPUT_FIELD_CREATE:
        field(r, "textAreaId", rsp.displayTextResponse.textAreaId);
        break;
    case UID_RSP_TYPE_DISPLAY_BUTTON:
    case UID_RSP_TYPE_SIGNATURE_CAPTURE_START:
    case UID_RSP_TYPE_RADIO_BUTTON:
        field(r, "id", rsp.id);
        break;
    case UID_RSP_TYPE_GET_DISPLAY_INFO:
        field(r, "width", rsp.displayInfo.screenWidth);
        field(r, "height", rsp.displayInfo.screenHeight);
        break;
    case UID_RSP_TYPE_GET_EVENT:
        field(r, "eventType", rsp.event.type);
        field(r, "eventId", rsp.event.id);
        break;
    case UID_RSP_TYPE_LIST_CREATE:
        field(r, "listID", static_cast<std::uint32_t>(rsp.listID));
        break;
    case UID_RSP_TYPE_INPUT_FIELD_GET_VALUE:
        field(r, "valueLength", static_cast<std::uint32_t>(strnlen(rsp.fieldValue, sizeof rsp.fieldValue)));
        break;
    case UID_RSP_TYPE_GET_PAN:
        field(r, "panLength", static_cast<std::uint32_t>(strnlen(rsp.getPAN.pan, sizeof rsp.getPAN.pan)));
        field(r, "expiryLength",
              static_cast<std::uint32_t>(strnlen(rsp.getPAN.expiryDate, sizeof rsp.getPAN.expiryDate)));
        field(r, "cscLength", static_cast<std::uint32_t>(strnlen(rsp.getPAN.csc, sizeof rsp.getPAN.csc)));
        break;
    case UID_RSP_TYPE_GET_CONTRAST:
        field(r, "contrast", rsp.contrast);
        break;
    case UID_RSP_TYPE_GET_DISPLAY_REFRESH_RATE:
        field(r, "rate", rsp.getDisplayRefreshRate.refreshRate);
        break;
    default:
        break;
    }
}

void piccCommand(const PICCD_CmdMsg &m, Record &r, bool show)
{
    const PICCD_CmdPayload &cmd = m.cmd;
    switch (m.mtype) {
    case PICCD_CMD_START_POLLING:
        field(r, "timeout", cmd.StartPolling.timeout);
        break;
    case PICCD_CMD_APDU_EXCHANGE:
        cardBytes(r, "apduLength", cmd.ApduExchange.data, cmd.ApduExchange.length, show);
        break;
    case PICCD_CMD_COMMAND_EXCHANGE:
        cardBytes(r, "frameLength", cmd.CommandExchange.data, cmd.CommandExchange.length, show);
        field(r, "protocol", cmd.CommandExchange.protocolType);
        field(r, "frameType", cmd.CommandExchange.frameType);
        field(r, "timeout", cmd.CommandExchange.timeout_etus);
        break;
    case PICCD_CMD_MIFARE_READ:
    case PICCD_CMD_MIFARE_WRITE:
    case PICCD_CMD_MIFARE_AUTH:
        field(r, "block", cmd.MifareRead.mifare.startAddr);
        field(r, "blocks", cmd.MifareRead.mifare.numBlocks);
        if (m.mtype == PICCD_CMD_MIFARE_AUTH)
            field(r, "keyType", cmd.MifareAuthenticate.mifare.keyType);
        if (m.mtype == PICCD_CMD_MIFARE_WRITE)
            field(r, "dataLength", cmd.MifareWrite.mifare.dataLen);
        break;
    case PICCD_CMD_MIFARE_DEBIT:
    case PICCD_CMD_MIFARE_CREDIT:
    case PICCD_CMD_MIFARE_BACKUP:
        field(r, "valueBlock", cmd.MifareDebit.mifare.valueAddr);
        field(r, "toBlock", cmd.MifareDebit.mifare.destAddr);
        break;
    case PICCD_CMD_SET_RC_REGISTERS:
    case PICCD_CMD_GET_RC_REGISTERS:
        field(r, "register", cmd.SetRegs.regAddr);
        field(r, "count", cmd.SetRegs.nRegs);
        break;
    case PICCD_CMD_INC_RC_REGISTER:
    case PICCD_CMD_DEC_RC_REGISTER:
        field(r, "register", cmd.IncReg.regAddr);
        break;
    case PICCD_CMD_SET_VARIABLE:
        field(r, "variable", cmd.SetVar.varNumber);
        field(r, "value", cmd.SetVar.varValue);
        break;
    case PICCD_CMD_GET_VARIABLE:
        field(r, "variable", cmd.GetVar.varNumber);
        break;
    case PICCD_CMD_L1_ANALOG:
        field(r, "step", cmd.L1Analog.stepCmd);
        break;
    case PICCD_CMD_SET_RF_TIMEOUT:
        field(r, "etus", cmd.SetTimeout.etus);
        break;
    case PICCD_CMD_RF_RESET:
        field(r, "offDelay", cmd.RfReset.RfOffDelay);
        break;
    case PICCD_CMD_SET_SERVER_MODE:
        field(r, "mode", cmd.SetMode.opMode);
        break;
    case PICCD_CMD_SET_PROTOCOL_TYPE:
    case PICCD_CMD_SET_FRAME_TYPE:
        field(r, "type", cmd.SetProtocol.type);
        break;
    case PICCD_CMD_SET_DUAL_APP_HANDLING:
        field(r, "mode", cmd.SetDualAppHandling.mode);
        break;
    case PICCD_CMD_SET_CARD_FILTER:
        field(r, "filter", cmd.SetCardFilter.filter);
        break;
    case PICCD_CMD_GET_AMP_VALUE:
        field(r, "count", cmd.GetAmp.num);
        field(r, "interval", cmd.GetAmp.interval);
        break;
    case PICCD_CMD_SET_RFPOWERCTRLINHIBITFLAG:
        field(r, "enabled", cmd.SetRFPowerCtrlInhibitFlag.Enabled);
        break;
    default:
        break;
    }
}

void piccAnswer(const PICCD_RspMsg &m, Record &r, bool show)
{
    const PICCD_RspPayload &rsp = m.rsp;
    if (m.status != 0)
        return;
    switch (m.mtype) {
    case PICCD_RSP_GET_POLL_RESULT:
    case PICCD_RSP_GET_CURRENT_CARD_INFO:
        field(r, "pollStatus", rsp.GetPollResult.result.status);
        field(r, "cardType", rsp.GetPollResult.result.cardType);
        field(r, "cardIdLength", rsp.GetPollResult.result.cardIdLen);
        break;
    case PICCD_RSP_APDU_EXCHANGE: {
        std::uint32_t n = rsp.ApduExchange.length;
        cardBytes(r, "apduLength", rsp.ApduExchange.data, n, show);
        /* The status word is the card's verdict, not its data. */
        if (n >= 2 && n <= PICCD_DATA_SIZE)
            field(r, "sw", static_cast<std::uint32_t>(rsp.ApduExchange.data[n - 2] << 8 |
                                                      rsp.ApduExchange.data[n - 1]));
        break;
    }
    case PICCD_RSP_COMMAND_EXCHANGE:
        cardBytes(r, "frameLength", rsp.CommandExchange.data, rsp.CommandExchange.length, show);
        field(r, "bits", rsp.CommandExchange.bitsReceived);
        break;
    case PICCD_RSP_MIFARE_READ:
        field(r, "dataLength", rsp.MifareRead.mifare.dataLen);
        break;
    case PICCD_RSP_INC_RC_REGISTER:
    case PICCD_RSP_DEC_RC_REGISTER:
        field(r, "value", rsp.IncReg.regValue);
        break;
    case PICCD_RSP_GET_VARIABLE:
        field(r, "value", rsp.GetVar.varValue);
        break;
    case PICCD_RSP_GET_RFID_DRIVER_VERSION:
        field(r, "length", rsp.GetRfidDriverVersion.VersionLength);
        break;
    default:
        break;
    }
}

} // namespace

void decodeCommand(Daemon daemon, const void *message, Record &r, bool showApdu)
{
    if (daemon == Daemon::Ui) {
        const auto &m = *static_cast<const UID_CmdMsg *>(message);
        r.code = m.mtype;
        memcpy(r.client, m.clientQName, sizeof r.client);
        r.client[sizeof r.client - 1] = '\0';
        if (!uiCardData(m.mtype))
            uiCommand(m, r);
        uiStream(m, r);
        return;
    }
    const auto &m = *static_cast<const PICCD_CmdMsg *>(message);
    r.code = m.mtype;
    static_assert(sizeof m.clientQName <= sizeof r.client);
    memcpy(r.client, m.clientQName, sizeof m.clientQName);
    r.client[sizeof m.clientQName - 1] = '\0';
    piccCommand(m, r, showApdu);
}

void decodeAnswer(Daemon daemon, const void *message, Record &r, bool showApdu)
{
    if (daemon == Daemon::Ui) {
        const auto &m = *static_cast<const UID_RspMsg *>(message);
        r.code = m.mtype;
        r.status = m.status;
        uiAnswer(m, r);
        return;
    }
    const auto &m = *static_cast<const PICCD_RspMsg *>(message);
    r.code = m.mtype;
    r.status = m.status;
    piccAnswer(m, r, showApdu);
}

void decodeUiEvent(const void *message, Record &r)
{
    const auto &e = *static_cast<const UI_Event *>(message);
    r.code = static_cast<std::int32_t>(e.type);
    field(r, "id", e.id);
    if (e.type == EVENT_UI_TYPE_UI_MODULE) {
        field(r, "uiEvent", e.info.uiModule.uiEvent);
        field(r, "deferred", e.info.uiModule.deferred);
        field(r, "dataLength", e.info.uiModule.eventDataLength);
    }
}

} // namespace zel::trace
