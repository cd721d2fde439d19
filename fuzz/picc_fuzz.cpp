/*
 * picc_fuzz.cpp - libzel_picc against whatever arrives on its client queue.
 *
 * As ui_fuzz.cpp: the first byte picks one of the library's operations,
 * the messages are the daemon's answers of any length and content, and
 * the outputs live in heap blocks of exactly their size. The event
 * library is this file's own: the arguments choose what each of its calls
 * returns (success, "already registered", a failure), and the handler is
 * driven with any event code, so the callbacks run as well.
 */
#include <cstring>

#include "CEvent.h"
#include "FuzzSupport.h"
#include "PICC.h"
#include "PICCD.h"
#include "PICC_priv.h"

using namespace zel::fuzz;

namespace {

// Made once in LLVMFuzzerInitialize and used by every run after it, so whatever the library keeps
// in the client carries over from one input to the next.
PICC_Client *picc;
Queues *queues;

/* What the event library answers in this run. */
Status registerResult, blockResult, unblockResult;

// The callbacks check what the library hands them: a poll callback must get the poll-complete
// code, and a removal callback a status of 0.
void pollComplete(UInt32 event) { ZEL_CHECK(event == EVENT_PICC_POLL_COMPLETE); }
void cardRemoved(Status s) { ZEL_CHECK(s == 0); }
void cardDetected() {}

// A call that fails must leave its outputs as they were made; after a success nothing is asked of
// them here.
void untouchedUnlessOk(Status s, bool untouched) { ZEL_CHECK(s == 0 || untouched); }

// Uses one argument byte. Three of the six entries are 0, so half of the picks are successes; byte
// 9 gives index 3, "already registered", and exhausted arguments read as 0, which is success.
Status eventResult(Args &a)
{
    static const Status results[] = {0, 0, 0, CEVENT_ALREADY_REGISTERED, 1, 5};
    return results[a.u8() % (sizeof results / sizeof results[0])];
}

/* A name function's text is terminated wherever the code points. */
Status names(Args &a)
{
    // The codes are any 32-bit value, so unknown ones are tried too.
    ZEL_CHECK(strlen(PICC_Status_String(a.u32())) < 256);
    ZEL_CHECK(strlen(PICC_MessageTypeString(static_cast<std::int32_t>(a.u32()))) < 256);
    ZEL_CHECK(strlen(PICC_EventString(a.u32())) < 256);
    return 0;
}

Status commandExchange(Args &a)
{
    // HeapBuffer cuts the length to the size: a size of 100 with a length of 300 makes a full
    // buffer of 100 bytes.
    HeapBuffer b(a.u16() % 700, a.u16() % 700);
    Out<UInt32> bits;
    Status s = PICC_CommandExchange(picc, b.get(), a.u8(), a.u8(), a.u32(), bits.get());
    if (s == 0) {
        ZEL_CHECK((*b).length <= (*b).size);
    } else {
        /* Untouched, or emptied after the daemon's refusal. */
        bool emptied = (*b).length == 0 && *bits == 0;
        // Both outputs must agree. Out fills bits with 0xa5 bytes, so a 0 there was written by the
        // library; an emptied buffer beside untouched bits fails the check.
        ZEL_CHECK((b.untouched() && bits.untouched()) || emptied);
    }
    return s;
}

Status parameterFileInfo(Args &a)
{
    HeapBuffer name(a.u8() % 60), version(a.u8() % 20), path(a.u8() % 70);
    Status s = PICC_GetRfidParameterFileInfo(picc, name.get(), version.get(), path.get());
    // The lengths must stay within the blocks for the too-small status as well, while after other
    // failures they are not looked at.
    if (s == 0 || s == PICC_STATUS_TOO_SMALL) {
        for (HeapBuffer *b : {&name, &version, &path})
            ZEL_CHECK((**b).length <= (**b).size);
    }
    return s;
}

using Op = Status (*)(Args &);

// The position in this table is the operation number in an input and in a seed's name, so
// inserting or moving an entry changes what existing inputs run. runOne keeps six bits of the
// number, so entries past the 64th would never be picked.
const Op kOps[] = {
    names,
    [](Args &a) { return PICC_StartPolling(picc, a.u32(), a.flag() ? nullptr : pollComplete); },
    [](Args &) { return PICC_StopPolling(picc); },
    [](Args &) {
        Out<PICCD_PollInfo> result;
        Status s = PICC_GetPollResult(picc, result.get());
        if (s == 0)
            ZEL_CHECK((*result).cardIdLen <= sizeof(*result).cardId);
        // A failed poll still writes the status, which must read as timed out, and nothing else.
        // The scan starts sizeof(Status) bytes in, so it relies on status being the first field of
        // the record.
        if (s != 0) {
            ZEL_CHECK((*result).status == PICC_STATUS_TIMED_OUT);
            const auto *rest = reinterpret_cast<const std::uint8_t *>(result.get()) + sizeof(Status);
            for (std::size_t i = 0; i < sizeof(PICCD_PollInfo) - sizeof(Status); i++)
                ZEL_CHECK(rest[i] == Out<PICCD_PollInfo>::kPattern);
        }
        return s;
    },
    [](Args &a) { return PICC_RemoveCard(picc, a.flag() ? nullptr : cardRemoved); },
    [](Args &a) {
        // An odd byte takes any 32-bit code; an even one takes one of the six codes from
        // poll-complete on, so that codes near the known one come up often.
        UInt32 event = a.flag() ? a.u32() : EVENT_PICC_POLL_COMPLETE + a.u8() % 6;
        PICC_EventHandler(event);
        return Status{0};
    },
    [](Args &) { return PICC_StartPrePollCard(picc, cardDetected); },
    [](Args &) { return PICC_StopPrePollCard(picc); },
    [](Args &a) {
        // One number serves as block size and as claimed count, so a write past the count leaves
        // the block. It may be 0.
        UInt8 num = a.u8();
        HeapBuffer data(num);
        Status s = PICC_GetAmpValue(picc, data.bytes(), num, a.u32());
        untouchedUnlessOk(s, data.untouched());
        return s;
    },
    [](Args &a) {
        HeapBuffer apdu(a.u16() % 700, a.u16() % 700);
        Status s = PICC_ApduExchange(picc, apdu.get());
        if (s == 0)
            ZEL_CHECK((*apdu).length <= (*apdu).size);
        untouchedUnlessOk(s, apdu.untouched());
        return s;
    },
    commandExchange,
    [](Args &) {
        // The id is a whole array in one block, so sizeof *id.get() is 16, the bound for the
        // returned length.
        Out<UInt8> type, length;
        Out<UInt8[16]> id;
        Status s = PICC_GetCurrentCardInfo(picc, type.get(), length.get(), *id.get());
        if (s == 0)
            ZEL_CHECK(*length <= sizeof *id.get());
        untouchedUnlessOk(s, type.untouched() && length.untouched() && id.untouched());
        return s;
    },
    [](Args &a) {
        HeapBuffer key(6);
        return PICC_MifareAuthenticate(picc, a.u8(), a.u8(), key.bytes());
    },
    [](Args &a) {
        HeapBuffer b(a.u16() % 600, a.u16() % 600);
        return PICC_MifareWrite(picc, a.u8(), a.u8(), b.get());
    },
    [](Args &a) {
        HeapBuffer b(a.u16() % 600);
        Status s = PICC_MifareRead(picc, a.u8(), a.u8(), b.get());
        if (s == 0)
            ZEL_CHECK((*b).length <= (*b).size);
        return s;
    },
    [](Args &a) { return PICC_MifareDebit(picc, a.u8(), a.u8(), a.u32()); },
    [](Args &a) { return PICC_MifareCredit(picc, a.u8(), a.u8(), a.u32()); },
    [](Args &a) { return PICC_MifareBackup(picc, a.u8(), a.u8()); },
    [](Args &a) { return PICC_SetVariable(picc, a.u8(), a.u8()); },
    [](Args &a) {
        Out<int> value;
        Status s = PICC_GetVariable(picc, a.u8(), value.get());
        untouchedUnlessOk(s, value.untouched());
        return s;
    },
    [](Args &a) {
        // Each is 0 to 69, so empty ranges occur and first plus count reaches 138.
        UInt8 first = a.u8() % 70, count = a.u8() % 70;
        HeapBuffer regs(count);
        return PICC_SetRcRegisters(picc, first, regs.bytes(), count);
    },
    [](Args &a) {
        UInt8 first = a.u8() % 70, count = a.u8() % 70;
        HeapBuffer regs(count);
        Status s = PICC_GetRcRegisters(picc, first, regs.bytes(), count);
        untouchedUnlessOk(s, regs.untouched());
        return s;
    },
    [](Args &a) {
        Out<UInt8> value;
        Status s = PICC_IncRcRegister(picc, a.u8() % 70, value.get());
        untouchedUnlessOk(s, value.untouched());
        return s;
    },
    [](Args &a) {
        Out<UInt8> value;
        Status s = PICC_DecRcRegister(picc, a.u8() % 70, value.get());
        untouchedUnlessOk(s, value.untouched());
        return s;
    },
    [](Args &a) {
        HeapBuffer b(a.u16() % 600);
        Status s = PICC_L1AnalogCommand(picc, a.u8(), b.get());
        if (s == 0 || s == PICC_STATUS_TOO_SMALL)
            ZEL_CHECK((*b).length <= (*b).size);
        return s;
    },
    [](Args &a) {
        HeapBuffer b(a.u8() % 50);
        Status s = PICC_GetRfidDriverVersion(picc, b.get());
        if (s == 0)
            ZEL_CHECK((*b).length <= (*b).size);
        return s;
    },
    parameterFileInfo,
    [](Args &a) { return PICC_SetMode(picc, a.u8()); },
    [](Args &a) { return PICC_SetCardFilter(picc, a.u16()); },
    [](Args &a) { return PICC_SetRfTimeout(picc, a.u32()); },
    [](Args &a) { return PICC_RfReset(picc, a.u32()); },
    [](Args &a) { return PICC_SetProtocolType(picc, a.u8()); },
    [](Args &a) { return PICC_SetFrameType(picc, a.u8()); },
    [](Args &a) { return PICC_SetDualAppHandling(picc, a.u8()); },
    [](Args &) { return PICC_EnableCardSim(picc); },
    [](Args &) { return PICC_DisableCardSim(picc); },
    [](Args &a) { return PICC_SetRFPowerCtrlInhibitFlag(picc, a.u32()); },
};
constexpr std::size_t kOpCount = sizeof kOps / sizeof kOps[0];

void runOne(const Input &in)
{
    // Loading comes before the operation because it empties the client queue and may put the stray
    // message there. Op byte 0x68 sets the stray bit and leaves 40, which modulo the 37 entries
    // runs entry 3.
    queues->load(in.messages, in.op & 0x40, in.op & 0x80);
    clearLog();
    Args a(in.args.data(), in.args.size());
    // These three take the first three argument bytes in this order, leaving the operation 21 of
    // the 24.
    registerResult = eventResult(a);
    blockResult = eventResult(a);
    unblockResult = eventResult(a);
    (void)kOps[(in.op & 0x3f) % kOpCount](a);
    // Besides checking the records, this empties the command queue, which holds only kMaxMessages
    // and would otherwise fill up over the runs.
    queues->commands(sizeof(PICCD_CmdMsg::clientQName));
    queues->drainClient();
}

/* The response code of a command: its own plus 0x10000, but for the last
 * two commands, whose codes stand the other way round. */
std::int32_t responseTo(std::int32_t command)
{
    if (command == PICCD_CMD_GET_AMP_VALUE)
        return PICCD_RSP_GET_AMP_VALUE;
    if (command == PICCD_CMD_SET_RFPOWERCTRLINHIBITFLAG)
        return PICCD_RSP_SET_RFPOWERCTRLINHIBITFLAG;
    // Command 5, for example, is answered by 0x10005.
    return command + 0x10000;
}

/* With ZEL_FUZZ_SEEDS=DIR: one seed per operation, with an answer of the
 * right type and status 0 to each command it sends. */
void writeSeeds(const char *dir)
{
    for (std::size_t op = 0; op < kOpCount; op++) {
        std::vector<std::uint8_t> args(kArgBytes, 0);
        args[3] = 0x20; /* small sizes and lengths */
        args[5] = 0x10;
        std::vector<std::vector<std::uint8_t>> answers;
        // Each pass reruns the operation with the answers found so far and adds one for the first
        // unanswered command. An operation of two commands takes three passes: one sent with no
        // answers, two sent with one, two sent with two, then the loop ends.
        for (;;) {
            queues->load(answers);
            Args a(args.data(), args.size());
            kOps[op](a);
            auto sent = queues->commands(sizeof(PICCD_CmdMsg::clientQName));
            queues->drainClient();
            if (sent.size() <= answers.size())
                break;
            PICCD_RspMsg rsp{};
            rsp.mtype = responseTo(sent[answers.size()]);
            const auto *b = reinterpret_cast<const std::uint8_t *>(&rsp);
            // The full record has the length Queues counts as an answer, so each command gets
            // exactly one.
            answers.emplace_back(b, b + sizeof rsp);
        }
        writeSeed(dir, op, args, answers);
    }
}

// Only a token to compare against; it points at no object and must not be dereferenced.
CEvent *const kEventObject = reinterpret_cast<CEvent *>(0x1000);

} // namespace

