/*
 * ui_requests_test.cpp - the request handling of every control, list,
 * screen and settings operation, one table row each.
 *
 * A row says what the operation sends for a fixed set of arguments, which
 * arguments it refuses and with which line, how it words a response of
 * the wrong type and a failed service, whether a failed status wins over
 * a wrong type, and what it copies out. The same checks run over every
 * row against the fake daemon, so an operation that sends a stray byte,
 * logs a different text or writes an output on failure shows by name.
 */
#include <cstddef>
#include <optional>
#include <ostream>
#include <vector>

#include "LCDLib.h"
#include "ui_exchange_fixture.h"

namespace zel::test {
namespace {

/* Everything an operation may write, in one record that starts filled with
 * 0xa5 so that any byte the library should have left alone shows. */
struct Outputs {
    // Shared by the operations that return an id: button, checkbox, radio button and image. Each
    // test starts from a fresh record, so they do not disturb each other.
    UInt32 id;
    // UI_ListCreate writes it on success and sets it to 0 on failure.
    int listID;
    Rectangle rect;
    Point coord; /* UI_TouchReadLocation sends it before it overwrites it */
    Point raw;
    ListInfoStructure listInfo;
    // As large as the daemon's tag field, so the library has room for 99 characters and a
    // terminator.
    char tag[100];
    UInt32 rate;
    // Compared by its members only, as its padding need not be copied.
    UI_VirtualDisplayConfig config;
    UInt16 contrast;
    UI_DisplayInfo info;
};

// Called again whenever an expected state is built, so got and wanted records start from the same
// bytes. The coordinates need real values since UI_TouchReadLocation sends them.
Outputs fresh()
{
    Outputs o;
    std::memset(&o, 0xa5, sizeof o);
    o.coord = {11, 12};
    return o;
}

/* The members that differ, by name; padding inside records is skipped. */
std::string differences(const Outputs &got, const Outputs &want)
{
    // Stays empty when all compared bytes match; otherwise it lists names such as " id rect",
    // which the failed expectation prints.
    std::string out;
    auto field = [&](const char *name, const void *g, const void *w, std::size_t n) {
        if (std::memcmp(g, w, n) != 0)
            out += std::string(" ") + name;
    };
    field("id", &got.id, &want.id, sizeof got.id);
    field("listID", &got.listID, &want.listID, sizeof got.listID);
    field("rect", &got.rect, &want.rect, sizeof got.rect);
    field("coord", &got.coord, &want.coord, sizeof got.coord);
    field("raw", &got.raw, &want.raw, sizeof got.raw);
    field("listInfo", &got.listInfo, &want.listInfo, sizeof got.listInfo);
    field("tag", got.tag, want.tag, sizeof got.tag);
    field("rate", &got.rate, &want.rate, sizeof got.rate);
    // The first two bytes are the two scroll switches. The delays are compared apart, in eight
    // bytes from interCharacterDelay on, to step over the padding between.
    field("config.scroll", &got.config, &want.config, 2);
    field("config.delays", &got.config.interCharacterDelay, &want.config.interCharacterDelay, 8);
    field("contrast", &got.contrast, &want.contrast, sizeof got.contrast);
    // Ends one byte into borderWidth, so whatever follows that byte in the record is not compared.
    field("info", &got.info, &want.info, offsetof(UI_DisplayInfo, borderWidth) + 1);
    return out;
}

/* The arguments every row passes. The interface takes non-const pointers. */
Rectangle gArea{1, 20, 30, 40, 50, {0x00ff00, 0xff0000}};
// The two coordinates differ, so swapping them would change the command.
Point gPoint{15, 25};
// Used for UI_CheckCoordinates alone, which is expected to accept the origin on the screen that
// pattern() describes.
Point gOrigin{0, 0};
char gCaption[] = "OK";
char gGroup[] = "Tips";
char gItem[] = "Coffee 2.50";
char gTag[] = "item-7";
char gFile[] = "logo.bmp";
char gImages[] = "a.bmp b.bmp";
// Two different values, so their order in the command is checked as well.
UInt32 gColors[2] = {0x111111, 0x222222};
// Leaves the top bit clear; the echo test expects the library to add it, which gives 0x80000003.
const listFlags kListFlags{0x3};

/* Padding that is not zero must still go out as zero. */
UI_VirtualDisplayConfig dirtyConfig()
{
    // Only the four named members get proper values, and what lies between them keeps 0xee. The
    // expected command is built from zero, so a plain copy of the whole record would fail the byte
    // comparison.
    UI_VirtualDisplayConfig c;
    std::memset(&c, 0xee, sizeof c);
    c.enableInterScreenScroll = 1;
    c.enableCharacterScroll = 0;
    c.interCharacterDelay = 250;
    c.interScreenDelay = 3000;
    return c;
}
// Has to live as long as the table rows, whose calls take its address.
UI_VirtualDisplayConfig gConfig = dirtyConfig();

/* A response type no command has, equal to 131225 in decimal. */
constexpr std::int32_t kStrayType = 0x20099;
/* A daemon failure: ERR_UI_TEXT_AREAS_OVERLAP. */
constexpr Status kFailure = 0x30007;

/* The payload of every scripted answer: no two neighbouring bytes alike,
 * so a copy from the wrong offset shows. A count the library holds to its
 * limit stays within it: the display's number of font sizes reads 45. */
Bytes pattern()
{
    // As long as the whole response payload, so the largest answer record is filled to its end.
    // The operand of sizeof is not evaluated; no message is built.
    Bytes b(sizeof(UID_RspMsg{}.rsp));
    // Byte 0 is 3, byte 1 is 10, byte 36 is 255 and byte 37 wraps round to 6.
    for (std::size_t i = 0; i < b.size(); i++)
        b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The low byte goes first, so the two bytes read as 45 on a little-endian host. This must come
    // after the loop, which would overwrite it.
    b[offsetof(UI_DisplayInfo, numSizes)] = 45;
    b[offsetof(UI_DisplayInfo, numSizes) + 1] = 0;
    return b;
}

// Lets a row's copied function read the scripted bytes through the same response members the
// library uses. The payload must be at least as long as r.rsp, which pattern() ensures.
UID_RspMsg answerOf(const Bytes &payload)
{
    UID_RspMsg r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(&r.rsp, payload.data(), sizeof r.rsp);
    return r;
}

using Call = Status (*)(UI_Client *ui, Outputs &o);

// One call with a bad argument and the log line it should cause. With both line and lineFor null,
// the call must be refused without logging.
struct Refusal {
    // A plain function pointer, so the lambdas in the table cannot capture; whatever they need
    // comes from ui, o or the globals above.
    Call call;
    const char *line;                                         /* nullptr: none, or ... */
    std::string (*lineFor)(UI_Client *ui, Outputs &o) = nullptr; /* ... a line with pointers */
};

// Rows are written with designated initialisers, which must follow the order of these members.
// Members left out take the default given here, so a new optional member needs one.
struct Op {
    // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    // Goes into the expected command's mtype.
    std::int32_t code;
    // Must pass the values that payload writes; the two are compared byte for byte.
    Call call;                                     /* with the arguments above */
    // Starts from a command that is zero behind its header. Null means that the payload stays all
    // zero.
    void (*payload)(UID_CmdMsg &m);                /* the fields it must send */
    // Null for an operation that returns nothing but its status; the outputs must then stay as
    // fresh() made them.
    void (*copied)(Outputs &o, const UID_RspMsg &r); /* what success writes */
    std::vector<Refusal> refusals;
    std::string wrongType;                         /* the line for kStrayType */
    // Decides the returned status when type and status are both wrong. The line about the type is
    // logged in either case.
    bool statusWins;
    std::string failed;                            /* the line for kFailure */
    bool logsTransport = false;                    /* "...: SendAndReceiveMsg failed" */
    // Empty and 0 mean different things: UI_DisplayClear carries the bit at offset 0, a row
    // without a value carries it nowhere.
    std::optional<std::size_t> echoAt = {};        /* payload offset of the echoing flags */
    // Needed by UI_RadioButton and UI_ListCreate, which set their id to 0. Null means that a
    // failure leaves all outputs alone.
    void (*afterFailure)(Outputs &o) = nullptr;    /* what a failure still writes */
    // Applies to a right type with a failed status; after a wrong type nothing is copied even
    // then.
    bool copiesBeforeStatus = false;
    bool logsStatusAfterWrongType = false;
    // Left empty, the row is skipped by the time-out test.
    std::string timedOut = {};                     /* the line for status 10, if worded */
};

// GoogleTest finds this by its argument type and prints the name in place of the bytes of the row.
void PrintTo(const Op &op, std::ostream *os) { *os << op.name; }

// Formats with %p as the library does, so a null pointer is spelled as this host's C library
// spells it.
std::string ptr(const void *p) { return format("%p", p); }
// Keeps only the low 32 bits, for lines that print a pointer with %x: 0x7ffd12345678 becomes
// 0x12345678, and null becomes 0x0.
std::string word(const void *p) { return format("0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p))); }

const std::vector<Op> kOps = {
    /* ---- buttons, checkboxes, radio buttons, properties ---- */
    {
        .name = "UI_DisplayButton",
        .code = UID_CMD_TYPE_DISPLAY_BUTTON,
        .call = [](UI_Client *ui, Outputs &o) { return UI_DisplayButton(ui, &o.id, 7, &gArea, gCaption, 3, 4, 0x5); },
        .payload = [](UID_CmdMsg &m) {
            // The 7 that the call passes has no field here. Were it sent anywhere, the command
            // would differ from the expected bytes.
            std::strcpy(m.cmd.displayText.text, "OK");
            m.cmd.displayText.textArea = gArea;
            m.cmd.displayText.font = 3;
            m.cmd.displayText.fontSize = 4;
            // The echo test expects this word as 0x80000005, the caller's bits kept and the top
            // bit added.
            m.cmd.displayText.displayFlags = 0x5;
        },
        .copied = [](Outputs &o, const UID_RspMsg &r) { o.id = r.rsp.id; },
        .refusals = {
            {[](UI_Client *, Outputs &o) { return UI_DisplayButton(nullptr, &o.id, 7, &gArea, gCaption, 3, 4, 0); }, nullptr,
             [](UI_Client *, Outputs &) { return "UI_DisplayButton: Bad Parameter (NULL), ui=" + ptr(nullptr) + " buttonText=" + ptr(gCaption); }},
            {[](UI_Client *ui, Outputs &o) { return UI_DisplayButton(ui, &o.id, 7, &gArea, nullptr, 3, 4, 0); }, nullptr,
             [](UI_Client *ui, Outputs &) { return "UI_DisplayButton: Bad Parameter (NULL), ui=" + ptr(ui) + " buttonText=" + ptr(nullptr); }},
            {[](UI_Client *ui, Outputs &) { return UI_DisplayButton(ui, nullptr, 7, &gArea, gCaption, 3, 4, 0); }, nullptr,
             [](UI_Client *ui, Outputs &) { return "UI_DisplayButton: Bad Parameter (NULL), ui=" + ptr(ui) + " buttonText=" + ptr(gCaption); }},
            {[](UI_Client *ui, Outputs &o) { return UI_DisplayButton(ui, &o.id, 7, nullptr, gCaption, 3, 4, 0); }, nullptr,
             [](UI_Client *ui, Outputs &) { return "UI_DisplayButton: Bad Parameter (NULL), ui=" + ptr(ui) + " buttonText=" + ptr(gCaption); }},
        },
        .wrongType = "UI_DisplayButton: Incorrect message response type: 0x20099 (expected 0x20006)",
        .statusWins = false,
        .failed = "UI_DisplayButton: Service failed: 0x30007",
        .echoAt = offsetof(UID_DisplayTextCmd, displayFlags),
    },
    {
        .name = "UI_DisplayCheckbox",
        .code = UID_CMD_TYPE_DISPLAY_CHECKBOX,
        .call = [](UI_Client *ui, Outputs &o) { return UI_DisplayCheckbox(ui, &o.id, &gArea, 1); },
        .payload = [](UID_CmdMsg &m) {
            m.cmd.displayCheckbox.boxArea = gArea;
            // State 1 is sent; the last refusal below shows that 2 is out of range and stopped in
            // the library.
            m.cmd.displayCheckbox.checkboxState = 1;
        },
        .copied = [](Outputs &o, const UID_RspMsg &r) { o.id = r.rsp.displayCheckboxResponse.id; },
        .refusals = {
            {[](UI_Client *, Outputs &o) { return UI_DisplayCheckbox(nullptr, &o.id, &gArea, 1); }, "UI_DisplayCheckbox: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &) { return UI_DisplayCheckbox(ui, nullptr, &gArea, 1); }, "UI_DisplayCheckbox: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &o) { return UI_DisplayCheckbox(ui, &o.id, nullptr, 1); }, "UI_DisplayCheckbox: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &o) { return UI_DisplayCheckbox(ui, &o.id, &gArea, 2); }, "UI_DisplayCheckbox: Bad Parameter (NULL)"},
        },
        .wrongType = "UI_DisplayCheckbox: Incorrect message response type: 0x20099 (expected 0x20017)",
        .statusWins = false,
        .failed = "UI_DisplayCheckbox: Service failed: 0x30007",
    },
    {
        .name = "UI_RadioButton",
        .code = UID_CMD_TYPE_RADIO_BUTTON,
        .call = [](UI_Client *ui, Outputs &o) { return UI_RadioButton(ui, &o.id, &gArea, gGroup, gCaption, 3, 4, 12, 0x5); },
        .payload = [](UID_CmdMsg &m) {
            m.cmd.radioButton.position = gArea;
            m.cmd.radioButton.font = 3;
            m.cmd.radioButton.fontSize = 4;
            // No echoAt in this row, so the flags must go out as 0x5 with echo switched on too.
            m.cmd.radioButton.flags = 0x5;
            m.cmd.radioButton.spacing = 12;
            // Group name and caption differ, so exchanging the two neighbouring text arguments
            // would show.
            std::strcpy(m.cmd.radioButton.groupName, "Tips");
            std::strcpy(m.cmd.radioButton.text, "OK");
        },
        .copied = [](Outputs &o, const UID_RspMsg &r) { o.id = r.rsp.id; },
        .refusals = {
            {[](UI_Client *, Outputs &o) { return UI_RadioButton(nullptr, &o.id, &gArea, gGroup, gCaption, 3, 4, 12, 0); }, "UI_RadioButton: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &o) { return UI_RadioButton(ui, &o.id, &gArea, gGroup, nullptr, 3, 4, 12, 0); }, "UI_RadioButton: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &o) { return UI_RadioButton(ui, &o.id, &gArea, nullptr, gCaption, 3, 4, 12, 0); }, "UI_RadioButton: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &) { return UI_RadioButton(ui, nullptr, &gArea, gGroup, gCaption, 3, 4, 12, 0); }, "UI_RadioButton: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &o) { return UI_RadioButton(ui, &o.id, nullptr, gGroup, gCaption, 3, 4, 12, 0); }, "UI_RadioButton: Bad Parameter (NULL)"},
        },
        .wrongType = "UI_RadioButton: Incorrect message response type: 0x20099, expecting 0x20023",
        .statusWins = false,
        .failed = "Radio button service failed: 0x30007",
        .afterFailure = [](Outputs &o) { o.id = 0; },
    },
    {
        .name = "UI_SetProperty",
        .code = UID_CMD_TYPE_SET_PROPERTIES,
        .call = [](UI_Client *ui, Outputs &) { return UI_SetProperty(ui, -5, 0x8001); },
        .payload = [](UID_CmdMsg &m) {
            // A negative id must arrive with its sign.
            m.cmd.properties.ID = -5;
            m.cmd.properties.flags.word = 0x8001;
        },
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_SetProperty(nullptr, -5, 1); }, "UI_SetProperty: Bad Parameter (NULL) ui = 0x0"},
        },
        .wrongType = "UI_SetProperty: Incorrect message response type: 0x20099, expected 0x2001f",
        .statusWins = false,
        .failed = "UI_SetProperty: Service failed: 0x30007",
        .timedOut = "UI_SetProperty: Service timed out: 0xa",
    },

    /* ---- line-item lists: a failed status always wins ---- */
    {
        .name = "UI_ListCreate",
        .code = UID_CMD_TYPE_LIST_CREATE,
        .call = [](UI_Client *ui, Outputs &o) { return UI_ListCreate(ui, &o.listID, &gArea, 3, 4, kListFlags); },
        .payload = [](UID_CmdMsg &m) {
            m.cmd.listCreate.position = gArea;
            m.cmd.listCreate.font = 3;
            m.cmd.listCreate.fontSize = 4;
            // Flags passed as a listFlags value arrive as the same word; with echo on, 0x3 becomes
            // 0x80000003.
            m.cmd.listCreate.displayFlags.word = 0x3;
        },
        .copied = [](Outputs &o, const UID_RspMsg &r) { o.listID = r.rsp.listID; },
        .refusals = {
            {[](UI_Client *, Outputs &o) { return UI_ListCreate(nullptr, &o.listID, &gArea, 3, 4, kListFlags); }, "UI_ListCreate: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &) { return UI_ListCreate(ui, nullptr, &gArea, 3, 4, kListFlags); }, "UI_ListCreate: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &o) { return UI_ListCreate(ui, &o.listID, nullptr, 3, 4, kListFlags); }, "UI_ListCreate: Bad Parameter (NULL)"},
        },
        .wrongType = "UI_ListCreate: Incorrect message response type: 0x20099, expected 0x20011",
        .statusWins = true,
        .failed = "Create line item display service failed: 0x30007",
        .echoAt = offsetof(UID_ListCreateCmd, displayFlags),
        .afterFailure = [](Outputs &o) { o.listID = 0; },
    },
    {
        .name = "UI_ListAddItem",
        .code = UID_CMD_TYPE_LIST_ADD_ITEM,
        .call = [](UI_Client *ui, Outputs &) { return UI_ListAddItem(ui, 4, gItem, gTag, 1); },
        .payload = [](UID_CmdMsg &m) {
            m.cmd.listAdd.listID = 4;
            // Each text goes to a field of its own, zero behind its terminator. Longer texts are
            // cut, which kCuts covers.
            std::strcpy(m.cmd.listAdd.text, "Coffee 2.50");
            std::strcpy(m.cmd.listAdd.idTag, "item-7");
            m.cmd.listAdd.selectFlag = 1;
        },
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_ListAddItem(nullptr, 4, gItem, gTag, 1); }, "UI_ListAddItem: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &) { return UI_ListAddItem(ui, 4, nullptr, gTag, 1); }, "UI_ListAddItem: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &) { return UI_ListAddItem(ui, 4, gItem, nullptr, 1); }, "UI_ListAddItem: Bad Parameter (NULL)"},
        },
        .wrongType = "UI_ListAddItem: Incorrect message response type: 0x20099, expected 0x20012",
        .statusWins = true,
        .failed = "Add item to line item display service failed: 0x30007",
    },
    {
        .name = "UI_ListVerticalScroll",
        .code = UID_CMD_TYPE_LIST_VERTICAL_SCROLL,
        .call = [](UI_Client *ui, Outputs &) { return UI_ListVerticalScroll(ui, 4, -2); },
        .payload = [](UID_CmdMsg &m) {
            m.cmd.listVScroll.listID = 4;
            // A negative line count is valid and is sent as it is, not refused or made positive.
            m.cmd.listVScroll.numberScrollLines = -2;
        },
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_ListVerticalScroll(nullptr, 4, -2); }, "UI_ListVerticalScroll: Bad Parameter (NULL)"},
        },
        .wrongType = "UI_ListVerticalScroll: Incorrect message response type: 0x20099, expected 0x20013",
        .statusWins = true,
        .failed = "UI_ListVerticalScroll: Service failed: 0x30007",
    },
    {
        .name = "UI_ListInformation",
        .code = UID_CMD_TYPE_LIST_INFORMATION,
        .call = [](UI_Client *ui, Outputs &o) { return UI_ListInformation(ui, 4, &o.listInfo); },
        .payload = [](UID_CmdMsg &m) { m.cmd.listID = 4; },
        .copied = [](Outputs &o, const UID_RspMsg &r) { o.listInfo = r.rsp.listInfo; },
        .refusals = {
            {[](UI_Client *, Outputs &o) { return UI_ListInformation(nullptr, 4, &o.listInfo); }, "UI_ListInformation: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &) { return UI_ListInformation(ui, 4, nullptr); }, "UI_ListInformation: Bad Parameter (NULL)"},
        },
        .wrongType = "UI_ListInformation: Incorrect message response type: 0x20099, expected 0x20014",
        .statusWins = true,
        .failed = "UI_ListInformation: Service failed: 0x30007",
    },
    {
        .name = "UI_ListDelete",
        .code = UID_CMD_TYPE_LIST_DELETE,
        .call = [](UI_Client *ui, Outputs &) { return UI_ListDelete(ui, 4); },
        .payload = [](UID_CmdMsg &m) { m.cmd.listID = 4; },
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_ListDelete(nullptr, 4); }, "UI_ListDelete: Bad Parameter (NULL)"},
        },
        .wrongType = "UI_ListDelete: Incorrect message response type: 0x20099, expected 0x20015",
        .statusWins = true,
        .failed = "UI_ListDelete: Service failed: 0x30007",
    },
    {
        .name = "UI_ListGetSelectedItem",
        .code = UID_CMD_TYPE_LIST_GET_SELECTED_ITEM,
        .call = [](UI_Client *ui, Outputs &o) { return UI_ListGetSelectedItem(ui, 4, o.tag, sizeof o.tag); },
        .payload = [](UID_CmdMsg &m) { m.cmd.listID = 4; },
        .copied = [](Outputs &o, const UID_RspMsg &r) {
            // The buffer is exactly as long as the field, so 99 bytes are kept and the last
            // becomes the terminator. The daemon's byte 99 is 184 in pattern() and must not reach
            // the caller.
            std::memcpy(o.tag, r.rsp.tagID, 99);
            o.tag[99] = 0;
        },
        .refusals = {
            {[](UI_Client *, Outputs &o) { return UI_ListGetSelectedItem(nullptr, 4, o.tag, sizeof o.tag); }, nullptr},
            {[](UI_Client *ui, Outputs &) { return UI_ListGetSelectedItem(ui, 4, nullptr, 100); }, nullptr},
        },
        .wrongType = "UI_ListGetSelectedItem: Incorrect message response type: 20099, expected 20016",
        .statusWins = true,
        .failed = "UI_ListGetSelectedItem: Service failed: 0x30007",
    },

    /* ---- screen information, images and drawing ---- */
    {
        .name = "UI_DisplayGetInfo",
        .code = UID_CMD_TYPE_GET_DISPLAY_INFO,
        .call = [](UI_Client *ui, Outputs &o) { return UI_DisplayGetInfo(ui, &o.info); },
        .payload = nullptr,
        .copied = [](Outputs &o, const UID_RspMsg &r) { o.info = r.rsp.displayInfo; },
        .refusals = {
            {[](UI_Client *, Outputs &o) { return UI_DisplayGetInfo(nullptr, &o.info); }, nullptr},
            {[](UI_Client *ui, Outputs &) { return UI_DisplayGetInfo(ui, nullptr); }, nullptr},
        },
        .wrongType = "UI_DisplayGetInfo: Incorrect message response type: 0x20099, expected 0x2000b",
        .statusWins = true,
        .failed = "UI_DisplayGetInfo: Get Display Info service failed: 0x30007",
    },
    {
        /* Sends nothing of its own: it asks for the display's description. */
        .name = "UI_CheckCoordinates",
        .code = UID_CMD_TYPE_GET_DISPLAY_INFO,
        .call = [](UI_Client *ui, Outputs &) { return UI_CheckCoordinates(ui, &gOrigin, 1); },
        .payload = nullptr,
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_CheckCoordinates(nullptr, &gOrigin, 1); }, "UI_CheckCoordinates: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &) { return UI_CheckCoordinates(ui, nullptr, 1); }, "UI_CheckCoordinates: Bad Parameter (NULL)"},
        },
        .wrongType = "UI_DisplayGetInfo: Incorrect message response type: 0x20099, expected 0x2000b",
        .statusWins = true,
        .failed = "UI_DisplayGetInfo: Get Display Info service failed: 0x30007",
    },
    {
        .name = "UI_DisplayImage",
        .code = UID_CMD_TYPE_DISPLAY_IMAGE,
        .call = [](UI_Client *ui, Outputs &o) { return UI_DisplayImage(ui, &gPoint, gFile, 0x5, &o.id, &o.rect); },
        .payload = [](UID_CmdMsg &m) {
            std::strcpy(m.cmd.displayImage.filename, "logo.bmp");
            // The point is sent by value, though the caller passes a pointer to it.
            m.cmd.displayImage.coordinates = gPoint;
            m.cmd.displayImage.displayFlags = 0x5;
        },
        .copied = [](Outputs &o, const UID_RspMsg &r) {
            // Both outputs come from the same answer. They are optional for the caller: kCuts
            // calls the operation with null for each.
            o.id = r.rsp.imageResponse.id;
            o.rect = r.rsp.imageResponse.displayBox;
        },
        .refusals = {
            {[](UI_Client *, Outputs &o) { return UI_DisplayImage(nullptr, &gPoint, gFile, 0, &o.id, &o.rect); }, nullptr},
            {[](UI_Client *ui, Outputs &o) { return UI_DisplayImage(ui, nullptr, gFile, 0, &o.id, &o.rect); }, nullptr},
            {[](UI_Client *ui, Outputs &o) { return UI_DisplayImage(ui, &gPoint, nullptr, 0, &o.id, &o.rect); }, nullptr},
        },
        .wrongType = "UI_DisplayImage: Incorrect message response type: 0x20099, expected 0x2000a",
        .statusWins = true,
        .failed = "UI_DisplayImage: Service failed: 0x30007",
        .echoAt = offsetof(UID_DisplayImageCmd, displayFlags),
    },
    {
        /* The flags word carries the echo bit alone. */
        .name = "UI_DisplayClear",
        .code = UID_CMD_TYPE_DISPLAY_CLEAR,
        .call = [](UI_Client *ui, Outputs &) { return UI_DisplayClear(ui); },
        .payload = nullptr,
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_DisplayClear(nullptr); }, nullptr},
        },
        .wrongType = "UI_DisplayClear: Incorrect message response type: 0x20099, expected 0x20008",
        .statusWins = true,
        .failed = "UI_DisplayClear: Service failed: 0x30007",
        .echoAt = 0,
    },
    {
        .name = "UI_DisplayRectangle",
        .code = UID_CMD_TYPE_DISPLAY_RECTANGLE,
        .call = [](UI_Client *ui, Outputs &) { return UI_DisplayRectangle(ui, &gArea, 0xabc, 0x5); },
        .payload = [](UID_CmdMsg &m) {
            m.cmd.displayRect.box = gArea;
            // Fill and flags have different values, so a swap of the two would be seen; echo does
            // not touch these flags.
            m.cmd.displayRect.fill = 0xabc;
            m.cmd.displayRect.flags = 0x5;
        },
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_DisplayRectangle(nullptr, &gArea, 0xabc, 0x5); }, nullptr},
            {[](UI_Client *ui, Outputs &) { return UI_DisplayRectangle(ui, nullptr, 0xabc, 0x5); }, nullptr},
        },
        .wrongType = "UI_DisplayRectangle: Incorrect message response type: 0x20099, expected 0x20009",
        .statusWins = true,
        .failed = "UI_DisplayRectangle: Service failed: 0x30007",
    },
    {
        .name = "UI_TouchReadLocation",
        .code = UID_CMD_TYPE_READ_TOUCH,
        .call = [](UI_Client *ui, Outputs &o) { return UI_TouchReadLocation(ui, &o.coord, &o.raw, 9); },
        .payload = [](UID_CmdMsg &m) {
            // Taken from a new record rather than from the test's own, whose coordinates the
            // answer has overwritten by the time the expected command is built.
            m.cmd.touchLocation.touchLocation = fresh().coord;
            m.cmd.touchLocation.timeOut = 9;
        },
        .copied = [](Outputs &o, const UID_RspMsg &r) {
            // The first point replaces the 11 and 12 that were sent, the second goes to the
            // separate raw output.
            o.coord = r.rsp.touchLocation.touchLocation;
            o.raw = r.rsp.touchLocation.raw;
        },
        .refusals = {
            {[](UI_Client *, Outputs &o) { return UI_TouchReadLocation(nullptr, &o.coord, &o.raw, 9); }, nullptr,
             [](UI_Client *, Outputs &o) {
                 // Built after the call with the same record o, so the addresses match the ones
                 // the library was given.
                 return "UI_TouchReadLocation: Bad Parameter (NULL) - UI_TouchReadLocation (" + ptr(nullptr) + ", " +
                        ptr(&o.coord) + ", " + ptr(&o.raw) + ", 0x9)";
             }},
            {[](UI_Client *ui, Outputs &) { return UI_TouchReadLocation(ui, nullptr, nullptr, 0x1f); }, nullptr,
             [](UI_Client *ui, Outputs &) {
                 // A time-out of 0x1f shows that the line prints it in hexadecimal; the 9 above
                 // reads the same in both bases.
                 return "UI_TouchReadLocation: Bad Parameter (NULL) - UI_TouchReadLocation (" + ptr(ui) + ", " +
                        ptr(nullptr) + ", " + ptr(nullptr) + ", 0x1f)";
             }},
        },
        .wrongType = "UI_TouchReadLocation: Incorrect message response type: 0x20099, expected 0x2000e",
        .statusWins = true,
        .failed = "UI_TouchReadLocation: Touch location service failed: 0x30007",
    },
    {
        .name = "UI_SetColors",
        .code = UID_CMD_TYPE_SET_COLORS,
        .call = [](UI_Client *ui, Outputs &) { return UI_SetColors(ui, gColors); },
        .payload = [](UID_CmdMsg &m) {
            // Exactly two colours are read from the caller's array.
            m.cmd.colors[0] = 0x111111;
            m.cmd.colors[1] = 0x222222;
        },
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_SetColors(nullptr, gColors); }, nullptr},
            {[](UI_Client *ui, Outputs &) { return UI_SetColors(ui, nullptr); }, nullptr},
        },
        .wrongType = "UI_SetColors: Incorrect message response type: 0x20099, expected 0x20010",
        .statusWins = true,
        .failed = "Set color service failed: 0x30007",
    },
    {
        /* The box is copied as soon as the type is right, before the status. */
        .name = "UI_DisplaySymbol",
        .code = UID_CMD_TYPE_DISPLAY_SYMBOL,
        .call = [](UI_Client *ui, Outputs &o) { return UI_DisplaySymbol(ui, 2, 3, 0x5, &gPoint, &o.rect); },
        .payload = [](UID_CmdMsg &m) {
            // The record's order differs from the call's, where type and id come first and the
            // point follows the flags.
            m.cmd.symbol.topLeft = gPoint;
            m.cmd.symbol.type = 2;
            m.cmd.symbol.id = 3;
            m.cmd.symbol.flags = 0x5;
        },
        .copied = [](Outputs &o, const UID_RspMsg &r) { o.rect = r.rsp.symbol.displayBox; },
        .refusals = {
            {[](UI_Client *, Outputs &o) { return UI_DisplaySymbol(nullptr, 2, 3, 0, &gPoint, &o.rect); }, "UI_DisplaySymbol: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &o) { return UI_DisplaySymbol(ui, 2, 3, 0, nullptr, &o.rect); }, "UI_DisplaySymbol: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &) { return UI_DisplaySymbol(ui, 2, 3, 0, &gPoint, nullptr); }, "UI_DisplaySymbol: Bad Parameter (NULL)"},
        },
        .wrongType = "UI_DisplaySymbol: Incorrect message response type: 0x20099 (0x20030 expected)",
        .statusWins = false,
        .failed = "UI_DisplaySymbol: Service failed: 0x30007",
        .logsTransport = true,
        .copiesBeforeStatus = true,
    },
    {
        /* A failed status is logged after a wrong type too: two lines. */
        .name = "UI_SetBackGround",
        .code = UID_CMD_TYPE_SET_BACKGROUND,
        .call = [](UI_Client *ui, Outputs &) { return UI_SetBackGround(ui, gFile, 0x5); },
        .payload = [](UID_CmdMsg &m) {
            std::strcpy(m.cmd.setbackground.filename, "logo.bmp");
            // The echo setting does not reach these flags, as the row names no echoAt.
            m.cmd.setbackground.Flags = 0x5;
        },
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_SetBackGround(nullptr, gFile, 0x5); }, "UI_SetBackGround: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &) { return UI_SetBackGround(ui, nullptr, 0x5); }, "UI_SetBackGround: Bad Parameter (NULL)"},
        },
        .wrongType = "UI_SetBackGround: Incorrect message response type: 0x20099, expected 0x20032",
        .statusWins = true,
        .failed = "UI_SetBackGround: Service failed: 0x30007",
        .logsStatusAfterWrongType = true,
    },
    {
        .name = "UI_SlideShowBegin",
        .code = UID_CMD_TYPE_SLIDESHOW_BEGIN,
        .call = [](UI_Client *ui, Outputs &) { return UI_SlideShowBegin(ui, &gPoint, gImages, 6, 2, 0x5); },
        .payload = [](UID_CmdMsg &m) {
            // The arguments 6 and 2 are seconds and loops; their unequal values would expose a
            // swap.
            m.cmd.slideshow.pnt = gPoint;
            m.cmd.slideshow.flags = 0x5;
            m.cmd.slideshow.nseconds = 6;
            m.cmd.slideshow.nloops = 2;
            std::strcpy(m.cmd.slideshow.imageList, "a.bmp b.bmp");
        },
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_SlideShowBegin(nullptr, &gPoint, gImages, 6, 2, 0); }, nullptr,
             [](UI_Client *, Outputs &) {
                 // This operation prints pointers with word() and not ptr(), so null reads 0x0 on
                 // any host.
                 return "UI_SlideShowBegin: Bad Parameter (NULL) ui = 0x0 pnt=" + word(&gPoint) + " imageList=" + word(gImages);
             }},
            {[](UI_Client *ui, Outputs &) { return UI_SlideShowBegin(ui, nullptr, gImages, 6, 2, 0); }, nullptr,
             [](UI_Client *ui, Outputs &) {
                 return "UI_SlideShowBegin: Bad Parameter (NULL) ui = " + word(ui) + " pnt=0x0 imageList=" + word(gImages);
             }},
            {[](UI_Client *ui, Outputs &) { return UI_SlideShowBegin(ui, &gPoint, nullptr, 6, 2, 0); }, nullptr,
             [](UI_Client *ui, Outputs &) {
                 // With only the image list missing, the line still gives the other two addresses.
                 return "UI_SlideShowBegin: Bad Parameter (NULL) ui = " + word(ui) + " pnt=" + word(&gPoint) + " imageList=0x0";
             }},
        },
        .wrongType = "UI_SlideShowBegin: Incorrect message response type: 0x20099, expected 0x20020",
        .statusWins = false,
        .failed = "UI_SlideShowBegin: Service failed: 0x30007",
        .timedOut = "UI_SlideShowBegin: Service timed out: 0xa",
    },
    {
        .name = "UI_SlideShowEnd",
        .code = UID_CMD_TYPE_SLIDESHOW_END,
        .call = [](UI_Client *ui, Outputs &) { return UI_SlideShowEnd(ui); },
        .payload = nullptr,
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_SlideShowEnd(nullptr); }, "UI_SlideShowEnd: Bad Parameter (NULL) ui = 0x0"},
        },
        .wrongType = "UI_SlideShowEnd: Incorrect message response type: 0x20099, expected 0x20021",
        .statusWins = false,
        .failed = "UI_SlideShowEnd: Service failed: 0x30007",
        .timedOut = "UI_SlideShowEnd: Service timed out: 0xa",
    },

    /* ---- display and device settings ---- */
    {
        .name = "UI_Buzzer",
        .code = UID_CMD_TYPE_BUZZ,
        .call = [](UI_Client *ui, Outputs &) { return UI_Buzzer(ui, 100, 2000, 1); },
        .payload = [](UID_CmdMsg &m) { m.cmd.buzz = {100, 2000, 1}; },
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_Buzzer(nullptr, 100, 2000, 1); }, nullptr},
        },
        .wrongType = "UI_Buzzer: Incorrect message response type: 0x20099, expected 0x2000c",
        .statusWins = true,
        .failed = "UI_Buzzer: Service failed: 0x30007",
    },
    {
        .name = "UI_RefreshConfiguration",
        .code = UID_CMD_TYPE_REFRESH_CONFIGURATION,
        .call = [](UI_Client *ui, Outputs &) { return UI_RefreshConfiguration(ui); },
        .payload = nullptr,
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_RefreshConfiguration(nullptr); }, nullptr,
             [](UI_Client *, Outputs &) {
                 // The line repeats the function's name with its argument in brackets, as the
                 // touch operation does.
                 return "UI_RefreshConfiguration: Bad Parameter (NULL) - UI_RefreshConfiguration (" + ptr(nullptr) + ")";
             }},
        },
        .wrongType = "UI_RefreshConfiguration: Incorrect message response type: 0x20099, expected 0x2000f",
        .statusWins = true,
        .failed = "UI_RefreshConfiguration: Refresh Configuration service failed: 0x30007",
    },
    {
        /* No check of its own: the exchange refuses a NULL client silently. */
        .name = "UI_SetDisplayRefreshRate",
        .code = UID_CMD_TYPE_SET_DISPLAY_REFRESH_RATE,
        .call = [](UI_Client *ui, Outputs &) { return UI_SetDisplayRefreshRate(ui, 60); },
        .payload = [](UID_CmdMsg &m) { m.cmd.setDisplayRefreshRate.refreshRate = 60; },
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_SetDisplayRefreshRate(nullptr, 60); }, nullptr},
        },
        .wrongType = "UI_SetDisplayRefreshRate: Incorrect message response type: 131225, expected 131108",
        .statusWins = true,
        .failed = "UI_SetDisplayRefreshRate - Service failed: 0x30007",
    },
    {
        .name = "UI_GetDisplayRefreshRate",
        .code = UID_CMD_TYPE_GET_DISPLAY_REFRESH_RATE,
        .call = [](UI_Client *ui, Outputs &o) { return UI_GetDisplayRefreshRate(ui, &o.rate); },
        .payload = nullptr,
        .copied = [](Outputs &o, const UID_RspMsg &r) { o.rate = r.rsp.getDisplayRefreshRate.refreshRate; },
        .refusals = {
            {[](UI_Client *, Outputs &o) { return UI_GetDisplayRefreshRate(nullptr, &o.rate); }, "UI_GetDisplayRefreshRate: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &) { return UI_GetDisplayRefreshRate(ui, nullptr); }, "UI_GetDisplayRefreshRate: Bad Parameter (NULL)"},
        },
        .wrongType = "UI_GetDisplayRefreshRate: Incorrect message response type: 0x20099 (expected 0x20025)",
        .statusWins = false,
        .failed = "UI_GetDisplayRefreshRate - Service failed: 0x30007",
    },
    {
        /* No check of its own, as UI_SetDisplayRefreshRate. */
        .name = "UI_DisplayFlush",
        .code = UID_CMD_TYPE_DISPLAY_FLUSH,
        .call = [](UI_Client *ui, Outputs &) { return UI_DisplayFlush(ui, 2); },
        .payload = [](UID_CmdMsg &m) { m.cmd.displayFlush.action = 2; },
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_DisplayFlush(nullptr, 2); }, nullptr},
        },
        .wrongType = "UI_DisplayFlush: Incorrect message response type: 131225, expected 131110",
        .statusWins = false,
        .failed = "UI_DisplayFlush - Service failed: 0x30007",
    },
    {
        .name = "UI_RefreshConfig",
        .code = UID_CMD_TYPE_REFRESH_CONFIG,
        .call = [](UI_Client *ui, Outputs &) { return UI_RefreshConfig(ui, 7); },
        .payload = [](UID_CmdMsg &m) { m.cmd.refreshConfig.paramIndex = 7; },
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_RefreshConfig(nullptr, 7); }, "UI_RefreshConfig: Bad Parameter (NULL)"},
        },
        .wrongType = "UI_RefreshConfig: Incorrect message response type: 0x20099 (expected 0x20027)",
        .statusWins = false,
        .failed = "UI_RefreshConfig - Service failed: 0x30007",
    },
    {
        .name = "UI_SetVirtualDisplayConfig",
        .code = UID_CMD_TYPE_SET_QN2400_DISPLAY_CONFIG,
        .call = [](UI_Client *ui, Outputs &) { return UI_SetVirtualDisplayConfig(ui, &gConfig); },
        .payload = [](UID_CmdMsg &m) {
            // Set member by member on a zeroed command, so the 0xee padding of gConfig must not
            // appear in what is sent.
            m.cmd.displayConfig.enableInterScreenScroll = 1;
            m.cmd.displayConfig.enableCharacterScroll = 0;
            m.cmd.displayConfig.interCharacterDelay = 250;
            m.cmd.displayConfig.interScreenDelay = 3000;
        },
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_SetVirtualDisplayConfig(nullptr, &gConfig); }, "UI_SetVirtualDisplayConfig: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &) { return UI_SetVirtualDisplayConfig(ui, nullptr); }, "UI_SetVirtualDisplayConfig: Bad Parameter (NULL)"},
        },
        .wrongType = "UI_SetVirtualDisplayConfig: Incorrect message response type: 131225",
        .statusWins = false,
        .failed = "Service failed: 0x30007",
    },
    {
        .name = "UI_GetVirtualDisplayConfig",
        .code = UID_CMD_TYPE_GET_QN2400_DISPLAY_CONFIG,
        .call = [](UI_Client *ui, Outputs &o) { return UI_GetVirtualDisplayConfig(ui, &o.config); },
        .payload = nullptr,
        .copied = [](Outputs &o, const UID_RspMsg &r) {
            // Member by member again: the padding in the wanted record stays 0xa5, and
            // differences() does not look at it.
            o.config.enableInterScreenScroll = r.rsp.displayConfig.enableInterScreenScroll;
            o.config.enableCharacterScroll = r.rsp.displayConfig.enableCharacterScroll;
            o.config.interCharacterDelay = r.rsp.displayConfig.interCharacterDelay;
            o.config.interScreenDelay = r.rsp.displayConfig.interScreenDelay;
        },
        .refusals = {
            {[](UI_Client *, Outputs &o) { return UI_GetVirtualDisplayConfig(nullptr, &o.config); }, "UI_GetVirtualDisplayConfig: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &) { return UI_GetVirtualDisplayConfig(ui, nullptr); }, "UI_GetVirtualDisplayConfig: Bad Parameter (NULL)"},
        },
        .wrongType = "UI_GetVirtualDisplayConfig: Incorrect message response type: 131225",
        .statusWins = false,
        .failed = "Service failed: 0x30007",
    },
    {
        .name = "UI_GetContrast",
        .code = UID_CMD_TYPE_GET_CONTRAST,
        .call = [](UI_Client *ui, Outputs &o) { return UI_GetContrast(ui, &o.contrast); },
        .payload = nullptr,
        .copied = [](Outputs &o, const UID_RspMsg &r) { o.contrast = r.rsp.contrast; },
        .refusals = {
            {[](UI_Client *, Outputs &o) { return UI_GetContrast(nullptr, &o.contrast); }, "UI_GetContrast: Bad Parameter (NULL)"},
            {[](UI_Client *ui, Outputs &) { return UI_GetContrast(ui, nullptr); }, "UI_GetContrast: Bad Parameter (NULL)"},
        },
        .wrongType = "UI_GetContrast: Incorrect message response type: 0x20099 (0x2002e expected)",
        .statusWins = false,
        .failed = "UI_GetContrast: Service failed: 0x30007",
        .logsTransport = true,
    },
    {
        .name = "UI_SetContrast",
        .code = UID_CMD_TYPE_SET_CONTRAST,
        .call = [](UI_Client *ui, Outputs &) { return UI_SetContrast(ui, 0x1234); },
        .payload = [](UID_CmdMsg &m) { m.cmd.contrast = 0x1234; },
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_SetContrast(nullptr, 0x1234); }, "UI_SetContrast: Bad Parameter (NULL)"},
        },
        .wrongType = "UI_SetContrast: Incorrect message response type: 0x20099 (0x2002d expected)",
        .statusWins = false,
        .failed = "UI_SetContrast: Service failed: 0x30007",
        .logsTransport = true,
    },
    {
        .name = "UI_SetBacklight",
        .code = UID_CMD_TYPE_SET_BACKLIGHT,
        .call = [](UI_Client *ui, Outputs &) { return UI_SetBacklight(ui, 80); },
        .payload = [](UID_CmdMsg &m) { m.cmd.backlight = 80; },
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_SetBacklight(nullptr, 80); }, "UI_SetBacklight: Bad Parameter (NULL)"},
        },
        .wrongType = "UI_SetBacklight: Incorrect message response type: 0x20099 (0x2002f expected)",
        .statusWins = false,
        .failed = "UI_SetBacklight: Service failed: 0x30007",
        .logsTransport = true,
    },
    {
        /* LED 2 switched to 1: the record holds the state first. */
        .name = "UI_VirtualLed",
        .code = UID_CMD_TYPE_CL_VIRTUAL_LED,
        .call = [](UI_Client *ui, Outputs &) { return UI_VirtualLed(ui, 2, 1); },
        .payload = [](UID_CmdMsg &m) {
            // The call names the LED first and its state second, while the record has them the
            // other way round.
            m.cmd.virtualled.virtualledStatus = 1;
            m.cmd.virtualled.virtualledNumber = 2;
        },
        .copied = nullptr,
        .refusals = {
            {[](UI_Client *, Outputs &) { return UI_VirtualLed(nullptr, 2, 1); }, "UI_VirtualLed: Bad Parameter (NULL)"},
        },
        .wrongType = "UI_VirtualLed: Incorrect message response type: 0x20099 (0x20031 expected)",
        .statusWins = false,
        .failed = "UI_VirtualLed: Service failed: 0x30007",
        .logsTransport = true,
    },
};

