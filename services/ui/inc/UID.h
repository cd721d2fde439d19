/*
 * UID.h - the messages between a UI client and the UI daemon.
 *
 * A client sends one UID_CmdMsg (4068 bytes) on the daemon's command queue
 * and the daemon answers with exactly one UID_RspMsg (4088 bytes) on the
 * queue that the command names in clientQName. Both are raw memory images
 * of 32-bit little-endian ARM records, written and read with one queue
 * operation each, so every field here has a fixed-width type and sits at
 * its natural alignment: the same bytes come out on a 64-bit host, which
 * is what lets tests and simulators built there speak to the library. The
 * sizes and offsets are checked at the end of this file.
 *
 * Private to the library, its tests and the daemon's stand-ins. C or C++.
 */
#ifndef ZEL_UID_H
#define ZEL_UID_H

#include <stddef.h>
#include <stdint.h>

#include "BaseTypes.h"
#include "UI.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Queues                                                              */
/* ------------------------------------------------------------------ */

/* The daemon's command queue; the daemon creates and owns it. */
#define UID_CMD_QUEUE_NAME "/uidCmdQ"
/* The UI event queue; created outside the library, which only writes to it. */
#define UI_EVENT_QUEUE_NAME "/UIEventQ"

/* Every command and every response is one whole record of these sizes. */
#define UID_CMD_MSG_SIZE 4068
#define UID_RSP_MSG_SIZE 4088

/* A client's own queue: made exclusively by the client, written by the
 * daemon. Its message size bounds the messages of a signature stream. */
#define UI_CLIENT_QUEUE_PREFIX      "/uiQ"
#define UI_CLIENT_QUEUE_NAME_FORMAT UI_CLIENT_QUEUE_PREFIX "%8.8x%x" /* process id, client counter */
#define UI_CLIENT_QUEUE_MODE        0620
#define UI_CLIENT_QUEUE_MAXMSG      10
#define UI_CLIENT_QUEUE_MSGSIZE     4096

/* Send priorities: commands go out at 1, posted events at 10. */
#define UID_CMD_PRIORITY   1
#define UI_EVENT_PRIORITY  10

/* ------------------------------------------------------------------ */
/* Command and response codes                                          */
/* ------------------------------------------------------------------ */

/* The daemon answers command c with response UID_RSP_TYPE_OFFSET + c. */
#define UID_RSP_TYPE_OFFSET 0x20000

/* In the display flags of a command that shows text: the daemon also
 * writes the text to its serial console (UI_SetDisplayEcho). */
#define UID_DISPLAY_FLAG_SERIAL_ECHO 0x80000000u

/*
 * Every command of the format, one row each, in code order:
 *
 *   X(NAME, code, command payload, response payload, card data)
 *
 * NAME makes UID_CMD_TYPE_NAME and UID_RSP_TYPE_NAME; the response code is
 * always UID_RSP_TYPE_OFFSET + code. The payloads name the member of
 * UID_CmdMsg.cmd that the command fills and the member of UID_RspMsg.rsp
 * that its answer fills; `_` where there is none. Card data is 1 where the
 * command or its answer carries card data (a card number, an expiry date,
 * a security code), which no log or trace may show. The library's names,
 * the simulator's dispatch, the test daemons and the tools read this list,
 * so adding a command is adding its row.
 */
