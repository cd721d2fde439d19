/*
 * PcscReader.cpp - polls, watches and card operations on a PC/SC reader.
 */
#include "PcscReader.h"

#include <PCSC/reader.h>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <iterator>
#include <strings.h>
#include <thread>
#include <utility>

#include "Card.h"
#include "Contactless.h"
#include "Log.h"
#include "Mifare.h"

namespace zel::sim {

namespace {

/* The errors after which the context is of no more use: pcscd is gone. */
bool serviceGone(LONG rv)
{
    return rv == SCARD_E_NO_SERVICE || rv == SCARD_E_SERVICE_STOPPED || rv == SCARD_E_INVALID_HANDLE;
}

bool isClassic(std::uint8_t type)
{
    return type == kCardMifareClassic || type == kCardMifareClassic4K;
}

bool containsIgnoringCase(const std::string &text, const std::string &part)
{
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

} // namespace

PcscReader::PcscReader(std::string readerPattern, EventSink eventSink)
    : ReaderCore(std::move(eventSink)), pattern(std::move(readerPattern))
{
}

/* ---- the reader and its card ------------------------------------------ */

std::string PcscReader::chooseReader(SCARDCONTEXT context)
{
    // The first call asks for the size alone. The second fills the buffer with names that each end
    // in a 0, closed by an empty name: two readers A and B arrive as A, 0, B, 0, 0. If a call
    // fails, the empty result sends runMonitor into its wait-and-retry branch.
    DWORD size = 0;
    if (SCardListReaders(context, nullptr, nullptr, &size) != SCARD_S_SUCCESS || size == 0)
        return {};
    std::string names(size, '\0');
    if (SCardListReaders(context, nullptr, names.data(), &size) != SCARD_S_SUCCESS)
        return {};
    std::vector<std::string> readers;
    for (const char *n = names.c_str(); *n; n += strlen(n) + 1)
        readers.emplace_back(n);
    if (!pattern.empty()) {
        // With a pattern the first reader containing it wins, and there is no fallback: a pattern
        // that matches nothing means waiting, not serving another reader.
        for (const std::string &r : readers)
            if (containsIgnoringCase(r, pattern))
                return r;
        return {};
    }
    /* PC/SC does not say which readers are contactless; their names do. */
    static const char *const kContactless[] = {"contactless", "picc", "nfc", "cl reader", "virtual pcd"};
    // Readers are tried in the order listed, each against all the hints. If none fits, the first
    // reader listed is taken.
    for (const std::string &r : readers)
        for (const char *hint : kContactless)
            if (containsIgnoringCase(r, hint))
                return r;
    return readers.empty() ? std::string() : readers.front();
}

bool PcscReader::operationContext()
{
    // The context for card operations is made on first use and kept until readerGone or a failed
    // connect drops it; 0 stands for none. It is separate from the monitor's context, which waits
    // in SCardGetStatusChange without the mutex.
    if (opContext)
        return true;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &opContext) == SCARD_S_SUCCESS)
        return true;
    opContext = 0;
    return false;
}

/* Lets go of what the monitor saw go: the card that left, the context of
 * a pcscd that stopped. */
void PcscReader::settleLine()
{
    bool leave, release;
    {
        std::lock_guard<std::mutex> guard(lock);
        leave = std::exchange(dropCard, false);
        release = std::exchange(dropContext, false);
    }
    if (leave || release)
        disconnectCard(SCARD_LEAVE_CARD);
    if (release && opContext) {
        SCardReleaseContext(opContext);
        opContext = 0;
    }
}

void PcscReader::disconnectCard(DWORD disposition)
{
    if (card)
        SCardDisconnect(card, disposition);
    card = 0;
    std::lock_guard<std::mutex> guard(lock);
    cardType = 0;
    wipe(uid);
    uid.clear();
}