using Lines = std::vector<std::string>;

/* The texts of the lines logged, after checking that each is a syslog line
 * at priority 3, as every line of these operations is. */
Lines syslogTexts(const LogCapture &log)
{
    // Keeps the order of logging, so comparing it with a Lines value checks texts, count and order
    // together.
    Lines out;
    for (const LogLine &l : log.lines()) {
        // Non-fatal checks: a line on a wrong channel is reported and its text is still collected
        // for the comparison.
        EXPECT_EQ(l.channel, LogChannel::Syslog) << l.text;
        EXPECT_EQ(l.priority, LOG_ERR) << l.text;
        out.push_back(l.text);
    }
    return out;
}

// An empty result means equal. A short text is easier to read in a failure than two dumps of a
// whole command.
std::string firstDifference(const Bytes &got, const Bytes &want)
{
    // Lengths are settled first, so the loop below can index both sequences by the same i.
    if (got.size() != want.size())
        return format("%zu bytes sent, %zu expected", got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); i++)
        if (got[i] != want[i])
            return format("byte %zu is 0x%02x, expected 0x%02x", i, got[i], want[i]);
    return "";
}

// Runs every test below once for each row of kOps. The base fixture supplies a new client, daemon
// and log each time, so no row sees the commands or lines of another.
class Requests : public UiClientTest, public ::testing::WithParamInterface<Op> {
protected:
    const Op &op() const { return GetParam(); }
    // Writes into the member o, which the tests then compare with one of the expected states.
    Status call() { return op().call(ui, o); }

