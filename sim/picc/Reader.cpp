/*
 * Reader.cpp - field, polls, watches, and the commands that work on the
 * card in the field or on the reader itself.
 */
#include "Reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <thread>

#include "Activity.h"
#include "Log.h"

namespace zel::sim {

namespace {

// Puts a single space between the words and none before the first: "a" and "b" give "a b".
std::string joined(const Words &w)
{
    std::string s;
    for (const std::string &x : w)
        s += (s.empty() ? "" : " ") + x;
    return s;
}

/* Copies at most min(room, width) bytes of @p text; true when it was cut. */
bool copyText(const std::string &text, std::uint32_t room, std::size_t width, std::uint8_t *out,
              std::uint32_t &length)
{
    // The smallest of the three limits wins: a text of 12 characters with room 8 and width 32
    // copies 8 bytes, sets length to 8 and returns true. No terminating zero is written, so the
    // reader of the field has to go by length.
    std::size_t n = std::min<std::size_t>({text.size(), room, width});
    memcpy(out, text.data(), n);
    length = static_cast<std::uint32_t>(n);
    return n < text.size();
}

} // namespace

// The base class takes the sink, and config is moved into cfg. From then on the settings must be
// read from cfg, since the parameter has been moved from.
Reader::Reader(ReaderConfig config, EventSink eventSink) : ReaderCore(std::move(eventSink)), cfg(std::move(config))
{
    variables = cfg.variables;
}

/* ---- field ----------------------------------------------------------- */

Card *Reader::findCard(const std::string &name)
{
    for (Card &c : cfg.cards)
        if (c.name == name)
            return &c;
    return nullptr;
}

// Compares addresses, not names: the card must be an element of cfg.cards, as findCard returns it.
bool Reader::inField(const Card *card) const
{
    for (size_t i : field)
        if (&cfg.cards[i] == card)
            return true;
    return false;
}

// A card can be in the field and still not count here, when visible() turns its type down. Polls
// and card detection go by this test, removal watches by the bare field.
bool Reader::anyVisible() const
{
    return std::any_of(field.begin(), field.end(), [this](size_t i) { return visible(cfg.cards[i].type); });
}

Card *Reader::activeCard()
{
    return active ? &cfg.cards[*active] : nullptr;
}

// Halts the card's MIFARE memory before active is reset, because activeCard() finds the card
// through active. Does nothing when no card is active.
void Reader::deactivate()
{
    if (Card *c = activeCard(); c && c->mifare)
        c->mifare->halt();
    active.reset();
}

/* Ends the running poll with what the field holds now. */
void Reader::finishPoll(Outbox &outbox)
{
    // Indexes are gathered rather than pointers, so that the one card found can be stored in
    // active as it is.
    std::vector<size_t> seen;
    for (size_t i : field)
        if (visible(cfg.cards[i].type))
            seen.push_back(i);
    PICCD_PollInfo result{};
    if (seen.empty()) {
        result.status = ERR_PICC_POLL_TIMEOUT;
    } else if (seen.size() > 1) {
        result.status = ERR_PICC_COLLISION;
    } else {
        // Only a poll that sees exactly one card sets active. On a timeout or a collision it stays
        // as it was, which after startPolling means empty.
        active = seen[0];
        result = cardFound(cfg.cards[seen[0]].type, cfg.cards[seen[0]].uid);
    }
    SIM_INFO("poll ends: %s", seen.empty() ? "no card (poll timeout)"
                              : seen.size() > 1 ? "collision"
                                                : ("card " + cfg.cards[seen[0]].name).c_str());
    watches.endPoll(result, outbox);
    changed.notify_all();
}

/* Called after every change of the field, with the lock held. */
void Reader::fieldChanged(Outbox &outbox)
{
    // This comes before the poll is finished: a card that has left must be halted and dropped
    // first, as finishPoll may then make another card the active one.
    if (active && std::find(field.begin(), field.end(), *active) == field.end())
        deactivate();
    bool cardSeen = anyVisible();
    // One visible card is enough to end a running poll. Cards that arrive in the same present call
    // are already all in the field here, so two visible ones end it as a collision.
    if (watches.polling() && cardSeen)
        finishPoll(outbox);
    if (cardSeen)
        watches.cardDetected(outbox);
    changed.notify_all();
}

// All names are checked before the field is touched, so one unknown or already present card leaves
// the field as it was. The cards then enter together, with a single fieldChanged.
ControlResult Reader::present(const Words &names)
{
    if (names.empty())
        return ControlResult::failure("usage: present CARD...");
    Outbox outbox;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const std::string &n : names) {
            Card *c = findCard(n);
            if (!c)
                return ControlResult::failure("no card named '" + n + "' in the card file");
            if (inField(c))
                return ControlResult::failure("'" + n + "' is already in the field");
        }
        // The distance from the start of the vector is the index that field stores: the third card
        // of the file gives 2.
        for (const std::string &n : names)
            field.push_back(static_cast<size_t>(findCard(n) - cfg.cards.data()));
        SIM_INFO("card %s enters the field", joined(names).c_str());
        fieldChanged(outbox);
    }
    // Outside the block above, so the lock is already released when the events go out.
    post(outbox);
    return ControlResult::success();
}

