/*
 * text.cpp - text on the display: a text or an amount in a rectangle,
 * a later change of either, and a paragraph laid out by the daemon.
 *
 * A text and an amount differ only in their limit and the currency text
 * an amount carries, so each pair (show, change) is written once and
 * told apart by a TextKind.
 */
#include "request.h"

namespace {

using ui::Checks;
using ui::StatusLog;
using ui::TypeLog;

// Each of the four exported text calls passes one constant of this type to showText or changeText,
// which take the command code, log wording and limits from it. A new variant therefore needs a
// constant and a thin wrapper, not another copy of the logic.
struct TextKind {
    Checks checks;
    UID_MsgType code;
    size_t longest;   /* the longest text accepted */
    // Only printed, never compared. For the plain texts it is one above longest: 1919 characters
    // pass, 1920 are refused, and the log names 1920. For amounts both numbers are 48.
    int namedLimit;   /* the limit the refusal names */
    bool amount;      /* carries a currency text */
};

constexpr Checks textChecks(const char *name)
{
    return {name, TypeLog::HexParenExpected, StatusLog::ColonFailed, false, false};
}

constexpr TextKind kDisplayText{textChecks("UI_DisplayText"),
                                UID_CMD_TYPE_DISPLAY_MESSAGE_PROMPT, 1919, 1920, false};
constexpr TextKind kDisplayAmtText{textChecks("UI_DisplayAmtText"),
                                   UID_CMD_TYPE_DISPLAY_AMT_PROMPT, 48, 48, true};
constexpr TextKind kChangeText{textChecks("UI_ChangeText"),
                               UID_CMD_TYPE_CHANGE_MESSAGE_PROMPT, 1919, 1920, false};
constexpr TextKind kChangeAmtText{textChecks("UI_ChangeAmtText"),
                                  UID_CMD_TYPE_CHANGE_AMT_PROMPT, 48, 48, true};

constexpr Checks kParagraph{"UI_DisplayParagraph", TypeLog::Dec, StatusLog::BareFailed,
                            false, false};
// Counts characters without the terminator, so 3999 pass and 4000 are refused. The log line adds
// one and names 4000.
constexpr size_t kLongestParagraph = 3999;

/* An amount without a currency is shown with the daemon's default one. */
const char *currencyOrDefault(const char *currency)
{
    // The pointer is tested before its first character is read, so a null and an empty currency
    // both end at the fallback.
    return currency && currency[0] ? currency : "n";
}

// Checks the arguments, fills one displayText command and exchanges it. The rectangle the daemon
// answers with goes to displayRectangle and the new area's id to textAreaId; both are written only
// after a successful exchange, so on failure the caller's values stay as they were.
Status showText(const TextKind &k, UI_Client *ui, Rectangle *textRectangle,
                Rectangle *displayRectangle, const char *currency, const char *string,
                Font font, FontSize fontSize, UInt32 displayFlags, UInt32 *textAreaId)
{
    // textAreaId and currency are left out of this test because both may be null: the id is then
    // not reported, and the currency falls back to the default.
    if (!ui || !string || !displayRectangle || !textRectangle) {
        syslog(LOG_ERR,
               "%s: Bad Parameter (NULL), ui=%p string=%p displayRectangle=%p textRectangle=%p",
               k.checks.name, static_cast<void *>(ui), static_cast<const void *>(string),
               static_cast<void *>(displayRectangle), static_cast<void *>(textRectangle));
        return UI_STATUS_BAD_ARGUMENT;
    }
    currency = currencyOrDefault(currency);
    size_t length = strlen(string);
    // The length is settled before the request exists, so a text that is too long is refused here
    // and no command goes to the daemon.
    if (length > k.longest) {
        syslog(LOG_ERR, "%s: Display text length (%d) exceeded maximum length of %i",
               k.checks.name, static_cast<int>(length), k.namedLimit);
        return UI_STATUS_BAD_ARGUMENT;
    }

    ui::Request req(ui, k.code);
    auto &p = req.cmd().displayText;
    ui::copyText(p.text, string);
    if (k.amount)
        ui::copyText(p.currencyText, currency);
    p.textArea = *textRectangle;
    p.font = font;
    p.fontSize = fontSize;
    // The echo bit is added to the caller's flags and clears none of them.
    p.displayFlags = displayFlags | ui::echoBit();
    if (Status s = req.exchange(k.checks))
        return s;

    *displayRectangle = req.rsp().displayTextResponse.textArea;
    if (textAreaId)
        *textAreaId = req.rsp().displayTextResponse.textAreaId;
    return 0;
}

// Replaces the text of an area shown earlier. Unlike showText it takes textAreaId as input: the id
// is read, never written, and so must not be null. Position, font and flags are not part of this
// command.
Status changeText(const TextKind &k, UI_Client *ui, UInt32 *textAreaId, const char *currency,
                  const char *string)
{
    if (!ui || !string || !textAreaId) {
        syslog(LOG_ERR, "%s: Bad Parameter (NULL), ui=%p string=%p textAreaId=%p",
               k.checks.name, static_cast<void *>(ui), static_cast<const void *>(string),
               static_cast<void *>(textAreaId));
        return UI_STATUS_BAD_ARGUMENT;
    }
    currency = currencyOrDefault(currency);
    if (strlen(string) > k.longest) {
        syslog(LOG_ERR, "%s: Display text length exceeded maximum length of %i", k.checks.name,
               k.namedLimit);
        return UI_STATUS_BAD_ARGUMENT;
    }

    ui::Request req(ui, k.code);
    auto &p = req.cmd().changeText;
    p.textAreaId = *textAreaId;
    ui::copyText(p.text, string);
    if (k.amount)
        ui::copyText(p.currencyText, currency);
    // The answer carries nothing for the caller but its status, so the result of the exchange is
    // returned directly.
    return req.exchange(k.checks);
}

} // namespace