    // Builds the whole message: header from commandFor, fields from the row, then the echo bit if
    // it is asked for and the row carries it.
    Bytes expectedCommand(bool echo = false) const
    {
        UID_CmdMsg want = commandFor(ui, op().code);
        if (op().payload)
            op().payload(want);
        if (echo && op().echoAt) {
            UInt32 flags;
            // Offsets in the rows count from the start of the payload, not of the message, so they
            // are added to the address of cmd.
            auto *at = reinterpret_cast<char *>(&want.cmd) + *op().echoAt;
            // Copied out and back with memcpy, because the field may be a plain word or a
            // listFlags union and need not be read through its own type.
            std::memcpy(&flags, at, sizeof flags);
            // Adds the bit and keeps the others: 0x5 becomes 0x80000005, and the empty word of
            // UI_DisplayClear becomes 0x80000000.
            flags |= 0x80000000u;
            std::memcpy(at, &flags, sizeof flags);
        }
        return bytesOf(want);
    }
    // Applies the row's copied function to the very bytes the daemon is scripted to send, so
    // outputs it does not name must still be 0xa5.
    Outputs afterSuccess() const
    {
        Outputs want = fresh();
        if (op().copied)
            op().copied(want, answerOf(pattern()));
        return want;
    }
    // Unchanged outputs, except for an id that the row says is set to 0.
    Outputs afterFailure() const
    {
        Outputs want = fresh();
        if (op().afterFailure)
            op().afterFailure(want);
        return want;
    }

