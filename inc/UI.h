/**
 * @file UI.h
 * The interface of libzel_ui, the client library of the UI daemon.
 *
 * The daemon owns the display, touch panel, keypad, buzzer and LEDs; an
 * application reaches it through a UI_Client made by UI_New. Every call
 * packs its arguments into one fixed-size command, waits for the daemon's
 * fixed-size answer and copies the results back, so a call returns only
 * when the daemon has answered.
 *
 * Plain C99; C++ compiles it too. The records below travel inside the
 * daemon's messages as raw 32-bit ARM memory images, so their sizes and
 * offsets are checked at compile time: an application built with options
 * that change the layout (packing, short enums) fails to compile instead
 * of talking nonsense to the daemon.
 *
 * Status codes every call may return besides those it names: 3 for a bad
 * argument (nothing is sent), ERR_UI_SERVICE_UNAVAILABLE when the command
 * cannot be sent or the daemon went away or restarted during the call,
 * ERR_UI_BAD_RESPONSE for a failed receive, an answer of the wrong length
 * or type, or a wait past UI_SetResponseTimeout, and any non-zero status
 * of the daemon unchanged (10 when the daemon timed the request out).
 * UI_SetResponseTimeout says what a caller can rely on when a daemon
 * dies, restarts or times out, and across fork() and thread cancellation.
 *
 * @par Blocking
 * A call that talks to the daemon blocks its thread until the daemon's
 * answer is in: as long as the daemon takes (the calls that wait for the
 * cardholder, such as UI_GetEvent, UI_SignatureCapture and UI_GetPAN,
 * for as long as the daemon lets them), or at most the bound of
 * UI_SetResponseTimeout. It is not woken by signals (EINTR is retried).
 * The names, UI_New, UI_Free, UI_SetResponseTimeout, UI_SetDisplayEcho
 * and UI_PostEvent do not wait for the daemon.
 *
 * @par Threads
 * Any thread may call any function. Each client has a lock of its own:
 * the exchanges of one client take turns, those of different clients run
 * side by side. A thread that waits for the daemon holds its client's
 * lock for the whole wait. The library starts no thread. UI_Free must
 * not run while another call on the same client is in progress.
 */
#ifndef ZEL_UI_H
#define ZEL_UI_H

#include <stddef.h>

#include "BaseTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Marks the functions and data that libzel_ui exports; the library is
 *  built with hidden visibility, so nothing else leaves it. */
#if defined(__GNUC__)
#define ZEL_UI_API __attribute__((visibility("default")))
#else
#define ZEL_UI_API
#endif

/** The handle of one UI client. Only UI_New makes one; only UI_Free ends it. */
typedef struct UI_Client UI_Client;

/** Font code, interpreted by the daemon only. */
typedef UInt32 Font;
/** Font size code, interpreted by the daemon only (1 to 17 on-screen sizes). */
typedef UInt32 FontSize;
/** Button type code; accepted by UI_DisplayButton and not sent. */
typedef UInt32 ButtonType;

/* ------------------------------------------------------------------ */
/* Status codes of the UI library and the UI daemon                    */
/* ------------------------------------------------------------------ */

/**
 * @defgroup zel_ui_status Status codes of libzel_ui
 * What a libzel_ui call returns besides 0, success: the small codes, the
 * codes the library produces itself, and the codes only the daemon sends,
 * which the library passes on unchanged. UI_StatusString names each.
 * @{
 */
/* The small codes, by name. */
#define UI_STATUS_QUEUE_UNREADABLE 1u  /**< the client queue's attributes cannot be read */
#define UI_STATUS_NO_MEMORY        2u  /**< out of memory */
#define UI_STATUS_BAD_ARGUMENT     3u  /**< refused before anything was sent */
#define UI_STATUS_TOO_SMALL        7u  /**< a buffer too small for a result, a point off the screen */
#define UI_STATUS_EVENT_QUEUE      9u  /**< UI_PostEvent: the event queue is unusable */
#define UI_STATUS_TIMED_OUT        10u /**< the daemon gave up on the request */

/* Produced by the library itself. */
#define ERR_UI_CLIENT_CREATE                     0x30000u /**< client queue cannot be created */
#define ERR_UI_SERVICE_UNAVAILABLE               0x30001u /**< daemon queue cannot be opened or written */
#define ERR_UI_BAD_RESPONSE                      0x30002u /**< no answer, or one of the wrong length or type */
#define ERR_UI_NOT_ENOUGH_ROOM                   0x30003u /**< the signature is larger than the caller's buffer */
#define ERR_UI_UNSUPPORTED_FONT                  0x30004u /**< a font size outside 1 to 17 */
/* Only ever sent by the daemon; the library passes them on unchanged. */
#define ERR_UI_NO_BUTTONS                        0x30005u  /**< there is no button to act on */
#define ERR_UI_CMD_CANCELLED                     0x30006u  /**< the command was cancelled */
#define ERR_UI_TEXT_AREAS_OVERLAP                0x30007u  /**< the text area overlaps another */
#define ERR_UI_BUTTON_AREAS_OVERLAP              0x30008u  /**< the button overlaps another */
#define ERR_UI_LINE_ITEM_AREAS_OVERLAP           0x30009u  /**< the list overlaps another */
#define ERR_UI_CHECKBOX_AREAS_OVERLAP            0x3000au  /**< the checkbox overlaps another */
#define ERR_UI_NO_CHECKBOXES                     0x3000bu  /**< there is no checkbox to act on */
#define ERR_UI_SIGCAP_AREAS_OVERLAP              0x3000cu  /**< the signature box overlaps another area */
#define ERR_UI_INPUT_FIELD_AREAS_OVERLAP         0x3000du  /**< the input field overlaps another */
#define ERR_UI_NO_DATA                           0x3000eu  /**< there are no data yet (nothing signed or typed) */
#define ERR_UI_EXCEEDED_ITEM_LIMIT               0x3000fu  /**< too many items */
#define ERR_UI_TOUCH_AREAS_OVERLAP               0x30010u  /**< the touch area overlaps another */
#define ERR_UI_NO_TOUCH_AREAS                    0x30011u  /**< there is no touch area to act on */
#define ERR_UI_CUSTOM_MODE_REQUIRED              0x30012u  /**< the command needs the display in custom mode */
#define ERR_UI_SLIDESHOW_ALREADY_ACTIVE          0x30013u  /**< a slide show is already running */
#define ERR_UI_TOUCHSCREEN_UNAVAILABLE           0x30014u  /**< the terminal has no usable touch screen */
#define ERR_UI_GRAPHIC_DISPLAY_UNAVAILABLE       0x30015u  /**< the terminal has no usable graphic display */
#define ERR_UI_RECTANGLE_AREAS_OVERLAP           0x30016u  /**< the rectangle overlaps another area */
#define ERR_UI_PARAGRAPH_AREAS_OVERLAP           0x30017u  /**< the paragraph overlaps another area */
#define ERR_UI_WORD_TOO_WIDE_FOR_RECTANGLE       0x30018u  /**< a word of the paragraph is wider than its rectangle */
#define ERR_UI_PARAGRAPH_VIOLATES_MIN_DIMENSIONS 0x30019u  /**< the paragraph's rectangle is below the smallest size */
#define ERR_UI_PAN_ENTRY_CANCELLED               0x3001au /**< the cardholder cancelled UI_GetPAN */
/** @} */

