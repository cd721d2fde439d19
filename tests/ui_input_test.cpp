/*
 * ui_input_test.cpp - input fields, colour texts, and card-data entry
 * with its size checks and the wipe of card data from library memory.
 */
#include <algorithm>

#include "ui_exchange_fixture.h"

using namespace zel::test;

namespace {

// Foreground and background differ, so a default taken from the wrong one shows. A border without
// a colour of its own is expected to take the foreground.
constexpr UInt32 kDisplayFg = 0x00c0ffee;
constexpr UInt32 kDisplayBg = 0x00facade;

// The answer to the display request that UI_CreateInputField sends first; its two colours stand in
// for colour arguments that are null or empty.
Reply displayInfo()
{
    UI_DisplayInfo info;
    std::memset(&info, 0, sizeof info);
    info.screenWidth = 320;
    info.screenHeight = 240;
    info.fgColor = kDisplayFg;
    info.bgColor = kDisplayBg;
    return Reply::ok(bytesOf(info));
}

// The id travels in the response record of a text display, in textAreaId.
Reply fieldCreated(UInt32 id)
{
    UID_DisplayTextResponse r{};
    r.textAreaId = id;
    return Reply::ok(bytesOf(r));
}

class UiInput : public UiClientTest {
protected:
    Rectangle box{0, 5, 6, 100, 20, {1, 2}};