    // GoogleTest makes a new fixture object for each test, so this record starts fresh without any
    // work in SetUp.
    Outputs o = fresh();
};

// The basic run: one exchange, the right bytes out, the right outputs back and a silent log.
TEST_P(Requests, SendsItsCommandAndCopiesTheAnswer)
{
    daemon.script(Reply::ok(pattern()));
    EXPECT_EQ(call(), 0u);
    // Fatal, as the byte comparison below means something only if there is exactly one command to
    // look at.
    ASSERT_EQ(daemon.commandCount(), 1u);
    EXPECT_EQ(firstDifference(sent(), expectedCommand()), "");
    EXPECT_EQ(differences(o, afterSuccess()), "");
    EXPECT_EQ(syslogTexts(log), Lines{});
}

TEST_P(Requests, RefusesBadArgumentsWithoutSending)
{
    // All refusals of a row run in one test, with the index in the trace to tell which failed.
    for (std::size_t i = 0; i < op().refusals.size(); i++) {
        SCOPED_TRACE(format("refusal %zu", i));
        const Refusal &r = op().refusals[i];
        // Outputs and log are reset for each refusal, so neither a write nor a line can carry over
        // to the next.
        o = fresh();
        log.clear();
        EXPECT_EQ(r.call(ui, o), UI_STATUS_BAD_ARGUMENT);
        Lines want;
        // At most one of the two kinds of line is set in a row; with neither, want stays empty and
        // any logged line is an error.
        if (r.line)
            want.push_back(r.line);
        // Given the same client and record as the call, so that the addresses in the text agree.
        if (r.lineFor)
            want.push_back(r.lineFor(ui, o));
        EXPECT_EQ(syslogTexts(log), want);
        EXPECT_EQ(differences(o, fresh()), "");
    }
    // Checked once after the loop: the count is never reset, so a command from any refusal would
    // show here.
    EXPECT_EQ(daemon.commandCount(), 0u);
}