#define UID_COMMANDS(X)                                                                  \
    X(SIGNATURE_CAPTURE,          1,  signature,             signature,                0) \
    X(DISPLAY_MESSAGE_PROMPT,     2,  displayText,           displayTextResponse,      0) \
    X(DISPLAY_AMT_PROMPT,         3,  displayText,           displayTextResponse,      0) \
    X(CHANGE_MESSAGE_PROMPT,      4,  changeText,            _,                        0) \
    X(CHANGE_AMT_PROMPT,          5,  changeText,            _,                        0) \
    X(DISPLAY_BUTTON,             6,  displayText,           id,                       0) \
    X(GET_NON_PIN_KEY_ENTRY,      7,  _,                     _,                        0) /* reserved: never sent */ \
    X(DISPLAY_CLEAR,              8,  displayFlags,          _,                        0) \
    X(DISPLAY_RECTANGLE,          9,  displayRect,           _,                        0) \
    X(DISPLAY_IMAGE,              10, displayImage,          imageResponse,            0) \
    X(GET_DISPLAY_INFO,           11, _,                     displayInfo,              0) \
    X(BUZZ,                       12, buzz,                  _,                        0) \
    X(GET_EVENT,                  13, getEvent,              event,                    0) \
    X(READ_TOUCH,                 14, touchLocation,         touchLocation,            0) \
    X(REFRESH_CONFIGURATION,      15, _,                     _,                        0) \
    X(SET_COLORS,                 16, colors,                _,                        0) \
    X(LIST_CREATE,                17, listCreate,            listID,                   0) \
    X(LIST_ADD_ITEM,              18, listAdd,               _,                        0) \
    X(LIST_VERTICAL_SCROLL,       19, listVScroll,           _,                        0) \
    X(LIST_INFORMATION,           20, listID,                listInfo,                 0) \
    X(LIST_DELETE,                21, listID,                _,                        0) \
    X(LIST_GET_SELECTED_ITEM,     22, listID,                tagID,                    0) \
    X(DISPLAY_CHECKBOX,           23, displayCheckbox,       displayCheckboxResponse,  0) \
    X(SIGNATURE_CAPTURE_START,    24, signature,             id,                       0) \
    X(SIGNATURE_CAPTURE_GET_DATA, 25, signatureData,         signature,                0) \
    X(SIGNATURE_CAPTURE_CLEAR,    26, id,                    _,                        0) \
    X(INPUT_FIELD_CREATE,         27, inputField,            displayTextResponse,      0) \
    X(INPUT_FIELD_GET_VALUE,      28, id,                    fieldValue,               0) \
    X(INPUT_FIELD_CLEAR,          29, id,                    _,                        0) \
    X(CLEAR_EVENT_Q,              30, _,                     _,                        0) \
    X(SET_PROPERTIES,             31, properties,            _,                        0) \
    X(SLIDESHOW_BEGIN,            32, slideshow,             _,                        0) \
    X(SLIDESHOW_END,              33, _,                     _,                        0) \
    X(SET_LED,                    34, setLed,                _,                        0) /* reserved: never sent */ \
    X(RADIO_BUTTON,               35, radioButton,           id,                       0) \
    X(SET_DISPLAY_REFRESH_RATE,   36, setDisplayRefreshRate, _,                        0) \
    X(GET_DISPLAY_REFRESH_RATE,   37, _,                     getDisplayRefreshRate,    0) \
    X(DISPLAY_FLUSH,              38, displayFlush,          _,                        0) \
    X(REFRESH_CONFIG,             39, refreshConfig,         _,                        0) \
    X(DISPLAY_PARAGRAPH,          40, displayParagraph,      displayParagraphResponse, 0) \
    X(PARAGRAPH_PAGE_OP,          41, _,                     _,                        0) /* reserved: never sent */ \
    X(SET_QN2400_DISPLAY_CONFIG,  42, displayConfig,         _,                        0) \
    X(GET_QN2400_DISPLAY_CONFIG,  43, _,                     displayConfig,            0) \
    X(GET_PAN,                    44, getPAN,                getPAN,                   1) \
    X(SET_CONTRAST,               45, contrast,              _,                        0) \
    X(GET_CONTRAST,               46, _,                     contrast,                 0) \
    X(SET_BACKLIGHT,              47, backlight,             _,                        0) \
    X(DISPLAY_SYMBOL,             48, symbol,                symbol,                   0) \
    X(CL_VIRTUAL_LED,             49, virtualled,            _,                        0) \
    X(SET_BACKGROUND,             50, setbackground,         _,                        0)

/*
 * UID_CmdMsg.mtype and UID_RspMsg.mtype, made from UID_COMMANDS. Both sets
 * are one enumeration so that C++20 accepts arithmetic and comparisons
 * between them.
 */
#define UID_MSG_TYPE_ENUMERATOR(name, code, command, response, cardData) \
    UID_CMD_TYPE_##name = code,                                         \
    UID_RSP_TYPE_##name = UID_RSP_TYPE_OFFSET + code,
typedef enum UID_MsgType {
    UID_COMMANDS(UID_MSG_TYPE_ENUMERATOR)
    UID_CMD_TYPE_MAX = 51,                   /* one past the last */
    UID_RSP_TYPE_MAX = UID_RSP_TYPE_OFFSET + UID_CMD_TYPE_MAX
} UID_MsgType;
#undef UID_MSG_TYPE_ENUMERATOR

/* The rows are checked where C reads them too: one per code, in code
 * order, so that a row's position is its code less one. */
