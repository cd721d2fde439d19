/*
 * ReaderCore.cpp - the settings and bookkeeping rows both readers share,
 * and the table that gives each command its row.
 */
#include "ReaderCore.h"

#include <algorithm>
#include <cstring>

#include "Log.h"

namespace zel::sim {

// Dispatches client commands to the table row that serves them and keeps the settings those rows
// change. handle finds the row by command code; a row marked as touching the card goes through the
// virtual onCard, the others run with the lock already taken. Rows reach the card source through
// virtual methods and put their events in the caller's Outbox; post is the separate step that
// hands an outbox to the sink kept here. runTimers shares the lock, the watches and the condition
// variable with the rows.
ReaderCore::ReaderCore(EventSink eventSink) : sink(std::move(eventSink))
{
}

void ReaderCore::post(const Outbox &outbox)
{
    postEvents(outbox, sink);
}

void ReaderCore::runTimers()
{
    std::unique_lock<std::mutex> guard(lock);
    // The guard goes in locked because finishPoll expects the lock held; it fills an outbox, which
    // the second callback passes to the sink.
    watches.runTimers(guard, changed, [this](Outbox &outbox) { finishPoll(outbox); },
                      [this](const Outbox &outbox) { post(outbox); });
}

bool ReaderCore::visible(std::uint8_t cardType) const
{
    // With filter 0x0005 types 0 and 2 pass, while type 1 gives 5 >> 1 = 2, whose low bit is 0.
    // The bound comes first because a type can be as high as 255 and shifting by the width of int
    // or more is undefined; types from 16 up pass only when the filter is 0.
    return cardFilter == 0 || (cardType < 16 && (cardFilter >> cardType & 1));
}

std::uint32_t ReaderCore::amountOf(const PICCD_Mifare &in)
{
    // Bytes 10 27 00 00 (hex) give 0x2710, or 10000. The top byte is widened to unsigned first,
    // since 0x80 or more shifted by 24 would not fit a signed int.
    return in.data[0] | in.data[1] << 8 | in.data[2] << 16 | static_cast<std::uint32_t>(in.data[3]) << 24;
}

PICCD_PollInfo ReaderCore::cardFound(std::uint8_t cardType, const ByteString &uid)
{
    PICCD_PollInfo info{};
    info.cardType = cardType;
    // The length is cut to the room in cardId, so the copy below cannot overrun it; bytes past a
    // shorter identifier stay zero.
    info.cardIdLen = static_cast<std::uint8_t>(std::min(uid.size(), sizeof info.cardId));
    memcpy(info.cardId, uid.data(), info.cardIdLen);
    return info;
}

Status ReaderCore::notOffered(const Call &call)
{
    SIM_ERROR("%s: this reader does not offer it; answered ERR_PICC_UNK_COMMAND", zel::piccd::command(call.code)->name);
    return ERR_PICC_UNK_COMMAND;
}

Status ReaderCore::run(const Row &row, const PICCD_CmdMsg &cmd, PICCD_RspMsg &rsp, Outbox &outbox)
{
    // The call refers to the command and the response without copying, so a row writes its answer
    // straight into rsp. No lock is taken here: that is the caller's part.
    Call call{cmd.mtype, cmd.cmd, rsp.rsp, outbox};
    return row.run(*this, call);
}

Status ReaderCore::onCard(const Row &row, const PICCD_CmdMsg &cmd, PICCD_RspMsg &rsp, Outbox &outbox)
{
    // handle leaves the lock free for these rows; the mutex is not recursive, so holding it there
    // too would deadlock here.
    std::lock_guard<std::mutex> guard(lock);
    return run(row, cmd, rsp, outbox);
}

/* What a reader does with each command, by row of the command table. */
Status ReaderCore::handle(const PICCD_CmdMsg &cmd, PICCD_RspMsg &rsp, Outbox &outbox)
{
    using R = ReaderCore;
    // A trailing true sets touchesCard; rows without it run under handle's lock, even in a reader
    // that overrides onCard.
    static constexpr Row kRows[] = {
        {PICCD_CMD_SET_SERVER_MODE, [](R &r, Call &c) { return r.set(r.mode, c.in.SetMode.opMode); }},
        {PICCD_CMD_START_POLLING, [](R &r, Call &c) { return r.startPolling(c.in.StartPolling, c.outbox); }, true},
        {PICCD_CMD_STOP_POLLING,
         [](R &r, Call &c) {
             r.watches.cancelPoll(c.outbox);
             // Wakes whoever waits on the condition variable that runTimers gives the watches, so
             // that the cancelled poll is noticed.
             r.changed.notify_all();
             return Status{0};
         }},
        {PICCD_CMD_GET_POLL_RESULT,
         [](R &r, Call &c) {
             r.watches.pollResult(c.out.GetPollResult.result);
             return Status{0};
         }},
        {PICCD_CMD_GET_CURRENT_CARD_INFO, [](R &r, Call &c) { return r.cardInfo(c.out.GetPollResult.result); }},
        {PICCD_CMD_COMMAND_EXCHANGE, [](R &r, Call &c) { return r.frame(c); }, true},
        {PICCD_CMD_APDU_EXCHANGE, [](R &r, Call &c) { return r.apdu(c.in.ApduExchange, c.out.ApduExchange); }, true},
        {PICCD_CMD_MIFARE_READ,
         [](R &r, Call &c) { return r.mifareRead(c.in.MifareRead.mifare, c.out.MifareRead.mifare); }, true},
        {PICCD_CMD_MIFARE_WRITE, [](R &r, Call &c) { return r.mifareWrite(c.in.MifareWrite.mifare); }, true},
        {PICCD_CMD_MIFARE_AUTH, [](R &r, Call &c) { return r.mifareAuth(c.in.MifareAuthenticate.mifare); }, true},
        {PICCD_CMD_MIFARE_DEBIT,
         [](R &r, Call &c) { return r.mifareValue(c.in.MifareDebit.mifare, ValueOp::Debit); }, true},
        {PICCD_CMD_MIFARE_CREDIT,
         [](R &r, Call &c) { return r.mifareValue(c.in.MifareCredit.mifare, ValueOp::Credit); }, true},
        {PICCD_CMD_MIFARE_BACKUP,
         [](R &r, Call &c) { return r.mifareValue(c.in.MifareBackup.mifare, ValueOp::Backup); }, true},
        {PICCD_CMD_REMOVE_CARD, [](R &r, Call &c) { return r.removeCard(c.in.RemoveCard.Pid, c.outbox); }},
        {PICCD_CMD_ADD_LISTENER, [](R &r, Call &c) { return r.watches.addListener(c.in.AddListener.seListener); }},
        {PICCD_CMD_SET_RC_REGISTERS, [](R &r, Call &c) { return r.setRegisters(c); }},
        {PICCD_CMD_GET_RC_REGISTERS, [](R &r, Call &c) { return r.getRegisters(c); }},
        {PICCD_CMD_DEC_RC_REGISTER, [](R &r, Call &c) { return r.stepRegister(c, -1); }},
        {PICCD_CMD_INC_RC_REGISTER, [](R &r, Call &c) { return r.stepRegister(c, 1); }},
        {PICCD_CMD_SET_VARIABLE,
         [](R &r, Call &c) { return r.set(r.variables[c.in.SetVar.varNumber], c.in.SetVar.varValue); }},
        {PICCD_CMD_GET_VARIABLE,
         [](R &r, Call &c) {
             // find rather than [], so that reading a variable never set answers 0 without adding
             // it to the map.
             auto it = r.variables.find(c.in.GetVar.varNumber);
             c.out.GetVar.varValue = it == r.variables.end() ? 0 : it->second;
             return Status{0};
         }},
        {PICCD_CMD_L1_ANALOG, [](R &r, Call &c) { return r.analogStep(c); }},
        {PICCD_CMD_SET_RF_TIMEOUT, [](R &r, Call &c) { return r.setRfTimeout(c); }},
        /* The field goes off: every card loses its activation. */
        {PICCD_CMD_RF_RESET, [](R &r, Call &) { return r.rfReset(); }, true},
        {PICCD_CMD_SET_PROTOCOL_TYPE, [](R &r, Call &c) { return r.setProtocolType(c); }},
        {PICCD_CMD_SET_FRAME_TYPE, [](R &r, Call &c) { return r.setFrameType(c); }},
        {PICCD_CMD_GET_RFID_DRIVER_VERSION, [](R &r, Call &c) { return r.driverVersion(c); }},
        {PICCD_CMD_SET_DUAL_APP_HANDLING,
         [](R &r, Call &c) { return r.set(r.dualAppMode, c.in.SetDualAppHandling.mode); }},
        {PICCD_CMD_SET_CARD_FILTER, [](R &r, Call &c) { return r.set(r.cardFilter, c.in.SetCardFilter.filter); }},
        {PICCD_CMD_GET_RFID_PARAMETER_FILE_INFO, [](R &r, Call &c) { return r.parameterFileInfo(c); }},
        {PICCD_CMD_TYPE_ENABLE_CARD_SIM, [](R &r, Call &) { return r.set(r.cardSim, true); }},
        {PICCD_CMD_TYPE_DISABLE_CARD_SIM, [](R &r, Call &) { return r.set(r.cardSim, false); }},
        {PICCD_CMD_START_PREPOLLCARD,
         [](R &r, Call &c) { return r.startPrePoll(c.in.StartPrePollCard.Pid, c.outbox); }},
        {PICCD_CMD_STOP_PREPOLLCARD,
         [](R &r, Call &) {
             r.watches.stopPrePoll();
             r.changed.notify_all();
             return Status{0};
         }},
        {PICCD_CMD_GET_AMP_VALUE, [](R &r, Call &c) { return r.ampValues(c); }},
        {PICCD_CMD_SET_RFPOWERCTRLINHIBITFLAG, [](R &r, Call &c) { return r.setPowerCtrlInhibit(c); }},
    };
    // A missing or misplaced row stops the build.
    static_assert(inCommandOrder(kRows), "one row per row of the command table, in its order");

    const Row *row = handlerOf(kRows, cmd.mtype);
    if (!row)
        return ERR_PICC_UNK_COMMAND;
    if (row->touchesCard)
        return onCard(*row, cmd, rsp, outbox);
    std::lock_guard<std::mutex> guard(lock);
    return run(*row, cmd, rsp, outbox);
}

} // namespace zel::sim