    /* Creates a field with the given colours and returns the create command sent. */
    UID_InputFieldCmd create(const char *fg, const char *bg, const char *border,
                             const char *format = "NNNN", const char *prefill = nullptr,
                             UInt32 flags = 0)
    {
        // Two answers in order, since one create call makes two exchanges: the display's
        // description, then the field itself.
        daemon.script({displayInfo(), fieldCreated(0x31)});
        // Commands pile up over a test that calls create() repeatedly. With 4 already sent, 4 is
        // the display request and 5 the create command, hence at + 1 below.
        std::size_t at = daemon.commandCount();
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns one.
        EXPECT_EQ(UI_CreateInputField(ui, &box, 2, 3, flags, const_cast<char *>(fg),
                                      const_cast<char *>(bg), const_cast<char *>(border),
                                      const_cast<char *>(prefill), const_cast<char *>(format),
                                      nullptr),
                  0u);
        return sentCommand(at + 1).cmd.inputField;
    }
};

TEST_F(UiInput, CreateAsksForTheDisplayThenSendsTheField)
{
    daemon.script({displayInfo(), fieldCreated(0x31)});
    UInt32 id = 0;
    ASSERT_EQ(UI_CreateInputField(ui, &box, 2, 3, 0x3, const_cast<char *>("FF00"),
                                  const_cast<char *>(""), const_cast<char *>(""),
                                  const_cast<char *>("12"), const_cast<char *>("NN.NN"), &id),
              0u);
    EXPECT_EQ(id, 0x31u);
    ASSERT_EQ(daemon.commandCount(), 2u);
    EXPECT_EQ(sent(0), bytesOf(commandFor(ui, UID_CMD_TYPE_GET_DISPLAY_INFO)));

    UID_CmdMsg cmd = commandFor(ui, UID_CMD_TYPE_INPUT_FIELD_CREATE);
    auto &f = cmd.cmd.inputField;
    f.box = box;
    f.font = 2;
    f.fontSize = 3;
    f.flags.word = 0x3;
    // "FF00" reads as hexadecimal; the two empty texts fall back to the display, the border to its
    // foreground colour.
    f.fgColor = 0xff00;
    f.bgColor = kDisplayBg;
    f.borderColor = kDisplayFg;
    std::strcpy(f.formatStr, "NN.NN");
    std::strcpy(f.prefillStr, "12");
    EXPECT_EQ(sent(1), bytesOf(cmd));
    EXPECT_NO_LOG(log);
}

// Values are held to the signed 32-bit range and then kept as unsigned: "80000000" stops at
// 0x7fffffff, "-80000001" at 0x80000000, and "-1" becomes 0xffffffff. Reading ends at the first
// character that is no hex digit, so "12zz" gives 0x12 and "zz" gives 0.
TEST_F(UiInput, ColourTextsReadAsBase16On32Bits)
{
    struct Case {
        const char *text;
        UInt32 value;
    } cases[] = {
        {"FF00", 0xff00},         {"0x1F", 0x1f},           {"0X1f", 0x1f},
        {"zz", 0},                {"12zz", 0x12},           {"  \t+a", 0xa},
        {"0x", 0},                {"7FFFFFFF", 0x7fffffff}, {"80000000", 0x7fffffff},
        {"FFFFFFFFFFFF", 0x7fffffff}, {"-1", 0xffffffff},   {"-80000000", 0x80000000},
        {"-80000001", 0x80000000}, {"-FFFFFFFFFFFF", 0x80000000},
    };
    for (const Case &c : cases) {
        // One text serves all three colours, so each argument is shown to go through the same
        // reading.
        UID_InputFieldCmd f = create(c.text, c.text, c.text);
        EXPECT_EQ(f.fgColor, c.value) << c.text;
        EXPECT_EQ(f.bgColor, c.value) << c.text;
        EXPECT_EQ(f.borderColor, c.value) << c.text;
    }

    /* No text, or an empty one, is the display's colour. */
    for (const char *none : {static_cast<const char *>(nullptr), ""}) {
        UID_InputFieldCmd f = create(none, none, none);
        EXPECT_EQ(f.fgColor, kDisplayFg);
        EXPECT_EQ(f.bgColor, kDisplayBg);
        EXPECT_EQ(f.borderColor, kDisplayFg);
    }
}

TEST_F(UiInput, FormatAndPrefillTextsGoWholeOrNotAtAll)
{
    // The fields hold 64 bytes: 63 characters leave room for the terminator, 64 do not.
    std::string fits(63, 'N');
    std::string tooLong(64, 'N');
    UID_InputFieldCmd f = create("1", "2", "3", fits.c_str(), fits.c_str());
    EXPECT_EQ(std::string(f.formatStr), fits);
    EXPECT_EQ(std::string(f.prefillStr), fits);

    f = create("1", "2", "3", tooLong.c_str(), tooLong.c_str());
    // A text that is too long leaves its field all zero, not cut, and the call still succeeds:
    // create() expects status 0 here as well.
    EXPECT_EQ(bytesOf(f.formatStr), Bytes(64, 0));
    EXPECT_EQ(bytesOf(f.prefillStr), Bytes(64, 0));
}

TEST_F(UiInput, CreateAddsTheEchoBitToTheFieldFlags)
{
    // The echo setting is not tied to this client, as the call takes none, and stays on until it
    // is reset; TearDown switches it off too. With it on, 0x3 goes out as 0x80000003.
    UI_SetDisplayEcho(nullptr, 1);
    EXPECT_EQ(create("1", "2", "3", "N", nullptr, 0x3).flags.word, 0x80000003u);
    UI_SetDisplayEcho(nullptr, 0);
    EXPECT_EQ(create("1", "2", "3", "N", nullptr, 0x3).flags.word, 0x3u);
}

TEST_F(UiInput, CreateStopsWhenTheDisplayCannotBeRead)
{
    // Fails the first of the two exchanges, so the create command must not follow and id must keep
    // its 7.
    daemon.script(Reply::status(ERR_UI_GRAPHIC_DISPLAY_UNAVAILABLE));
    UInt32 id = 7;
    EXPECT_EQ(UI_CreateInputField(ui, &box, 0, 0, 0, const_cast<char *>(""), const_cast<char *>(""),
                                  const_cast<char *>(""), nullptr, const_cast<char *>("N"), &id),
              ERR_UI_GRAPHIC_DISPLAY_UNAVAILABLE);
    EXPECT_EQ(daemon.commandCount(), 1u);
    EXPECT_EQ(id, 7u);

    // The missing format text is what gets refused: null colours and a null prefill are accepted
    // elsewhere in these tests.
    EXPECT_EQ(UI_CreateInputField(ui, &box, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &id),
              UI_STATUS_BAD_ARGUMENT);
    EXPECT_SYSLOG(log, LOG_ERR,
                  format("UI_CreateInputField: Bad Parameter (NULL), ui=%p box=%p formatString=%p",
                         static_cast<void *>(ui), static_cast<void *>(&box), static_cast<void *>(nullptr)));
    // Still the one command from the first call, so the refused call sent nothing.
    EXPECT_EQ(daemon.commandCount(), 1u);
}

TEST_F(UiInput, ClearAndReadAField)
{
    UInt32 id = 0x31;
    ASSERT_EQ(UI_ClearInputField(ui, &id), 0u);
    UID_CmdMsg clear = commandFor(ui, UID_CMD_TYPE_INPUT_FIELD_CLEAR);
    clear.cmd.id = 0x31;
    EXPECT_EQ(sent(0), bytesOf(clear));

    /* A value that fills its field: 63 characters and the terminator are taken. */
    char value[64];
    // All 64 bytes are set, so the answer has no terminator and the library must supply it at
    // buffer[63].
    std::memset(value, 'v', sizeof value);
    daemon.script(Reply::ok(bytesOf(value)));
    char buffer[80];
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(UI_GetInputFieldValue(ui, &id, buffer), 0u);
    EXPECT_EQ(std::string(buffer), std::string(63, 'v'));
    // Byte 64 is the first behind the field; it must keep its 'x'.
    EXPECT_EQ(buffer[64], 'x');
    UID_CmdMsg get = commandFor(ui, UID_CMD_TYPE_INPUT_FIELD_GET_VALUE);
    get.cmd.id = 0x31;
    EXPECT_EQ(sent(1), bytesOf(get));

    // Answers a read with the response type of a clear, one above the expected 0x2001c.
    daemon.script(Reply::response(UID_RSP_TYPE_INPUT_FIELD_CLEAR));
    EXPECT_EQ(UI_GetInputFieldValue(ui, &id, buffer), ERR_UI_BAD_RESPONSE);
    EXPECT_SYSLOG(log, LOG_ERR,
                  "UI_GetInputFieldValue: Incorrect message response type: 0x2001d (expected 0x2001c)");
    daemon.script(Reply::status(ERR_UI_NO_DATA));
    EXPECT_EQ(UI_ClearInputField(ui, &id), ERR_UI_NO_DATA);
    EXPECT_SYSLOG(log, LOG_ERR, "UI_ClearInputField: Service failed: 0x3000e");
}

TEST_F(UiInput, FieldOperationsRefuseNullPointers)
{
    UInt32 id = 1;
    char buffer[64];
    EXPECT_EQ(UI_ClearInputField(ui, nullptr), UI_STATUS_BAD_ARGUMENT);
    EXPECT_SYSLOG(log, LOG_ERR,
                  format("UI_ClearInputField: Bad Parameter (NULL), ui=%p fieldID=%p",
                         static_cast<void *>(ui), static_cast<void *>(nullptr)));
    EXPECT_EQ(UI_GetInputFieldValue(nullptr, &id, buffer), UI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(UI_GetInputFieldValue(ui, &id, nullptr), UI_STATUS_BAD_ARGUMENT);
    // The line prints ui and fieldID only. Both are valid here although the call is refused for
    // its null buffer.
    EXPECT_SYSLOG(log, LOG_ERR,
                  format("UI_GetInputFieldValue: Bad Parameter (NULL), ui=%p fieldID=%p",
                         static_cast<void *>(ui), static_cast<void *>(&id)));
    EXPECT_EQ(daemon.commandCount(), 0u);
}

/* ---- Card data ---------------------------------------------------- */

constexpr const char *kPan = "4111111111111111";
// The three texts differ in content and length (16, 6 and 4), so a value landing in the wrong
// buffer is noticed.
constexpr const char *kExpiry = "122031";
constexpr const char *kCsc = "4321";

// Since strncpy zero-fills what a text leaves free, bytes behind each value are known. A text as
// long as its field would have no terminator.
Bytes card(const char *pan = kPan, const char *expiry = kExpiry, const char *csc = kCsc)
{
    UID_GetPANRsp r;
    std::memset(&r, 0, sizeof r);
    std::strncpy(r.pan, pan, sizeof r.pan);
    std::strncpy(r.expiryDate, expiry, sizeof r.expiryDate);
    std::strncpy(r.csc, csc, sizeof r.csc);
    return bytesOf(r);
}

/* A card buffer with stale contents, so emptying it shows. */
struct CardBuffer {
    // A size of 0 still gets one byte of storage, so the data pointer is valid and the size alone
    // is unusable. Length starts at 77, a stale value that emptying must reset.
    explicit CardBuffer(UInt32 size) : bytes(size ? size : 1, 'S'), buffer{bytes.data(), 77, size} {}
    std::string text() const
    {
        const char *t = reinterpret_cast<const char *>(bytes.data());
        // The search for the terminator is bounded by the storage, as a refused call leaves the
        // buffer full of 'S' with no zero in it.
        return std::string(t, strnlen(t, bytes.size()));
    }
    // Asks for a terminator at the front and a zero length; the bytes behind the first may keep
    // old content.
    bool isEmpty() const { return bytes[0] == 0 && buffer.length == 0; }
    // Must stay declared before buffer, which is initialised from its data pointer. A copied
    // CardBuffer would still point into the storage of its source.
    std::vector<UInt8> bytes;
    Buffer buffer;
};

class UiCardData : public UiClientTest {
protected:
    // One byte more than the longest value of each field: 19, 6 and 5 characters plus the
    // terminator.
    CardBuffer pan{20}, expiry{7}, csc{6};

    // The timeout of 60 and date format 2 are fixed here and appear again in the command the first
    // test expects.
    Status getPAN(UInt16 flags, Buffer *p, Buffer *e, Buffer *c)
    {
        return UI_GetPAN(ui, 60, flags, 2, p, e, c);
    }
    // Bit 0x1 asks for the expiry date and 0x2 for the CSC; the card number is returned whatever
    // the flags.
    Status getAll() { return getPAN(0x3, &pan.buffer, &expiry.buffer, &csc.buffer); }

    /* The client's receive buffer held the answer: nothing of it may stay. */
    void expectReceiveBufferWiped() const
    {
        // Looks straight into the client's own message buffer and checks its full size, not just
        // the length of the last answer.
        const UInt8 *b = ui->clientMsg.data;
        EXPECT_TRUE(std::all_of(b, b + ui->clientMsg.size, [](UInt8 x) { return x == 0; }));
    }
    void expectNoCardDataLogged() const
    {
        // Besides the values themselves, "16" is looked for, the number of digits in kPan, so that
        // its length is not logged either.
        for (const LogLine &l : log.lines())
            for (const char *secret : {"4111", "122031", "4321", "16"})
                EXPECT_EQ(l.text.find(secret), std::string::npos) << l.text;
    }
};

TEST_F(UiCardData, CopiesWhatWasAskedForAndSendsTheRequestUnchanged)
{
    daemon.script(Reply::ok(card()));
    ASSERT_EQ(getAll(), 0u);
    EXPECT_EQ(pan.text(), kPan);
    EXPECT_EQ(pan.buffer.length, 16u);
    EXPECT_EQ(expiry.text(), kExpiry);
    EXPECT_EQ(expiry.buffer.length, 6u);
    EXPECT_EQ(csc.text(), kCsc);
    EXPECT_EQ(csc.buffer.length, 4u);

    UID_CmdMsg cmd = commandFor(ui, UID_CMD_TYPE_GET_PAN);
    cmd.cmd.getPAN.timeout = 60;
    cmd.cmd.getPAN.flags = 0x3;
    cmd.cmd.getPAN.dateFormat = 2;
    EXPECT_EQ(sent(), bytesOf(cmd));
    expectReceiveBufferWiped();
    EXPECT_NO_LOG(log);

    /* Flags 0: only the card number; the other buffers are not looked at. */
    CardBuffer panOnly{17};
    daemon.script(Reply::ok(card()));
    ASSERT_EQ(getPAN(0, &panOnly.buffer, nullptr, nullptr), 0u);
    EXPECT_EQ(panOnly.text(), kPan);
}

TEST_F(UiCardData, UnusableBuffersAreRefusedBeforeAnythingIsSent)
{
    // Two ways to be unusable: storage with a size of 0, and a size of 20 without storage.
    CardBuffer none{0};
    Buffer noData{nullptr, 0, 20};
    struct Case {
        UInt16 flags;
        Buffer *pan, *expiry, *csc;
    } cases[] = {
        {0, nullptr, nullptr, nullptr},         {0, &noData, nullptr, nullptr},
        {0, &none.buffer, nullptr, nullptr},    {0x1, &pan.buffer, nullptr, &csc.buffer},
        {0x3, &pan.buffer, &expiry.buffer, &none.buffer},
        {0x2, &pan.buffer, &expiry.buffer, &noData},
    };
    // A buffer is checked only if its flag asks for it: 0x1 fails on the missing expiry buffer,
    // 0x2 on the CSC buffer without data.
    for (const Case &c : cases) {
        log.clear();
        EXPECT_EQ(getPAN(c.flags, c.pan, c.expiry, c.csc), UI_STATUS_BAD_ARGUMENT);
        EXPECT_SYSLOG(log, LOG_ERR, "UI_GetPAN: Bad Parameter (NULL)");
    }
    EXPECT_EQ(UI_GetPAN(nullptr, 0, 0, 0, &pan.buffer, nullptr, nullptr), UI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(daemon.commandCount(), 0u);
    EXPECT_EQ(pan.text().substr(0, 3), "SSS") << "a refused call empties nothing";
}

TEST_F(UiCardData, LengthsStopAtTheLastByteOfEachField)
{
    /* Fields without a terminator: at most 19, 6 and 5 characters count. */
    UID_GetPANRsp full;
    // Every byte is a '9', so a length found by searching for a terminator would run on into the
    // next field.
    std::memset(&full, '9', sizeof full);
    daemon.script(Reply::ok(bytesOf(full)));
    ASSERT_EQ(getAll(), 0u);
    EXPECT_EQ(pan.text(), std::string(19, '9'));
    EXPECT_EQ(expiry.text(), std::string(6, '9'));
    EXPECT_EQ(csc.text(), std::string(5, '9'));
    expectReceiveBufferWiped();
}

TEST_F(UiCardData, EveryFailureLeavesTheBuffersEmptyAndTheCardDataWiped)
{
    Bytes tooLong = card();
    // Eight zero bytes in front spoil the record as a response, while the card data still arrives
    // in the receive buffer and has to be wiped.
    tooLong.insert(tooLong.begin(), 8, 0);
    // Sizes are set one short in turn. A 16-digit number needs 17 bytes, the date 7 and the
    // 4-digit CSC 5, so 16, 6 and 4 each fail.
    struct Case {
        const char *line;
        Reply reply;
        Status result;
        UInt32 panSize, expirySize, cscSize;
    } cases[] = {
        {"UI_GetPAN: Provided Buffer is too small to carry PAN", Reply::ok(card()),
         UI_STATUS_TOO_SMALL, 16, 7, 6},
        {"UI_GetPAN: Provided Buffer is too small to carry Expiry Date", Reply::ok(card()),
         UI_STATUS_TOO_SMALL, 17, 6, 6},
        {"UI_GetPAN: Provided Buffer is too small to carry CSC", Reply::ok(card()),
         UI_STATUS_TOO_SMALL, 17, 7, 4},
        {"UI_GetPAN: Service failed: 0x3001a", Reply::status(ERR_UI_PAN_ENTRY_CANCELLED, card()),
         ERR_UI_PAN_ENTRY_CANCELLED, 20, 7, 6},
        {"UI_GetPAN: Incorrect message response type: 0x2000d",
         Reply::response(UID_RSP_TYPE_GET_EVENT, 0, card()), ERR_UI_BAD_RESPONSE, 20, 7, 6},
        /* Not a response, but the card data reached the receive buffer. */
        {"UI_GetPAN: SendAndReceiveMsg failed", Reply::raw(tooLong), ERR_UI_BAD_RESPONSE, 20, 7, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        // New buffers with stale contents for each round, so emptiness found afterwards comes from
        // this call.
        CardBuffer p{c.panSize}, e{c.expirySize}, s{c.cscSize};
        daemon.script(c.reply);
        EXPECT_EQ(getPAN(0x3, &p.buffer, &e.buffer, &s.buffer), c.result);
        EXPECT_SYSLOG(log, LOG_ERR, c.line);
        // All three must be empty even if only the last was too small: a card number that did fit
        // may not be left behind.
        EXPECT_TRUE(p.isEmpty());
        EXPECT_TRUE(e.isEmpty());
        EXPECT_TRUE(s.isEmpty());
        expectReceiveBufferWiped();
        expectNoCardDataLogged();
    }

    /* 16 digits fit 17 bytes exactly. */
    CardBuffer exact{17};
    daemon.script(Reply::ok(card()));
    EXPECT_EQ(getPAN(0, &exact.buffer, nullptr, nullptr), 0u);
    EXPECT_EQ(exact.buffer.length, 16u);
}

} // namespace