// No names, or the single word "all", empties the field and succeeds even when it was empty
// already. Otherwise each named card must be in the field, and one that is not makes the call fail
// before anything is taken out.
ControlResult Reader::remove(const Words &names)
{
    Outbox outbox;
    {
        std::lock_guard<std::mutex> guard(lock);
        Words leaving;
        if (names.empty() || (names.size() == 1 && names[0] == "all")) {
            // The names are collected before the field is cleared, since the log line below still
            // needs them.
            for (size_t i : field)
                leaving.push_back(cfg.cards[i].name);
            field.clear();
        } else {
            leaving = names;
            for (const std::string &n : names) {
                Card *c = findCard(n);
                if (!c || !inField(c))
                    return ControlResult::failure("'" + n + "' is not in the field");
            }
            for (const std::string &n : names) {
                size_t i = static_cast<size_t>(findCard(n) - cfg.cards.data());
                field.erase(std::find(field.begin(), field.end(), i));
            }
        }
        if (leaving.empty())
            SIM_INFO("no card was in the field to leave it");
        else
            SIM_INFO("%s %s %s the field", leaving.size() == 1 ? "card" : "cards", joined(leaving).c_str(),
                     leaving.size() == 1 ? "leaves" : "leave");
        // Removal watchers are told only when the last card has gone: taking one of two cards out
        // leaves them waiting.
        if (field.empty())
            watches.cardGone(outbox);
        fieldChanged(outbox);
    }
    post(outbox);
    return ControlResult::success();
}

// Runs present and then remove on the one card, each taking the lock for itself. The sleep between
// them holds no lock, so commands can be served while the card lies in the field. If the card was
// taken out in the meantime, remove reports the failure.
ControlResult Reader::tap(const Words &args)
{
    long ms = 1000;
    if (args.empty() || args.size() > 2 || (args.size() == 2 && !parseDuration(args[1], ms)))
        return ControlResult::failure("usage: tap CARD [DURATION]");
    ControlResult r = present({args[0]});
    if (!r.ok)
        return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return remove({args[0]});
}

// Blocks the caller until the watches reach the named state, or for 60 seconds when no timeout is
// given. It relies on every change of the watches being followed by changed.notify_all().
ControlResult Reader::wait(const Words &args)
{
    long ms = 60000;
    if (args.empty() || args.size() > 2 || (args.size() == 2 && !parseDuration(args[1], ms)))
        return ControlResult::failure("usage: wait poll|removal|prepoll|idle [TIMEOUT]");
    std::function<bool()> ready;
    std::unique_lock<std::mutex> guard(lock);
    if (args[0] == "poll")
        ready = [this] { return watches.polling(); };
    else if (args[0] == "removal")
        ready = [this] { return watches.watchingRemoval(); };
    else if (args[0] == "prepoll")
        ready = [this] { return watches.prePolling(); };
    else if (args[0] == "idle")
        ready = [this] { return !watches.polling() && !watches.prePolling() && !watches.watchingRemoval(); };
    else
        return ControlResult::failure("usage: wait poll|removal|prepoll|idle [TIMEOUT]");
    // The condition is tested before the first sleep, so a state that already holds returns at
    // once. The lock is released while waiting and held again whenever ready runs.
    if (!changed.wait_for(guard, std::chrono::milliseconds(ms), ready))
        return ControlResult::failure("timed out waiting for " + args[0]);
    return ControlResult::success();
}