/**
 * @defgroup zel_ui_sigcap_formats Signature formats of libzel_ui
 * The formats UI_SignatureCapture and UI_SignatureCaptureStart ask for;
 * the encoding of each is the daemon's.
 * @{
 */
#define UI_SIGCAP_FORMAT_BMP 1u  /**< a bitmap picture */
#define UI_SIGCAP_FORMAT_PNG 2u  /**< a PNG picture */
#define UI_SIGCAP_FORMAT_RAW 3u  /**< the daemon's own point data */
/** @} */

/* ------------------------------------------------------------------ */
/* Events                                                              */
/* ------------------------------------------------------------------ */

/**
 * @defgroup zel_ui_events Event types of libzel_ui
 * The values of UI_Event.type, as UI_GetEvent delivers them; each selects
 * the member of UI_Event.info named beside it. UI_EventString names each.
 * @{
 */
#define EVENT_UI_TYPE_BUTTON       0x30000u /**< button */
#define EVENT_UI_TYPE_CHECKBOX     0x30001u /**< checkbox */
#define EVENT_UI_TYPE_LINEITEM     0x30002u /**< lineItem */
#define EVENT_UI_TYPE_KEYPRESS     0x30003u /**< keypress */
#define EVENT_UI_TYPE_TSA          0x30004u /**< tsa */
#define EVENT_UI_TYPE_SS_END       0x30005u /**< ss: a slide show ended */
#define EVENT_UI_TYPE_ACT_TRANS    0x30006u /**< transaction */
#define EVENT_UI_TYPE_RADIO_BUTTON 0x30007u /**< radioButton */
#define EVENT_UI_TYPE_UI_MODULE    0x30008u /**< uiModule: posted by UI_PostEvent */
#define EVENT_UI_MAX               0x30009u /**< one past the last type */
/** @} */

/** A checkbox of UI_DisplayCheckbox changed: UI_Event.info.checkbox. */
typedef struct UI_Event_Checkbox {
    UInt8 state;            /**< the checkbox's state, as the daemon reports it */
} UI_Event_Checkbox;

/** A button of UI_DisplayButton was touched: UI_Event.info.button. */
typedef struct UI_Event_Button {
    UInt8 state;            /**< the button's state, as the daemon reports it */
    char  caption[32];      /**< the button's text; not always terminated */
} UI_Event_Button;

/** An item of a line-item list was touched: UI_Event.info.lineItem. */
typedef struct UI_Event_LineItem {
    UInt8 state;            /**< the item's state, as the daemon reports it */
    char  caption[32];      /**< the item's text; not always terminated */
} UI_Event_LineItem;

/** A key was pressed: UI_Event.info.keypress. */
typedef struct UI_Event_Keypress {
    UInt8  state;           /**< the key's state, as the daemon reports it */
    UInt16 key;             /**< key code */
} UI_Event_Keypress;

/** A touch-sensitive area was touched: UI_Event.info.tsa. */
typedef struct UI_Event_TSA {
    UInt8 state;            /**< the area's state, as the daemon reports it */
    char  string[32];       /**< the area's text; not always terminated */
} UI_Event_TSA;

/** A slide show of UI_SlideShowBegin ended: UI_Event.info.ss. */
typedef struct UI_Event_SS {
    UInt8 state;            /**< as the daemon reports it */
} UI_Event_SS;

/** A transaction event of the daemon: UI_Event.info.transaction. */
typedef struct UI_Event_Act_Trans {
    UInt8  state;           /**< as the daemon reports it */
    UInt32 cardType;        /**< the card's type, as the daemon codes it */
    UInt32 status;          /**< the daemon's status of the transaction */
} UI_Event_Act_Trans;

/** A radio button of UI_RadioButton was chosen: UI_Event.info.radioButton. */
typedef struct UI_Event_Radio_Button {
    UInt8 state;            /**< the button's state, as the daemon reports it */
    char  groupName[32];    /**< the button's group; not always terminated */
    char  buttonLabel[32];  /**< the button's label; not always terminated */
} UI_Event_Radio_Button;

/** An event posted with UI_PostEvent: UI_Event.info.uiModule. */
typedef struct UI_Event_UI_Module {
    UInt8  state;           /**< 0 in a posted event */
    UInt32 uiEvent;         /**< the poster's event code */
    UInt32 deferred;        /**< the poster's word, passed through */
    UInt32 eventDataLength; /**< 0 to 1100: the valid bytes of eventData */
    char   eventData[1100]; /**< raw bytes, not a text */
} UI_Event_UI_Module;

/** One UI event, as UI_GetEvent delivers it and UI_PostEvent sends it. */
typedef struct UI_Event {
    UInt32 type;            /**< an EVENT_UI_TYPE_* value */
    UInt32 id;              /**< given by the daemon; 0 in a posted event */
    /** The event's details: the member that @c type selects. */
    union {
        UI_Event_Checkbox     checkbox;     /**< EVENT_UI_TYPE_CHECKBOX */
        UI_Event_Button       button;       /**< EVENT_UI_TYPE_BUTTON */
        UI_Event_LineItem     lineItem;     /**< EVENT_UI_TYPE_LINEITEM */
        UI_Event_Keypress     keypress;     /**< EVENT_UI_TYPE_KEYPRESS */
        UI_Event_TSA          tsa;          /**< EVENT_UI_TYPE_TSA */
        UI_Event_SS           ss;           /**< EVENT_UI_TYPE_SS_END */
        UI_Event_Act_Trans    transaction;  /**< EVENT_UI_TYPE_ACT_TRANS */
        UI_Event_Radio_Button radioButton;  /**< EVENT_UI_TYPE_RADIO_BUTTON */
        UI_Event_UI_Module    uiModule;     /**< EVENT_UI_TYPE_UI_MODULE */
    } info;
} UI_Event;