#define UID_COMMAND_POSITION(name, code, command, response, cardData) UID_ROW_##name,
enum UID_CommandRow { UID_COMMANDS(UID_COMMAND_POSITION) UID_COMMAND_ROWS };
#undef UID_COMMAND_POSITION
#define UID_COMMAND_IN_ORDER(name, code, command, response, cardData) \
    ZEL_STATIC_ASSERT(UID_ROW_##name + 1 == (code), uid_row_##name);
UID_COMMANDS(UID_COMMAND_IN_ORDER)
#undef UID_COMMAND_IN_ORDER
ZEL_STATIC_ASSERT(UID_COMMAND_ROWS == UID_CMD_TYPE_MAX - 1, uid_one_row_per_command);

/* ------------------------------------------------------------------ */
/* Flag words                                                          */
/* ------------------------------------------------------------------ */

/* Flags of an input field. Bit 0 is the least significant bit of `word`;
 * the serial echo bit travels as bit 31, inside `unused`. */
typedef union FieldFlags {
    unsigned int word;
    struct {
        unsigned int borderOn         : 1;  /* bit 0 */
        unsigned int isRightJustified : 1;  /* bit 1 */
        unsigned int scrollOn         : 1;  /* bit 2 */
        unsigned int unused           : 29; /* bits 3 to 31 */
    } bits;
} FieldFlags;

/* Properties of an object on screen. The fields cover the low 16 bits
 * only; bits 16 to 31 of `word` belong to no field and travel as 0. */
typedef union PropertyFlags {
    unsigned int word;
    struct {
        unsigned int sensitiveOn : 1;  /* bit 0 */
        unsigned int unused      : 15; /* bits 1 to 15 */
    } bits;
} PropertyFlags;

/* ------------------------------------------------------------------ */
/* Command payloads (members of UID_CmdMsg.cmd)                        */
/* ------------------------------------------------------------------ */

/* Commands 1 and 24: capture a signature now, or start one in a box. */
typedef struct UID_SignatureCaptureCmd {
    UInt8     timeOut;
    UInt32    format;       /* a UI_SIGCAP_FORMAT_* value */
    Rectangle signatureBox;
    UInt32    id;
    UInt32    length;       /* room in the caller's buffer, bytes */
    UInt32    flags;
} UID_SignatureCaptureCmd;

/* Command 25: the data of a capture started before. */
typedef struct UID_SignatureCaptureGetDataCmd {
    UInt32 id;
    UInt32 length;          /* room in the caller's buffer, bytes */
} UID_SignatureCaptureGetDataCmd;

/* Commands 2, 3 and 6: a text, an amount, a button caption. */
typedef struct UID_DisplayTextCmd {
    char      text[1920];
    char      currencyText[6];
    Rectangle textArea;
    Font      font;
    FontSize  fontSize;
    UInt32    displayFlags;
} UID_DisplayTextCmd;

/* Command 40. The largest payload: it sets the size of the command union. */
typedef struct UID_DisplayParagraphCmd {
    char      text[4000];
    Rectangle textArea;
    Font      font;
    FontSize  fontSize;
    UInt32    displayFlags;
} UID_DisplayParagraphCmd;

/* Commands 4 and 5. */
typedef struct UID_ChangeTextCmd {
    UInt32 textAreaId;
    char   text[1920];
    char   currencyText[6];
} UID_ChangeTextCmd;

/* Command 10. */
typedef struct UID_DisplayImageCmd {
    char   filename[128];
    Point  coordinates;
    UInt32 displayFlags;
} UID_DisplayImageCmd;

/* Command 12. */
typedef struct UID_BuzzerCmd {
    UInt32  duration;
    UInt32  frequency;
    Boolean blocking;
} UID_BuzzerCmd;

/* Command 13. */
typedef struct UID_GetEvent {
    UInt8 timeOut;
} UID_GetEvent;

/* Command 14. */
typedef struct UID_ReadTouchLocationCmd {
    Point touchLocation;
    UInt8 timeOut;
} UID_ReadTouchLocationCmd, UID_ReadTouchLocation;

/* Command 17. */
typedef struct UID_ListCreateCmd {
    Rectangle position;
    Font      font;
    FontSize  fontSize;
    listFlags displayFlags;
} UID_ListCreateCmd;

/* Command 18. */
typedef struct UID_ListAddItemCmd {
    int    listID;
    char   text[1920];
    char   idTag[32];
    UInt32 selectFlag;
    UInt32 FGColor;
    UInt32 BGColor;
} UID_ListAddItemCmd;

/* Command 19. */
typedef struct UID_ListVerticalScrollCmd {
    int listID;
    int numberScrollLines;  /* negative scrolls up */
} UID_ListVerticalScrollCmd, UID_ListVerticalScroll;

/* Command 31. */
typedef struct UID_PropertiesCmd {
    int           ID;
    PropertyFlags flags;
} UID_PropertiesCmd, UID_Properties;

/* Command 23. */
typedef struct UID_DisplayCheckboxCmd {
    Rectangle boxArea;
    UInt8     checkboxState;
} UID_DisplayCheckboxCmd;

/* Command 27. */
typedef struct UID_InputFieldCmd {
    Rectangle  box;
    Font       font;
    FontSize   fontSize;
    FieldFlags flags;
    UInt32     fgColor;
    UInt32     bgColor;
    UInt32     borderColor;
    char       formatStr[64];
    char       prefillStr[64];
} UID_InputFieldCmd;

/* Command 32. */
typedef struct UID_SlideShow {
    Point  pnt;
    UInt32 flags;
    UInt32 nseconds;
    UInt32 nloops;
    char   imageList[256];  /* no terminator is forced */
} UID_SlideShow;

/* Command 34, reserved. */
typedef struct UID_SetLedCmd {
    UInt8 ledMask;
    UInt8 ledStatus;
} UID_SetLedCmd;

/* Command 35. */
typedef struct UID_RadioButtonCmd {
    Rectangle position;
    Font      font;
    FontSize  fontSize;
    UInt32    flags;
    UInt32    spacing;
    char      groupName[32];
    char      text[32];
} UID_RadioButtonCmd;

/* Command 9. */
typedef struct UID_DisplayRect {
    Rectangle box;
    UInt32    fill;
    UInt32    flags;
} UID_DisplayRect;

/* Command 36. */
typedef struct UID_SetDisplayRefreshRateCmd {
    UInt32 refreshRate;
} UID_SetDisplayRefreshRateCmd;

/* Command 37 carries no payload. C has no empty record, and an empty C++
 * record would not have size 0, so UID_GetDisplayRefreshRateCmd is not
 * defined and has no member in the union. */

/* Command 38. */
typedef struct UID_DisplayFlushCmd {
    UInt32 action;
} UID_DisplayFlushCmd;

/* Command 39. */
typedef struct UID_RefreshConfigCmd {
    UInt32 paramIndex;
} UID_RefreshConfigCmd;

/* Command 44. */
typedef struct UID_GetPANCmd {
    UInt16 timeout;
    UInt16 flags;           /* bit 0: expiry date too; bit 1: CSC too */
    UInt8  dateFormat;
} UID_GetPANCmd;

/* Command 48. */
typedef struct UID_DisplaySymbolCmd {
    Point  topLeft;
    UInt32 type;
    UInt32 id;
    UInt32 flags;
} UID_DisplaySymbolCmd;

/* Command 49. The status comes first here, unlike in UI_VirtualLed. */
typedef struct UID_VirtualLedCmd {
    UInt32 virtualledStatus;
    UInt32 virtualledNumber;
} UID_VirtualLedCmd;

/* Command 50. */
typedef struct UID_SetBackGroundCmd {
    char   filename[128];
    UInt32 Flags;
} UID_SetBackGroundCmd;

/* ------------------------------------------------------------------ */
/* Response payloads (members of UID_RspMsg.rsp)                       */
/* ------------------------------------------------------------------ */

/* Responses 1 and 25. The largest payload: it sets the size of the
 * response union. The signature itself follows as a stream of raw
 * messages, so sigData is never read. */
typedef struct UID_SignatureCaptureRsp {
    UInt32 bufferSize;      /* the signature's length, bytes */
    char   sigData[4076];
} UID_SignatureCaptureRsp;

/* Response 10. */
typedef struct UID_DisplayImageRsp {
    UInt32    id;
    Rectangle displayBox;
} UID_DisplayImageRsp;

/* Responses 2 and 3; response 27 puts the new field's id in textAreaId. */
typedef struct UID_DisplayTextResponse {
    Rectangle textArea;
    UInt32    textAreaId;
} UID_DisplayTextResponse;

/* Response 40. */
typedef struct UID_DisplayParagraphResponse {
    UInt32 textAreaId;
} UID_DisplayParagraphResponse;

/* Response 14. */
typedef struct UID_ReadTouchLocationRsp {
    Point touchLocation;
    Point raw;
} UID_ReadTouchLocationRsp;

/* Response 23. */
typedef struct UID_DisplayCheckboxRsp {
    UInt8  checkboxState;
    UInt32 id;
} UID_DisplayCheckboxRsp;

/* Response 37. */
typedef struct UID_GetDisplayRefreshRateRsp {
    UInt32 refreshRate;
} UID_GetDisplayRefreshRateRsp;

/* Response 44: card data. The library wipes its copy before it returns. */
typedef struct UID_GetPANRsp {
    char pan[20];
    char expiryDate[7];
    char csc[6];
} UID_GetPANRsp;

/* Response 48. */
typedef struct UID_DisplaySymbolRsp {
    Rectangle displayBox;
} UID_DisplaySymbolRsp;

/* Responses 36, 38, 39 and 50 carry no payload; as for command 37,
 * UID_SetDisplayRefreshRateRsp, UID_DisplayFlushRsp, UID_RefreshConfigRsp
 * and UID_SetBackGroundRsp are not defined and have no member. */

/* ------------------------------------------------------------------ */
/* Envelopes                                                           */
/* ------------------------------------------------------------------ */

typedef struct UID_CmdMsg {
    int32_t mtype;          /* a UID_CMD_TYPE_* value */
    char    clientQName[24]; /* the queue to answer on; byte 23 is always 0 */
    union {
        UID_SignatureCaptureCmd        signature;
        UID_SignatureCaptureGetDataCmd signatureData;
        UInt32                         id;            /* a capture or input field */
        UID_DisplayTextCmd             displayText;
        UID_DisplayParagraphCmd        displayParagraph;
        UID_ChangeTextCmd              changeText;
        UID_DisplayImageCmd            displayImage;
        UID_BuzzerCmd                  buzz;
        UID_GetEvent                   getEvent;
        UID_ReadTouchLocation          touchLocation;
        UID_ListCreateCmd              listCreate;
        UID_ListAddItemCmd             listAdd;
        UID_ListVerticalScroll         listVScroll;
        UID_Properties                 properties;
        UInt32                         colors[2];
        int                            listID;
        int                            ID;            /* an object */
        UInt32                         displayFlags;
        UID_DisplayCheckboxCmd         displayCheckbox;
        UID_InputFieldCmd              inputField;
        UID_SlideShow                  slideshow;
        UID_SetLedCmd                  setLed;
        UID_RadioButtonCmd             radioButton;
        UID_DisplayRect                displayRect;
        UID_SetDisplayRefreshRateCmd   setDisplayRefreshRate;
        UID_DisplayFlushCmd            displayFlush;
        UID_RefreshConfigCmd           refreshConfig;
        UI_VirtualDisplayConfig        displayConfig;
        UID_GetPANCmd                  getPAN;
        UInt16                         contrast;
        UInt32                         backlight;
        UID_DisplaySymbolCmd           symbol;
        UID_VirtualLedCmd              virtualled;
        UID_SetBackGroundCmd           setbackground;
    } cmd;
} UID_CmdMsg;

typedef struct UID_RspMsg {
    int32_t mtype;          /* a UID_RSP_TYPE_* value */
    Status  status;         /* 0, an ERR_UI_* code, 10 for a time-out, or the daemon's own */
    union {
        UID_SignatureCaptureRsp      signature;
        UI_DisplayInfo               displayInfo;
        UID_DisplayImageRsp          imageResponse;
        UInt8                        buttonString[100];
        UID_DisplayTextResponse      displayTextResponse;
        UID_DisplayParagraphResponse displayParagraphResponse;
        UID_ReadTouchLocationRsp     touchLocation;
        ListInfoStructure            listInfo;
        int                          listID;
        UInt8                        tagID[100];      /* the selected item's tag */
        UI_Event                     event;
        UInt32                       id;              /* a new control or capture */
        UID_DisplayCheckboxRsp       displayCheckboxResponse;
        char                         fieldValue[64];
        UID_GetDisplayRefreshRateRsp getDisplayRefreshRate;
        UI_VirtualDisplayConfig      displayConfig;
        UID_GetPANRsp                getPAN;
        UInt16                       contrast;
        UInt32                       backlight;
        UID_DisplaySymbolRsp         symbol;
    } rsp;
} UID_RspMsg;

/* ------------------------------------------------------------------ */
/* Layout checks                                                       */
/* ------------------------------------------------------------------ */

ZEL_STATIC_ASSERT(sizeof(Point) == 8, Point_size);
ZEL_STATIC_ASSERT(offsetof(Point, y) == 4, Point_y);
ZEL_STATIC_ASSERT(sizeof(Rectangle) == 28, Rectangle_size);
ZEL_STATIC_ASSERT(offsetof(Rectangle, x) == 4, Rectangle_x);
ZEL_STATIC_ASSERT(offsetof(Rectangle, y) == 8, Rectangle_y);
ZEL_STATIC_ASSERT(offsetof(Rectangle, width) == 12, Rectangle_width);
ZEL_STATIC_ASSERT(offsetof(Rectangle, height) == 16, Rectangle_height);
ZEL_STATIC_ASSERT(offsetof(Rectangle, colors) == 20, Rectangle_colors);

ZEL_STATIC_ASSERT(sizeof(FieldFlags) == 4, FieldFlags_size);
ZEL_STATIC_ASSERT(sizeof(PropertyFlags) == 4, PropertyFlags_size);

ZEL_STATIC_ASSERT(sizeof(UID_CmdMsg) == UID_CMD_MSG_SIZE, CmdMsg_size);
ZEL_STATIC_ASSERT(offsetof(UID_CmdMsg, clientQName) == 4, CmdMsg_clientQName);
ZEL_STATIC_ASSERT(offsetof(UID_CmdMsg, cmd) == 28, CmdMsg_cmd);
ZEL_STATIC_ASSERT(sizeof(((UID_CmdMsg *)0)->cmd) == 4040, CmdMsg_cmd_size);
ZEL_STATIC_ASSERT(sizeof(UID_RspMsg) == UID_RSP_MSG_SIZE, RspMsg_size);
ZEL_STATIC_ASSERT(offsetof(UID_RspMsg, status) == 4, RspMsg_status);
ZEL_STATIC_ASSERT(offsetof(UID_RspMsg, rsp) == 8, RspMsg_rsp);
ZEL_STATIC_ASSERT(sizeof(((UID_RspMsg *)0)->rsp) == 4080, RspMsg_rsp_size);
ZEL_STATIC_ASSERT(UID_RSP_MSG_SIZE <= UI_CLIENT_QUEUE_MSGSIZE, RspMsg_fits_client_queue);

ZEL_STATIC_ASSERT(sizeof(UID_SignatureCaptureCmd) == 48, SignatureCaptureCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_SignatureCaptureCmd, format) == 4, SignatureCaptureCmd_format);
ZEL_STATIC_ASSERT(offsetof(UID_SignatureCaptureCmd, signatureBox) == 8, SignatureCaptureCmd_signatureBox);
ZEL_STATIC_ASSERT(offsetof(UID_SignatureCaptureCmd, id) == 36, SignatureCaptureCmd_id);
ZEL_STATIC_ASSERT(offsetof(UID_SignatureCaptureCmd, length) == 40, SignatureCaptureCmd_length);
ZEL_STATIC_ASSERT(offsetof(UID_SignatureCaptureCmd, flags) == 44, SignatureCaptureCmd_flags);