/* Connects the card on the reader and learns its type and identifier. */
Status PcscReader::connectCard()
{
    disconnectCard(SCARD_LEAVE_CARD);
    {
        std::lock_guard<std::mutex> guard(lock);
        lineReader = reader;
    }
    if (lineReader.empty())
        return ERR_PICC_SERVICE_UNAVAILABLE;
    if (!operationContext())
        return ERR_PICC_SERVICE_UNAVAILABLE;
    LONG rv = SCardConnect(opContext, lineReader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                           &card, &protocol);
    if (serviceGone(rv)) {
        /* pcscd was restarted since this context was made: once more. */
        SCardReleaseContext(opContext);
        opContext = 0;
        if (!operationContext())
            return ERR_PICC_SERVICE_UNAVAILABLE;
        rv = SCardConnect(opContext, lineReader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                          &card, &protocol);
    }
    if (rv != SCARD_S_SUCCESS) {
        card = 0;
        SIM_ERROR("the card on '%s' does not connect: %s", lineReader.c_str(), pcsc_stringify_error(rv));
        return rv == SCARD_W_REMOVED_CARD || rv == SCARD_E_NO_SMARTCARD ? ERR_PICC_CARD_NOT_FOUND
                                                                         : ERR_PICC_TRANSMISSION_ERR;
    }
    std::uint8_t atr[MAX_ATR_SIZE];
    DWORD atrLength = sizeof atr, state = 0, proto = 0;
    if (SCardStatus(card, nullptr, nullptr, &state, &proto, atr, &atrLength) != SCARD_S_SUCCESS)
        atrLength = 0;
    std::uint8_t type = contactless::cardTypeOf(ByteString(atr, atr + atrLength)).value_or(kCardTypeA);
    ByteString answer;
    if (Status s = pseudo(contactless::getUid(), ERR_PICC_TRANSMISSION_ERR, &answer)) {
        SIM_ERROR("the card on '%s' gives no identifier (%s)", lineReader.c_str(), PICC_Status_String(s));
        disconnectCard(SCARD_LEAVE_CARD);
        return s;
    }
    /* An identifier the poll result cannot hold, or none, is no card's:
     * cut or empty, it would name another card. */
    if (answer.empty() || answer.size() > sizeof PICCD_PollInfo::cardId) {
        SIM_ERROR("the card on '%s' gives an identifier of %zu bytes (1 to %zu): not taken", lineReader.c_str(),
                  answer.size(), sizeof PICCD_PollInfo::cardId);
        wipe(answer);
        disconnectCard(SCARD_LEAVE_CARD);
        return ERR_PICC_BYTE_COUNT_ERR;
    }
    std::lock_guard<std::mutex> guard(lock);
    cardType = type;
    uid = answer;
    wipe(answer);
    return 0;
}

/* A card came while a poll runs: it ends the poll unless the filter hides it. */
void PcscReader::connectForPoll(Outbox &outbox)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!watches.polling() || !present)
            return;
    }
    if (connectCard() != 0)
        return;
    std::unique_lock<std::mutex> guard(lock);
    if (!visible(cardType)) {
        guard.unlock();
        disconnectCard(SCARD_LEAVE_CARD); /* filtered out: the poll goes on */
        return;
    }
    if (watches.polling())
        finishPoll(outbox);
}

