/*
 * ui_text_test.cpp - texts, amounts and paragraphs on the display, and
 * the serial echo bit across operations and clients.
 */
#include <functional>

#include "ui_exchange_fixture.h"

using namespace zel::test;

namespace {

// The asked and the shown rectangle differ in every field, so an operation that handed back the
// caller's own box instead of the daemon's would be noticed.
constexpr Rectangle kAsked{1, 10, 20, 300, 40, {0xff, 0x11}};
constexpr Rectangle kShown{0, 12, 22, 296, 36, {0xaa, 0xbb}};

Bytes textAnswer(UInt32 textAreaId)
{
    UID_DisplayTextResponse r{kShown, textAreaId};
    return bytesOf(r);
}

// Wraps the text operations with a fixed font of 3 and a size of 4, which differ so that a swap of
// the two shows in the command. The area id is shared: the display calls and the paragraph write
// it and the change calls send it, so the order of calls in a test decides which id a change
// command carries.
class UiText : public UiClientTest {
public:
    Rectangle asked = kAsked;
    Rectangle shown{};
    UInt32 areaId = 0;

    Status displayText(const std::string &s, UInt32 flags = 0)
    {
        // The library takes plain char pointers, hence the casts; they hold only as long as the
        // call does not write to the text.
        return UI_DisplayText(ui, &asked, &shown, const_cast<char *>(s.c_str()), 3, 4, flags, &areaId);
    }
    Status displayAmount(const char *currency, const std::string &s, UInt32 flags = 0)
    {
        return UI_DisplayAmtText(ui, &asked, &shown, const_cast<char *>(currency),
                                 const_cast<char *>(s.c_str()), 3, 4, flags, &areaId);
    }
    Status changeText(const std::string &s)
    {
        return UI_ChangeText(ui, &areaId, const_cast<char *>(s.c_str()));
    }
    Status changeAmount(const char *currency, const std::string &s)
    {
        return UI_ChangeAmtText(ui, &areaId, const_cast<char *>(currency), const_cast<char *>(s.c_str()));
    }
    Status paragraph(const std::string &s, UInt32 flags = 0)
    {
        return UI_DisplayParagraph(ui, &asked, const_cast<char *>(s.c_str()), 3, 4, flags, &areaId);
    }
};

TEST_F(UiText, EachTextOperationSendsItsFields)
{
    // Builds the command expected from either display operation. Both use the same displayText
    // layout, and a plain text is expected with an empty currency.
    auto shownCommand = [&](std::int32_t code, const char *text, const char *currency,
                            UInt32 flags) {
        UID_CmdMsg cmd = commandFor(ui, code);
        auto &p = cmd.cmd.displayText;
        std::strcpy(p.text, text);
        std::strcpy(p.currencyText, currency);
        p.textArea = kAsked;
        p.font = 3;
        p.fontSize = 4;
        p.displayFlags = flags;
        return bytesOf(cmd);
    };
    auto changedCommand = [&](std::int32_t code, const char *text, const char *currency) {
        UID_CmdMsg cmd = commandFor(ui, code);
        // The id that the amount display below stores in areaId; the change calls must follow that
        // display, or they would send another one.
        cmd.cmd.changeText.textAreaId = 0x51;
        std::strcpy(cmd.cmd.changeText.text, text);
        std::strcpy(cmd.cmd.changeText.currencyText, currency);
        return bytesOf(cmd);
    };

    daemon.script(Reply::ok(textAnswer(0x41)));
    ASSERT_EQ(displayText("Total", 0x5), 0u);
    EXPECT_EQ(sent(0), shownCommand(UID_CMD_TYPE_DISPLAY_MESSAGE_PROMPT, "Total", "", 0x5));
    EXPECT_EQ(bytesOf(shown), bytesOf(kShown));
    EXPECT_EQ(areaId, 0x41u);

    daemon.script(Reply::ok(textAnswer(0x51)));
    // Cleared so that the comparison after the amount call cannot pass on the rectangle left by
    // the text call.
    shown = {};
    ASSERT_EQ(displayAmount("EUR", "12.50", 0x2), 0u);
    EXPECT_EQ(sent(1), shownCommand(UID_CMD_TYPE_DISPLAY_AMT_PROMPT, "12.50", "EUR", 0x2));
    EXPECT_EQ(bytesOf(shown), bytesOf(kShown));
    EXPECT_EQ(areaId, 0x51u);

    // Nothing is scripted for the two change calls: their success needs no body in the answer,
    // since they have no output to fill.
    ASSERT_EQ(changeText("Thank you"), 0u);
    EXPECT_EQ(sent(2), changedCommand(UID_CMD_TYPE_CHANGE_MESSAGE_PROMPT, "Thank you", ""));
    ASSERT_EQ(changeAmount("USD", "9.99"), 0u);
    EXPECT_EQ(sent(3), changedCommand(UID_CMD_TYPE_CHANGE_AMT_PROMPT, "9.99", "USD"));

    // A paragraph's answer holds just the area id. There is no shown rectangle, and the operation
    // has no parameter for one.
    daemon.script(Reply::ok(bytesOf(UID_DisplayParagraphResponse{0x61})));
    ASSERT_EQ(paragraph("Lorem ipsum", 0x7), 0u);
    UID_CmdMsg para = commandFor(ui, UID_CMD_TYPE_DISPLAY_PARAGRAPH);
    std::strcpy(para.cmd.displayParagraph.text, "Lorem ipsum");
    para.cmd.displayParagraph.textArea = kAsked;
    para.cmd.displayParagraph.font = 3;
    para.cmd.displayParagraph.fontSize = 4;
    para.cmd.displayParagraph.displayFlags = 0x7;
    EXPECT_EQ(sent(4), bytesOf(para));
    EXPECT_EQ(areaId, 0x61u);
    EXPECT_NO_LOG(log);

    /* The id is optional. */
    daemon.script(Reply::ok(textAnswer(0x42)));
    EXPECT_EQ(UI_DisplayText(ui, &asked, &shown, const_cast<char *>("x"), 3, 4, 0, nullptr), 0u);
    EXPECT_EQ(UI_DisplayParagraph(ui, &asked, const_cast<char *>("x"), 3, 4, 0, nullptr), 0u);
    // Still the paragraph's id: the two calls without an id pointer had nowhere to store theirs.
    EXPECT_EQ(areaId, 0x61u);
}

TEST_F(UiText, TextLimits)
{
    using Call = std::function<Status(UiText &, const std::string &)>;
    // The limits do not all count alike. For texts and paragraphs the maximum includes the
    // terminator, so 1919 characters fit in 1920 and 3999 in 4000. For amounts it counts
    // characters, so 48 fit and 49 are refused. In the change commands the 4-byte area id comes
    // before the text, hence their offset of 4.
    struct Case {
        const char *op;
        Call call;
        std::size_t longest;
        std::string refusal;
        std::size_t textOffset; /* of the text in the command, past the header */
    } cases[] = {
        {"UI_DisplayText", [](UiText &t, const std::string &s) { return t.displayText(s); }, 1919,
         "UI_DisplayText: Display text length (1920) exceeded maximum length of 1920", 0},
        {"UI_ChangeText", [](UiText &t, const std::string &s) { return t.changeText(s); }, 1919,
         "UI_ChangeText: Display text length exceeded maximum length of 1920", 4},
        {"UI_DisplayAmtText", [](UiText &t, const std::string &s) { return t.displayAmount("$", s); }, 48,
         "UI_DisplayAmtText: Display text length (49) exceeded maximum length of 48", 0},
        {"UI_ChangeAmtText", [](UiText &t, const std::string &s) { return t.changeAmount("$", s); }, 48,
         "UI_ChangeAmtText: Display text length exceeded maximum length of 48", 4},
        {"UI_DisplayParagraph", [](UiText &t, const std::string &s) { return t.paragraph(s); }, 3999,
         "Display paragraph length exceeded maximum length of 4000", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        log.clear();
        std::size_t before = daemon.commandCount();
        std::string longest(c.longest, '7');
        // A distinct last character proves that the end of the text arrived; a run of equal digits
        // would hide a changed tail.
        longest.back() = 'z';
        ASSERT_EQ(c.call(*this, longest), 0u);
        Bytes cmd = sent(before);
        // The 28 is the length of the header in front of the command's body and is written out
        // here, so it has to follow any change to that layout.
        const char *text = reinterpret_cast<const char *>(cmd.data()) + 28 + c.textOffset;
        // One byte more than the text is read, so that the terminator is part of the comparison.
        EXPECT_EQ(std::string(text, c.longest + 1), longest + '\0') << "sent whole, terminated";

        // One character beyond the longest text. It is refused whole and not shortened, unlike a
        // currency that is too long.
        EXPECT_EQ(c.call(*this, longest + 'z'), UI_STATUS_BAD_ARGUMENT);
        EXPECT_SYSLOG(log, LOG_ERR, c.refusal);
        EXPECT_EQ(daemon.commandCount(), before + 1) << "nothing sent for the refused text";
    }
}

TEST_F(UiText, CurrencyDefaultsToNAndIsCutToFive)
{
    /* The whole field: the text, then zeros to its end. */
    auto field = [](const char *text) {
        // The field has six bytes: at most five characters and a terminator. \"ABCDEFG\" therefore
        // becomes \"ABCDE\" and a zero. Comparing the whole field also catches characters left
        // behind the terminator.
        Bytes b(6, 0);
        std::memcpy(b.data(), text, std::strlen(text));
        return b;
    };
    // Taking the array by reference fixes its size at compile time: a currency field of any length
    // but six would not compile here.
    auto bytes = [](const char (&f)[6]) { return Bytes(f, f + 6); };

    struct Case {
        const char *given;
        const char *sent;
    } cases[] = {{nullptr, "n"}, {"", "n"}, {"ABCDEFG", "ABCDE"}, {"CHF", "CHF"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given ? c.given : "NULL");
        // Each case sends two commands, the display at this index and the change right after it.
        std::size_t at = daemon.commandCount();
        ASSERT_EQ(displayAmount(c.given, "1.00"), 0u);
        ASSERT_EQ(changeAmount(c.given, "2.00"), 0u);
        EXPECT_EQ(bytes(sentCommand(at).cmd.displayText.currencyText), field(c.sent));
        EXPECT_EQ(bytes(sentCommand(at + 1).cmd.changeText.currencyText), field(c.sent));
    }
}

TEST_F(UiText, TheEchoBitReachesTheDisplayOperationsOfEveryClient)
{
    UI_Client *second = nullptr;
    ASSERT_EQ(UI_New(&second), 0u);
    Rectangle out{};
    // The flags sit in a different member for paragraphs, so the command's type has to pick the
    // member before they are read.
    auto flagsOf = [&](std::size_t i) {
        UID_CmdMsg cmd = sentCommand(i);
        return cmd.mtype == UID_CMD_TYPE_DISPLAY_PARAGRAPH ? cmd.cmd.displayParagraph.displayFlags
                                                           : cmd.cmd.displayText.displayFlags;
    };

    /* Switched on through the first client, and with no client at all. */
    for (UI_Client *through : {ui, static_cast<UI_Client *>(nullptr)}) {
        UI_SetDisplayEcho(through, 1);
        std::size_t at = daemon.commandCount();
        ASSERT_EQ(displayText("a", 0x5), 0u);
        ASSERT_EQ(displayAmount("$", "1", 0x5), 0u);
        ASSERT_EQ(paragraph("p", 0x5), 0u);
        ASSERT_EQ(UI_DisplayText(second, &asked, &out, const_cast<char *>("b"), 0, 0, 0x5, nullptr), 0u);
        // The echo is the top bit, added to the caller's own flags: 0x5 becomes 0x80000005.
        EXPECT_EQ(flagsOf(at), 0x80000005u);
        EXPECT_EQ(flagsOf(at + 1), 0x80000005u);
        EXPECT_EQ(flagsOf(at + 2), 0x5u) << "a paragraph never echoes";
        EXPECT_EQ(flagsOf(at + 3), 0x80000005u) << "the switch is the process's";

        // Switched off through the other client, and the first one's commands lose the bit too.
        // This also leaves the process-wide switch off for the next round and for later tests.
        UI_SetDisplayEcho(second, 0);
        at = daemon.commandCount();
        ASSERT_EQ(displayText("a", 0x5), 0u);
        ASSERT_EQ(paragraph("p", 0x5), 0u);
        EXPECT_EQ(flagsOf(at), 0x5u);
        EXPECT_EQ(flagsOf(at + 1), 0x5u);
    }
    UI_Free(second);
}

TEST_F(UiText, NullArgumentsSendNothing)
{
    EXPECT_EQ(UI_DisplayText(ui, &asked, nullptr, const_cast<char *>("x"), 0, 0, 0, nullptr),
              UI_STATUS_BAD_ARGUMENT);
    EXPECT_SYSLOG(log, LOG_ERR,
                  format("UI_DisplayText: Bad Parameter (NULL), ui=%p string=%p displayRectangle=%p "
                         "textRectangle=%p",
                         static_cast<void *>(ui), static_cast<const void *>("x"),
                         static_cast<void *>(nullptr), static_cast<void *>(&asked)));
    EXPECT_EQ(UI_DisplayAmtText(ui, &asked, &shown, nullptr, nullptr, 0, 0, 0, nullptr),
              UI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(UI_ChangeText(ui, nullptr, const_cast<char *>("x")), UI_STATUS_BAD_ARGUMENT);
    EXPECT_SYSLOG(log, LOG_ERR,
                  format("UI_ChangeText: Bad Parameter (NULL), ui=%p string=%p textAreaId=%p",
                         static_cast<void *>(ui), static_cast<const void *>("x"),
                         static_cast<void *>(nullptr)));
    EXPECT_EQ(UI_ChangeAmtText(nullptr, &areaId, nullptr, const_cast<char *>("1")),
              UI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(UI_DisplayParagraph(ui, nullptr, const_cast<char *>("x"), 0, 0, 0, nullptr),
              UI_STATUS_BAD_ARGUMENT);
    // Unlike the lines above, the paragraph's refusal prints no pointers.
    EXPECT_SYSLOG(log, LOG_ERR, "UI_DisplayParagraph: Bad Parameter (NULL)");
    EXPECT_EQ(daemon.commandCount(), 0u);
}

TEST_F(UiText, FailuresLeaveTheOutputsAlone)
{
    // These values, like the 0x99 below, appear in none of the scripted answers, so any output
    // copied from a failed exchange shows.
    const Rectangle untouched{9, 9, 9, 9, 9, {9, 9}};
    shown = untouched;
    areaId = 0x99;

    // The answer has status 0 and a complete body; its type, that of the amount prompt, is the one
    // thing wrong with it.
    daemon.script(Reply::response(UID_RSP_TYPE_DISPLAY_AMT_PROMPT, 0, textAnswer(1)));
    EXPECT_EQ(displayText("x"), ERR_UI_BAD_RESPONSE);
    EXPECT_SYSLOG(log, LOG_ERR,
                  "UI_DisplayText: Incorrect message response type: 0x20003 (expected 0x20002)");

    // A full body comes with the error, so there is something to copy; the outputs must keep their
    // values all the same.
    daemon.script(Reply::status(ERR_UI_TEXT_AREAS_OVERLAP, textAnswer(1)));
    EXPECT_EQ(displayAmount("$", "1"), ERR_UI_TEXT_AREAS_OVERLAP);
    EXPECT_SYSLOG(log, LOG_ERR, "UI_DisplayAmtText: Service failed: 0x30007");
    EXPECT_EQ(bytesOf(shown), bytesOf(untouched));
    EXPECT_EQ(areaId, 0x99u);

    daemon.script(Reply::response(0x12345, 0, bytesOf(UID_DisplayParagraphResponse{1})));
    EXPECT_EQ(paragraph("p"), ERR_UI_BAD_RESPONSE);
    // This operation logs the type in decimal: 0x12345 is 74565.
    EXPECT_SYSLOG(log, LOG_ERR, "UI_DisplayParagraph: Incorrect message response type: 74565");
    daemon.script(Reply::status(ERR_UI_WORD_TOO_WIDE_FOR_RECTANGLE, bytesOf(UID_DisplayParagraphResponse{1})));
    EXPECT_EQ(paragraph("p"), ERR_UI_WORD_TOO_WIDE_FOR_RECTANGLE);
    // The paragraph's status line carries no operation name, so the expected text starts at the
    // word Service.
    EXPECT_SYSLOG(log, LOG_ERR, "Service failed: 0x30018");
    EXPECT_EQ(areaId, 0x99u);

    daemon.script(Reply::status(ERR_UI_CMD_CANCELLED));
    EXPECT_EQ(changeText("x"), ERR_UI_CMD_CANCELLED);
    EXPECT_SYSLOG(log, LOG_ERR, "UI_ChangeText: Service failed: 0x30006");
}

} // namespace