TEST_P(Requests, WrongTypeIsABadResponse)
{
    // Status 0 and a full payload, so only the type is wrong and anything copied from the answer
    // would be seen.
    daemon.script(Reply::response(kStrayType, 0, pattern()));
    EXPECT_EQ(call(), ERR_UI_BAD_RESPONSE);
    EXPECT_EQ(syslogTexts(log), Lines{op().wrongType});
    EXPECT_EQ(differences(o, afterFailure()), "");
}

TEST_P(Requests, WrongTypeWithAFailedStatusReturnsTheStatusWhereItWins)
{
    // Type and status are both wrong here. The returned value shows which of them the operation
    // prefers.
    daemon.script(Reply::response(kStrayType, kFailure, pattern()));
    EXPECT_EQ(call(), op().statusWins ? kFailure : ERR_UI_BAD_RESPONSE);
    // The type line is always first. Only UI_SetBackGround adds its status line after it.
    Lines want{op().wrongType};
    if (op().logsStatusAfterWrongType)
        want.push_back(op().failed);
    EXPECT_EQ(syslogTexts(log), want);
    EXPECT_EQ(differences(o, afterFailure()), "");
}

TEST_P(Requests, FailedServiceIsLoggedAndReturned)
{
    // The failed answer carries a payload as well, to catch outputs copied before the status was
    // looked at.
    daemon.script(Reply::status(kFailure, pattern()));
    EXPECT_EQ(call(), kFailure);
    EXPECT_EQ(syslogTexts(log), Lines{op().failed});
    // For UI_DisplaySymbol the outputs match a success although the status is a failure, because
    // it copies its box first.
    EXPECT_EQ(differences(o, op().copiesBeforeStatus ? afterSuccess() : afterFailure()), "");
}