Status PcscReader::transmit(const ByteString &command, ByteString &answer)
{
    const SCARD_IO_REQUEST *pci = protocol == SCARD_PROTOCOL_T0   ? SCARD_PCI_T0
                                  : protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1
                                                                  : SCARD_PCI_RAW;
    answer.assign(PICCD_DATA_SIZE + 2, 0);
    DWORD length = static_cast<DWORD>(answer.size());
    LONG rv = SCardTransmit(card, pci, command.data(), static_cast<DWORD>(command.size()), nullptr, answer.data(),
                            &length);
    if (rv != SCARD_S_SUCCESS) {
        wipe(answer);
        answer.clear();
        SIM_ERROR("exchange with the card on '%s' failed: %s", lineReader.c_str(), pcsc_stringify_error(rv));
        if (rv == SCARD_W_REMOVED_CARD || rv == SCARD_E_NO_SMARTCARD || rv == SCARD_W_RESET_CARD) {
            disconnectCard(SCARD_LEAVE_CARD);
            return ERR_PICC_CARD_NOT_FOUND;
        }
        if (serviceGone(rv) || rv == SCARD_E_READER_UNAVAILABLE)
            return ERR_PICC_SERVICE_UNAVAILABLE;
        return rv == SCARD_E_TIMEOUT ? ERR_PICC_ACCESS_TIMEOUT : ERR_PICC_TRANSMISSION_ERR;
    }
    /* Every answer ends in a status word; a shorter one (a card cut off
     * mid-answer, a broken frame) says nothing, and is no Success. */
    if (length < 2) {
        wipe(answer);
        answer.clear();
        SIM_ERROR("the card on '%s' answered %lu byte(s), without a status word", lineReader.c_str(),
                  static_cast<unsigned long>(length));
        return ERR_PICC_TRANSMISSION_ERR;
    }
    answer.resize(length);
    return 0;
}

/* Sends a pseudo-APDU; @p data, when given, receives what precedes the
 * status word. */
Status PcscReader::pseudo(const ByteString &command, Status failed, ByteString *data)
{
    ByteString answer;
    if (Status s = transmit(command, answer))
        return s;
    // Callers pass the error of their own operation as failed, yet some look for others too:
    // mifareAuth for ERR_PICC_VALUE_ERR, mifareValue for ERR_PICC_UNK_COMMAND. data is written on
    // success alone, so after an error the caller's buffer is as it was.
    Status s = contactless::pseudoStatus(answer, failed);
    if (s == 0 && data)
        data->assign(answer.begin(), answer.end() - 2);
    wipe(answer);
    return s;
}

/* ---- watches ------------------------------------------------------------- */

/* Ends the running poll: with the connected card, or with a time-out. */
void PcscReader::finishPoll(Outbox &outbox)
{
    PICCD_PollInfo result{};
    if (uid.empty()) {
        result.status = ERR_PICC_POLL_TIMEOUT;
    } else {
        result = cardFound(cardType, uid);
    }
    SIM_INFO("poll ends: %s", uid.empty() ? "no card (poll timeout)" : "a card");
    watches.endPoll(result, outbox);
    changed.notify_all();
}

void PcscReader::cardArrived(Outbox &outbox)
{
    SIM_INFO("a card is on '%s'", reader.c_str());
    if (watches.polling()) {
        std::lock_guard<std::mutex> line(lineLock);
        pollWantsCard = true;
        lineChanged.notify_all();
    }
    watches.cardDetected(outbox);
    changed.notify_all();
}

void PcscReader::cardLeft(Outbox &outbox)
{
    SIM_INFO("the card leaves '%s'", reader.c_str());
    /* The card line lets go of its handle before its next call. */
    dropCard = true;
    cardType = 0;
    wipe(uid);
    uid.clear();
    watches.cardGone(outbox);
    changed.notify_all();
}

void PcscReader::readerGone(const char *why)
{
    Outbox outbox;
    {
        std::lock_guard<std::mutex> guard(lock);
        SIM_ERROR("reader '%s' lost: %s; waiting for it", reader.c_str(), why);
        if (present) {
            present = false;
            cardLeft(outbox);
        }
        reader.clear();
        dropContext = true;
    }
    post(outbox);
}

