/*
 * PcscReader.h - a real contactless reader behind /piccdCmdQ, reached
 * through pcsc-lite.
 *
 * One thread follows pcscd and the reader with SCardGetStatusChange: a
 * card arriving ends a running poll (the card is connected, its
 * identifier read with FF CA and its type taken from its ATR) and a
 * pre-poll detection; a card leaving ends its activation and fires the
 * removal watches.
 *
 * Everything said to the card goes through one more thread, the card
 * line, on a PC/SC context of its own (a context serves one call at a
 * time, and the watching thread's waits for long). A card may never
 * answer, and SCardTransmit has no time limit: the command thread waits
 * for the line at most kCardAnswerMs, then answers ERR_PICC_ACCESS_TIMEOUT,
 * and until the card answers or leaves every command for it is answered
 * so at once. The line holds no lock while it waits on the card, and two
 * threads take commands, so the commands that need no card, the watches
 * and the timers go on. A command for the card waits its turn behind
 * another client's within the same bound.
 *
 * pcscd stopped or the reader unplugged: the daemon stays up, the
 * commands that need the reader answer ERR_PICC_SERVICE_UNAVAILABLE, and
 * the reader is taken up again when it is back. What PC/SC cannot reach
 * (raw frames, the RF chip's registers and analogue steps, RF settings)
 * is answered with ERR_PICC_UNK_COMMAND and a log line that says why.
 */
#ifndef ZEL_SIM_PCSC_PCSCREADER_H
#define ZEL_SIM_PCSC_PCSCREADER_H

#include <PCSC/winscard.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "ReaderCore.h"

namespace zel::sim {

class PcscReader final : public ReaderCore {
public:
    /* @p pattern picks the reader: the first whose name holds it (case
     * ignored); empty, the first contactless-looking one, else the first. */
    PcscReader(std::string pattern, EventSink sink);

    /* Follows pcscd, the reader and the card; runs on a thread of its own. */
    void runMonitor();
    /* Says everything to the card; runs on a thread of its own. */
    void runCardLine();

    /* The longest a command waits for the card's answer: a little more than
     * the longest frame waiting time a contactless card may ask for (4.95 s). */
    static constexpr long kCardAnswerMs = 5000;

private:
    /* With the lock held. */
    void cardArrived(Outbox &outbox);
    void cardLeft(Outbox &outbox);
    void finishPoll(Outbox &outbox) override;
    Status readerNeeded() const;
    Status cardInfo(PICCD_PollInfo &out) override;
    Status removeCard(std::int32_t pid, Outbox &outbox) override;
    Status startPrePoll(std::int32_t pid, Outbox &outbox) override;
    Status driverVersion(Call &call) override;
    Status notOffered(const Call &call) override;

    /* On the card line, without the lock. */
    Status onCard(const Row &row, const PICCD_CmdMsg &cmd, PICCD_RspMsg &rsp, Outbox &outbox) override;
    void settleLine();
    Status connectCard();
    void connectForPoll(Outbox &outbox);
    void disconnectCard(DWORD disposition);
    bool operationContext();
    Status transmit(const ByteString &command, ByteString &answer);
    Status pseudo(const ByteString &command, Status failed, ByteString *data = nullptr);
    Status cardNeeded();
    Status mifareNeeded();

    Status startPolling(const PICCD_Cmd_StartPolling &p, Outbox &outbox) override;
    Status apdu(const PICCD_Cmd_ApduExchange &in, PICCD_Rsp_ApduExchange &out) override;
    Status mifareAuth(const PICCD_Mifare &in) override;
    Status mifareRead(const PICCD_Mifare &in, PICCD_Mifare &out) override;
    Status mifareWrite(const PICCD_Mifare &in) override;
    Status mifareValue(const PICCD_Mifare &in, ValueOp op) override;
    Status valueByReadAndWrite(const PICCD_Mifare &in, ValueOp op, std::uint32_t amount);
    Status rfReset() override;

    /* The monitor's side, without the lock. */
    std::string chooseReader(SCARDCONTEXT context);
    void readerGone(const char *why);

    const std::string pattern;

    std::string reader;      /* the reader in use; empty while there is none */
    bool present = false;    /* a card is on the reader */
    /* The card connected by the last poll: written by the card line under
     * the lock; its identifier is empty while there is none. */
    std::uint8_t cardType = 0;
    ByteString uid;
    /* Set by the monitor for the card line: the card left, the reader or
     * pcscd went. */
    bool dropCard = false, dropContext = false;

    /* The card line's own; no other thread touches them. */
    SCARDCONTEXT opContext = 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    std::string lineReader;  /* the reader's name when the card was connected */

    /* The one command on the card line, in storage of the line's own: a
     * command given up for its time outlives the call that made it. */
    enum class JobState { Free, Queued, Running, Done, GivenUp };
    struct Job {
        /* Changed under lineLock; read without it to look before a sleep. */
        std::atomic<JobState> state{JobState::Free};
        const Row *row = nullptr;
        PICCD_CmdMsg cmd;
        PICCD_RspMsg rsp;
        Outbox outbox;
        Status status = 0;
    };
    /* Taken after the lock, never before it. */
    std::mutex lineLock;
    std::condition_variable lineChanged;
    Job job{};
    bool pollWantsCard = false; /* a card came while a poll runs */

};

} // namespace zel::sim

#endif