TEST_P(Requests, FailedExchangeIsReturnedUnchanged)
{
    // Sixteen bytes are no complete response, so the exchange itself fails before type or status
    // can be read.
    daemon.script(Reply::raw(Bytes(16, 0)));
    EXPECT_EQ(call(), ERR_UI_BAD_RESPONSE);
    // The first line comes from the shared exchange. Operations with logsTransport set then add
    // one under their own name, and the order matters.
    Lines want{"Incorrect size for a UI Response: 16"};
    if (op().logsTransport)
        want.push_back(std::string(op().name) + ": SendAndReceiveMsg failed");
    EXPECT_EQ(syslogTexts(log), want);
    EXPECT_EQ(differences(o, afterFailure()), "");
}

TEST_P(Requests, EchoBitGoesOnlyIntoTheFlagsThatCarryIt)
{
    // Turned on after SetUp and off again in TearDown, so the setting does not leak into the next
    // test.
    UI_SetDisplayEcho(nullptr, 1);
    daemon.script(Reply::ok(pattern()));
    EXPECT_EQ(call(), 0u);
    // Rows without echoAt get the same expected command as without echo, which proves that the bit
    // is not put where it does not belong.
    EXPECT_EQ(firstDifference(sent(), expectedCommand(true)), "");
}

// The last argument names each test after its operation, so a failure reads as Every/Requests with
// the function's name at the end.
INSTANTIATE_TEST_SUITE_P(Every, Requests, ::testing::ValuesIn(kOps),
                         [](const ::testing::TestParamInfo<Op> &row) { return std::string(row.param.name); });

