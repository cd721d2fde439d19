/*
 * ReaderCore.h - what the two PICC readers, the simulator's (Reader) and
 * zel-piccd-pcsc's (PcscReader), are the same in: the settings a client
 * sets and reads back (mode, dual-application handling, the card filter
 * and which cards it lets through, card simulation, variables), the
 * watches with their bookkeeping rows (stop polling, the poll result,
 * listeners, stop pre-poll), the lock and the timer thread, and the one
 * table of what each command does.
 *
 * A reader keeps only the rows that touch its card source: polls,
 * the card's data, MIFARE, removal, the RF chip. A row of the chip the
 * reader cannot reach is answered ERR_PICC_UNK_COMMAND (notOffered).
 */
#ifndef ZEL_SIM_PICC_READERCORE_H
#define ZEL_SIM_PICC_READERCORE_H

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "Backend.h"
#include "Bytes.h"
#include "Mifare.h"
#include "Watches.h"

namespace zel::sim {

class ReaderCore : public PiccBackend {
public:
    Status handle(const PICCD_CmdMsg &cmd, PICCD_RspMsg &rsp, Outbox &outbox) final;
    void post(const Outbox &outbox) final;

    /* Ends polls whose time is up; runs on a thread of its own. */
    void runTimers();

protected:
    using ValueOp = MifareClassic1K::ValueOp;

    /* One command being served: its code, its payload, its answer's, and
     * the events it causes. */
    struct Call {
        std::int32_t code;
        const PICCD_CmdPayload &in;
        PICCD_RspPayload &out;
        Outbox &outbox;
    };
    /* What the reader does for one row of the command table. A row that
     * touches the card runs through onCard, every other under the lock. */
    struct Row {
        std::int32_t code;
        Status (*run)(ReaderCore &r, Call &c);
        bool touchesCard = false;
    };

    explicit ReaderCore(EventSink sink);
    ~ReaderCore() = default;

    /* A card filter of 0 lets every card through; else bit n passes type n. */
    bool visible(std::uint8_t cardType) const;
    /* An amount travels least significant byte first in the first four
     * data bytes. */
    static std::uint32_t amountOf(const PICCD_Mifare &in);
    /* The poll result and current card of a card of @p cardType and
     * identifier @p uid (at most 16 bytes: both readers refuse longer). */
    static PICCD_PollInfo cardFound(std::uint8_t cardType, const ByteString &uid);

    /* Runs @p row, which touches the card: here under the lock; a reader
     * whose card may keep it waiting runs it elsewhere. */
    virtual Status onCard(const Row &row, const PICCD_CmdMsg &cmd, PICCD_RspMsg &rsp, Outbox &outbox);
    Status run(const Row &row, const PICCD_CmdMsg &cmd, PICCD_RspMsg &rsp, Outbox &outbox);

    /* The rows of the card source, called with the lock held unless the
     * row touches the card and onCard says otherwise. */
    virtual void finishPoll(Outbox &outbox) = 0;
    virtual Status startPolling(const PICCD_Cmd_StartPolling &p, Outbox &outbox) = 0;
    virtual Status cardInfo(PICCD_PollInfo &out) = 0;
    virtual Status apdu(const PICCD_Cmd_ApduExchange &in, PICCD_Rsp_ApduExchange &out) = 0;
    virtual Status mifareRead(const PICCD_Mifare &in, PICCD_Mifare &out) = 0;
    virtual Status mifareWrite(const PICCD_Mifare &in) = 0;
    virtual Status mifareAuth(const PICCD_Mifare &in) = 0;
    virtual Status mifareValue(const PICCD_Mifare &in, ValueOp op) = 0;
    virtual Status removeCard(std::int32_t pid, Outbox &outbox) = 0;
    virtual Status rfReset() = 0;
    virtual Status startPrePoll(std::int32_t pid, Outbox &outbox) = 0;
    virtual Status driverVersion(Call &call) = 0;

    /* The RF chip and the reader's own files: not offered unless a reader
     * says otherwise. */
    virtual Status notOffered(const Call &call);
    virtual Status frame(Call &call) { return notOffered(call); }
    virtual Status setRegisters(Call &call) { return notOffered(call); }
    virtual Status getRegisters(Call &call) { return notOffered(call); }
    virtual Status stepRegister(Call &call, int step) { return (void)step, notOffered(call); }
    virtual Status analogStep(Call &call) { return notOffered(call); }
    virtual Status setRfTimeout(Call &call) { return notOffered(call); }
    virtual Status setProtocolType(Call &call) { return notOffered(call); }
    virtual Status setFrameType(Call &call) { return notOffered(call); }
    virtual Status parameterFileInfo(Call &call) { return notOffered(call); }
    virtual Status ampValues(Call &call) { return notOffered(call); }
    virtual Status setPowerCtrlInhibit(Call &call) { return notOffered(call); }

    /* A setting that takes the command's value as it is. */
    template <class T, class V>
    static Status set(T &setting, V value)
    {
        setting = static_cast<T>(value);
        return 0;
    }

    mutable std::mutex lock;
    std::condition_variable changed;
    CardWatches watches;

    std::uint8_t mode = 0, dualAppMode = 0;
    std::uint16_t cardFilter = 0;
    bool cardSim = false;
    std::map<std::uint8_t, std::uint32_t> variables;

private:
    EventSink sink;
};

} // namespace zel::sim

#endif