/* The event library, as the arguments of the run make it answer. */
extern "C" {

Status CEvent_New(CEvent **obj)
{
    *obj = kEventObject;
    return 0;
}

Status CEvent_RegisterForEvents(CEvent *obj, UInt32 min, UInt32 max, CEvent_HandlerFn handler,
                                UInt32 *handle)
{
    ZEL_CHECK(obj == kEventObject && min <= max && handler && handle);
    // The handle is set only for the two results that leave a registration in place.
    if (registerResult == 0 || registerResult == CEVENT_ALREADY_REGISTERED)
        *handle = 1;
    return registerResult;
}

Status CEvent_BlockEvents(CEvent *obj)
{
    ZEL_CHECK(obj == kEventObject);
    return blockResult;
}

Status CEvent_UnblockEvents(CEvent *obj)
{
    ZEL_CHECK(obj == kEventObject);
    return unblockResult;
}

Status CEvent_UnregisterEventHandler(CEvent *, UInt32) { return 0; }
Status CEvent_Free(CEvent *) { return 0; }
Status CEvent_Send(pid_t, UInt32) { return 0; }

} // extern "C"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Static, because queues and the taken queue functions keep pointers to it after this function
    // returns.
    static Queues q(PICCD_CMD_QUEUE_NAME, sizeof(PICCD_CmdMsg), PICCD_CLIENT_Q_MSG_SIZE,
                    sizeof(PICCD_RspMsg));
    queues = &q;
    ZEL_CHECK(PICC_New(&picc) == 0);
    // Queues keeps this pointer, not a copy of the name, so the client must outlive the runs.
    q.attach(picc->clientQName);
    if (const char *dir = getenv("ZEL_FUZZ_SEEDS")) {
        writeSeeds(dir);
        exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The cut must match the message size given to Queues, whose drain buffer is that large.
    runOne(parse(data, size, PICCD_CLIENT_Q_MSG_SIZE));
    return 0;
}