ZEL_STATIC_ASSERT(sizeof(UID_SignatureCaptureGetDataCmd) == 8, SignatureCaptureGetDataCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_SignatureCaptureGetDataCmd, length) == 4, SignatureCaptureGetDataCmd_length);

ZEL_STATIC_ASSERT(sizeof(UID_DisplayTextCmd) == 1968, DisplayTextCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_DisplayTextCmd, currencyText) == 1920, DisplayTextCmd_currencyText);
ZEL_STATIC_ASSERT(offsetof(UID_DisplayTextCmd, textArea) == 1928, DisplayTextCmd_textArea);
ZEL_STATIC_ASSERT(offsetof(UID_DisplayTextCmd, font) == 1956, DisplayTextCmd_font);
ZEL_STATIC_ASSERT(offsetof(UID_DisplayTextCmd, fontSize) == 1960, DisplayTextCmd_fontSize);
ZEL_STATIC_ASSERT(offsetof(UID_DisplayTextCmd, displayFlags) == 1964, DisplayTextCmd_displayFlags);

ZEL_STATIC_ASSERT(sizeof(UID_DisplayParagraphCmd) == 4040, DisplayParagraphCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_DisplayParagraphCmd, textArea) == 4000, DisplayParagraphCmd_textArea);
ZEL_STATIC_ASSERT(offsetof(UID_DisplayParagraphCmd, font) == 4028, DisplayParagraphCmd_font);
ZEL_STATIC_ASSERT(offsetof(UID_DisplayParagraphCmd, fontSize) == 4032, DisplayParagraphCmd_fontSize);
ZEL_STATIC_ASSERT(offsetof(UID_DisplayParagraphCmd, displayFlags) == 4036, DisplayParagraphCmd_displayFlags);