/* ------------------------------------------------------------------ */
/* Screen, lists and settings                                          */
/* ------------------------------------------------------------------ */

/** The display's description, as UI_DisplayGetInfo reports it. */
typedef struct UI_DisplayInfo {
    UInt16 screenWidth;     /**< valid x run from 0 to screenWidth - 1 */
    UInt16 screenHeight;    /**< valid y run from 0 to screenHeight - 1 */
    UInt32 fgColor;         /**< the foreground colour word */
    UInt32 bgColor;         /**< the background colour word */
    UInt16 numFonts;        /**< the fonts the daemon has */
    UInt16 numSizes;        /**< font sizes, one fontHeights entry each: at most 50 */
    UInt32 lcdType;         /**< the display's type, as the daemon codes it */
    UInt8  fontHeights[50]; /**< the height in pixels of each font size */
    UInt8  borderWidth;     /**< the width of borders in pixels */
} UI_DisplayInfo;

/**
 * Display flags of a line-item list. Bit 0 is the least significant bit of
 * `word`; the library sets serialEchoOn (bit 31) itself while the serial
 * echo is on, and every other bit is the caller's.
 */
typedef union listFlags {
    unsigned int word;  /**< all 32 flags */
    /** The flags one by one. */
    struct {
        unsigned int scrollBarOn      : 1;  /**< bit 0 */
        unsigned int borderListOn     : 1;  /**< bit 1 */
        unsigned int borderScrollOn   : 1;  /**< bit 2 */
        unsigned int touchSensitiveOn : 1;  /**< bit 3 */
        unsigned int autoScrollOn     : 1;  /**< bit 4 */
        unsigned int atScreenYOn      : 1;  /**< bit 5 */
        unsigned int atScreenXOn      : 1;  /**< bit 6 */
        unsigned int unused           : 24; /**< bits 7 to 30 */
        unsigned int serialEchoOn     : 1;  /**< bit 31 */
    } bits;
} listFlags;

/** The state of a line-item list, as UI_ListInformation reports it. */
typedef struct ListInfo {
    int       listID;          /**< the list's id, from UI_ListCreate */
    Rectangle position;        /**< the area asked for */
    Rectangle displayInfo;     /**< the area the daemon uses */
    Font      font;            /**< font code */
    FontSize  fontSize;        /**< font size code */
    listFlags displayFlags;    /**< the list's display flags */
    UInt32    currentTopLine;  /**< the item shown on the top line */
    UInt32    listLength;      /**< the number of items */
} ListInfo;

/** The name UI_ListInformation uses for ListInfo. */
typedef ListInfo ListInfoStructure;

/** Scrolling of the virtual display; the daemon gives the values their meaning. */
typedef struct UI_VirtualDisplayConfig {
    UInt8  enableInterScreenScroll;  /**< scrolling from screen to screen, for the daemon */
    UInt8  enableCharacterScroll;    /**< scrolling character by character, for the daemon */
    UInt32 interCharacterDelay;      /**< the delay between characters, for the daemon */
    UInt32 interScreenDelay;         /**< the delay between screens, for the daemon */
} UI_VirtualDisplayConfig;

ZEL_STATIC_ASSERT(sizeof(UI_Event_Checkbox) == 1, UI_Event_Checkbox_size);
ZEL_STATIC_ASSERT(sizeof(UI_Event_Button) == 33, UI_Event_Button_size);
ZEL_STATIC_ASSERT(offsetof(UI_Event_Button, caption) == 1, UI_Event_Button_caption);
ZEL_STATIC_ASSERT(sizeof(UI_Event_LineItem) == 33, UI_Event_LineItem_size);
ZEL_STATIC_ASSERT(offsetof(UI_Event_LineItem, caption) == 1, UI_Event_LineItem_caption);
ZEL_STATIC_ASSERT(sizeof(UI_Event_Keypress) == 4, UI_Event_Keypress_size);
ZEL_STATIC_ASSERT(offsetof(UI_Event_Keypress, key) == 2, UI_Event_Keypress_key);
ZEL_STATIC_ASSERT(sizeof(UI_Event_TSA) == 33, UI_Event_TSA_size);
ZEL_STATIC_ASSERT(offsetof(UI_Event_TSA, string) == 1, UI_Event_TSA_string);
ZEL_STATIC_ASSERT(sizeof(UI_Event_SS) == 1, UI_Event_SS_size);
ZEL_STATIC_ASSERT(sizeof(UI_Event_Act_Trans) == 12, UI_Event_Act_Trans_size);
ZEL_STATIC_ASSERT(offsetof(UI_Event_Act_Trans, cardType) == 4, UI_Event_Act_Trans_cardType);
ZEL_STATIC_ASSERT(offsetof(UI_Event_Act_Trans, status) == 8, UI_Event_Act_Trans_status);
ZEL_STATIC_ASSERT(sizeof(UI_Event_Radio_Button) == 65, UI_Event_Radio_Button_size);
ZEL_STATIC_ASSERT(offsetof(UI_Event_Radio_Button, groupName) == 1, UI_Event_Radio_Button_groupName);
ZEL_STATIC_ASSERT(offsetof(UI_Event_Radio_Button, buttonLabel) == 33, UI_Event_Radio_Button_buttonLabel);
ZEL_STATIC_ASSERT(sizeof(UI_Event_UI_Module) == 1116, UI_Event_UI_Module_size);
ZEL_STATIC_ASSERT(offsetof(UI_Event_UI_Module, uiEvent) == 4, UI_Event_UI_Module_uiEvent);
ZEL_STATIC_ASSERT(offsetof(UI_Event_UI_Module, deferred) == 8, UI_Event_UI_Module_deferred);
ZEL_STATIC_ASSERT(offsetof(UI_Event_UI_Module, eventDataLength) == 12, UI_Event_UI_Module_eventDataLength);
ZEL_STATIC_ASSERT(offsetof(UI_Event_UI_Module, eventData) == 16, UI_Event_UI_Module_eventData);
ZEL_STATIC_ASSERT(sizeof(UI_Event) == 1124, UI_Event_size);
ZEL_STATIC_ASSERT(offsetof(UI_Event, id) == 4, UI_Event_id);
ZEL_STATIC_ASSERT(offsetof(UI_Event, info) == 8, UI_Event_info);
ZEL_STATIC_ASSERT(sizeof(((UI_Event *)0)->info) == 1116, UI_Event_info_size);

