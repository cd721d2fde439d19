/*
 * input.cpp - input fields that the daemon edits for the user, and the
 * protected entry of card data.
 *
 * Card data pass through library memory on their way to the caller: the
 * client's receive buffer and the operation's copy of the answer. Both
 * are wiped before UI_GetPAN returns, and nothing about the data, not
 * even a length, is ever logged.
 */
#include <cstdint>
#include <cstdlib>
#include <pthread.h>

#include "request.h"

namespace {

using ui::Checks;
using ui::StatusLog;
using ui::TypeLog;

constexpr Checks fieldChecks(const char *name)
{
    return {name, TypeLog::HexParenExpected, StatusLog::ColonFailed, false, false};
}

constexpr Checks kCreate = fieldChecks("UI_CreateInputField");
constexpr Checks kClear = fieldChecks("UI_ClearInputField");
constexpr Checks kGetValue = fieldChecks("UI_GetInputFieldValue");
constexpr Checks kGetPAN{"UI_GetPAN", TypeLog::Hex, StatusLog::ColonFailed, false, true};

/* UI_GetPAN flag bits that ask for more than the card number. */
constexpr UInt16 kWantExpiry = 0x1;
constexpr UInt16 kWantCsc = 0x2;

/*
 * A colour text, read as strtol reads it in base 16 with a 32-bit long:
 * what the target computes, whatever the width of long on this host.
 * Overflow clamps to LONG_MAX or LONG_MIN of 32 bits.
 */
UInt32 colourValue(const char *text)
{
    int64_t v = strtol(text, nullptr, 16);
    if (v > INT32_MAX)
        return static_cast<UInt32>(INT32_MAX);
    if (v < INT32_MIN)
        return static_cast<UInt32>(INT32_MIN);
    return static_cast<UInt32>(v);
}

/* An empty colour text, or none at all, means the display's own colour. */
UInt32 colourOr(const char *text, UInt32 fallback)
{
    return text && text[0] ? colourValue(text) : fallback;
}

/* A text too long for its 64-byte field is dropped, not cut: a cut format
 * would describe another field. The field stays zero then. */
void copyWhole(char (&field)[64], const char *text)
{
    size_t length = strlen(text);
    if (length < sizeof field)
        memcpy(field, text, length + 1);
}

Status refuseField(const char *name, UI_Client *ui, UInt32 *fieldID)
{
    syslog(LOG_ERR, "%s: Bad Parameter (NULL), ui=%p fieldID=%p", name,
           static_cast<void *>(ui), static_cast<void *>(fieldID));
    return UI_STATUS_BAD_ARGUMENT;
}

/* A card buffer the caller asked for must have room for a terminator. */
bool usable(const Buffer *b)
{
    return b && b->data && b->size != 0;
}

void empty(Buffer *b)
{
    b->data[0] = 0;
    b->length = 0;
}

/* Characters before the terminator, the last byte of the field excluded:
 * that byte is the terminator's place even when the daemon left it set. */
template <size_t N>
size_t cardLength(const char (&field)[N])
{
    return strnlen(field, N - 1);
}

void copyCard(Buffer *to, const char *from, size_t length)
{
    memcpy(to->data, from, length);
    to->data[length] = 0;
    to->length = static_cast<UInt32>(length);
}

/* Every requested buffer is checked before any is written, so a buffer
 * too small never leaves a partial result in another. */
Status copyCardData(const UID_GetPANRsp &card, UInt16 flags, Buffer *pan, Buffer *expiryDate,
                    Buffer *csc)
{
    size_t panLength = cardLength(card.pan);
    size_t expiryLength = cardLength(card.expiryDate);
    size_t cscLength = cardLength(card.csc);

    if (pan->size <= panLength) {
        syslog(LOG_ERR, "%s: Provided Buffer is too small to carry PAN", kGetPAN.name);
        return UI_STATUS_TOO_SMALL;
    }
    if ((flags & kWantExpiry) && expiryDate->size <= expiryLength) {
        syslog(LOG_ERR, "%s: Provided Buffer is too small to carry Expiry Date", kGetPAN.name);
        return UI_STATUS_TOO_SMALL;
    }
    if ((flags & kWantCsc) && csc->size <= cscLength) {
        syslog(LOG_ERR, "%s: Provided Buffer is too small to carry CSC", kGetPAN.name);
        return UI_STATUS_TOO_SMALL;
    }

    copyCard(pan, card.pan, panLength);
    if (flags & kWantExpiry)
        copyCard(expiryDate, card.expiryDate, expiryLength);
    if (flags & kWantCsc)
        copyCard(csc, card.csc, cscLength);
    return 0;
}

/* The arguments of UI_CreateInputField, handed on to its exchange. */
struct FieldRequest {
    const Rectangle *box;
    Font font;
    FontSize fontSize;
    UInt32 displayFlags;
    const char *fgColor;
    const char *bgColor;
    const char *borderColor;
    const char *prefillString;
    const char *formatString;
    UInt32 *fieldID;
};

/* Out of line on purpose: its request then never shares a stack frame
 * with the one UI_DisplayGetInfo has just used, so creating a field costs
 * one pair of records on the stack, not two. */
__attribute__((noinline)) Status createField(UI_Client *ui, const FieldRequest &f,
                                             const UI_DisplayInfo &display)
{
    ui::Request req(ui, UID_CMD_TYPE_INPUT_FIELD_CREATE);
    auto &p = req.cmd().inputField;
    p.box = *f.box;
    p.font = f.font;
    p.fontSize = f.fontSize;
    p.flags.word = f.displayFlags | ui::echoBit();
    p.fgColor = colourOr(f.fgColor, display.fgColor);
    p.bgColor = colourOr(f.bgColor, display.bgColor);
    /* The display has no border colour of its own. */
    p.borderColor = colourOr(f.borderColor, display.fgColor);
    copyWhole(p.formatStr, f.formatString);
    if (f.prefillString)
        copyWhole(p.prefillStr, f.prefillString);
    if (Status s = req.exchange(kCreate))
        return s;

    /* The new field's id travels where a text area's would. */
    if (f.fieldID)
        *f.fieldID = req.rsp().displayTextResponse.textAreaId;
    return 0;
}

} // namespace

