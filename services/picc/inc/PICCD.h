/*
 * PICCD.h - the messages that pass between libzel_picc and the PICC daemon.
 *
 * One command record (PICCD_CmdMsg, 548 bytes) goes to the daemon's command
 * queue; exactly one response record (PICCD_RspMsg, 536 bytes) comes back on
 * the client's own queue. Both are plain fixed-size records in the layout of
 * the 32-bit ARM terminal: natural alignment, little-endian, and every field
 * a fixed-width type, so that a test or a simulator on a 64-bit host builds
 * the same bytes. That is why mtype is an int32_t and not a long, and why
 * process ids are int32_t and not pid_t. Alignment gaps carry no meaning;
 * the library zeroes every command before filling it.
 *
 * Private to the library, its tests and the daemon simulator; plain C99 so
 * that a C simulator can include it as well.
 */
#ifndef ZEL_PICCD_H
#define ZEL_PICCD_H

#include <stddef.h>
#include <stdint.h>

#include "BaseTypes.h"
#include "PICC.h"
#include "SEvent.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Queues ------------------------------------------------------------ */

/** The daemon's command queue; the daemon creates and owns it. */
#define PICCD_CMD_QUEUE_NAME     "/piccdCmdQ"
/** Commands are sent with this message priority. */
#define PICCD_CMD_MSG_PRIORITY   1
#define PICCD_CMD_MSG_SIZE       548
#define PICCD_RSP_MSG_SIZE       536
/** Message size of a client's own queue. Larger than a response, so any
 *  message that reaches the queue fits the receive buffer and a response is
 *  told apart by its exact length. */
#define PICCD_CLIENT_Q_MSG_SIZE  640
#define PICCD_CLIENT_Q_MAX_MSG   10
/** Width of the reply address, terminator included. */
#define PICCD_CLIENT_Q_NAME_SIZE 16
/** A client's own queue: the prefix, then the process id and the client
 *  counter in hexadecimal without leading zeros, cut to the width above. */
#define PICCD_CLIENT_Q_PREFIX      "/PICCQ"
#define PICCD_CLIENT_Q_NAME_FORMAT PICCD_CLIENT_Q_PREFIX "%x%x"
/** Width of every data field: the largest APDU, frame or analogue text. */
#define PICCD_DATA_SIZE          PICC_MAX_APDU

ZEL_STATIC_ASSERT(PICCD_CLIENT_Q_MSG_SIZE >= PICCD_RSP_MSG_SIZE,
                  client_queue_takes_response);

/* ---- Commands ---------------------------------------------------------- */
/*
 * Every command of the format, one row each, in code order:
 *
 *   X(NAME, code, response code, command payload, response payload,
 *     card data, named)
 *
 * NAME makes PICCD_CMD_NAME and PICCD_RSP_NAME. The response code is the
 * command code plus 0x10000 for every command but the last two, whose
 * responses stand in the opposite order: it is listed, never computed, and
 * an operation takes its expected code by name. The payloads name the
 * member of PICCD_CmdPayload that the command fills and the member of
 * PICCD_RspPayload that its answer fills; `_` where there is none. Card
 * data is 1 where the command or its answer carries card data (an APDU, a
 * frame, a card identifier, block data or a key), which no log or trace
 * may show. Named is 1 for the codes PICC_MessageTypeString names; it
 * gives the others its fallback text, as it always has. The library's names, the
 * simulator's dispatch, the test daemons and the tools read this list, so
 * adding a command is adding its row.
 */