// The loop has three stages: get a context, find a reader, wait for its state to change. A failure
// clears the context or the name, and the next round starts at the stage that supplies it.
// context, name and state are local to this thread; reader and present are shared and change under
// the mutex.
void PcscReader::runMonitor()
{
    SCARDCONTEXT context = 0;
    std::string name;
    SCARD_READERSTATE state{};
    // Limits the log to one message per outage: set by the first complaint, reset once a reader is
    // found.
    bool complained = false;
    for (;;) {
        if (!context) {
            LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
            if (rv != SCARD_S_SUCCESS) {
                context = 0;
                if (!complained)
                    SIM_ERROR("pcscd is not reachable (%s): trying again every second", pcsc_stringify_error(rv));
                complained = true;
                std::this_thread::sleep_for(std::chrono::seconds(1));
                continue;
            }
        }
        if (name.empty()) {
            name = chooseReader(context);
            if (name.empty()) {
                if (!complained)
                    SIM_ERROR("no reader%s%s%s: waiting for one", pattern.empty() ? "" : " named like '",
                              pattern.c_str(), pattern.empty() ? "" : "'");
                complained = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                SCardReleaseContext(context); /* a fresh context sees new readers and a restarted pcscd */
                context = 0;
                continue;
            }
            complained = false;
            {
                std::lock_guard<std::mutex> guard(lock);
                reader = name;
            }
            SIM_INFO("serving reader '%s'", name.c_str());
            // state keeps a pointer into name, so name must not change while this reader is
            // watched. SCARD_STATE_UNAWARE makes the first wait return at once with the current
            // state, so a card already on the reader counts as arriving.
            state = SCARD_READERSTATE{};
            state.szReader = name.c_str();
            state.dwCurrentState = SCARD_STATE_UNAWARE;
        }
        // The wait runs without the mutex, so commands go on meanwhile. After a second without a
        // change it returns SCARD_E_TIMEOUT and is started again with the same state.
        LONG rv = SCardGetStatusChange(context, 1000, &state, 1);
        if (rv == SCARD_E_TIMEOUT)
            continue;
        DWORD event = state.dwEventState;
        if (rv != SCARD_S_SUCCESS || (event & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE | SCARD_STATE_IGNORE))) {
            readerGone(rv != SCARD_S_SUCCESS ? pcsc_stringify_error(rv) : "unplugged");
            name.clear();
            // An unplugged reader leaves the context in use for the next search; after an error
            // from the call itself a new one is made.
            if (rv != SCARD_S_SUCCESS)
                SCardReleaseContext(context), context = 0;
            continue;
        }
        // The state just seen becomes the one to compare with. Left at SCARD_STATE_UNAWARE, the
        // call would return at once in each round.
        state.dwCurrentState = event & ~SCARD_STATE_CHANGED;
        // A card that does not answer its reset (SCARD_STATE_MUTE) counts as no card.
        bool now = (event & SCARD_STATE_PRESENT) && !(event & SCARD_STATE_MUTE);
        Outbox outbox;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Other changes wake the wait as well, such as the in-use flag when a connection
            // opens. Comparing with present keeps them from reporting the same card twice.
            if (now != present) {
                present = now;
                now ? cardArrived(outbox) : cardLeft(outbox);
            }
        }
        post(outbox);
    }
}

/* ---- the card line ------------------------------------------------------- */

namespace {

template <class Job>
void forget(Job &job)
{
    /* Commands and answers carry card data and keys. */
    explicit_bzero(&job.cmd, sizeof job.cmd);
    explicit_bzero(&job.rsp, sizeof job.rsp);
    job.outbox.clear();
    job.state = {}; /* Free */
}

/* A card answers in tens to hundreds of microseconds, and the next command
 * of a transaction follows as soon: each side of the card line looks for
 * the other's step this long before it sleeps, which spares both a wake-up
 * (measured with tests/pcsc/pcsc_bench.sh). */
constexpr auto kLookBeforeSleep = std::chrono::microseconds(300);

template <class Ready>
void lookFor(Ready ready)
{
    auto until = std::chrono::steady_clock::now() + kLookBeforeSleep;
    while (!ready() && std::chrono::steady_clock::now() < until) {
    }
}

} // namespace