extern "C" {

Status UI_CreateInputField(UI_Client *ui, Rectangle *box, Font font, FontSize fontSize,
                           UInt32 displayFlags, char *fgColor, char *bgColor, char *borderColor,
                           char *prefillString, char *formatString, UInt32 *fieldID)
{
    if (!ui || !box || !formatString) {
        syslog(LOG_ERR, "%s: Bad Parameter (NULL), ui=%p box=%p formatString=%p", kCreate.name,
               static_cast<void *>(ui), static_cast<void *>(box),
               static_cast<void *>(formatString));
        return UI_STATUS_BAD_ARGUMENT;
    }

    /* The display's colours stand in for the ones the caller leaves empty. */
    UI_DisplayInfo display;
    if (Status s = UI_DisplayGetInfo(ui, &display))
        return s;

    const FieldRequest field{box, font, fontSize, displayFlags, fgColor, bgColor,
                             borderColor, prefillString, formatString, fieldID};
    return createField(ui, field, display);
}

Status UI_ClearInputField(UI_Client *ui, UInt32 *fieldID)
{
    if (!ui || !fieldID)
        return refuseField(kClear.name, ui, fieldID);

    ui::Request req(ui, UID_CMD_TYPE_INPUT_FIELD_CLEAR);
    req.cmd().id = *fieldID;
    return req.exchange(kClear);
}

Status UI_GetInputFieldValue(UI_Client *ui, UInt32 *fieldID, char *buffer)
{
    if (!ui || !fieldID || !buffer)
        return refuseField(kGetValue.name, ui, fieldID);

    ui::Request req(ui, UID_CMD_TYPE_INPUT_FIELD_GET_VALUE);
    req.cmd().id = *fieldID;
    if (Status s = req.exchange(kGetValue))
        return s;

    const char *value = req.rsp().fieldValue;
    size_t length = strnlen(value, sizeof req.rsp().fieldValue - 1);
    memcpy(buffer, value, length);
    buffer[length] = 0;
    return 0;
}

Status UI_GetPAN(UI_Client *ui, UInt16 timeout, UInt16 flags, UInt8 dateFormat, Buffer *pan,
                 Buffer *expiryDate, Buffer *csc)
{
    if (!ui || !usable(pan))
        return ui::badParameter(kGetPAN.name);
    if ((flags & kWantExpiry) && !usable(expiryDate))
        return ui::badParameter(kGetPAN.name);
    if ((flags & kWantCsc) && !usable(csc))
        return ui::badParameter(kGetPAN.name);

    /* Empty from here on, so no failure leaves an old card's data behind. */
    empty(pan);
    if (flags & kWantExpiry)
        empty(expiryDate);
    if (flags & kWantCsc)
        empty(csc);

    ui::Request req(ui, UID_CMD_TYPE_GET_PAN);
    auto &p = req.cmd().getPAN;
    p.timeout = timeout;
    p.flags = flags;
    p.dateFormat = dateFormat;

    /* The answer lands in the request alone (never in the client's
     * buffer) and is wiped there whichever way the operation ends. */
    Status s = req.transport(kGetPAN);
    if (s == 0)
        s = req.checkType(kGetPAN);
    if (s == 0)
        s = req.checkStatus(kGetPAN);
    if (s == 0)
        s = copyCardData(req.rsp().getPAN, flags, pan, expiryDate, csc);
    req.wipeAnswer();
    return s;
}

} // extern "C"