#define PICCD_COMMANDS(X)                                                                                    \
    X(SET_SERVER_MODE,              1,  0x10001, SetMode,                   _,                        0, 1) \
    X(START_POLLING,                2,  0x10002, StartPolling,              _,                        0, 1) \
    X(STOP_POLLING,                 3,  0x10003, _,                         _,                        0, 1) \
    X(GET_POLL_RESULT,              4,  0x10004, _,                         GetPollResult,            1, 1) \
    X(GET_CURRENT_CARD_INFO,        5,  0x10005, _,                         GetPollResult,            1, 0) \
    X(COMMAND_EXCHANGE,             6,  0x10006, CommandExchange,           CommandExchange,          1, 1) \
    X(APDU_EXCHANGE,                7,  0x10007, ApduExchange,              ApduExchange,             1, 1) \
    X(MIFARE_READ,                  8,  0x10008, MifareRead,                MifareRead,               1, 1) \
    X(MIFARE_WRITE,                 9,  0x10009, MifareWrite,               _,                        1, 1) \
    X(MIFARE_AUTH,                  10, 0x1000a, MifareAuthenticate,        _,                        1, 1) \
    X(MIFARE_DEBIT,                 11, 0x1000b, MifareDebit,               MifareDebit,              1, 1) \
    X(MIFARE_CREDIT,                12, 0x1000c, MifareCredit,              MifareCredit,             1, 1) \
    X(MIFARE_BACKUP,                13, 0x1000d, MifareBackup,              MifareBackup,             1, 1) \
    X(REMOVE_CARD,                  14, 0x1000e, RemoveCard,                _,                        0, 1) \
    X(ADD_LISTENER,                 15, 0x1000f, AddListener,               _,                        0, 1) \
    X(SET_RC_REGISTERS,             16, 0x10010, SetRegs,                   _,                        0, 1) \
    X(GET_RC_REGISTERS,             17, 0x10011, GetRegs,                   GetRegs,                  0, 1) \
    X(DEC_RC_REGISTER,              18, 0x10012, DecReg,                    DecReg,                   0, 1) \
    X(INC_RC_REGISTER,              19, 0x10013, IncReg,                    IncReg,                   0, 1) \
    X(SET_VARIABLE,                 20, 0x10014, SetVar,                    _,                        0, 1) \
    X(GET_VARIABLE,                 21, 0x10015, GetVar,                    GetVar,                   0, 1) \
    X(L1_ANALOG,                    22, 0x10016, L1Analog,                  L1Analog,                 0, 1) \
    X(SET_RF_TIMEOUT,               23, 0x10017, SetTimeout,                _,                        0, 1) \
    X(RF_RESET,                     24, 0x10018, RfReset,                   _,                        0, 1) \
    X(SET_PROTOCOL_TYPE,            25, 0x10019, SetProtocol,               _,                        0, 1) \
    X(SET_FRAME_TYPE,               26, 0x1001a, SetFrameType,              _,                        0, 1) \
    X(GET_RFID_DRIVER_VERSION,      27, 0x1001b, GetRfidDriverVersion,      GetRfidDriverVersion,     0, 1) \
    X(SET_DUAL_APP_HANDLING,        28, 0x1001c, SetDualAppHandling,        _,                        0, 0) \
    X(SET_CARD_FILTER,              29, 0x1001d, SetCardFilter,             _,                        0, 0) \
    X(GET_RFID_PARAMETER_FILE_INFO, 30, 0x1001e, GetRfidParameterFileInfo,  GetRfidParameterFileInfo, 0, 1) \
    X(TYPE_ENABLE_CARD_SIM,         31, 0x1001f, _,                         _,                        0, 0) \
    X(TYPE_DISABLE_CARD_SIM,        32, 0x10020, _,                         _,                        0, 0) \
    X(START_PREPOLLCARD,            33, 0x10021, StartPrePollCard,          _,                        0, 1) \
    X(STOP_PREPOLLCARD,             34, 0x10022, _,                         _,                        0, 1) \
    X(GET_AMP_VALUE,                35, 0x10024, GetAmp,                    GetAmpValue,              0, 0) \
    X(SET_RFPOWERCTRLINHIBITFLAG,   36, 0x10023, SetRFPowerCtrlInhibitFlag, _,                        0, 0)

/* The command codes (mtype of a PICCD_CmdMsg) and response codes (mtype of
 * a PICCD_RspMsg), made from PICCD_COMMANDS. One enumeration, so that
 * C++20 accepts comparisons between the two sets. */
#define PICCD_CODE_ENUMERATOR(name, code, response, command, answer, cardData, named) \
    PICCD_CMD_##name = code,                                                          \
    PICCD_RSP_##name = response,
enum PICCD_MsgCode {
    PICCD_COMMANDS(PICCD_CODE_ENUMERATOR)
    PICCD_CMD_MAX = 37,      /* end marker, never sent */
    PICCD_RSP_MAX = 0x10025  /* end marker, never sent */
};
#undef PICCD_CODE_ENUMERATOR

/* The rows are checked where C reads them too: one per code, in code
 * order, so that a row's position is its code less one. */