void PcscReader::runCardLine()
{
    std::unique_lock<std::mutex> guard(lineLock);
    for (;;) {
        if (job.state != JobState::Queued && !pollWantsCard) {
            guard.unlock();
            lookFor([this] { return job.state.load(std::memory_order_acquire) == JobState::Queued; });
            guard.lock();
        }
        lineChanged.wait(guard, [this] { return job.state == JobState::Queued || pollWantsCard; });
        if (job.state != JobState::Queued) {
            pollWantsCard = false;
            guard.unlock();
            settleLine();
            Outbox outbox;
            connectForPoll(outbox);
            post(outbox);
            guard.lock();
            continue;
        }
        job.state = JobState::Running;
        guard.unlock();
        settleLine();
        Status s = run(*job.row, job.cmd, job.rsp, job.outbox);
        guard.lock();
        job.status = s;
        if (job.state == JobState::Running) {
            job.state = JobState::Done;
            lineChanged.notify_all();
            continue;
        }
        /* Given up for its time: nobody waits for the answer, but the
         * events the command caused are real. */
        Outbox late = std::move(job.outbox);
        forget(job);
        lineChanged.notify_all();
        guard.unlock();
        post(late);
        guard.lock();
    }
}

Status PcscReader::onCard(const Row &row, const PICCD_CmdMsg &cmd, PICCD_RspMsg &rsp, Outbox &outbox)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCardAnswerMs);
    std::unique_lock<std::mutex> guard(lineLock);
    /* Another client's command may be on the line: this one waits its
     * turn, within the same bound. */
    if (!lineChanged.wait_until(guard, deadline, [this] {
            return job.state == JobState::Free || job.state == JobState::GivenUp;
        }) ||
        job.state == JobState::GivenUp) {
        SIM_ERROR("the card has not answered a command before: %s answered at once",
                  zel::piccd::command(cmd.mtype)->name);
        return ERR_PICC_ACCESS_TIMEOUT;
    }
    job.row = &row;
    job.cmd = cmd;
    job.rsp = rsp;
    job.outbox.clear();
    job.state = JobState::Queued;
    lineChanged.notify_all();
    guard.unlock();
    lookFor([this] { return job.state.load(std::memory_order_acquire) == JobState::Done; });
    guard.lock();
    if (!lineChanged.wait_until(guard, deadline, [this] { return job.state == JobState::Done; })) {
        SIM_ERROR("the card did not answer %s within %ld ms", zel::piccd::command(cmd.mtype)->name, kCardAnswerMs);
        /* A command the line has not begun is dropped; a running one is
         * left to end when the card answers or leaves. */
        if (job.state == JobState::Queued)
            forget(job);
        else
            job.state = JobState::GivenUp;
        lineChanged.notify_all();
        return ERR_PICC_ACCESS_TIMEOUT;
    }
    memcpy(&rsp.rsp, &job.rsp.rsp, sizeof rsp.rsp);
    outbox = std::move(job.outbox);
    Status s = job.status;
    forget(job);
    lineChanged.notify_all(); /* the next command's turn */
    return s;
}

/* ---- commands ------------------------------------------------------------ */

Status PcscReader::readerNeeded() const
{
    return reader.empty() ? ERR_PICC_SERVICE_UNAVAILABLE : 0;
}

Status PcscReader::cardNeeded()
{
    std::lock_guard<std::mutex> guard(lock);
    if (Status s = readerNeeded())
        return s;
    return uid.empty() ? ERR_PICC_CARD_NOT_FOUND : 0;
}

Status PcscReader::mifareNeeded()
{
    if (Status s = cardNeeded())
        return s;
    return isClassic(cardType) ? 0 : ERR_PICC_TYPE_NOT_SUPPORTED;
}