ControlResult Reader::describe(const Words &) const
{
    std::lock_guard<std::mutex> guard(lock);
    std::string out;
    for (size_t i = 0; i < cfg.cards.size(); ++i) {
        const Card &c = cfg.cards[i];
        // Compared by index, as field stores it. In the line built below, active == i is false for
        // every card when active is empty.
        bool here = std::find(field.begin(), field.end(), i) != field.end();
        out += "card " + c.name + " type " + std::to_string(c.type) + " uid " + toHex(c.uid) +
               (c.apdu ? " apdu" : "") + (c.frames ? " frames" : "") + (c.mifare ? " mifare" : "") +
               (here ? " in-field" : "") + (active == i ? " active" : "") + "\n";
    }
    out += std::string("poll ") + (watches.polling() ? "running" : "idle") + ", prepoll " +
           (watches.prePolling() ? "running" : "idle") + ", removal watchers " +
           std::to_string(watches.removalWatchCount());
    return ControlResult::success(out);
}

// The handlers capture this, so the table must not be used after the reader is gone.
CommandTable Reader::controlCommands()
{
    return {
        {"present", "CARD...", "put cards into the field",
         [this](const Words &a) { return present(a); }},
        {"remove", "[CARD...|all]", "take cards out of the field (all when none is named)",
         [this](const Words &a) { return remove(a); }},
        {"tap", "CARD [DURATION]", "present a card, wait (1s), remove it",
         [this](const Words &a) { return tap(a); }},
        {"wait", "poll|removal|prepoll|idle [TIMEOUT]", "wait until the application polls, watches...",
         [this](const Words &a) { return wait(a); }},
        {"cards", "", "list the cards and what the reader is doing",
         [this](const Words &a) { return describe(a); }},
        {"value", "CARD BLOCK", "print a MIFARE value block",
         [this](const Words &a) { return mifareValue(a); }},
    };
}

void Reader::reload(ReaderConfig config)
{
    // Must come before the guard below: remove takes the same non-recursive mutex, and would block
    // for good if it were already held. It also posts the removal events.
    remove({});
    std::lock_guard<std::mutex> guard(lock);
    /* A card presented meanwhile belonged to the old file. */
    deactivate();
    field.clear();
    // field and active hold indexes into the old list, so both are emptied before the list is
    // replaced. Index 4 would mean another card, or none at all, in the new file.
    cfg = std::move(config);
    variables = cfg.variables;
    SIM_INFO("card file loaded: %zu card(s)", cfg.cards.size());
    changed.notify_all();
}

// Works in two locked stretches, because remove needs the lock for itself. What the first one
// found may have changed by the second, so the card is looked up again and its place in the field
// checked again.
ControlResult Reader::putCard(const std::string &replacing, Card card)
{
    // Copied now for the log line at the end, when card has been moved from.
    std::string name = card.name;
    if (!replacing.empty()) {
        std::unique_lock<std::mutex> guard(lock);
        Card *old = findCard(replacing);
        if (!old)
            return ControlResult::failure("no card named '" + replacing + "'");
        bool present = inField(old);
        guard.unlock();
        if (present)
            remove({replacing});
    }
    std::lock_guard<std::mutex> guard(lock);
    if (replacing.empty()) {
        // Appending may move the cards in memory, but field and active hold indexes, which stay
        // right.
        cfg.cards.push_back(std::move(card));
    } else if (Card *old = findCard(replacing)) {
        if (inField(old))
            return ControlResult::failure("'" + replacing + "' came back into the field meanwhile");
        *old = std::move(card);
    } else {
        return ControlResult::failure("no card named '" + replacing + "'");
    }
    SIM_INFO("card %s %s", name.c_str(), replacing.empty() ? "added" : "changed");
    changed.notify_all();
    return ControlResult::success();
}