ZEL_STATIC_ASSERT(sizeof(UID_ChangeTextCmd) == 1932, ChangeTextCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_ChangeTextCmd, text) == 4, ChangeTextCmd_text);
ZEL_STATIC_ASSERT(offsetof(UID_ChangeTextCmd, currencyText) == 1924, ChangeTextCmd_currencyText);

ZEL_STATIC_ASSERT(sizeof(UID_DisplayImageCmd) == 140, DisplayImageCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_DisplayImageCmd, coordinates) == 128, DisplayImageCmd_coordinates);
ZEL_STATIC_ASSERT(offsetof(UID_DisplayImageCmd, displayFlags) == 136, DisplayImageCmd_displayFlags);

ZEL_STATIC_ASSERT(sizeof(UID_BuzzerCmd) == 12, BuzzerCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_BuzzerCmd, frequency) == 4, BuzzerCmd_frequency);
ZEL_STATIC_ASSERT(offsetof(UID_BuzzerCmd, blocking) == 8, BuzzerCmd_blocking);

ZEL_STATIC_ASSERT(sizeof(UID_GetEvent) == 1, GetEvent_size);

ZEL_STATIC_ASSERT(sizeof(UID_ReadTouchLocationCmd) == 12, ReadTouchLocationCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_ReadTouchLocationCmd, timeOut) == 8, ReadTouchLocationCmd_timeOut);