extern "C" {

Status UI_DisplayText(UI_Client *ui, Rectangle *textRectangle, Rectangle *displayRectangle,
                      char *string, Font font, FontSize fontSize, UInt32 displayFlags,
                      UInt32 *textAreaId)
{
    // The null currency becomes the default inside showText but is never copied into the command,
    // because amount is false for this kind.
    return showText(kDisplayText, ui, textRectangle, displayRectangle, nullptr, string, font,
                    fontSize, displayFlags, textAreaId);
}

Status UI_DisplayAmtText(UI_Client *ui, Rectangle *textRectangle, Rectangle *displayRectangle,
                         char *currencyString, char *string, Font font, FontSize fontSize,
                         UInt32 displayFlags, UInt32 *textAreaId)
{
    return showText(kDisplayAmtText, ui, textRectangle, displayRectangle, currencyString,
                    string, font, fontSize, displayFlags, textAreaId);
}

Status UI_ChangeText(UI_Client *ui, UInt32 *textAreaId, char *string)
{
    return changeText(kChangeText, ui, textAreaId, nullptr, string);
}

Status UI_ChangeAmtText(UI_Client *ui, UInt32 *textAreaId, char *currencyString, char *string)
{
    return changeText(kChangeAmtText, ui, textAreaId, currencyString, string);
}

// Follows the same steps as showText but has its own command layout, a larger limit and no
// rectangle to hand back; only the id of the text area is returned.
Status UI_DisplayParagraph(UI_Client *ui, Rectangle *textRectangle, char *text, Font font,
                           FontSize fontSize, UInt32 displayFlags, UInt32 *textAreaId)
{
    if (!ui || !text || !textRectangle)
        return ui::badParameter(kParagraph.name);
    if (strlen(text) > kLongestParagraph) {
        syslog(LOG_ERR, "Display paragraph length exceeded maximum length of %i",
               static_cast<int>(kLongestParagraph + 1));
        return UI_STATUS_BAD_ARGUMENT;
    }

    /* A paragraph never carries the echo bit: the flags go as given. */
    ui::Request req(ui, UID_CMD_TYPE_DISPLAY_PARAGRAPH);
    auto &p = req.cmd().displayParagraph;
    ui::copyText(p.text, text);
    p.textArea = *textRectangle;
    p.font = font;
    p.fontSize = fontSize;
    p.displayFlags = displayFlags;
    if (Status s = req.exchange(kParagraph))
        return s;

    // A caller that will not refer to the paragraph again may pass null here.
    if (textAreaId)
        *textAreaId = req.rsp().displayParagraphResponse.textAreaId;
    return 0;
}

} // extern "C"