ZEL_STATIC_ASSERT(sizeof(UI_DisplayInfo) == 72, UI_DisplayInfo_size);
ZEL_STATIC_ASSERT(offsetof(UI_DisplayInfo, screenHeight) == 2, UI_DisplayInfo_screenHeight);
ZEL_STATIC_ASSERT(offsetof(UI_DisplayInfo, fgColor) == 4, UI_DisplayInfo_fgColor);
ZEL_STATIC_ASSERT(offsetof(UI_DisplayInfo, bgColor) == 8, UI_DisplayInfo_bgColor);
ZEL_STATIC_ASSERT(offsetof(UI_DisplayInfo, numFonts) == 12, UI_DisplayInfo_numFonts);
ZEL_STATIC_ASSERT(offsetof(UI_DisplayInfo, numSizes) == 14, UI_DisplayInfo_numSizes);
ZEL_STATIC_ASSERT(offsetof(UI_DisplayInfo, lcdType) == 16, UI_DisplayInfo_lcdType);
ZEL_STATIC_ASSERT(offsetof(UI_DisplayInfo, fontHeights) == 20, UI_DisplayInfo_fontHeights);
ZEL_STATIC_ASSERT(offsetof(UI_DisplayInfo, borderWidth) == 70, UI_DisplayInfo_borderWidth);

ZEL_STATIC_ASSERT(sizeof(listFlags) == 4, listFlags_size);
ZEL_STATIC_ASSERT(sizeof(ListInfo) == 80, ListInfo_size);
ZEL_STATIC_ASSERT(offsetof(ListInfo, position) == 4, ListInfo_position);
ZEL_STATIC_ASSERT(offsetof(ListInfo, displayInfo) == 32, ListInfo_displayInfo);
ZEL_STATIC_ASSERT(offsetof(ListInfo, font) == 60, ListInfo_font);
ZEL_STATIC_ASSERT(offsetof(ListInfo, fontSize) == 64, ListInfo_fontSize);
ZEL_STATIC_ASSERT(offsetof(ListInfo, displayFlags) == 68, ListInfo_displayFlags);
ZEL_STATIC_ASSERT(offsetof(ListInfo, currentTopLine) == 72, ListInfo_currentTopLine);
ZEL_STATIC_ASSERT(offsetof(ListInfo, listLength) == 76, ListInfo_listLength);

ZEL_STATIC_ASSERT(sizeof(UI_VirtualDisplayConfig) == 12, UI_VirtualDisplayConfig_size);
ZEL_STATIC_ASSERT(offsetof(UI_VirtualDisplayConfig, enableCharacterScroll) == 1,
                  UI_VirtualDisplayConfig_enableCharacterScroll);
ZEL_STATIC_ASSERT(offsetof(UI_VirtualDisplayConfig, interCharacterDelay) == 4,
                  UI_VirtualDisplayConfig_interCharacterDelay);
ZEL_STATIC_ASSERT(offsetof(UI_VirtualDisplayConfig, interScreenDelay) == 8,
                  UI_VirtualDisplayConfig_interScreenDelay);

/* ------------------------------------------------------------------ */
/* Client                                                              */
/* ------------------------------------------------------------------ */

/**
 * Creates a UI client: its own reply queue, a receive buffer, and the
 * daemon's command queue and the event queue opened for writing.
 * @param ui receives the new handle; NULL on every failure.
 * @return 0; 3 when @p ui is NULL; 1 when the client queue's attributes
 *         cannot be read; 2 when out of memory; ERR_UI_CLIENT_CREATE when
 *         the client queue cannot be created (names that exist, left by a
 *         process that died, are skipped); ERR_UI_SERVICE_UNAVAILABLE
 *         when the daemon is not running. A missing event queue is not a
 *         failure: only UI_PostEvent needs it.
 */
ZEL_UI_API Status UI_New(UI_Client **ui);

/**
 * Closes the client's queues, removes its reply queue and frees it. No
 * other call on @p ui may be running, and the handle is invalid afterwards.
 * @param ui the client; NULL is ignored.
 */
ZEL_UI_API void UI_Free(UI_Client *ui);

/**
 * Bounds how long any exchange of this client may take, from the moment
 * its command is ready to go until the last byte of its answer (a
 * signature stream included) is in. By default there is no bound: a call
 * waits as long as the daemon takes, as the calls that wait for the user
 * (UI_GetEvent, signature capture, UI_GetPAN) need.
 *
 * What a caller can rely on, bound or not:
 * - A daemon that stops and removes its command queue, or is restarted
 *   and makes a new one, is noticed within about a second while a call
 *   waits to send or for an answer: the call returns
 *   ERR_UI_SERVICE_UNAVAILABLE and the next call reopens the daemon's
 *   queue (and the event queue) by name, with the same client.
 * - A daemon that dies and leaves its queue behind, or never answers, is
 *   not noticed: this bound is the only way out. On expiry the call
 *   returns ERR_UI_BAD_RESPONSE.
 * - After any call that did not end cleanly (time-out, a message of the
 *   wrong length or type, a broken stream, a restart, a cancelled thread)
 *   no late or stray message is ever taken as the answer to a later
 *   call: the client moves to a fresh reply queue, and whatever waits on
 *   the reply queue before a command goes out is discarded and wiped.
 * - A thread cancelled inside a call releases the client's lock; the
 *   client stays usable by the other threads.
 * - A client belongs to the process that made it. In a child after
 *   fork() every call on an inherited client returns 3 and touches
 *   nothing of the parent's; UI_Free there releases the child's memory
 *   and descriptors and removes no queue. Clients made in the child work.
 *
 * @param ui the client.
 * @param milliseconds the longest wait of one call; 0 for no bound.
 * @return 0; 3 for a NULL @p ui or a client of another process.
 */
ZEL_UI_API Status UI_SetResponseTimeout(UI_Client *ui, UInt32 milliseconds);

/* ------------------------------------------------------------------ */
/* Events                                                              */
/* ------------------------------------------------------------------ */

/**
 * Fetches the next UI event, waiting at most as long as the daemon applies
 * @p timeOut.
 * @param ui the client.
 * @param event receives the whole event; untouched on failure.
 * @param timeOut passed to the daemon.
 * @return 0, 3 for a NULL argument, ERR_UI_BAD_RESPONSE (also for a posted
 *         event whose eventDataLength is above 1100), or the daemon's
 *         status (10: timed out).
 */