ZEL_STATIC_ASSERT(sizeof(UID_ListCreateCmd) == 40, ListCreateCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_ListCreateCmd, font) == 28, ListCreateCmd_font);
ZEL_STATIC_ASSERT(offsetof(UID_ListCreateCmd, fontSize) == 32, ListCreateCmd_fontSize);
ZEL_STATIC_ASSERT(offsetof(UID_ListCreateCmd, displayFlags) == 36, ListCreateCmd_displayFlags);

ZEL_STATIC_ASSERT(sizeof(UID_ListAddItemCmd) == 1968, ListAddItemCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_ListAddItemCmd, text) == 4, ListAddItemCmd_text);
ZEL_STATIC_ASSERT(offsetof(UID_ListAddItemCmd, idTag) == 1924, ListAddItemCmd_idTag);
ZEL_STATIC_ASSERT(offsetof(UID_ListAddItemCmd, selectFlag) == 1956, ListAddItemCmd_selectFlag);
ZEL_STATIC_ASSERT(offsetof(UID_ListAddItemCmd, FGColor) == 1960, ListAddItemCmd_FGColor);
ZEL_STATIC_ASSERT(offsetof(UID_ListAddItemCmd, BGColor) == 1964, ListAddItemCmd_BGColor);

ZEL_STATIC_ASSERT(sizeof(UID_ListVerticalScrollCmd) == 8, ListVerticalScrollCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_ListVerticalScrollCmd, numberScrollLines) == 4,
                  ListVerticalScrollCmd_numberScrollLines);