/* What PC/SC cannot reach, and why. */
Status PcscReader::notOffered(const Call &call)
{
    static constexpr const char kNoRfChip[] = "the reader's RF chip is not reachable through PC/SC";
    static constexpr std::pair<std::int32_t, const char *> kWhy[] = {
        {PICCD_CMD_COMMAND_EXCHANGE, "raw frames need a reader's own escape, which PC/SC does not define"},
        {PICCD_CMD_SET_RC_REGISTERS, kNoRfChip},
        {PICCD_CMD_GET_RC_REGISTERS, kNoRfChip},
        {PICCD_CMD_DEC_RC_REGISTER, kNoRfChip},
        {PICCD_CMD_INC_RC_REGISTER, kNoRfChip},
        {PICCD_CMD_L1_ANALOG, kNoRfChip},
        {PICCD_CMD_SET_RF_TIMEOUT, "PC/SC sets no RF time-out"},
        {PICCD_CMD_SET_PROTOCOL_TYPE, "PC/SC chooses the protocol itself"},
        {PICCD_CMD_SET_FRAME_TYPE, "PC/SC sets no frame type"},
        {PICCD_CMD_GET_RFID_PARAMETER_FILE_INFO, "a PC/SC reader has no parameter file"},
        {PICCD_CMD_GET_AMP_VALUE, "PC/SC gives no field strength"},
        {PICCD_CMD_SET_RFPOWERCTRLINHIBITFLAG, "PC/SC does not reach the RF power control"},
    };
    for (auto [code, why] : kWhy)
        if (code == call.code) {
            SIM_ERROR("%s: %s; answered ERR_PICC_UNK_COMMAND", zel::piccd::command(code)->name, why);
            return ERR_PICC_UNK_COMMAND;
        }
    return ReaderCore::notOffered(call);
}

Status PcscReader::cardInfo(PICCD_PollInfo &out)
{
    if (uid.empty())
        return ERR_PICC_CARD_NOT_FOUND;
    out = cardFound(cardType, uid);
    return 0;
}

Status PcscReader::removeCard(std::int32_t pid, Outbox &outbox)
{
    if (Status s = readerNeeded())
        return s;
    watches.watchRemoval(pid, present, outbox);
    changed.notify_all();
    return 0;
}

Status PcscReader::startPrePoll(std::int32_t pid, Outbox &outbox)
{
    if (Status s = readerNeeded())
        return s;
    if (Status s = watches.startPrePoll(pid))
        return s;
    if (present)
        watches.cardDetected(outbox);
    changed.notify_all();
    return 0;
}

Status PcscReader::driverVersion(Call &call)
{
    auto &v = call.out.GetRfidDriverVersion;
    /* The answer holds 32 bytes and a reader's name may take 127: a name
     * that does not fit is left out (the log names the reader), never cut. */
    std::string text = "zel-piccd-pcsc on " + (reader.empty() ? std::string("no reader") : reader);
    if (text.size() > sizeof v.VersionData)
        text = "zel-piccd-pcsc";
    v.VersionLength = static_cast<UInt32>(
        std::min<size_t>({text.size(), call.in.GetRfidDriverVersion.VersionSize, sizeof v.VersionData}));
    memcpy(v.VersionData, text.data(), v.VersionLength);
    return 0;
}

/* The field goes off: the card loses its activation. */
Status PcscReader::rfReset()
{
    disconnectCard(SCARD_UNPOWER_CARD);
    return 0;
}

Status PcscReader::startPolling(const PICCD_Cmd_StartPolling &p, Outbox &outbox)
{
    bool there;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (Status s = readerNeeded())
            return s;
        if (watches.polling())
            return ERR_PICC_ALREADY_POLLING;
        there = present;
    }
    /* A new poll selects afresh: the card found before is reset. */
    disconnectCard(SCARD_RESET_CARD);
    if (there && connectCard() == 0) {
        std::unique_lock<std::mutex> guard(lock);
        bool shown = visible(cardType);
        guard.unlock();
        if (!shown)
            disconnectCard(SCARD_LEAVE_CARD);
    }
    std::lock_guard<std::mutex> guard(lock);
    {
        /* The poll starts only if its command still waits for the answer. */
        std::lock_guard<std::mutex> line(lineLock);
        if (job.state == JobState::GivenUp)
            return ERR_PICC_ACCESS_TIMEOUT;
    }
    if (Status s = watches.startPoll(p))
        return s;
    if (!uid.empty() || p.timeout == 0)
        finishPoll(outbox);
    changed.notify_all();
    return 0;
}

