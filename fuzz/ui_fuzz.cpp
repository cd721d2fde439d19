/*
 * ui_fuzz.cpp - libzel_ui against whatever arrives on its client queue.
 *
 * Every operation of the library is reachable from the first input byte;
 * the messages of the input are what "the daemon" answers, of any length
 * and content: wrong types, statuses, lengths and counts beyond every
 * field, signature streams longer or shorter than announced. Each
 * operation's outputs live in heap blocks of exactly their size, and what
 * the library promises about them is checked after the call: nothing
 * written on a failure where nothing may be, lengths within sizes, texts
 * terminated, card data neither logged nor left in the receive buffer.
 */
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>

#include "FuzzSupport.h"
#include "UI.h"
#include "UID.h"
#include "UI_priv.h"

using namespace zel::fuzz;

namespace {

// One client serves the whole process: LLVMFuzzerInitialize makes it once, and every operation
// uses it. What an operation leaves in the client therefore carries over to the next input.
UI_Client *ui;
Queues *queues;
// The harness's own descriptor on the event queue, opened for reading and writing and
// non-blocking. postEvent fills and empties the queue through it, and both of its loops end only
// because a full or empty queue fails at once.
mqd_t eventQueue;

// Takes each field in a statement of its own, so the bytes of an input map to the fields in a
// fixed order. Coordinates and sizes reach 65535 although the fields are 32 bits wide, and
// colorcustom takes any value from 0 to 255, not just 0 and 1.
Rectangle rectangle(Args &a)
{
    Rectangle r;
    r.colorcustom = a.u8();
    r.x = a.u16();
    r.y = a.u16();
    r.width = a.u16();
    r.height = a.u16();
    r.colors[0] = a.u32();
    r.colors[1] = a.u32();
    return r;
}

/* After a failure an output is untouched; after a bad argument too. */
void untouchedUnlessOk(Status s, bool untouched) { ZEL_CHECK(s == 0 || untouched); }

/* A caller buffer of the signature operations: its length is the
 * signature's on success, 0 after any failure once the answer is in, and
 * the caller's own before. */
constexpr UInt32 kCallerLength = 0xdeadbeef;
// The callers preset length to kCallerLength, which is far above their largest size of 19999. A
// success that never set the length therefore fails the first check, just as one that reports more
// bytes than fit does.
void checkSignatureBuffer(Status s, HeapBuffer &b)
{
    if (s == 0)
        ZEL_CHECK((*b).length <= (*b).size);
    else
        ZEL_CHECK((*b).length == 0 || (*b).length == kCallerLength);
}

/* A text the caller reads back: terminated inside its block. */
bool terminatedWithin(const char *text, std::size_t size) { return memchr(text, 0, size) != nullptr; }

/* Card data stays in the caller's buffers alone: once UI_GetPAN has
 * exchanged, the client's receive buffer holds nothing of the answer, and
 * no log line carries any of it. To tell card data in the log from a log
 * text that merely looks like it, every character of the card fields in
 * the answers is made a '~', which no log text of the library holds. */
constexpr char kCardMark = '~';

// Must run after the answers are loaded and before the call that consumes them. It rewrites only
// messages of exactly the answer's size, and leaves zero bytes alone so that text terminators stay
// where they were; a length byte that is not zero becomes 0x7e. Loading the messages again passes
// on the two delivery settings, which would otherwise be lost.
void markCardData()
{
    auto messages = queues->loaded();
    for (auto &m : messages) {
        if (m.size() != sizeof(UID_RspMsg))
            continue;
        std::size_t from = offsetof(UID_RspMsg, rsp), to = from + sizeof(UID_GetPANRsp);
        for (std::size_t i = from; i < to; i++)
            if (m[i])
                m[i] = kCardMark;
    }
    queues->load(messages, queues->strayFirst(), queues->replacesDaemon());
}

// The log check holds for every status, refused arguments included. It relies on runOne clearing
// the log before each operation, so that a mark left by an earlier input is not blamed on this
// call. The receive buffer is checked over its whole size, not just the length of one answer.
void checkCardDataGone(Status s)
{
    ZEL_CHECK(!logMentions(&kCardMark, 1));
    if (s == UI_STATUS_BAD_ARGUMENT)
        return; /* nothing was sent, nothing received */
    for (UInt32 i = 0; i < ui->clientMsg.size; i++)
        ZEL_CHECK(ui->clientMsg.data[i] == 0);
}

// Buffer sizes start at 0: up to 23 bytes for pan, 9 for expiry and 7 for csc. A success needs
// length < size, so reporting one for an asked-for buffer of size 0 fails the check.
Status getPan(Args &a)
{
    UInt16 flags = a.u16();
    HeapBuffer pan(a.u8() % 24), expiry(a.u8() % 10), csc(a.u8() % 8);
    bool nullUnasked = a.flag();
    // Bit 0 of flags asks for the expiry and bit 1 for the csc. A null pointer is passed only for
    // a field that is not asked for: with flags 2 and nullUnasked set, e is null and c still
    // points to its buffer.
    Buffer *e = (flags & 1) || !nullUnasked ? expiry.get() : nullptr;
    Buffer *c = (flags & 2) || !nullUnasked ? csc.get() : nullptr;
    markCardData();
    Status s = UI_GetPAN(ui, a.u16(), flags, a.u8(), pan.get(), e, c);
    checkCardDataGone(s);
    // After a refused argument the buffers are not examined, so nothing is claimed about their
    // content.
    if (s == UI_STATUS_BAD_ARGUMENT)
        return s;
    // Pairs each buffer with whether its content was requested; pan always is. Buffers that were
    // not asked for are skipped below, whatever they hold.
    struct Asked {
        bool asked;
        HeapBuffer *b;
    } asked[] = {{true, &pan}, {(flags & 1) != 0, &expiry}, {(flags & 2) != 0, &csc}};
    for (const Asked &k : asked) {
        if (!k.asked)
            continue;
        Buffer &b = **k.b;
        if (s == 0) {
            ZEL_CHECK(b.length < b.size);
            // The byte at length is tested first, so strlen stops inside the block. Equal lengths
            // also rule out a zero byte in the middle of the text.
            ZEL_CHECK(b.data[b.length] == 0 && strlen(reinterpret_cast<char *>(b.data)) == b.length);
        } else {
            /* A failure leaves every asked-for buffer empty. */
            ZEL_CHECK(b.length == 0 && b.data[0] == 0);
        }
    }
    return s;
}

Status signatureCapture(Args &a)
{
    HeapBuffer b(a.u16() % 20000);
    (*b).length = kCallerLength; /* an output only */
    Status s = UI_SignatureCapture(ui, a.u8() % 5, b.get(), a.u8());
    checkSignatureBuffer(s, b);
    return s;
}

Status signatureGetData(Args &a)
{
    HeapBuffer b(a.u16() % 20000);
    (*b).length = kCallerLength;
    Status s = UI_SignatureCaptureGetData(ui, a.u32(), b.get());
    checkSignatureBuffer(s, b);
    return s;
}

// Covers a post to a queue with room and one to a full queue, with and without data. The only
// statuses accepted are success, a bad argument and an event queue failure.
Status postEvent(Args &a)
{
    if (a.flag()) {
        /* Full: the post is dropped without a failure. */
        UI_Event filler{};
        // Ends when the send fails, which happens once the queue holds its 10 messages.
        while (mq_send(eventQueue, reinterpret_cast<const char *>(&filler), sizeof filler, 0) == 0) {
        }
    }
    HeapBuffer data(a.u16() % 1200);
    (*data).length = static_cast<UInt32>((*data).size);
    Status s = UI_PostEvent(ui, a.u32(), a.u32(), a.flag() ? nullptr : data.get());
    ZEL_CHECK(s == 0 || s == UI_STATUS_BAD_ARGUMENT || s == UI_STATUS_EVENT_QUEUE);
    UI_Event ev;
    // Empties the queue so that neither fillers nor the posted event reach the next input. The
    // comparison includes 0 because an empty message is still a message; only -1 ends the loop.
    // The buffer must hold at least the queue's message size, which is set to sizeof(UI_Event)
    // when it is opened.
    while (mq_receive(eventQueue, reinterpret_cast<char *>(&ev), sizeof ev, nullptr) >= 0) {
    }
    return s;
}

using Op = Status (*)(Args &);

// The position in this table is the operation's number, both in the first input byte and in the
// seeds. Inserting or moving an entry changes what stored inputs run, so new ones belong at the
// end. runOne selects with six bits, so entries past the 64th would never be reached.
const Op kOps[] = {
    [](Args &a) {
        Out<UI_Event> ev;
        Status s = UI_GetEvent(ui, ev.get(), a.u8());
        if (s == 0 && (*ev).type == EVENT_UI_TYPE_UI_MODULE)
            ZEL_CHECK((*ev).info.uiModule.eventDataLength <= sizeof(*ev).info.uiModule.eventData);
        untouchedUnlessOk(s, ev.untouched());
        return s;
    },
    [](Args &) { return UI_EventClear(ui); },
    postEvent,
    signatureCapture,
    [](Args &a) {
        Out<UInt32> id;
        Rectangle box = rectangle(a);
        Status s = UI_SignatureCaptureStart(ui, id.get(), &box, a.u8() % 5, a.u32());
        // A failure past the argument check must leave the id 0, not merely untouched. After a bad
        // argument nothing is required of it.
        ZEL_CHECK(s == 0 || s == UI_STATUS_BAD_ARGUMENT ? true : *id == 0);
        return s;
    },
    signatureGetData,
    [](Args &a) { return UI_SignatureCaptureClear(ui, a.u32()); },
    [](Args &a) {
        UI_SetDisplayEcho(a.flag() ? nullptr : ui, a.flag());
        return Status{0};
    },
    [](Args &a) {
        Rectangle r = rectangle(a);
        Out<Rectangle> shown;
        Out<UInt32> id;
        HeapText text(a, 2100);
        Status s = UI_DisplayText(ui, &r, shown.get(), text.get(), a.u32(), a.u32(), a.u32(),
                                  a.flag() ? nullptr : id.get());
        // When a null id was passed, the local id is untouched anyway, so the same check serves
        // both cases.
        untouchedUnlessOk(s, shown.untouched() && id.untouched());
        return s;
    },
    [](Args &a) {
        Rectangle r = rectangle(a);
        Out<Rectangle> shown;
        Out<UInt32> id;
        HeapText currency(a, 12), text(a, 60);
        Status s = UI_DisplayAmtText(ui, &r, shown.get(), a.flag() ? nullptr : currency.get(),
                                     text.get(), a.u32(), a.u32(), a.u32(), id.get());
        untouchedUnlessOk(s, shown.untouched() && id.untouched());
        return s;
    },
    [](Args &a) {
        UInt32 id = a.u32();
        HeapText text(a, 2100);
        return UI_ChangeText(ui, &id, text.get());
    },
    [](Args &a) {
        UInt32 id = a.u32();
        HeapText currency(a, 12), text(a, 60);
        return UI_ChangeAmtText(ui, &id, a.flag() ? nullptr : currency.get(), text.get());
    },
    [](Args &a) {
        Rectangle r = rectangle(a);
        Out<UInt32> id;
        HeapText text(a, 4100);
        Status s = UI_DisplayParagraph(ui, &r, text.get(), a.u32(), a.u32(), a.u32(), id.get());
        untouchedUnlessOk(s, id.untouched());
        return s;
    },
    [](Args &a) {
        Rectangle r = rectangle(a);
        Out<UInt32> id;
        HeapText fg(a, 12), bg(a, 12), border(a, 12), prefill(a, 80), format(a, 80);
        Status s = UI_CreateInputField(ui, &r, a.u32(), a.u32(), a.u32(), fg.get(), bg.get(),
                                       border.get(), a.flag() ? nullptr : prefill.get(),
                                       format.get(), id.get());
        untouchedUnlessOk(s, id.untouched());
        return s;
    },
    [](Args &a) {
        UInt32 id = a.u32();
        return UI_ClearInputField(ui, &id);
    },
    [](Args &a) {
        UInt32 id = a.u32();
        Out<char[64]> value;
        // The value type is an array of 64 chars, so the dereferenced pointer decays to the char
        // pointer the call takes, while the heap block keeps its exact size.
        Status s = UI_GetInputFieldValue(ui, &id, *value.get());
        untouchedUnlessOk(s, value.untouched());
        if (s == 0)
            ZEL_CHECK(terminatedWithin(*value.get(), 64));
        return s;
    },
    getPan,
    [](Args &a) {
        Out<UInt32> id;
        Rectangle r = rectangle(a);
        HeapText caption(a, 40);
        Status s = UI_DisplayButton(ui, id.get(), a.u32(), &r, caption.get(), a.u32(), a.u32(), a.u32());
        untouchedUnlessOk(s, id.untouched());
        return s;
    },
    [](Args &a) {
        Out<UInt32> id;
        Rectangle r = rectangle(a);
        Status s = UI_DisplayCheckbox(ui, id.get(), &r, a.u8() % 3);
        untouchedUnlessOk(s, id.untouched());
        return s;
    },
    [](Args &a) {
        Out<UInt32> id;
        Rectangle r = rectangle(a);
        HeapText group(a, 40), text(a, 40);
        Status s = UI_RadioButton(ui, id.get(), &r, group.get(), text.get(), a.u32(), a.u32(),
                                  a.u32(), a.u32());
        // Stricter than for the button and the checkbox: any failure, a bad argument included,
        // must set the id to 0.
        ZEL_CHECK(s == 0 || *id == 0);
        return s;
    },
    [](Args &a) { return UI_SetProperty(ui, static_cast<int>(a.u32()), a.u16()); },
    [](Args &a) {
        Out<int> id;
        Rectangle r = rectangle(a);
        listFlags flags;
        flags.word = a.u32();
        Status s = UI_ListCreate(ui, id.get(), &r, a.u32(), a.u32(), flags);
        ZEL_CHECK(s == 0 || *id == 0);
        return s;
    },
    [](Args &a) {
        HeapText item(a, 2100), tag(a, 50);
        return UI_ListAddItem(ui, static_cast<int>(a.u32()), item.get(), tag.get(), a.u32());
    },
    [](Args &a) { return UI_ListVerticalScroll(ui, static_cast<int>(a.u32()), static_cast<int>(a.u32())); },
    [](Args &a) {
        Out<ListInfoStructure> info;
        Status s = UI_ListInformation(ui, static_cast<int>(a.u32()), info.get());
        untouchedUnlessOk(s, info.untouched());
        return s;
    },
    [](Args &a) { return UI_ListDelete(ui, static_cast<int>(a.u32())); },
    [](Args &a) {
        UInt32 len = a.u8() % 130;
        // The length runs from 0 to 129. For 0 one byte is allocated, since malloc(0) may return
        // null and the case is meant to be a valid pointer with no room.
        char *tag = static_cast<char *>(malloc(len ? len : 1));
        memset(tag, 0x5a, len);
        Status s = UI_ListGetSelectedItem(ui, static_cast<int>(a.u32()), tag, len);
        bool untouched = true;
        for (UInt32 i = 0; i < len; i++)
            untouched = untouched && tag[i] == 0x5a;
        untouchedUnlessOk(s, untouched);
        // Byte 99 exists only when the caller gave at least 100 bytes. It was filled with 0x5a, so
        // finding 0 there shows that the library wrote the terminator itself.
        if (s == 0 && len >= 100)
            ZEL_CHECK(tag[99] == 0);
        free(tag);
        return s;
    },
    [](Args &) {
        Out<UI_DisplayInfo> info;
        Status s = UI_DisplayGetInfo(ui, info.get());
        if (s == 0)
            ZEL_CHECK((*info).numSizes <= sizeof(*info).fontHeights);
        untouchedUnlessOk(s, info.untouched());
        return s;
    },
    [](Args &a) {
        // A braced list is evaluated from left to right, so x always takes the earlier bytes of
        // the input and y the later ones.
        Point p{a.u16(), a.u16()};
        return UI_CheckCoordinates(ui, &p, a.u8() % 20);
    },
    [](Args &a) {
        Point p{a.u16(), a.u16()};
        HeapText file(a, 300);
        Out<UInt32> id;
        Out<Rectangle> box;
        Status s = UI_DisplayImage(ui, &p, file.get(), a.u32(), a.flag() ? nullptr : id.get(),
                                   a.flag() ? nullptr : box.get());
        untouchedUnlessOk(s, id.untouched() && box.untouched());
        return s;
    },
    [](Args &) { return UI_DisplayClear(ui); },
    [](Args &a) {
        Rectangle r = rectangle(a);
        return UI_DisplayRectangle(ui, &r, a.u32(), a.u32());
    },
    [](Args &a) {
        Out<Point> coord, raw;
        Point asked{a.u16(), a.u16()};
        *coord = asked;
        Status s = UI_TouchReadLocation(ui, coord.get(), a.flag() ? nullptr : raw.get(), a.u8());
        // coord goes in as well as out, so it no longer holds the block's initial content and is
        // compared with the point that was passed in. Point is two 32-bit words without padding,
        // which makes a bytewise comparison exact.
        untouchedUnlessOk(s, raw.untouched() && memcmp(coord.get(), &asked, sizeof asked) == 0);
        return s;
    },
    [](Args &a) {
        // Exactly two words on the heap, so that a memory checker notices a read of a third
        // colour.
        auto *colors = static_cast<UInt32 *>(malloc(2 * sizeof(UInt32)));
        colors[0] = a.u32();
        colors[1] = a.u32();
        Status s = UI_SetColors(ui, colors);
        free(colors);
        return s;
    },
    [](Args &a) {
        Point p{a.u16(), a.u16()};
        Out<Rectangle> box; /* written on any answer of the right type */
        return UI_DisplaySymbol(ui, a.u32(), a.u32(), a.u32(), &p, box.get());
    },
    [](Args &a) {
        HeapText file(a, 300);
        return UI_SetBackGround(ui, file.get(), a.u32());
    },
    [](Args &a) {
        Point p{a.u16(), a.u16()};
        HeapText list(a, 400);
        return UI_SlideShowBegin(ui, &p, list.get(), a.u32(), a.u32(), a.u32());
    },
    [](Args &) { return UI_SlideShowEnd(ui); },
    [](Args &a) { return UI_Buzzer(ui, a.u32(), a.u32(), a.u32()); },
    [](Args &) { return UI_RefreshConfiguration(ui); },
    [](Args &a) { return UI_SetDisplayRefreshRate(ui, a.u32()); },
    [](Args &) {
        Out<UInt32> rate;
        Status s = UI_GetDisplayRefreshRate(ui, rate.get());
        untouchedUnlessOk(s, rate.untouched());
        return s;
    },
    [](Args &a) { return UI_DisplayFlush(ui, a.u32()); },
    [](Args &a) { return UI_RefreshConfig(ui, a.u32()); },
    [](Args &a) {
        UI_VirtualDisplayConfig c{a.u8(), a.u8(), a.u32(), a.u32()};
        return UI_SetVirtualDisplayConfig(ui, &c);
    },
    [](Args &) {
        Out<UI_VirtualDisplayConfig> c;
        Status s = UI_GetVirtualDisplayConfig(ui, c.get());
        untouchedUnlessOk(s, c.untouched());
        return s;
    },
    [](Args &) {
        Out<UInt16> c;
        Status s = UI_GetContrast(ui, c.get());
        untouchedUnlessOk(s, c.untouched());
        return s;
    },
    [](Args &a) { return UI_SetContrast(ui, a.u16()); },
    [](Args &a) { return UI_SetBacklight(ui, a.u32()); },
    [](Args &a) { return UI_VirtualLed(ui, a.u32(), a.u32()); },
};
constexpr std::size_t kOpCount = sizeof kOps / sizeof kOps[0];

// Runs one input in a fixed order: answers loaded and log cleared first, then the operation, then
// the queues emptied for the next input. Bit 6 of the first byte asks for a stray message first,
// bit 7 for a replaced daemon, and the low six bits pick the operation modulo the table's length.
// For example, 0x4b sets the stray bit and picks entry 11, UI_ChangeAmtText, while 0x3f wraps from
// 63 to entry 13, UI_CreateInputField.
void runOne(const Input &in)
{
    queues->load(in.messages, in.op & 0x40, in.op & 0x80);
    clearLog();
    Args a(in.args.data(), in.args.size());
    (void)kOps[(in.op & 0x3f) % kOpCount](a);
    queues->commands(sizeof(UID_CmdMsg::clientQName));
    queues->drainClient();
}

/* With ZEL_FUZZ_SEEDS=DIR, writes one seed per operation: small sizes
 * in its arguments and an answer of the right type and status 0 for each
 * command it sends (a signature's answer followed by a short stream),
 * found by running the operation against ever more answers. */
void writeSeeds(const char *dir)
{
    for (std::size_t op = 0; op < kOpCount; op++) {
        std::vector<std::uint8_t> args(kArgBytes, 0);
        args[0] = 0x40;
        args[1] = 0x01;
        args[2] = 0x02;
        std::vector<std::vector<std::uint8_t>> answers;
        // Each round reruns the operation from the start with one more answer than before. An
        // operation that sends one command fails in round one, gets its answer, and ends in round
        // two with one command sent and one answered. One that sends nothing stops at once, and
        // its seed has no messages.
        for (;;) {
            queues->load(answers);
            Args a(args.data(), args.size());
            kOps[op](a);
            auto sent = queues->commands(sizeof(UID_CmdMsg::clientQName));
            queues->drainClient();
            // Counts only messages of the full answer size. The 16-byte signature streams are left
            // out, so this is also the index of the first command still without an answer.
            std::size_t answered = 0;
            for (const auto &m : answers)
                answered += m.size() == sizeof(UID_RspMsg);
            if (sent.size() <= answered)
                break;
            // Zeroed, so the status is 0 and every field not set below is empty. The type of an
            // answer is its command's type plus 0x20000.
            UID_RspMsg rsp{};
            rsp.mtype = sent[answered] + 0x20000;
            bool stream = sent[answered] == UID_CMD_TYPE_SIGNATURE_CAPTURE ||
                          sent[answered] == UID_CMD_TYPE_SIGNATURE_CAPTURE_GET_DATA;
            // The announced size must match the 16 bytes of the stream message added below, and
            // must be set before the answer is copied into the list.
            if (stream)
                rsp.rsp.signature.bufferSize = 16;
            const auto *b = reinterpret_cast<const std::uint8_t *>(&rsp);
            answers.emplace_back(b, b + sizeof rsp);
            if (stream)
                answers.emplace_back(16, 0x5e);
        }
        writeSeed(dir, op, args, answers);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Static because the global pointer to it is used by every later input. It is built before
    // UI_New and attached afterwards, as the name of the client's reply queue is known only once
    // the client exists.
    static Queues q(UID_CMD_QUEUE_NAME, sizeof(UID_CmdMsg), UI_CLIENT_QUEUE_MSGSIZE,
                    sizeof(UID_RspMsg));
    queues = &q;
    // Removes a queue left by an earlier run. Opening an existing queue keeps its old attributes
    // and ignores the ones given here, and old events would still be in it.
    mq_unlink(UI_EVENT_QUEUE_NAME);
    mq_attr attr{};
    // Ten is the usual Linux limit for a process without privileges; a larger value could make
    // mq_open fail.
    attr.mq_maxmsg = 10;
    attr.mq_msgsize = sizeof(UI_Event);
    eventQueue = mq_open(UI_EVENT_QUEUE_NAME, O_RDWR | O_CREAT | O_NONBLOCK, 0600, &attr);
    ZEL_CHECK(eventQueue != (mqd_t)-1);
    ZEL_CHECK(UI_New(&ui) == 0);
    q.attach(ui->clientQName);
    // Writing seeds needs the queues and the client, so it comes last. The process then exits
    // before any fuzzing starts.
    if (const char *dir = getenv("ZEL_FUZZ_SEEDS")) {
        writeSeeds(dir);
        exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Broken promises surface through ZEL_CHECK, not the return value, which is 0 for every input.
    runOne(parse(data, size, UI_CLIENT_QUEUE_MSGSIZE));
    return 0;
}