ZEL_STATIC_ASSERT(sizeof(UID_PropertiesCmd) == 8, PropertiesCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_PropertiesCmd, flags) == 4, PropertiesCmd_flags);

ZEL_STATIC_ASSERT(sizeof(UID_DisplayCheckboxCmd) == 32, DisplayCheckboxCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_DisplayCheckboxCmd, checkboxState) == 28, DisplayCheckboxCmd_checkboxState);

ZEL_STATIC_ASSERT(sizeof(UID_InputFieldCmd) == 180, InputFieldCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_InputFieldCmd, font) == 28, InputFieldCmd_font);
ZEL_STATIC_ASSERT(offsetof(UID_InputFieldCmd, fontSize) == 32, InputFieldCmd_fontSize);
ZEL_STATIC_ASSERT(offsetof(UID_InputFieldCmd, flags) == 36, InputFieldCmd_flags);
ZEL_STATIC_ASSERT(offsetof(UID_InputFieldCmd, fgColor) == 40, InputFieldCmd_fgColor);
ZEL_STATIC_ASSERT(offsetof(UID_InputFieldCmd, bgColor) == 44, InputFieldCmd_bgColor);
ZEL_STATIC_ASSERT(offsetof(UID_InputFieldCmd, borderColor) == 48, InputFieldCmd_borderColor);
ZEL_STATIC_ASSERT(offsetof(UID_InputFieldCmd, formatStr) == 52, InputFieldCmd_formatStr);
ZEL_STATIC_ASSERT(offsetof(UID_InputFieldCmd, prefillStr) == 116, InputFieldCmd_prefillStr);

ZEL_STATIC_ASSERT(sizeof(UID_SlideShow) == 276, SlideShow_size);
ZEL_STATIC_ASSERT(offsetof(UID_SlideShow, flags) == 8, SlideShow_flags);
ZEL_STATIC_ASSERT(offsetof(UID_SlideShow, nseconds) == 12, SlideShow_nseconds);
ZEL_STATIC_ASSERT(offsetof(UID_SlideShow, nloops) == 16, SlideShow_nloops);
ZEL_STATIC_ASSERT(offsetof(UID_SlideShow, imageList) == 20, SlideShow_imageList);

ZEL_STATIC_ASSERT(sizeof(UID_SetLedCmd) == 2, SetLedCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_SetLedCmd, ledStatus) == 1, SetLedCmd_ledStatus);

ZEL_STATIC_ASSERT(sizeof(UID_RadioButtonCmd) == 108, RadioButtonCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_RadioButtonCmd, font) == 28, RadioButtonCmd_font);
ZEL_STATIC_ASSERT(offsetof(UID_RadioButtonCmd, fontSize) == 32, RadioButtonCmd_fontSize);
ZEL_STATIC_ASSERT(offsetof(UID_RadioButtonCmd, flags) == 36, RadioButtonCmd_flags);
ZEL_STATIC_ASSERT(offsetof(UID_RadioButtonCmd, spacing) == 40, RadioButtonCmd_spacing);
ZEL_STATIC_ASSERT(offsetof(UID_RadioButtonCmd, groupName) == 44, RadioButtonCmd_groupName);
ZEL_STATIC_ASSERT(offsetof(UID_RadioButtonCmd, text) == 76, RadioButtonCmd_text);

ZEL_STATIC_ASSERT(sizeof(UID_DisplayRect) == 36, DisplayRect_size);
ZEL_STATIC_ASSERT(offsetof(UID_DisplayRect, fill) == 28, DisplayRect_fill);
ZEL_STATIC_ASSERT(offsetof(UID_DisplayRect, flags) == 32, DisplayRect_flags);

ZEL_STATIC_ASSERT(sizeof(UID_SetDisplayRefreshRateCmd) == 4, SetDisplayRefreshRateCmd_size);
ZEL_STATIC_ASSERT(sizeof(UID_DisplayFlushCmd) == 4, DisplayFlushCmd_size);
ZEL_STATIC_ASSERT(sizeof(UID_RefreshConfigCmd) == 4, RefreshConfigCmd_size);

ZEL_STATIC_ASSERT(sizeof(UID_GetPANCmd) == 6, GetPANCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_GetPANCmd, flags) == 2, GetPANCmd_flags);
ZEL_STATIC_ASSERT(offsetof(UID_GetPANCmd, dateFormat) == 4, GetPANCmd_dateFormat);

ZEL_STATIC_ASSERT(sizeof(UID_DisplaySymbolCmd) == 20, DisplaySymbolCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_DisplaySymbolCmd, type) == 8, DisplaySymbolCmd_type);
ZEL_STATIC_ASSERT(offsetof(UID_DisplaySymbolCmd, id) == 12, DisplaySymbolCmd_id);
ZEL_STATIC_ASSERT(offsetof(UID_DisplaySymbolCmd, flags) == 16, DisplaySymbolCmd_flags);

