/*
 * Reader.h - the simulated contactless reader: the cards it knows, which of
 * them are in its field, the poll, removal and pre-poll watches, and its
 * registers, variables and settings.
 *
 * Cards enter and leave the field through the control channel. A poll that
 * finds exactly one card in the field activates it: from then on APDUs,
 * frames and MIFARE operations go to it, until it leaves the field, the RF
 * field is reset or the next poll starts. Two cards in the field make the
 * poll end with ERR_PICC_COLLISION.
 *
 * Events go to the process id of the command that asked for them, and to
 * every listener whose range holds the code. They are collected while the
 * reader's lock is held and posted after it is released (and after the
 * command's answer is sent), so a client never gets an event for a command
 * it is still waiting on.
 */
#ifndef ZEL_SIM_PICC_READER_H
#define ZEL_SIM_PICC_READER_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Card.h"
#include "Control.h"
#include "ReaderCore.h"
#include "ReaderView.h"

namespace zel::sim {

class Reader final : public ReaderCore {
public:
    using Clock = std::chrono::steady_clock;
    Reader(ReaderConfig config, EventSink sink);

    /* Control channel: the commands, and what they do. */
    CommandTable controlCommands();
    ControlResult present(const Words &names);
    ControlResult remove(const Words &names);
    ControlResult tap(const Words &args);
    ControlResult wait(const Words &args);
    ControlResult describe(const Words &args) const;
    ControlResult mifareValue(const Words &args) const;

    /* A card file read anew: every card leaves the field first (removal
     * watchers are told), and the reader's configuration is the file's. */
    void reload(ReaderConfig config);
    /* A card added (@p replacing empty) or put in the place of the card
     * named @p replacing, which leaves the field first: it is a new card.
     * The other cards keep their place and their memory. */
    ControlResult putCard(const std::string &replacing, Card card);

    /* Calls @p seen with the reader's state, at once and after every
     * change, until it returns false (as UiDaemon::watch). */
    void watch(const std::function<bool(const ReaderView &)> &seen);

    /* The PC/SC side, as the virtual card behind vpcd (VirtualCard.h): the
     * ATR a contactless reader would show for the card named @p card, and
     * its answer to a command APDU or a class FF pseudo-APDU; nothing when
     * the card has left the field or stays silent. */
    std::optional<ByteString> contactlessAtr(const std::string &card) const;
    std::optional<ByteString> answerContactless(const std::string &card, const ByteString &apdu);
    /* The host powered the card off or went away: the card's MIFARE
     * authentication ends and the loaded keys are wiped. */
    void contactlessPowerOff(const std::string &card);

private:
    Card *activeCard();
    Card *findCard(const std::string &name);
    bool inField(const Card *card) const;
    bool anyVisible() const;
    void fieldChanged(Outbox &outbox);
    void deactivate();

    /* The rows of the card source (ReaderCore.h), with the lock held. */
    void finishPoll(Outbox &outbox) override;
    Status startPolling(const PICCD_Cmd_StartPolling &p, Outbox &outbox) override;
    Status cardInfo(PICCD_PollInfo &out) override;
    Status apdu(const PICCD_Cmd_ApduExchange &in, PICCD_Rsp_ApduExchange &out) override;
    Status mifareRead(const PICCD_Mifare &in, PICCD_Mifare &out) override;
    Status mifareWrite(const PICCD_Mifare &in) override;
    Status mifareAuth(const PICCD_Mifare &in) override;
    Status mifareValue(const PICCD_Mifare &in, ValueOp op) override;
    Status removeCard(std::int32_t pid, Outbox &outbox) override;
    Status rfReset() override;
    Status startPrePoll(std::int32_t pid, Outbox &outbox) override;
    Status driverVersion(Call &call) override;
    Status frame(Call &call) override;
    Status setRegisters(Call &call) override;
    Status getRegisters(Call &call) override;
    Status stepRegister(Call &call, int step) override;
    Status analogStep(Call &call) override;
    Status setRfTimeout(Call &call) override { return set(rfTimeout, call.in.SetTimeout.etus); }
    Status setProtocolType(Call &call) override { return set(protocolType, call.in.SetProtocol.type); }
    Status setFrameType(Call &call) override { return set(frameType, call.in.SetFrameType.type); }
    Status parameterFileInfo(Call &call) override;
    Status ampValues(Call &call) override;
    Status setPowerCtrlInhibit(Call &call) override
    {
        return set(powerCtrlInhibit, call.in.SetRFPowerCtrlInhibitFlag.Enabled);
    }

    template <class Op>
    Status onMifare(Op op);
    ByteString answerPseudo(Card &card, const ByteString &apdu);
    static Status valueStep(MifareClassic1K &m, std::uint8_t block, const std::uint8_t *data, std::size_t lc);

    ReaderConfig cfg;

    std::vector<size_t> field;   /* indexes into cfg.cards, in order of arrival */
    std::optional<size_t> active; /* activated by the last poll */

    std::uint32_t rfTimeout = 0;
    std::uint8_t protocolType = 0, frameType = 0;
    std::uint32_t powerCtrlInhibit = 0;
    /* The keys a PC/SC host loaded into the reader (FF 82), held until it
     * powers the card off. */
    std::array<MifareClassic1K::Key, 2> loadedKeys{};
};

} // namespace zel::sim

#endif