ZEL_UI_API Status UI_GetEvent(UI_Client *ui, UI_Event *event, UInt8 timeOut);

/**
 * Asks the daemon to discard its pending events.
 * @param ui the client.
 * @return 0, 3 for a NULL @p ui, or the daemon's status.
 */
ZEL_UI_API Status UI_EventClear(UI_Client *ui);

/**
 * Posts an EVENT_UI_TYPE_UI_MODULE event straight into the UI event queue,
 * without the daemon.
 * @param ui the client.
 * @param uiModuleEvent the event code, delivered as info.uiModule.uiEvent.
 * @param deferred a word passed through as info.uiModule.deferred.
 * @param eventData NULL for no data; else its @c length bytes at @c data
 *        (at most 1100) are posted.
 * @return 0 when posted; 3 for a NULL @p ui, data longer than 1100 bytes
 *         or a NULL @c data with a non-zero @c length; 9 when the event
 *         queue is not open, is full (nothing is posted then) or cannot
 *         be written.
 */
ZEL_UI_API Status UI_PostEvent(UI_Client *ui, UInt32 uiModuleEvent, UInt32 deferred,
                               Buffer *eventData);

/* ------------------------------------------------------------------ */
/* Signature capture                                                   */
/* ------------------------------------------------------------------ */

/**
 * Captures a signature and delivers its data in the same call; the client
 * stays busy until the cardholder has signed or the daemon gives up.
 * @param ui the client.
 * @param format UI_SIGCAP_FORMAT_BMP, _PNG or _RAW.
 * @param capturedSignature room for the data: @c size bytes at @c data;
 *        @c length receives the signature's length (0 on failure).
 * @param timeOut passed to the daemon.
 * @return 0; 3 for a bad argument; ERR_UI_NOT_ENOUGH_ROOM when the
 *         signature is larger than @c size; ERR_UI_BAD_RESPONSE when its
 *         data do not arrive as announced; 1 when the client queue does
 *         not suit the transfer; or the daemon's status.
 */
ZEL_UI_API Status UI_SignatureCapture(UI_Client *ui, UInt32 format, Buffer *capturedSignature,
                                      UInt8 timeOut);

/**
 * Starts a signature capture in a box and returns at once.
 * @param ui the client.
 * @param id receives the capture's id (0 until the daemon has accepted).
 * @param box where the cardholder signs.
 * @param format UI_SIGCAP_FORMAT_BMP, _PNG or _RAW.
 * @param flags passed to the daemon.
 * @return 0, 3 for a bad argument, or the daemon's status.
 */
ZEL_UI_API Status UI_SignatureCaptureStart(UI_Client *ui, UInt32 *id, Rectangle *box,
                                           UInt32 format, UInt32 flags);

/**
 * Fetches the data of a capture started with UI_SignatureCaptureStart.
 * @param ui the client.
 * @param id the capture's id.
 * @param rspData room for the data as in UI_SignatureCapture.
 * @return as UI_SignatureCapture; ERR_UI_NO_DATA from the daemon when
 *         nothing has been signed.
 */
ZEL_UI_API Status UI_SignatureCaptureGetData(UI_Client *ui, UInt32 id, Buffer *rspData);

/**
 * Removes a capture started with UI_SignatureCaptureStart.
 * @param ui the client.
 * @param id the capture's id.
 * @return 0, 3 for a NULL @p ui, or the daemon's status.
 */
ZEL_UI_API Status UI_SignatureCaptureClear(UI_Client *ui, UInt32 id);

/* ------------------------------------------------------------------ */
/* Text                                                                */
/* ------------------------------------------------------------------ */

/**
 * Switches the serial echo on or off for every client of the process: the
 * echo bit (bit 31) is added to the display flags of the text, amount,
 * input-field, button, list, image and clear commands sent afterwards.
 * Sends nothing.
 * @param ui ignored; may be NULL.
 * @param enable non-zero for on.
 */
ZEL_UI_API void UI_SetDisplayEcho(UI_Client *ui, Boolean enable);

/**
 * Shows a text in a rectangle.
 * @param ui the client.
 * @param textRectangle the area asked for.
 * @param displayRectangle receives the area the daemon used.
 * @param string the text, at most 1919 characters.
 * @param font font code.
 * @param fontSize font size code.
 * @param displayFlags passed to the daemon (with the echo bit when on).
 * @param textAreaId receives the text area's id, for UI_ChangeText; may be NULL.
 * @return 0, 3 for a NULL argument or a text too long, or the daemon's status.
 */
ZEL_UI_API Status UI_DisplayText(UI_Client *ui, Rectangle *textRectangle,
                                 Rectangle *displayRectangle, char *string, Font font,
                                 FontSize fontSize, UInt32 displayFlags, UInt32 *textAreaId);

/**
 * Shows an amount with its currency text.
 * @param ui the client.
 * @param textRectangle the area asked for.
 * @param displayRectangle receives the area the daemon used.
 * @param currencyString at most 5 characters are shown; NULL or "" gives "n".
 * @param string the amount text, at most 48 characters.
 * @param font font code.
 * @param fontSize font size code.
 * @param displayFlags passed to the daemon (with the echo bit when on).
 * @param textAreaId receives the text area's id, for UI_ChangeAmtText; may be NULL.
 * @return 0, 3 for a NULL argument or a text too long, or the daemon's status.
 */
ZEL_UI_API Status UI_DisplayAmtText(UI_Client *ui, Rectangle *textRectangle,
                                    Rectangle *displayRectangle, char *currencyString,
                                    char *string, Font font, FontSize fontSize,
                                    UInt32 displayFlags, UInt32 *textAreaId);

/**
 * Replaces the text of an area shown by UI_DisplayText.
 * @param ui the client.
 * @param textAreaId the area's id.
 * @param string the new text, at most 1919 characters.
 * @return 0, 3 for a NULL argument or a text too long, or the daemon's status.
 */
ZEL_UI_API Status UI_ChangeText(UI_Client *ui, UInt32 *textAreaId, char *string);

/**
 * Replaces the amount of an area shown by UI_DisplayAmtText.
 * @param ui the client.
 * @param textAreaId the area's id.
 * @param currencyString at most 5 characters are shown; NULL or "" gives "n".
 * @param string the new amount text, at most 48 characters.
 * @return 0, 3 for a NULL argument or a text too long, or the daemon's status.
 */
ZEL_UI_API Status UI_ChangeAmtText(UI_Client *ui, UInt32 *textAreaId, char *currencyString,
                                   char *string);