ZEL_STATIC_ASSERT(sizeof(UID_VirtualLedCmd) == 8, VirtualLedCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_VirtualLedCmd, virtualledNumber) == 4, VirtualLedCmd_virtualledNumber);

ZEL_STATIC_ASSERT(sizeof(UID_SetBackGroundCmd) == 132, SetBackGroundCmd_size);
ZEL_STATIC_ASSERT(offsetof(UID_SetBackGroundCmd, Flags) == 128, SetBackGroundCmd_Flags);

ZEL_STATIC_ASSERT(sizeof(UID_SignatureCaptureRsp) == 4080, SignatureCaptureRsp_size);
ZEL_STATIC_ASSERT(offsetof(UID_SignatureCaptureRsp, sigData) == 4, SignatureCaptureRsp_sigData);

ZEL_STATIC_ASSERT(sizeof(UID_DisplayImageRsp) == 32, DisplayImageRsp_size);
ZEL_STATIC_ASSERT(offsetof(UID_DisplayImageRsp, displayBox) == 4, DisplayImageRsp_displayBox);

ZEL_STATIC_ASSERT(sizeof(UID_DisplayTextResponse) == 32, DisplayTextResponse_size);
ZEL_STATIC_ASSERT(offsetof(UID_DisplayTextResponse, textAreaId) == 28, DisplayTextResponse_textAreaId);

ZEL_STATIC_ASSERT(sizeof(UID_DisplayParagraphResponse) == 4, DisplayParagraphResponse_size);

ZEL_STATIC_ASSERT(sizeof(UID_ReadTouchLocationRsp) == 16, ReadTouchLocationRsp_size);
ZEL_STATIC_ASSERT(offsetof(UID_ReadTouchLocationRsp, raw) == 8, ReadTouchLocationRsp_raw);

ZEL_STATIC_ASSERT(sizeof(UID_DisplayCheckboxRsp) == 8, DisplayCheckboxRsp_size);
ZEL_STATIC_ASSERT(offsetof(UID_DisplayCheckboxRsp, id) == 4, DisplayCheckboxRsp_id);

ZEL_STATIC_ASSERT(sizeof(UID_GetDisplayRefreshRateRsp) == 4, GetDisplayRefreshRateRsp_size);

ZEL_STATIC_ASSERT(sizeof(UID_GetPANRsp) == 33, GetPANRsp_size);
ZEL_STATIC_ASSERT(offsetof(UID_GetPANRsp, expiryDate) == 20, GetPANRsp_expiryDate);
ZEL_STATIC_ASSERT(offsetof(UID_GetPANRsp, csc) == 27, GetPANRsp_csc);

ZEL_STATIC_ASSERT(sizeof(UID_DisplaySymbolRsp) == 28, DisplaySymbolRsp_size);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace zel::uid {

/* One row of UID_COMMANDS, for C++ readers. */
struct Command {
    int32_t code;                /* UID_CMD_TYPE_* */
    int32_t response;            /* the UID_RSP_TYPE_* that answers it */
    const char *name;            /* "UID_CMD_TYPE_DISPLAY_CLEAR" */
    const char *responseName;    /* "UID_RSP_TYPE_DISPLAY_CLEAR" */
    const char *commandPayload;  /* member of UID_CmdMsg.cmd, or nullptr */
    const char *responsePayload; /* member of UID_RspMsg.rsp, or nullptr */
    bool cardData;               /* never to be shown in a log or trace */
};

constexpr const char *payloadMember(const char *token)
{
    return token[0] == '_' && token[1] == 0 ? nullptr : token;
}

#define UID_COMMAND_ROW(name, code, command, response, cardData)                      \
    Command{UID_CMD_TYPE_##name, UID_RSP_TYPE_##name, "UID_CMD_TYPE_" #name,           \
            "UID_RSP_TYPE_" #name, payloadMember(#command), payloadMember(#response), \
            (cardData) != 0},
/* Row i is command i + 1. */
inline constexpr Command kCommands[] = {UID_COMMANDS(UID_COMMAND_ROW)};
#undef UID_COMMAND_ROW

constexpr size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

static_assert(kCommandCount == UID_CMD_TYPE_MAX - 1, "one row per command code");
static_assert([] {
    for (size_t i = 0; i < kCommandCount; i++)
        if (kCommands[i].code != static_cast<int32_t>(i + 1))
            return false;
    return true;
}(), "the rows are in code order, without a gap");

/* The row of command @p code, or nullptr for a code the format lacks. */
constexpr const Command *command(int32_t code)
{
    return code > 0 && code < UID_CMD_TYPE_MAX ? &kCommands[code - 1] : nullptr;
}

/* The row whose answer has response code @p code, or nullptr. */
constexpr const Command *commandAnsweredBy(int32_t code)
{
    return code > UID_RSP_TYPE_OFFSET ? command(code - UID_RSP_TYPE_OFFSET) : nullptr;
}

} // namespace zel::uid
#endif /* __cplusplus */

#endif /* ZEL_UID_H */