/* APDUs pass through as the card answers them: 61xx and 6Cxx reach the
 * application, whose kernel sends GET RESPONSE or the corrected Le, as
 * it does on the terminal. */
Status PcscReader::apdu(const PICCD_Cmd_ApduExchange &in, PICCD_Rsp_ApduExchange &out)
{
    if (Status s = cardNeeded())
        return s;
    if (isClassic(cardType) || cardType == kCardMifareUltralight)
        return ERR_PICC_TYPE_NOT_SUPPORTED;
    if (in.length > PICCD_DATA_SIZE)
        return ERR_PICC_TX_BUFFER_OVERFLOW;
    ByteString command(in.data, in.data + in.length), answer;
    Status s = transmit(command, answer);
    if (s == 0 && answer.size() > PICCD_DATA_SIZE)
        s = ERR_PICC_RX_BUFFER_OVERFLOW;
    if (s == 0) {
        memcpy(out.data, answer.data(), answer.size());
        out.length = static_cast<UInt16>(answer.size());
    }
    wipe(command);
    wipe(answer);
    return s;
}

Status PcscReader::mifareAuth(const PICCD_Mifare &in)
{
    if (Status s = mifareNeeded())
        return s;
    // An unknown key type is refused before the key is sent to the reader.
    std::optional<MifareClassic1K::KeyType> type = MifareClassic1K::keyTypeOf(in.keyType);
    if (!type)
        return ERR_PICC_KEY_ERR;
    /* The key goes to the reader's volatile slot 0, then the command is wiped. */
    ByteString load = contactless::loadKey(0, in.key);
    Status s = pseudo(load, ERR_PICC_KEY_ERR);
    wipe(load);
    // A failed load ends here, so no authentication runs with whatever key the slot held before.
    // An error about the value is reported as a key error, since the value loaded was the key.
    if (s)
        return s == ERR_PICC_VALUE_ERR ? ERR_PICC_KEY_ERR : s;
    // 0x60 and 0x61 are the MIFARE authentication codes for key A and key B; the last argument is
    // the slot loaded above.
    return pseudo(contactless::authenticate(in.startAddr, *type == MifareClassic1K::KeyType::A ? 0x60 : 0x61, 0),
                  ERR_PICC_AUTHENTICATION_FAILED);
}

Status PcscReader::mifareRead(const PICCD_Mifare &in, PICCD_Mifare &out)
{
    if (Status s = mifareNeeded())
        return s;
    if (in.numBlocks == 0 || in.numBlocks * MifareClassic1K::kBlockSize > 255)
        return ERR_PICC_BYTE_COUNT_ERR;
    ByteString all, block;
    for (int b = in.startAddr; b < in.startAddr + in.numBlocks; ++b) {
        if (Status s = pseudo(contactless::readBlock(static_cast<std::uint8_t>(b), MifareClassic1K::kBlockSize),
                              ERR_PICC_READ_ERR, &block)) {
            wipe(all);
            return s;
        }
        /* A block is 16 bytes: more or fewer would shift every later one. */
        if (block.size() != static_cast<std::size_t>(MifareClassic1K::kBlockSize)) {
            SIM_ERROR("block %d read with %zu bytes (a block is %d)", b, block.size(), MifareClassic1K::kBlockSize);
            wipe(block);
            wipe(all);
            return ERR_PICC_BYTE_COUNT_ERR;
        }
        all.insert(all.end(), block.begin(), block.end());
        wipe(block);
    }
    memcpy(out.data, all.data(), std::min<size_t>(all.size(), sizeof out.data));
    out.dataLen = static_cast<std::uint8_t>(all.size());
    out.startAddr = in.startAddr;
    out.numBlocks = in.numBlocks;
    wipe(all);
    return 0;
}