/**
 * Shows a paragraph, laid out by the daemon inside a rectangle.
 * @param ui the client.
 * @param textRectangle the area.
 * @param text the paragraph, at most 3999 characters.
 * @param font font code.
 * @param fontSize font size code.
 * @param displayFlags passed to the daemon unchanged (never the echo bit).
 * @param textAreaId receives the paragraph's id; may be NULL.
 * @return 0, 3 for a NULL argument or a text too long, or the daemon's
 *         status (ERR_UI_WORD_TOO_WIDE_FOR_RECTANGLE and others).
 */
ZEL_UI_API Status UI_DisplayParagraph(UI_Client *ui, Rectangle *textRectangle, char *text,
                                      Font font, FontSize fontSize, UInt32 displayFlags,
                                      UInt32 *textAreaId);

/* ------------------------------------------------------------------ */
/* Input fields and card data                                          */
/* ------------------------------------------------------------------ */

/**
 * Creates an input field that the daemon edits for the user.
 * @param ui the client.
 * @param box the field's area.
 * @param font font code.
 * @param fontSize font size code.
 * @param displayFlags bit 0 border, bit 1 right-justified, bit 2 scrolling.
 * @param fgColor hexadecimal colour text; "" for the display's foreground.
 * @param bgColor hexadecimal colour text; "" for the display's background.
 * @param borderColor hexadecimal colour text; "" for the display's foreground.
 * @param prefillString initial text, at most 63 characters; may be NULL.
 * @param formatString the field's format, at most 63 characters (a longer
 *        one is sent empty).
 * @param fieldID receives the field's id; may be NULL.
 * @return 0, 3 for a NULL argument, or the status of the display query or
 *         of the daemon.
 */
ZEL_UI_API Status UI_CreateInputField(UI_Client *ui, Rectangle *box, Font font,
                                      FontSize fontSize, UInt32 displayFlags, char *fgColor,
                                      char *bgColor, char *borderColor, char *prefillString,
                                      char *formatString, UInt32 *fieldID);

/**
 * Empties an input field.
 * @param ui the client.
 * @param fieldID the field's id.
 * @return 0, 3 for a NULL argument, or the daemon's status.
 */
ZEL_UI_API Status UI_ClearInputField(UI_Client *ui, UInt32 *fieldID);

/**
 * Reads the text typed into an input field.
 * @param ui the client.
 * @param fieldID the field's id.
 * @param buffer receives the text and a terminator: at least 64 bytes.
 * @return 0, 3 for a NULL argument, or the daemon's status.
 */
ZEL_UI_API Status UI_GetInputFieldValue(UI_Client *ui, UInt32 *fieldID, char *buffer);

/**
 * Lets the daemon collect a card number and, on request, the expiry date
 * and the card security code through its protected entry. Card data are
 * never logged, and the library's copy is wiped before it returns.
 * @param ui the client.
 * @param timeout passed to the daemon.
 * @param flags bit 0 asks for the expiry date, bit 1 for the CSC; other
 *        bits are passed to the daemon.
 * @param dateFormat passed to the daemon.
 * @param pan receives the card number (up to 19 characters and a 0).
 * @param expiryDate receives the expiry date (up to 6 characters and a 0)
 *        when bit 0 is set; else not looked at.
 * @param csc receives the CSC (up to 5 characters and a 0) when bit 1 is
 *        set; else not looked at.
 * @return 0; 3 for a missing or empty buffer that is asked for; 7 when a
 *         buffer is too small (every buffer is left empty); the daemon's
 *         status, e.g. ERR_UI_PAN_ENTRY_CANCELLED.
 */
ZEL_UI_API Status UI_GetPAN(UI_Client *ui, UInt16 timeout, UInt16 flags, UInt8 dateFormat,
                            Buffer *pan, Buffer *expiryDate, Buffer *csc);

/* ------------------------------------------------------------------ */
/* Buttons, checkboxes, radio buttons, properties                      */
/* ------------------------------------------------------------------ */

/**
 * Draws a button with a caption.
 * @param ui the client.
 * @param id receives the button's id.
 * @param type accepted for compatibility; not sent.
 * @param buttonArea the button's area.
 * @param buttonText the caption, at most 31 characters.
 * @param font font code.
 * @param fontSize font size code.
 * @param displayFlags passed to the daemon (with the echo bit when on).
 * @return 0, 3 for a NULL argument or a caption too long, or the daemon's status.
 */
ZEL_UI_API Status UI_DisplayButton(UI_Client *ui, UInt32 *id, ButtonType type,
                                   Rectangle *buttonArea, char *buttonText, Font font,
                                   FontSize fontSize, UInt32 displayFlags);

/**
 * Draws a checkbox.
 * @param ui the client.
 * @param id receives the checkbox's id.
 * @param checkboxArea the checkbox's area.
 * @param checkboxState 0 (clear) or 1 (checked).
 * @return 0, 3 for a NULL @p ui or another state, or the daemon's status.
 */
ZEL_UI_API Status UI_DisplayCheckbox(UI_Client *ui, UInt32 *id, Rectangle *checkboxArea,
                                     UInt8 checkboxState);

/**
 * Draws a radio button that belongs to a named group.
 * @param ui the client.
 * @param id receives the button's id; 0 on failure.
 * @param buttonLocation the button's area.
 * @param buttonGroup the group's name, at most 31 characters.
 * @param buttonText the label, at most 31 characters.
 * @param font font code.
 * @param fontSize font size code.
 * @param spacing passed to the daemon.
 * @param displayFlags passed to the daemon unchanged.
 * @return 0, 3 for a NULL argument or a text too long, or the daemon's status.
 */
ZEL_UI_API Status UI_RadioButton(UI_Client *ui, UInt32 *id, Rectangle *buttonLocation,
                                 char *buttonGroup, char *buttonText, Font font,
                                 FontSize fontSize, UInt32 spacing, UInt32 displayFlags);

/**
 * Sets the properties of an object shown before.
 * @param ui the client.
 * @param id the object's id.
 * @param flags bit 0 makes the object touch sensitive.
 * @return 0, 3 for a NULL @p ui, or the daemon's status.
 */
ZEL_UI_API Status UI_SetProperty(UI_Client *ui, int id, UInt16 flags);

/* ------------------------------------------------------------------ */
/* Line-item lists                                                     */
/* ------------------------------------------------------------------ */