// The callback runs with the lock held, so it must not call a method of the reader that takes the
// lock, such as present or remove. A wish to stop is noticed only at the next call, that is after
// the next change. A spurious wakeup may also call it with an unchanged state.
void Reader::watch(const std::function<bool(const ReaderView &)> &seen)
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        ReaderView view;
        for (size_t i = 0; i < cfg.cards.size(); ++i)
            view.cards.push_back(ReaderView::CardView::of(cfg.cards[i], std::find(field.begin(), field.end(), i) != field.end(),
                                                          active == i));
        view.polling = watches.polling();
        view.prePolling = watches.prePolling();
        view.watchingRemoval = watches.watchingRemoval();
        if (!seen(view))
            return;
        changed.wait(guard);
    }
}

// Reads the card's memory directly: the card need be neither active nor in the field. Block
// numbers go up to 63, the last block of a 1K card.
ControlResult Reader::mifareValue(const Words &args) const
{
    unsigned long block = 0;
    if (args.size() != 2 || !parseNumber(args[1], 63, block))
        return ControlResult::failure("usage: value CARD BLOCK");
    std::lock_guard<std::mutex> guard(lock);
    for (const Card &c : cfg.cards) {
        if (c.name != args[0])
            continue;
        if (!c.mifare)
            return ControlResult::failure("'" + c.name + "' has no MIFARE memory");
        std::optional<std::int32_t> v = c.mifare->peekValue(static_cast<int>(block));
        if (!v)
            return ControlResult::failure("block " + args[1] + " is not a value block");
        return ControlResult::success(std::to_string(*v));
    }
    return ControlResult::failure("no card named '" + args[0] + "'");
}

/* ---- polling and watches --------------------------------------------- */

Status Reader::startPolling(const PICCD_Cmd_StartPolling &p, Outbox &outbox)
{
    // A refused poll returns here, before the active card is dropped, so that card stays usable.
    if (Status s = watches.startPoll(p))
        return s;
    /* A new poll selects afresh: the card found before must be found again. */
    deactivate();
    // A card already in the field ends the poll at once. With a timeout of 0 the poll looks just
    // once, and an empty field then yields ERR_PICC_POLL_TIMEOUT right away.
    if (anyVisible() || p.timeout == 0)
        finishPoll(outbox);
    changed.notify_all();
    return 0;
}

// Repeats what the poll reported, built anew from the active card. A card that lies in the field
// but was not activated does not count.
Status Reader::cardInfo(PICCD_PollInfo &out)
{
    const Card *c = activeCard();
    if (!c)
        return ERR_PICC_CARD_NOT_FOUND;
    out = cardFound(c->type, c->uid);
    return 0;
}

Status Reader::removeCard(std::int32_t pid, Outbox &outbox)
{
    // The second argument tells the watch whether the field holds a card now, including one that
    // polls do not see.
    watches.watchRemoval(pid, !field.empty(), outbox);
    changed.notify_all();
    return 0;
}

Status Reader::startPrePoll(std::int32_t pid, Outbox &outbox)
{
    if (Status s = watches.startPrePoll(pid))
        return s;
    // Nothing has moved, but this makes a card that was in the field beforehand count for the new
    // pre-poll. It also wakes the waiters.
    fieldChanged(outbox);
    return 0;
}

/* ---- data exchange ---------------------------------------------------- */

Status Reader::apdu(const PICCD_Cmd_ApduExchange &in, PICCD_Rsp_ApduExchange &out)
{
    Card *c = activeCard();
    if (!c)
        return ERR_PICC_CARD_NOT_FOUND;
    if (!c->apdu)
        return ERR_PICC_TYPE_NOT_SUPPORTED;
    if (in.length > PICCD_DATA_SIZE)
        return ERR_PICC_TX_BUFFER_OVERFLOW;
    ByteString command(in.data, in.data + in.length);
    std::optional<ByteString> answer = c->apdu->respond(command);
    if (!answer)
        return ERR_PICC_ACCESS_TIMEOUT;
    memcpy(out.data, answer->data(), answer->size());
    out.length = static_cast<UInt16>(answer->size());
    SIM_DEBUG("apdu of %u bytes answered with %zu", in.length, answer->size());
    return 0;
}