Status PcscReader::mifareWrite(const PICCD_Mifare &in)
{
    if (Status s = mifareNeeded())
        return s;
    // The data must fill the blocks exactly: 2 blocks need a dataLen of 32.
    if (in.numBlocks == 0 || in.dataLen != in.numBlocks * MifareClassic1K::kBlockSize)
        return ERR_PICC_BYTE_COUNT_ERR;
    // Blocks are written one command at a time. A failure stops the loop with its error, and the
    // blocks before it stay written.
    for (int i = 0; i < in.numBlocks; ++i) {
        ByteString update = contactless::updateBlock(static_cast<std::uint8_t>(in.startAddr + i),
                                                     in.data + i * MifareClassic1K::kBlockSize,
                                                     MifareClassic1K::kBlockSize);
        Status s = pseudo(update, ERR_PICC_WRITE_ERR);
        wipe(update);
        if (s)
            return s;
    }
    return 0;
}

/* Value operations as the reader offers them (FF D7): a result for
 * another block is first restored there, then stepped. A reader without
 * them gets the value block read, checked, changed and written in the
 * value block format, so its destination needs the write right where the
 * card's own decrement needs only the decrement right. */
Status PcscReader::mifareValue(const PICCD_Mifare &in, ValueOp op)
{
    if (Status s = mifareNeeded())
        return s;
    if (op != ValueOp::Backup && in.dataLen != 4)
        return ERR_PICC_BYTE_COUNT_ERR;
    std::uint32_t amount = op == ValueOp::Backup ? 0 : amountOf(in);
    if (amount > static_cast<std::uint32_t>(INT_MAX))
        return ERR_PICC_VALUE_ERR;
    Status s = 0;
    if (op == ValueOp::Backup || in.destAddr != in.valueAddr)
        s = pseudo(contactless::restoreValue(in.valueAddr, in.destAddr), ERR_PICC_WRITE_ERR);
    if (s == 0 && op != ValueOp::Backup)
        s = pseudo(contactless::valueStep(in.destAddr,
                                          op == ValueOp::Credit ? contactless::ValueStep::Increment
                                                                : contactless::ValueStep::Decrement,
                                          amount),
                   ERR_PICC_WRITE_ERR);
    if (s != ERR_PICC_UNK_COMMAND)
        return s;
    return valueByReadAndWrite(in, op, amount);
}

Status PcscReader::valueByReadAndWrite(const PICCD_Mifare &in, ValueOp op, std::uint32_t amount)
{
    ByteString source;
    if (Status s = pseudo(contactless::readBlock(in.valueAddr, MifareClassic1K::kBlockSize), ERR_PICC_READ_ERR, &source))
        return s;
    if (source.size() != MifareClassic1K::Block().size())
        return ERR_PICC_VALUE_ERR;
    MifareClassic1K::Block block{}, next{};
    std::copy(source.begin(), source.end(), block.begin());
    Status s = ERR_PICC_VALUE_ERR;
    if (std::optional<std::int32_t> current = MifareClassic1K::valueOf(block)) {
        long long step = op == ValueOp::Credit ? amount : op == ValueOp::Debit ? -static_cast<long long>(amount) : 0;
        long long result = *current + step;
        if (result <= INT_MAX && result >= INT_MIN) {
            /* The transfer keeps the source block's address byte. */
            next = MifareClassic1K::valueBlock(static_cast<std::int32_t>(result), block[12]);
            s = pseudo(contactless::updateBlock(in.destAddr, next.data(), MifareClassic1K::kBlockSize),
                       ERR_PICC_WRITE_ERR);
        }
    }
    /* The value blocks are card data; the byte strings wipe themselves. */
    explicit_bzero(block.data(), block.size());
    explicit_bzero(next.data(), next.size());
    return s;
}

} // namespace zel::sim