/**
 * Creates a scrollable line-item list.
 * @param ui the client.
 * @param listID receives the list's id; 0 on failure.
 * @param position the list's area.
 * @param font font code.
 * @param fontSize font size code.
 * @param displayFlags the list's flags (serialEchoOn is added when the echo is on).
 * @return 0, 3 for a NULL argument, or the daemon's status.
 */
ZEL_UI_API Status UI_ListCreate(UI_Client *ui, int *listID, Rectangle *position, Font font,
                                FontSize fontSize, listFlags displayFlags);

/**
 * Adds an item to a list.
 * @param ui the client.
 * @param listID the list's id.
 * @param listItem the item's text; cut to 1919 characters.
 * @param listItemID the item's id tag; cut to 31 characters.
 * @param selectFlag passed to the daemon.
 * @return 0, 3 for a NULL argument, or the daemon's status
 *         (ERR_UI_EXCEEDED_ITEM_LIMIT and others).
 */
ZEL_UI_API Status UI_ListAddItem(UI_Client *ui, int listID, char *listItem, char *listItemID,
                                 UInt32 selectFlag);

/**
 * Scrolls a list.
 * @param ui the client.
 * @param listID the list's id.
 * @param numberLines lines to scroll; negative scrolls up.
 * @return 0, 3 for a NULL @p ui, or the daemon's status.
 */
ZEL_UI_API Status UI_ListVerticalScroll(UI_Client *ui, int listID, int numberLines);

/**
 * Reads the state of a list.
 * @param ui the client.
 * @param listID the list's id.
 * @param listInfo receives the whole record.
 * @return 0, 3 for a NULL @p ui, or the daemon's status.
 */
ZEL_UI_API Status UI_ListInformation(UI_Client *ui, int listID, ListInfoStructure *listInfo);

/**
 * Deletes a list.
 * @param ui the client.
 * @param listID the list's id.
 * @return 0, 3 for a NULL @p ui, or the daemon's status.
 */
ZEL_UI_API Status UI_ListDelete(UI_Client *ui, int listID);

/**
 * Reads the id tag of the item the user selected.
 * @param ui the client.
 * @param listID the list's id.
 * @param tagString receives the tag: with @p len of 100 or more, up to 99
 *        characters and a terminator; with less, exactly @p len bytes and
 *        no terminator is added.
 * @param len the bytes available at @p tagString; none is written beyond.
 * @return 0, 3 for a NULL argument, or the daemon's status.
 */
ZEL_UI_API Status UI_ListGetSelectedItem(UI_Client *ui, int listID, char *tagString,
                                         UInt32 len);

/* ------------------------------------------------------------------ */
/* Screen, images and drawing                                          */
/* ------------------------------------------------------------------ */

/**
 * Reads the display's description.
 * @param ui the client.
 * @param displayInfo receives the whole record; untouched on failure.
 * @return 0, 3 for a NULL argument, ERR_UI_BAD_RESPONSE (also for a
 *         numSizes above 50, the entries of fontHeights), or the daemon's
 *         status.
 */
ZEL_UI_API Status UI_DisplayGetInfo(UI_Client *ui, UI_DisplayInfo *displayInfo);

/**
 * Checks a point and a font size against the display (asks the daemon for
 * the display's size).
 * @param ui the client.
 * @param coord the point; valid from 0 to the screen's size less one.
 * @param fontSize valid from 1 to 17.
 * @return 0; 3 for a NULL argument; 7 for a point off the screen;
 *         ERR_UI_UNSUPPORTED_FONT for a bad font size (it wins over 7);
 *         or the status of UI_DisplayGetInfo.
 */
ZEL_UI_API Status UI_CheckCoordinates(UI_Client *ui, Point *coord, FontSize fontSize);

/**
 * Shows an image file.
 * @param ui the client.
 * @param coordinates where to show it.
 * @param filename the file's name; cut to 127 characters.
 * @param displayFlags passed to the daemon (with the echo bit when on).
 * @param id receives the image's id; may be NULL.
 * @param box receives the area the image took; may be NULL.
 * @return 0, 3 for a NULL argument, or the daemon's status.
 */
ZEL_UI_API Status UI_DisplayImage(UI_Client *ui, Point *coordinates, char *filename,
                                  UInt32 displayFlags, UInt32 *id, Rectangle *box);

/**
 * Clears the screen.
 * @param ui the client.
 * @return 0, 3 for a NULL @p ui, or the daemon's status.
 */
ZEL_UI_API Status UI_DisplayClear(UI_Client *ui);

/**
 * Draws a rectangle.
 * @param ui the client.
 * @param box the rectangle.
 * @param fillColor passed to the daemon.
 * @param flags passed to the daemon unchanged.
 * @return 0, 3 for a NULL argument, or the daemon's status.
 */
ZEL_UI_API Status UI_DisplayRectangle(UI_Client *ui, Rectangle *box, UInt32 fillColor,
                                      UInt32 flags);

/**
 * Waits for a touch and reads where it was.
 * @param ui the client.
 * @param coord in: a point sent to the daemon; out: the touch location.
 * @param raw receives the panel's raw reading; may be NULL.
 * @param timeout passed to the daemon.
 * @return 0, 3 for a NULL argument, or the daemon's status (10: timed out).
 */
ZEL_UI_API Status UI_TouchReadLocation(UI_Client *ui, Point *coord, Point *raw,
                                       UInt8 timeout);

/**
 * Sets the display's colours.
 * @param ui the client.
 * @param colors two colour words, sent in order.
 * @return 0, 3 for a NULL argument, or the daemon's status.
 */
ZEL_UI_API Status UI_SetColors(UI_Client *ui, UInt32 *colors);

/**
 * Shows a symbol.
 * @param ui the client.
 * @param symbolType the symbol's type, for the daemon.
 * @param symbolId the symbol's id, for the daemon.
 * @param displayFlags passed to the daemon unchanged.
 * @param topLeft where to show it.
 * @param displayBox receives the area the symbol took; filled even when
 *        the daemon reports a failure.
 * @return 0, 3 for a NULL argument, or the daemon's status.
 */
ZEL_UI_API Status UI_DisplaySymbol(UI_Client *ui, UInt32 symbolType, UInt32 symbolId,
                                   UInt32 displayFlags, Point *topLeft, Rectangle *displayBox);

/**
 * Sets the background picture.
 * @param ui the client.
 * @param filename the file's name; cut to 127 characters.
 * @param Flags passed to the daemon unchanged.
 * @return 0, 3 for a NULL @p ui, or the daemon's status.
 */