Status Reader::frame(Call &call)
{
    const PICCD_Cmd_CommandExchange &in = call.in.CommandExchange;
    PICCD_Rsp_CommandExchange &out = call.out.CommandExchange;
    Card *c = activeCard();
    if (!c)
        return ERR_PICC_CARD_NOT_FOUND;
    if (in.length > PICCD_DATA_SIZE)
        return ERR_PICC_TX_BUFFER_OVERFLOW;
    ByteString command(in.data, in.data + in.length);
    // Unlike in apdu, a card without frame answers is not an unsupported type: it is treated as
    // silent and ends in the same timeout.
    std::optional<ByteString> answer = c->frames ? c->frames->respond(command) : std::nullopt;
    if (!answer)
        return ERR_PICC_ACCESS_TIMEOUT; /* the card stays silent */
    memcpy(out.data, answer->data(), answer->size());
    out.length = static_cast<UInt16>(answer->size());
    // Counted in whole bytes: an answer of 18 bytes reports 144 bits.
    out.bitsReceived = static_cast<UInt32>(answer->size() * 8);
    return 0;
}

/* Runs @p op on the active card's MIFARE memory: the card must be there
 * and be a MIFARE card. */
template <class Op>
Status Reader::onMifare(Op op)
{
    Card *c = activeCard();
    if (!c)
        return ERR_PICC_CARD_NOT_FOUND;
    if (!c->mifare)
        return ERR_PICC_TYPE_NOT_SUPPORTED;
    return op(*c->mifare);
}

Status Reader::mifareAuth(const PICCD_Mifare &in)
{
    return onMifare([&in](MifareClassic1K &m) -> Status {
        // The key type is checked before the key is used, and an unknown one gives
        // ERR_PICC_KEY_ERR without reaching the card's memory.
        std::optional<MifareClassic1K::KeyType> type = MifareClassic1K::keyTypeOf(in.keyType);
        if (!type)
            return ERR_PICC_KEY_ERR;
        MifareClassic1K::Key key;
        memcpy(key.data(), in.key, 6);
        return m.authenticate(in.startAddr, *type, key);
    });
}

Status Reader::mifareRead(const PICCD_Mifare &in, PICCD_Mifare &out)
{
    return onMifare([&](MifareClassic1K &m) -> Status {
        ByteString data;
        // On failure the response is left untouched; the data and the echoed block range are
        // filled in only after a good read.
        if (Status s = m.read(in.startAddr, in.numBlocks, data))
            return s;
        memcpy(out.data, data.data(), data.size());
        out.dataLen = static_cast<std::uint8_t>(data.size());
        out.startAddr = in.startAddr;
        out.numBlocks = in.numBlocks;
        return 0;
    });
}

Status Reader::mifareWrite(const PICCD_Mifare &in)
{
    return onMifare(
        [&in](MifareClassic1K &m) { return m.write(in.startAddr, in.numBlocks, in.data, in.dataLen); });
}

Status Reader::mifareValue(const PICCD_Mifare &in, ValueOp op)
{
    return onMifare([&in, op](MifareClassic1K &m) -> Status {
        // Each operation but Backup needs an amount of exactly 4 bytes. Backup has none, so its
        // dataLen is not looked at and 0 is passed on.
        if (op != ValueOp::Backup && in.dataLen != 4)
            return ERR_PICC_BYTE_COUNT_ERR;
        return m.value(op, in.valueAddr, in.destAddr, op == ValueOp::Backup ? 0 : amountOf(in));
    });
}

// The card loses its activation but stays in the field, so it takes a new poll to use it again.
Status Reader::rfReset()
{
    deactivate();
    return 0;
}

/* ---- the reader itself ------------------------------------------------ */