using Timeouts = UiClientTest;

// Walks the table itself instead of taking a parameter, because only some rows have wording for
// this status.
TEST_F(Timeouts, StatusTenIsReportedAsTimedOut)
{
    for (const Op &op : kOps) {
        if (op.timedOut.empty())
            continue;
        SCOPED_TRACE(op.name);
        daemon.script(Reply::status(UI_STATUS_TIMED_OUT));
        // A local record, as this fixture has no o member; each round gets its own.
        Outputs o = fresh();
        log.clear();
        EXPECT_EQ(op.call(ui, o), UI_STATUS_TIMED_OUT);
        // The time-out line must stand alone, without the general "Service failed" line beside it.
        EXPECT_EQ(syslogTexts(log), Lines{op.timedOut});
    }
}

/* ---- texts cut to their fields ---- */

struct Cut {
    // Appears in the trace only. UI_ListAddItem has two entries because each of its texts has its
    // own limit.
    const char *name;
    // Puts the long text in the argument under test and valid values in all others, so nothing
    // else can cause a refusal.
    Status (*call)(UI_Client *ui, char *text);
    std::size_t fieldAt;  /* payload offset */
    // The full size of the field in bytes, which the test reads whole.
    std::size_t width;
    // One less than width where the library keeps a terminator. The slide show's image list fills
    // all 256 bytes and has none.
    std::size_t kept;     /* characters that reach the daemon; the rest is 0 */
};