ZEL_UI_API Status UI_SetBackGround(UI_Client *ui, char *filename, UInt32 Flags);

/**
 * Starts a slide show; its end arrives as an EVENT_UI_TYPE_SS_END event.
 * @param ui the client.
 * @param pnt where to show the images.
 * @param imageList the images, in the daemon's syntax; at most 256 bytes are sent.
 * @param nseconds passed to the daemon.
 * @param nloops passed to the daemon.
 * @param flags passed to the daemon unchanged.
 * @return 0, 3 for a NULL argument, or the daemon's status
 *         (ERR_UI_SLIDESHOW_ALREADY_ACTIVE, 10 and others).
 */
ZEL_UI_API Status UI_SlideShowBegin(UI_Client *ui, Point *pnt, char *imageList,
                                    UInt32 nseconds, UInt32 nloops, UInt32 flags);

/**
 * Ends the running slide show.
 * @param ui the client.
 * @return 0, 3 for a NULL @p ui, or the daemon's status.
 */
ZEL_UI_API Status UI_SlideShowEnd(UI_Client *ui);

/* ------------------------------------------------------------------ */
/* Devices and settings                                                */
/* ------------------------------------------------------------------ */

/**
 * Sounds the buzzer. The call waits for the daemon's answer whatever
 * @p blocking says.
 * @param ui the client.
 * @param duration passed to the daemon.
 * @param frequency passed to the daemon.
 * @param blocking passed to the daemon.
 * @return 0, 3 for a NULL @p ui, or the daemon's status.
 */
ZEL_UI_API Status UI_Buzzer(UI_Client *ui, UInt32 duration, UInt32 frequency,
                            Boolean blocking);

/**
 * Makes the daemon reload its configuration.
 * @param ui the client.
 * @return 0, 3 for a NULL @p ui, or the daemon's status.
 */
ZEL_UI_API Status UI_RefreshConfiguration(UI_Client *ui);

/**
 * Sets the display's refresh rate.
 * @param ui the client.
 * @param refreshRate passed to the daemon.
 * @return 0, 3 for a NULL @p ui, or the daemon's status.
 */
ZEL_UI_API Status UI_SetDisplayRefreshRate(UI_Client *ui, UInt32 refreshRate);

/**
 * Reads the display's refresh rate.
 * @param ui the client.
 * @param refreshRate receives the rate.
 * @return 0, 3 for a NULL argument, or the daemon's status.
 */
ZEL_UI_API Status UI_GetDisplayRefreshRate(UI_Client *ui, UInt32 *refreshRate);

/**
 * Flushes the display.
 * @param ui the client.
 * @param action passed to the daemon.
 * @return 0, 3 for a NULL @p ui, or the daemon's status.
 */
ZEL_UI_API Status UI_DisplayFlush(UI_Client *ui, UInt32 action);

/**
 * Makes the daemon reload one configuration parameter.
 * @param ui the client.
 * @param paramIndex the parameter, for the daemon.
 * @return 0, 3 for a NULL @p ui, or the daemon's status.
 */
ZEL_UI_API Status UI_RefreshConfig(UI_Client *ui, UInt32 paramIndex);

/**
 * Sets the virtual display's scrolling.
 * @param ui the client.
 * @param dispConfig the four values, sent unchanged.
 * @return 0, 3 for a NULL argument, or the daemon's status.
 */
ZEL_UI_API Status UI_SetVirtualDisplayConfig(UI_Client *ui, UI_VirtualDisplayConfig *dispConfig);

/**
 * Reads the virtual display's scrolling.
 * @param ui the client.
 * @param dispConfig receives the four values.
 * @return 0, 3 for a NULL argument, or the daemon's status.
 */
ZEL_UI_API Status UI_GetVirtualDisplayConfig(UI_Client *ui, UI_VirtualDisplayConfig *dispConfig);

/**
 * Reads the display's contrast.
 * @param ui the client.
 * @param contrast receives the value.
 * @return 0, 3 for a NULL argument, or the daemon's status.
 */
ZEL_UI_API Status UI_GetContrast(UI_Client *ui, UInt16 *contrast);

/**
 * Sets the display's contrast.
 * @param ui the client.
 * @param contrast passed to the daemon.
 * @return 0, 3 for a NULL @p ui, or the daemon's status.
 */
ZEL_UI_API Status UI_SetContrast(UI_Client *ui, UInt16 contrast);

/**
 * Sets the display's backlight.
 * @param ui the client.
 * @param backlight passed to the daemon.
 * @return 0, 3 for a NULL @p ui, or the daemon's status.
 */
ZEL_UI_API Status UI_SetBacklight(UI_Client *ui, UInt32 backlight);

/**
 * Switches a virtual LED.
 * @param ui the client.
 * @param virtualledNumber the LED, numbered by the daemon.
 * @param virtualledStatus its new state, for the daemon.
 * @return 0, 3 for a NULL @p ui, or the daemon's status.
 */
ZEL_UI_API Status UI_VirtualLed(UI_Client *ui, UInt32 virtualledNumber,
                                UInt32 virtualledStatus);

/* ------------------------------------------------------------------ */
/* Names                                                               */
/* ------------------------------------------------------------------ */

/**
 * Names a status code: 0, the generic codes the library gives (1, 2, 3,
 * 7, 9, 10) and every ERR_UI_* code have a text of their own, such as
 * "UI-No Data" for ERR_UI_NO_DATA. Safe from any thread; allocates nothing.
 * @param status any value.
 * @return a constant text with static lifetime, never NULL; "Unknown
 *         Status Code" for a code without a text.
 */
ZEL_UI_API const char *UI_StatusString(Status status);

/**
 * Names a command or response code of the daemon's message format: 1 to
 * 50 give "UID_CMD_TYPE_..." and 0x20001 to 0x20032 "UID_RSP_TYPE_...",
 * the reserved codes included.
 * @param mtype any value.
 * @return a constant text with static lifetime, never NULL;
 *         "UID_UNKNOWN_MSG_TYPE" for any other value.
 */
ZEL_UI_API const char *UI_MessageTypeString(long mtype);

/**
 * Names an event type (UI_Event.type): EVENT_UI_TYPE_BUTTON to
 * EVENT_UI_TYPE_UI_MODULE give the name of their macro.
 * @param type any value.
 * @return a constant text with static lifetime, never NULL;
 *         "EVENT_UI_TYPE_UNKNOWN" for any other value.
 */
ZEL_UI_API const char *UI_EventString(UInt32 type);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_UI_H */