/* A register range inside the chip's 64 registers. */
static bool registerRange(UInt8 first, UInt8 count)
{
    // The sum is computed as int and cannot wrap at 256: 60 and 4 give 64 and pass, 60 and 5 are
    // refused. An empty range is refused too.
    return count != 0 && first + count <= 64;
}

Status Reader::setRegisters(Call &call)
{
    const PICCD_Cmd_SetRegs &in = call.in.SetRegs;
    if (!registerRange(in.regAddr, in.nRegs))
        return ERR_PICC_VALUE_ERR;
    // The registers are part of cfg, so values written here last until reload brings in a new
    // configuration.
    memcpy(&cfg.registers[in.regAddr], in.regData, in.nRegs);
    return 0;
}

Status Reader::getRegisters(Call &call)
{
    const PICCD_Cmd_GetRegs &in = call.in.GetRegs;
    if (!registerRange(in.regAddr, in.nRegs))
        return ERR_PICC_VALUE_ERR;
    memcpy(call.out.GetRegs.regData, &cfg.registers[in.regAddr], in.nRegs);
    return 0;
}

// Serves both commands: a negative step uses the DecReg members of the request and response, any
// other the IncReg ones.
Status Reader::stepRegister(Call &call, int step)
{
    UInt8 address = step < 0 ? call.in.DecReg.regAddr : call.in.IncReg.regAddr;
    UInt8 &value = step < 0 ? call.out.DecReg.regValue : call.out.IncReg.regValue;
    if (address > 63)
        return ERR_PICC_VALUE_ERR;
    // A step of -1 becomes 255 as a byte, and the answer keeps the low eight bits: 5 plus 255 is
    // 260, answered as 4.
    value = static_cast<UInt8>(cfg.registers[address] += static_cast<UInt8>(step));
    return 0;
}

Status Reader::ampValues(Call &call)
{
    // Any card in the field raises the level, even one that polls do not see. The values then
    // ripple by up to 2: a base of 50 gives 50, 51, 52, 50 and so on, for at most 30 values.
    std::uint8_t base = field.empty() ? cfg.idleAmplitude : cfg.cardAmplitude;
    for (int i = 0; i < call.in.GetAmp.num && i < 30; ++i)
        call.out.GetAmpValue.ampValueArray[i] = static_cast<std::uint8_t>(base + i % 3);
    return 0;
}

Status Reader::analogStep(Call &call)
{
    UInt8 step = call.in.L1Analog.stepCmd;
    auto it = cfg.analog.find(step);
    // A step without a text in the configuration gets a stock one: step 7 answers "analog step 7:
    // done". snprintf cuts a text that is too long and still ends it with a zero.
    std::string text = it != cfg.analog.end() ? it->second : "analog step " + std::to_string(step) + ": done";
    snprintf(call.out.L1Analog.strBuf, sizeof call.out.L1Analog.strBuf, "%s", text.c_str());
    return 0;
}

Status Reader::driverVersion(Call &call)
{
    auto &v = call.out.GetRfidDriverVersion;
    /* The version command has no status for a cut text: the length says it. */
    (void)copyText(cfg.driverVersion, call.in.GetRfidDriverVersion.VersionSize, sizeof v.VersionData,
                   v.VersionData, v.VersionLength);
    return 0;
}

Status Reader::parameterFileInfo(Call &call)
{
    auto &p = call.out.GetRfidParameterFileInfo;
    const auto &sizes = call.in.GetRfidParameterFileInfo;
    // Each text is copied as far as it fits, even after an earlier one was cut, because |= does
    // not short-circuit. A single cut text is enough for PICC_STATUS_TOO_SMALL, and the three
    // lengths tell how much was delivered.
    bool cut = copyText(cfg.parameterName, sizes.nameSize, sizeof p.nameData, p.nameData, p.nameLength);
    cut |= copyText(cfg.parameterVersion, sizes.versionSize, sizeof p.versionData, p.versionData,
                    p.versionLength);
    cut |= copyText(cfg.parameterPath, sizes.filePathSize, sizeof p.filePathData, p.filePathData,
                    p.filePathLength);
    return cut ? PICC_STATUS_TOO_SMALL : 0;
}

} // namespace zel::sim