#define PICCD_COMMAND_POSITION(name, code, response, command, answer, cardData, named) PICCD_ROW_##name,
enum PICCD_CommandRow { PICCD_COMMANDS(PICCD_COMMAND_POSITION) PICCD_COMMAND_ROWS };
#undef PICCD_COMMAND_POSITION
#define PICCD_COMMAND_IN_ORDER(name, code, response, command, answer, cardData, named) \
    ZEL_STATIC_ASSERT(PICCD_ROW_##name + 1 == (code), piccd_row_##name);
PICCD_COMMANDS(PICCD_COMMAND_IN_ORDER)
#undef PICCD_COMMAND_IN_ORDER
ZEL_STATIC_ASSERT(PICCD_COMMAND_ROWS == PICCD_CMD_MAX - 1, piccd_one_row_per_command);

/* ---- Command payloads -------------------------------------------------- */

typedef struct PICCD_Cmd_SetRegs {
    UInt8 regAddr;      /* first register */
    UInt8 nRegs;        /* number of registers */
    UInt8 regData[64];  /* their new values, nRegs used */
} PICCD_Cmd_SetRegs;

/* Same layout as PICCD_Cmd_SetRegs; only regAddr and nRegs are filled. */
typedef struct PICCD_Cmd_GetRegs {
    UInt8 regAddr;
    UInt8 nRegs;
    UInt8 regData[64];
} PICCD_Cmd_GetRegs;

typedef struct PICCD_Cmd_IncReg {
    UInt8 regAddr;
} PICCD_Cmd_IncReg;

typedef struct PICCD_Cmd_DecReg {
    UInt8 regAddr;
} PICCD_Cmd_DecReg;

typedef struct PICCD_Cmd_SetMode {
    UInt8 opMode;
} PICCD_Cmd_SetMode;

typedef struct PICCD_Cmd_SetCardFilter {
    UInt16 filter;
} PICCD_Cmd_SetCardFilter;

/* Known by both names. */
typedef struct PICCD_Cmd_L1Analog {
    UInt8 stepCmd;      /* analogue test step */
} PICCD_Cmd_L1_Analog;
typedef PICCD_Cmd_L1_Analog PICCD_Cmd_L1Analog;

typedef struct PICCD_Cmd_StartPolling {
    UInt32  timeout;    /* poll time-out in seconds */
    int32_t Pid;        /* the process the card events go to */
} PICCD_Cmd_StartPolling;

typedef struct PICCD_Cmd_RemoveCard {
    int32_t Pid;
} PICCD_Cmd_RemoveCard;

typedef struct PICCD_Cmd_StartPrePollCard {
    int32_t Pid;
} PICCD_Cmd_StartPrePollCard;

typedef struct PICCD_Cmd_CommandExchange {
    UInt8  data[PICCD_DATA_SIZE];  /* frame to transmit */
    UInt8  protocolType;
    UInt8  frameType;
    UInt16 length;                 /* bytes of data used */
    UInt32 timeout_etus;           /* response time-out, elementary time units */
} PICCD_Cmd_CommandExchange;

typedef struct PICCD_Cmd_ApduExchange {
    UInt8  data[PICCD_DATA_SIZE];  /* command APDU */
    UInt16 length;                 /* bytes of data used */
} PICCD_Cmd_ApduExchange;

/*
 * The payload of every MIFARE command and response (525 bytes, bytes only,
 * so it has no gaps; its odd size is padded out by the unions). The library
 * never fills cmd: mtype tells the daemon what to do.
 */
typedef struct PICCD_Mifare {
    UInt8 cmd;
    UInt8 startAddr;    /* first block */
    UInt8 valueAddr;    /* value block */
    UInt8 destAddr;     /* destination of a value operation or backup */
    UInt8 numBlocks;
    UInt8 keyType;      /* which of the card's keys */
    UInt8 key[6];
    UInt8 data[PICCD_DATA_SIZE];  /* block data, or an amount LSB first */
    UInt8 dataLen;      /* bytes of data used, so at most 255 */
} PICCD_Mifare;

typedef struct PICCD_Cmd_MifareWrite        { PICCD_Mifare mifare; } PICCD_Cmd_MifareWrite;
typedef struct PICCD_Cmd_MifareRead         { PICCD_Mifare mifare; } PICCD_Cmd_MifareRead;
typedef struct PICCD_Cmd_MifareDebit        { PICCD_Mifare mifare; } PICCD_Cmd_MifareDebit;
typedef struct PICCD_Cmd_MifareCredit       { PICCD_Mifare mifare; } PICCD_Cmd_MifareCredit;
typedef struct PICCD_Cmd_MifareBackup       { PICCD_Mifare mifare; } PICCD_Cmd_MifareBackup;
typedef struct PICCD_Cmd_MifareAuthenticate { PICCD_Mifare mifare; } PICCD_Cmd_MifareAuthenticate;

/* Carried for completeness of the format; the library never sends it. */
typedef struct PICCD_Cmd_AddListener {
    SEvent_Listener seListener;
} PICCD_Cmd_AddListener;

typedef struct PICCD_Cmd_SetVar {
    UInt8 varNumber;
    UInt8 varValue;
} PICCD_Cmd_SetVar;

typedef struct PICCD_Cmd_GetVar {
    UInt8 varNumber;
} PICCD_Cmd_GetVar;

typedef struct PICCD_Cmd_SetTimeout {
    UInt32 etus;        /* RF time-out, elementary time units */
} PICCD_Cmd_SetTimeout;

typedef struct PICCD_Cmd_RfReset {
    UInt32 RfOffDelay;  /* how long the RF field stays off */
} PICCD_Cmd_RfReset;

typedef struct PICCD_Cmd_SetProtocol {
    UInt8 type;
} PICCD_Cmd_SetProtocol;

typedef struct PICCD_Cmd_SetFrameType {
    UInt8 type;
} PICCD_Cmd_SetFrameType;

typedef struct PICCD_Cmd_GetRfidDriverVersion {
    UInt32 VersionSize; /* room the caller has for the text */
} PICCD_Cmd_GetRfidDriverVersion;

typedef struct PICCD_Cmd_SetDualAppHandling {
    UInt8 mode;
} PICCD_Cmd_SetDualAppHandling;

typedef struct PICCD_Cmd_GetRfidParameterFileInfo {
    UInt32 nameSize;    /* room the caller has for each text */
    UInt32 versionSize;
    UInt32 filePathSize;
} PICCD_Cmd_GetRfidParameterFileInfo;

typedef struct PICCD_Cmd_SetRFPowerCtrlInhibitFlag {
    UInt32 Enabled;     /* a Boolean, passed as given */
} PICCD_Cmd_SetRFPowerCtrlInhibitFlag;

typedef struct PICCD_Cmd_GetAmp {
    UInt8  num;         /* number of values wanted; 3 bytes of gap follow */
    UInt32 interval;    /* interval between the samples */
} PICCD_Cmd_GetAmp;

/* ---- Response payloads ------------------------------------------------- */

typedef struct PICCD_Rsp_GetRegs {
    UInt8 regData[64];  /* the first nRegs of the command are valid */
} PICCD_Rsp_GetRegs;

typedef struct PICCD_Rsp_IncReg {
    UInt8 regValue;     /* the register's new value */
} PICCD_Rsp_IncReg;

typedef struct PICCD_Rsp_DecReg {
    UInt8 regValue;
} PICCD_Rsp_DecReg;

/* Also the answer to PICCD_CMD_GET_CURRENT_CARD_INFO. */
typedef struct PICCD_Rsp_GetPollResult {
    PICCD_PollInfo result;
} PICCD_Rsp_GetPollResult;

typedef struct PICCD_Rsp_CommandExchange {
    UInt8  data[PICCD_DATA_SIZE];  /* frame received */
    UInt16 length;                 /* bytes of data valid; 2 bytes of gap follow */
    UInt32 bitsReceived;
} PICCD_Rsp_CommandExchange;

typedef struct PICCD_Rsp_ApduExchange {
    UInt8  data[PICCD_DATA_SIZE];  /* response APDU */
    UInt16 length;                 /* bytes of data valid */
} PICCD_Rsp_ApduExchange;

typedef struct PICCD_Rsp_MifareRead   { PICCD_Mifare mifare; } PICCD_Rsp_MifareRead;
typedef struct PICCD_Rsp_MifareDebit  { PICCD_Mifare mifare; } PICCD_Rsp_MifareDebit;
typedef struct PICCD_Rsp_MifareCredit { PICCD_Mifare mifare; } PICCD_Rsp_MifareCredit;
typedef struct PICCD_Rsp_MifareBackup { PICCD_Mifare mifare; } PICCD_Rsp_MifareBackup;

typedef struct PICCD_Rsp_GetVar {
    UInt32 varValue;
} PICCD_Rsp_GetVar;

typedef struct PICCD_Rsp_GetRfidDriverVersion {
    UInt8  VersionData[32];
    UInt32 VersionLength;   /* bytes of VersionData valid */
} PICCD_Rsp_GetRfidDriverVersion;

/* Known by both names. */
typedef struct PICCD_Rsp_L1Analog {
    char strBuf[PICCD_DATA_SIZE];  /* 0-terminated answer text */
} PICCD_Rsp_L1_Analog;
typedef PICCD_Rsp_L1_Analog PICCD_Rsp_L1Analog;

/* Each length counts the valid bytes of the text before it. */
typedef struct PICCD_Rsp_GetRfidParameterFileInfo {
    UInt8  nameData[40];
    UInt32 nameLength;
    UInt8  versionData[12];
    UInt32 versionLength;
    UInt8  filePathData[50];   /* 2 bytes of gap follow */
    UInt32 filePathLength;
} PICCD_Rsp_GetRfidParameterFileInfo;

typedef struct PICCD_Rsp_GetAmpValue {
    UInt8 ampValueArray[30];
} PICCD_Rsp_GetAmpValue;

/* ---- Envelopes --------------------------------------------------------- */

/*
 * The payload of a command: the member its code names, at offset 0; the
 * bytes beyond it are 0. The MIFARE records (525 bytes) are the widest and
 * the word-aligned members round the union up to 528.
 */
typedef union PICCD_CmdPayload {
    PICCD_Cmd_SetRegs                   SetRegs;
    PICCD_Cmd_GetRegs                   GetRegs;
    PICCD_Cmd_IncReg                    IncReg;
    PICCD_Cmd_DecReg                    DecReg;
    PICCD_Cmd_SetMode                   SetMode;
    PICCD_Cmd_SetCardFilter             SetCardFilter;
    PICCD_Cmd_L1_Analog                 L1Analog;
    PICCD_Cmd_StartPolling              StartPolling;
    PICCD_Cmd_RemoveCard                RemoveCard;
    PICCD_Cmd_StartPrePollCard          StartPrePollCard;
    PICCD_Cmd_CommandExchange           CommandExchange;
    PICCD_Cmd_ApduExchange              ApduExchange;
    PICCD_Cmd_MifareWrite               MifareWrite;
    PICCD_Cmd_MifareRead                MifareRead;
    PICCD_Cmd_MifareDebit               MifareDebit;
    PICCD_Cmd_MifareCredit              MifareCredit;
    PICCD_Cmd_MifareBackup              MifareBackup;
    PICCD_Cmd_MifareAuthenticate        MifareAuthenticate;
    PICCD_Cmd_AddListener               AddListener;
    PICCD_Cmd_SetVar                    SetVar;
    PICCD_Cmd_GetVar                    GetVar;
    PICCD_Cmd_SetTimeout                SetTimeout;
    PICCD_Cmd_RfReset                   RfReset;
    PICCD_Cmd_SetProtocol               SetProtocol;
    PICCD_Cmd_SetFrameType              SetFrameType;
    PICCD_Cmd_GetRfidDriverVersion      GetRfidDriverVersion;
    PICCD_Cmd_SetDualAppHandling        SetDualAppHandling;
    PICCD_Cmd_GetRfidParameterFileInfo  GetRfidParameterFileInfo;
    PICCD_Cmd_SetRFPowerCtrlInhibitFlag SetRFPowerCtrlInhibitFlag;
    PICCD_Cmd_GetAmp                    GetAmp;
} PICCD_CmdPayload;

/* The payload of a response, where its code names one. */
typedef union PICCD_RspPayload {
    PICCD_Rsp_GetRegs                   GetRegs;
    PICCD_Rsp_IncReg                    IncReg;
    PICCD_Rsp_DecReg                    DecReg;
    PICCD_Rsp_GetPollResult             GetPollResult;
    PICCD_Rsp_CommandExchange           CommandExchange;
    PICCD_Rsp_ApduExchange              ApduExchange;
    PICCD_Rsp_MifareRead                MifareRead;
    PICCD_Rsp_MifareDebit               MifareDebit;
    PICCD_Rsp_MifareCredit              MifareCredit;
    PICCD_Rsp_MifareBackup              MifareBackup;
    PICCD_Rsp_GetVar                    GetVar;
    PICCD_Rsp_GetRfidDriverVersion      GetRfidDriverVersion;
    PICCD_Rsp_L1_Analog                 L1Analog;
    PICCD_Rsp_GetRfidParameterFileInfo  GetRfidParameterFileInfo;
    PICCD_Rsp_GetAmpValue               GetAmpValue;
} PICCD_RspPayload;

/* A command, sent whole (548 bytes) even when it has no payload. */
typedef struct PICCD_CmdMsg {
    int32_t          mtype;   /* one of PICCD_CMD_* */
    char             clientQName[PICCD_CLIENT_Q_NAME_SIZE];  /* reply address; byte 15 is 0 */
    PICCD_CmdPayload cmd;
} PICCD_CmdMsg;

/* A response: exactly 536 bytes, and nothing else arrives on a client queue. */
typedef struct PICCD_RspMsg {
    int32_t          mtype;   /* one of PICCD_RSP_* */
    Status           status;  /* 0, an ERR_PICC_* code or another daemon code */
    PICCD_RspPayload rsp;
} PICCD_RspMsg;

/* ---- Layout checks ----------------------------------------------------- */

#define PICCD_ASSERT_SIZE(type, size) \
    ZEL_STATIC_ASSERT(sizeof(type) == (size), size_##type)
#define PICCD_ASSERT_OFFSET(type, field, offset) \
    ZEL_STATIC_ASSERT(offsetof(type, field) == (offset), offset_##type##_##field)

PICCD_ASSERT_SIZE(PICCD_CmdMsg, PICCD_CMD_MSG_SIZE);
PICCD_ASSERT_OFFSET(PICCD_CmdMsg, mtype, 0);
PICCD_ASSERT_OFFSET(PICCD_CmdMsg, clientQName, 4);
PICCD_ASSERT_OFFSET(PICCD_CmdMsg, cmd, 20);
PICCD_ASSERT_SIZE(PICCD_CmdPayload, 528);

PICCD_ASSERT_SIZE(PICCD_RspMsg, PICCD_RSP_MSG_SIZE);
PICCD_ASSERT_OFFSET(PICCD_RspMsg, mtype, 0);
PICCD_ASSERT_OFFSET(PICCD_RspMsg, status, 4);
PICCD_ASSERT_OFFSET(PICCD_RspMsg, rsp, 8);
PICCD_ASSERT_SIZE(PICCD_RspPayload, 528);

PICCD_ASSERT_SIZE(PICCD_Cmd_SetRegs, 66);
PICCD_ASSERT_OFFSET(PICCD_Cmd_SetRegs, regAddr, 0);
PICCD_ASSERT_OFFSET(PICCD_Cmd_SetRegs, nRegs, 1);
PICCD_ASSERT_OFFSET(PICCD_Cmd_SetRegs, regData, 2);
PICCD_ASSERT_SIZE(PICCD_Cmd_GetRegs, 66);
PICCD_ASSERT_OFFSET(PICCD_Cmd_GetRegs, regAddr, 0);
PICCD_ASSERT_OFFSET(PICCD_Cmd_GetRegs, nRegs, 1);
PICCD_ASSERT_OFFSET(PICCD_Cmd_GetRegs, regData, 2);
PICCD_ASSERT_SIZE(PICCD_Cmd_IncReg, 1);
PICCD_ASSERT_SIZE(PICCD_Cmd_DecReg, 1);
PICCD_ASSERT_SIZE(PICCD_Cmd_SetMode, 1);
PICCD_ASSERT_SIZE(PICCD_Cmd_SetCardFilter, 2);
PICCD_ASSERT_SIZE(PICCD_Cmd_L1_Analog, 1);
PICCD_ASSERT_SIZE(PICCD_Cmd_StartPolling, 8);
PICCD_ASSERT_OFFSET(PICCD_Cmd_StartPolling, timeout, 0);
PICCD_ASSERT_OFFSET(PICCD_Cmd_StartPolling, Pid, 4);
PICCD_ASSERT_SIZE(PICCD_Cmd_RemoveCard, 4);
PICCD_ASSERT_SIZE(PICCD_Cmd_StartPrePollCard, 4);
PICCD_ASSERT_SIZE(PICCD_Cmd_CommandExchange, 520);
PICCD_ASSERT_OFFSET(PICCD_Cmd_CommandExchange, data, 0);
PICCD_ASSERT_OFFSET(PICCD_Cmd_CommandExchange, protocolType, 512);
PICCD_ASSERT_OFFSET(PICCD_Cmd_CommandExchange, frameType, 513);
PICCD_ASSERT_OFFSET(PICCD_Cmd_CommandExchange, length, 514);
PICCD_ASSERT_OFFSET(PICCD_Cmd_CommandExchange, timeout_etus, 516);
PICCD_ASSERT_SIZE(PICCD_Cmd_ApduExchange, 514);
PICCD_ASSERT_OFFSET(PICCD_Cmd_ApduExchange, data, 0);
PICCD_ASSERT_OFFSET(PICCD_Cmd_ApduExchange, length, 512);

PICCD_ASSERT_SIZE(PICCD_Mifare, 525);
PICCD_ASSERT_OFFSET(PICCD_Mifare, cmd, 0);
PICCD_ASSERT_OFFSET(PICCD_Mifare, startAddr, 1);
PICCD_ASSERT_OFFSET(PICCD_Mifare, valueAddr, 2);
PICCD_ASSERT_OFFSET(PICCD_Mifare, destAddr, 3);
PICCD_ASSERT_OFFSET(PICCD_Mifare, numBlocks, 4);
PICCD_ASSERT_OFFSET(PICCD_Mifare, keyType, 5);
PICCD_ASSERT_OFFSET(PICCD_Mifare, key, 6);
PICCD_ASSERT_OFFSET(PICCD_Mifare, data, 12);
PICCD_ASSERT_OFFSET(PICCD_Mifare, dataLen, 524);
PICCD_ASSERT_SIZE(PICCD_Cmd_MifareWrite, 525);
PICCD_ASSERT_SIZE(PICCD_Cmd_MifareRead, 525);
PICCD_ASSERT_SIZE(PICCD_Cmd_MifareDebit, 525);
PICCD_ASSERT_SIZE(PICCD_Cmd_MifareCredit, 525);
PICCD_ASSERT_SIZE(PICCD_Cmd_MifareBackup, 525);
PICCD_ASSERT_SIZE(PICCD_Cmd_MifareAuthenticate, 525);

PICCD_ASSERT_SIZE(SEvent_Listener, 12);
PICCD_ASSERT_OFFSET(SEvent_Listener, pid, 0);
PICCD_ASSERT_OFFSET(SEvent_Listener, min, 4);
PICCD_ASSERT_OFFSET(SEvent_Listener, max, 8);
PICCD_ASSERT_SIZE(PICCD_Cmd_AddListener, 12);
PICCD_ASSERT_SIZE(PICCD_Cmd_SetVar, 2);
PICCD_ASSERT_OFFSET(PICCD_Cmd_SetVar, varNumber, 0);
PICCD_ASSERT_OFFSET(PICCD_Cmd_SetVar, varValue, 1);
PICCD_ASSERT_SIZE(PICCD_Cmd_GetVar, 1);
PICCD_ASSERT_SIZE(PICCD_Cmd_SetTimeout, 4);
PICCD_ASSERT_SIZE(PICCD_Cmd_RfReset, 4);
PICCD_ASSERT_SIZE(PICCD_Cmd_SetProtocol, 1);
PICCD_ASSERT_SIZE(PICCD_Cmd_SetFrameType, 1);
PICCD_ASSERT_SIZE(PICCD_Cmd_GetRfidDriverVersion, 4);
PICCD_ASSERT_SIZE(PICCD_Cmd_SetDualAppHandling, 1);
PICCD_ASSERT_SIZE(PICCD_Cmd_GetRfidParameterFileInfo, 12);
PICCD_ASSERT_OFFSET(PICCD_Cmd_GetRfidParameterFileInfo, nameSize, 0);
PICCD_ASSERT_OFFSET(PICCD_Cmd_GetRfidParameterFileInfo, versionSize, 4);
PICCD_ASSERT_OFFSET(PICCD_Cmd_GetRfidParameterFileInfo, filePathSize, 8);
PICCD_ASSERT_SIZE(PICCD_Cmd_SetRFPowerCtrlInhibitFlag, 4);
PICCD_ASSERT_SIZE(PICCD_Cmd_GetAmp, 8);
PICCD_ASSERT_OFFSET(PICCD_Cmd_GetAmp, num, 0);
PICCD_ASSERT_OFFSET(PICCD_Cmd_GetAmp, interval, 4);

PICCD_ASSERT_SIZE(PICCD_Rsp_GetRegs, 64);
PICCD_ASSERT_SIZE(PICCD_Rsp_IncReg, 1);
PICCD_ASSERT_SIZE(PICCD_Rsp_DecReg, 1);
PICCD_ASSERT_SIZE(PICCD_Rsp_GetPollResult, 24);
PICCD_ASSERT_SIZE(PICCD_Rsp_CommandExchange, 520);
PICCD_ASSERT_OFFSET(PICCD_Rsp_CommandExchange, data, 0);
PICCD_ASSERT_OFFSET(PICCD_Rsp_CommandExchange, length, 512);
PICCD_ASSERT_OFFSET(PICCD_Rsp_CommandExchange, bitsReceived, 516);
PICCD_ASSERT_SIZE(PICCD_Rsp_ApduExchange, 514);
PICCD_ASSERT_OFFSET(PICCD_Rsp_ApduExchange, data, 0);
PICCD_ASSERT_OFFSET(PICCD_Rsp_ApduExchange, length, 512);
PICCD_ASSERT_SIZE(PICCD_Rsp_MifareRead, 525);
PICCD_ASSERT_SIZE(PICCD_Rsp_MifareDebit, 525);
PICCD_ASSERT_SIZE(PICCD_Rsp_MifareCredit, 525);
PICCD_ASSERT_SIZE(PICCD_Rsp_MifareBackup, 525);
PICCD_ASSERT_SIZE(PICCD_Rsp_GetVar, 4);
PICCD_ASSERT_SIZE(PICCD_Rsp_GetRfidDriverVersion, 36);
PICCD_ASSERT_OFFSET(PICCD_Rsp_GetRfidDriverVersion, VersionData, 0);
PICCD_ASSERT_OFFSET(PICCD_Rsp_GetRfidDriverVersion, VersionLength, 32);
PICCD_ASSERT_SIZE(PICCD_Rsp_L1_Analog, 512);
PICCD_ASSERT_SIZE(PICCD_Rsp_GetRfidParameterFileInfo, 116);
PICCD_ASSERT_OFFSET(PICCD_Rsp_GetRfidParameterFileInfo, nameData, 0);
PICCD_ASSERT_OFFSET(PICCD_Rsp_GetRfidParameterFileInfo, nameLength, 40);
PICCD_ASSERT_OFFSET(PICCD_Rsp_GetRfidParameterFileInfo, versionData, 44);
PICCD_ASSERT_OFFSET(PICCD_Rsp_GetRfidParameterFileInfo, versionLength, 56);
PICCD_ASSERT_OFFSET(PICCD_Rsp_GetRfidParameterFileInfo, filePathData, 60);
PICCD_ASSERT_OFFSET(PICCD_Rsp_GetRfidParameterFileInfo, filePathLength, 112);
PICCD_ASSERT_SIZE(PICCD_Rsp_GetAmpValue, 30);

#undef PICCD_ASSERT_SIZE
#undef PICCD_ASSERT_OFFSET

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace zel::piccd {

/* One row of PICCD_COMMANDS, for C++ readers. */
struct Command {
    int32_t code;                /* PICCD_CMD_* */
    int32_t response;            /* the PICCD_RSP_* that answers it */
    const char *name;            /* "PICCD_CMD_APDU_EXCHANGE" */
    const char *responseName;    /* "PICCD_RSP_APDU_EXCHANGE" */
    const char *commandPayload;  /* member of PICCD_CmdPayload, or nullptr */
    const char *responsePayload; /* member of PICCD_RspPayload, or nullptr */
    bool cardData;               /* never to be shown in a log or trace */
    bool named;                  /* PICC_MessageTypeString names its codes */
};

constexpr const char *payloadMember(const char *token)
{
    return token[0] == '_' && token[1] == 0 ? nullptr : token;
}

#define PICCD_COMMAND_ROW(name, code, response, command, answer, cardData, named)        \
    Command{PICCD_CMD_##name, PICCD_RSP_##name, "PICCD_CMD_" #name, "PICCD_RSP_" #name, \
            payloadMember(#command), payloadMember(#answer), (cardData) != 0, (named) != 0},
/* Row i is command i + 1. */
inline constexpr Command kCommands[] = {PICCD_COMMANDS(PICCD_COMMAND_ROW)};
#undef PICCD_COMMAND_ROW

constexpr size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

static_assert(kCommandCount == PICCD_CMD_MAX - 1, "one row per command code");
static_assert([] {
    for (size_t i = 0; i < kCommandCount; i++)
        if (kCommands[i].code != static_cast<int32_t>(i + 1) || kCommands[i].response <= 0x10000 ||
            kCommands[i].response >= PICCD_RSP_MAX)
            return false;
    return true;
}(), "the rows are in code order, without a gap, and answer inside the response range");

/* The row of command @p code, or nullptr for a code the format lacks. */
constexpr const Command *command(int32_t code)
{
    return code > 0 && code < PICCD_CMD_MAX ? &kCommands[code - 1] : nullptr;
}

/* The row whose answer has response code @p code, or nullptr. */
constexpr const Command *commandAnsweredBy(int32_t code)
{
    for (const Command &c : kCommands)
        if (c.response == code)
            return &c;
    return nullptr;
}

} // namespace zel::piccd
#endif /* __cplusplus */

#endif /* ZEL_PICCD_H */