const Cut kCuts[] = {
    {"UI_DisplayImage", [](UI_Client *ui, char *t) { return UI_DisplayImage(ui, &gPoint, t, 0, nullptr, nullptr); },
     offsetof(UID_DisplayImageCmd, filename), 128, 127},
    {"UI_SetBackGround", [](UI_Client *ui, char *t) { return UI_SetBackGround(ui, t, 0); },
     offsetof(UID_SetBackGroundCmd, filename), 128, 127},
    {"UI_ListAddItem text", [](UI_Client *ui, char *t) { return UI_ListAddItem(ui, 1, t, gTag, 0); },
     offsetof(UID_ListAddItemCmd, text), 1920, 1919},
    {"UI_ListAddItem tag", [](UI_Client *ui, char *t) { return UI_ListAddItem(ui, 1, gItem, t, 0); },
     offsetof(UID_ListAddItemCmd, idTag), 32, 31},
    {"UI_SlideShowBegin", [](UI_Client *ui, char *t) { return UI_SlideShowBegin(ui, &gPoint, t, 1, 1, 0); },
     offsetof(UID_SlideShow, imageList), 256, 256},
};

using TextCuts = UiClientTest;

TEST_F(TextCuts, OverlongTextsAreCutToTheirFieldsAndStillSent)
{
    // Longer than the largest field, the 1920 bytes of a list item's text, so every entry has
    // something to cut.
    std::string longText(2000, 'x');
    for (const Cut &c : kCuts) {
        SCOPED_TRACE(c.name);
        // Commands add up over the loop, so the count before the call is the index of the command
        // it sends.
        std::size_t before = daemon.commandCount();
        // A text that is too long is no error here, unlike the input field's texts, which are
        // dropped when they do not fit.
        EXPECT_EQ(c.call(ui, longText.data()), 0u);
        ASSERT_EQ(daemon.commandCount(), before + 1);
        Bytes got = sent(before);
        // Two offsets are added: the payload's place in the message and the field's place in the
        // payload.
        std::size_t at = offsetof(UID_CmdMsg, cmd) + c.fieldAt;
        std::string field(got.begin() + at, got.begin() + at + c.width);
        // For a file name that is 127 times 'x' and one zero byte; for the image list 256 times
        // 'x' and no zero.
        EXPECT_EQ(field, std::string(c.kept, 'x') + std::string(c.width - c.kept, '\0'));
    }
}

} // namespace
} // namespace zel::test
