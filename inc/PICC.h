/**
 * @file PICC.h
 * The contactless card client library (libzel_picc).
 *
 * An application creates a client with PICC_New, polls the field for a card
 * and is called back when the poll ends, is called back when the card leaves
 * the field or when pre-poll detection sees one, exchanges APDUs and raw
 * frames with the card, works on MIFARE blocks and reaches the reader's
 * variables, registers and RF settings. Every call sends one fixed-size
 * command to the PICC daemon and blocks until its one answer arrives; by
 * default the library has no time limit of its own (PICC_SetResponseTimeout
 * sets one, and says what a caller can rely on when a daemon dies,
 * restarts or times out, and across fork() and thread cancellation).
 *
 * Plain C99; C++ compiles it too. Status codes and event codes are unsigned
 * constants, so comparing them with a Status or an event word never mixes
 * signedness.
 *
 * @par Blocking
 * A call that talks to the daemon blocks its thread until the daemon's
 * answer is in: as long as the daemon takes, or at most the bound of
 * PICC_SetResponseTimeout. It is not woken by signals (EINTR is retried).
 * The names, PICC_New, PICC_Free and PICC_SetResponseTimeout do not wait
 * for the daemon.
 *
 * @par Threads
 * Any thread may call any function. The library has one lock for the
 * whole process (the reader is one device): exchanges of all clients take
 * turns, and a thread that waits for the daemon holds it for the whole
 * wait. The library starts no thread; the callbacks run in whatever
 * thread the event library calls them from. PICC_Free must not run while
 * another call on the same client is in progress.
 */
#ifndef ZEL_PICC_H
#define ZEL_PICC_H

#include <stddef.h>

#include "BaseTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Marks the names that libzel_picc exports; everything else stays hidden. */
#define ZEL_PICC_API __attribute__((visibility("default")))

/** Opaque client handle, made by PICC_New and released by PICC_Free. */
typedef struct PICC_Client PICC_Client;

/**
 * The result of a poll (24 bytes), handed over as the daemon sent it. It
 * travels inside the daemon's answers, so its layout is fixed: the two
 * bytes after cardId are an alignment gap.
 */
typedef struct PICCD_PollInfo {
    Status status;      /**< outcome of the poll: 0, or the daemon's code */
    UInt8  cardType;    /**< type of the card found, as the daemon codes it */
    UInt8  cardIdLen;   /**< valid bytes in cardId, at most 16 */
    UInt8  cardId[16];  /**< the card's identifier */
} PICCD_PollInfo;

ZEL_STATIC_ASSERT(sizeof(PICCD_PollInfo) == 24, PollInfo_size);
ZEL_STATIC_ASSERT(offsetof(PICCD_PollInfo, status) == 0, PollInfo_status);
ZEL_STATIC_ASSERT(offsetof(PICCD_PollInfo, cardType) == 4, PollInfo_cardType);
ZEL_STATIC_ASSERT(offsetof(PICCD_PollInfo, cardIdLen) == 5, PollInfo_cardIdLen);
ZEL_STATIC_ASSERT(offsetof(PICCD_PollInfo, cardId) == 6, PollInfo_cardId);

/**
 * @defgroup zel_picc_status Status codes of libzel_picc
 * What a libzel_picc call returns besides 0, success. The library itself
 * produces only the small codes and the first three ERR_PICC_ codes;
 * every other one comes from the daemon, in an answer or in
 * PICCD_PollInfo.status, and is passed on unchanged. PICC_Status_String
 * names each.
 *
 * A call's "transport status" is ERR_PICC_SERVICE_UNAVAILABLE (the command
 * cannot be sent, or the daemon went away or restarted during the call)
 * or ERR_PICC_BAD_RESPONSE (a failed receive, an answer of the wrong
 * length, or a wait past PICC_SetResponseTimeout).
 * @{
 */
#define PICC_STATUS_QUEUE_UNREADABLE 1u  /**< the client queue's attributes cannot be read */
#define PICC_STATUS_NO_MEMORY        2u  /**< out of memory */
#define PICC_STATUS_BAD_ARGUMENT     3u  /**< refused before anything was sent */
#define PICC_STATUS_TOO_SMALL        7u  /**< a result cut to the caller's buffer */
#define PICC_STATUS_TIMED_OUT        10u /**< a poll result not yet fetched */

#define ERR_PICC_CLIENT_CREATE_ERROR    0x40000u  /**< the library: the client queue cannot be created */
#define ERR_PICC_SERVICE_UNAVAILABLE    0x40001u  /**< the library: the daemon's queue cannot be opened or written, or the daemon went away or restarted during the call */
#define ERR_PICC_BAD_RESPONSE           0x40002u  /**< the library: no answer within the bound, or one of the wrong length, type or contents */
#define ERR_PICC_CMD_CANCELLED          0x40003u  /**< the command was cancelled */
#define ERR_PICC_POLL_TIMEOUT           0x40004u  /**< the poll ended without a card */
#define ERR_PICC_CARD_NOT_FOUND         0x40005u  /**< no card answered */
#define ERR_PICC_COLLISION              0x40006u  /**< more than one card is in the field */
#define ERR_PICC_TYPE_NOT_SUPPORTED     0x40007u  /**< the card's type is not supported */
#define ERR_PICC_CRC_ERR                0x40008u  /**< a frame from the card failed its CRC */
#define ERR_PICC_PARITY_ERR             0x40009u  /**< a frame from the card failed its parity */
#define ERR_PICC_FRAMING_ERR            0x4000au  /**< a frame from the card was badly framed */
#define ERR_PICC_BIT_COUNT_ERR          0x4000bu  /**< a frame from the card had a wrong number of bits */
#define ERR_PICC_TRANSMISSION_ERR       0x4000cu  /**< the exchange with the card failed */
#define ERR_PICC_BYTE_COUNT_ERR         0x4000du  /**< a frame from the card had a wrong number of bytes */
#define ERR_PICC_AUTHENTICATION_FAILED  0x4000eu  /**< the card refused the key */
#define ERR_PICC_ACCESS_TIMEOUT         0x4000fu  /**< the card did not answer in time */
#define ERR_PICC_READ_ERR               0x40010u  /**< a block could not be read */
#define ERR_PICC_WRITE_ERR              0x40011u  /**< a block could not be written */
#define ERR_PICC_NOT_AUTHORIZED         0x40012u  /**< the block's sector is not authenticated */
#define ERR_PICC_RETURN_CODE_ERR        0x40013u  /**< the card answered with an error code */
#define ERR_PICC_VALUE_ERR              0x40014u  /**< a value block is not in value form, or the operation failed */
#define ERR_PICC_KEY_ERR                0x40015u  /**< the key is not usable */
#define ERR_PICC_FIFO_OVERFLOW          0x40016u  /**< the reader's FIFO overflowed */
#define ERR_PICC_TX_BUFFER_OVERFLOW     0x40017u  /**< the reader's transmit buffer overflowed */
#define ERR_PICC_RX_BUFFER_OVERFLOW     0x40018u  /**< the reader's receive buffer overflowed */
#define ERR_PICC_DATA_CODING_ERR        0x40019u  /**< the card's data were badly coded */
#define ERR_PICC_GEN_PROTOCOL_ERR       0x4001au  /**< a protocol error */
#define ERR_PICC_EXCEEDED_RETRIES       0x4001bu  /**< the reader gave up after its retries */
#define ERR_PICC_BLOCK_PROTOCOL_ERR     0x4001cu  /**< an error of the block transmission protocol */
#define ERR_PICC_UNK_COMMAND            0x4001du  /**< the daemon does not know the command, or this reader cannot do it */
#define ERR_PICC_COLLISION_INTERPRETED  0x4001eu  /**< a transmission error taken for a collision */
#define ERR_PICC_TIMEOUT_WITH_ERR       0x4001fu  /**< a time-out with an error */
#define ERR_PICC_ALREADY_POLLING        0x40020u  /**< a poll is already under way */
#define ERR_PICC_ALREADY_PREPOLLING     0x40021u  /**< pre-poll detection is already under way */
#define ERR_PICC_CARD_NOT_REMOVED       0x40022u  /**< the card has not left the field */
#define ERR_PICC_CODE_END               0x40023u  /**< end marker, never reported */
/** @} */

/**
 * @defgroup zel_picc_events Card events of libzel_picc
 * The card events that the daemon posts to the process, through the event
 * library, and that the library's handler turns into callbacks
 * (PollCompleteCallback, CardRemovedCallback,
 * PrePollCardCompleteCallback). They share their numbers with some
 * response codes of the daemon, but travel on another channel and are
 * never compared with them. PICC_EventString names each.
 * @{
 */
#define EVENT_PICC_POLL_COMPLETE   0x10000u  /**< a poll has ended; fetch the result */
#define EVENT_PICC_CARD_REMOVED    0x10001u  /**< the card has left the field */
#define EVENT_PICC_POLL_CANCELLED  0x10002u  /**< a poll was cancelled; not acted on */
#define EVENT_PICC_CARD_DETECTING  0x10003u  /**< detection under way; not acted on */
#define EVENT_PICC_CARD_DETECTED   0x10004u  /**< a card was detected (pre-poll) */
#define EVENT_PICC_MAX             0x10005u  /**< end marker, never posted */
/** @} */

/** Poll-complete callback; receives EVENT_PICC_POLL_COMPLETE. */
typedef void (*PICC_CallbackFn)(UInt32);

/** Card-detected callback of pre-poll detection. */
typedef void (*PICC_StartPrePollCardCallbackFn)(void);

/*
 * The callbacks the event handler calls. Each is set by the operation that
 * starts its watch and is never cleared by the library; it keeps the last
 * callback given, also when that operation fails afterwards.
 */

/** Set by PICC_StartPolling; called with EVENT_PICC_POLL_COMPLETE. */
ZEL_PICC_API extern PICC_CallbackFn PollCompleteCallback;

/** Set by PICC_RemoveCard; called with status 0 when the card has left. */
ZEL_PICC_API extern void (*CardRemovedCallback)(Status);

/** Set by PICC_StartPrePollCard; called when a card is detected. */
ZEL_PICC_API extern PICC_StartPrePollCardCallbackFn PrePollCardCompleteCallback;

/* ---- Client ------------------------------------------------------------ */

/**
 * Creates a client: its own reply queue, its receive buffer, the daemon's
 * command queue, and the process's event object (which replaces one made by
 * an earlier client).
 * @param PICC receives the new handle; NULL on any failure.
 * @return 0; 3 for a NULL @p PICC; 1 if the reply queue's attributes cannot
 *         be read; 2 when out of memory; ERR_PICC_CLIENT_CREATE_ERROR if the
 *         reply queue cannot be created (names that exist are skipped);
 *         ERR_PICC_SERVICE_UNAVAILABLE if the daemon is not running; or the
 *         event library's failure code.
 */
ZEL_PICC_API Status PICC_New(PICC_Client **PICC);

/**
 * Closes the client's queues, removes its reply queue, frees it and releases
 * the process's event object, which ends event delivery for every client.
 * Must not run while another call on the same client is in progress.
 * @param PICC the client; NULL is ignored.
 */
ZEL_PICC_API void PICC_Free(PICC_Client *PICC);

/**
 * Bounds how long any exchange of this client may take, from the moment
 * its command is ready to go until its answer is in. By default there is
 * no bound: a call waits as long as the daemon takes.
 *
 * What a caller can rely on, bound or not:
 * - A daemon that stops and removes its command queue, or is restarted
 *   and makes a new one, is noticed within about a second while a call
 *   waits to send or for an answer: the call returns
 *   ERR_PICC_SERVICE_UNAVAILABLE and the next call reopens the daemon's
 *   queue by name, with the same client. The library's one lock (the
 *   reader is one device) is never held longer than that.
 * - A daemon that dies and leaves its queue behind, or never answers, is
 *   not noticed: this bound is the only way out. On expiry the call
 *   returns ERR_PICC_BAD_RESPONSE.
 * - After any call that did not end cleanly (time-out, a message of the
 *   wrong length or type, a restart, a cancelled thread) no late or stray
 *   message is ever taken as the answer to a later call: the client moves
 *   to a fresh reply queue, and whatever waits on the reply queue before
 *   a command goes out is discarded and wiped.
 * - A thread cancelled inside a call releases the library's lock; every
 *   client stays usable.
 * - A client belongs to the process that made it. In a child after
 *   fork() every call on an inherited client returns 3 and touches
 *   nothing of the parent's; PICC_Free there releases the child's memory
 *   and descriptors and removes no queue. Clients made in the child work,
 *   also when another thread of the parent held the lock at the fork.
 *
 * @param PICC the client.
 * @param milliseconds the longest wait of one call; 0 for no bound.
 * @return 0; 3 for a NULL @p PICC or a client of another process.
 */
ZEL_PICC_API Status PICC_SetResponseTimeout(PICC_Client *PICC, UInt32 milliseconds);

/* ---- Names --------------------------------------------------------------- */

/**
 * Names a status code.
 * @param status any value.
 * @return a constant text with static lifetime; "Unknown Status Code" for a
 *         code without a text of its own.
 */
ZEL_PICC_API char *PICC_Status_String(Status status);

/**
 * Names a command or response code of the daemon's message format.
 * @param mtype any value.
 * @return a constant text with static lifetime; "PICCD_UNKNOWN_MSG_TYPE" for
 *         a code without a text.
 */
ZEL_PICC_API char *PICC_MessageTypeString(long mtype);

/**
 * Names a card event code.
 * @param event any value.
 * @return a constant text with static lifetime; "EVENT_PICC_UNKNOWN" for a
 *         code without a text.
 */
ZEL_PICC_API char *PICC_EventString(UInt32 event);

/* ---- Polling and card events ------------------------------------------- */

/**
 * Starts a poll of the field; @p cb is called with EVENT_PICC_POLL_COMPLETE
 * when it ends, after which PICC_GetPollResult fetches the result.
 * @param PICC the client.
 * @param timeoutSecs longest time the daemon polls, in seconds.
 * @param cb the poll-complete callback; stored even if the start then fails.
 * @return 0; 3 for a NULL @p PICC or @p cb (nothing registered or sent); the
 *         event library's registration failure; a transport status;
 *         ERR_PICC_BAD_RESPONSE; or the daemon's status. On failure after
 *         registering, the event registration is ended. The process has one
 *         registration for all its clients: a second start refused with
 *         ERR_PICC_ALREADY_POLLING ends it too, and the running poll's
 *         callback then does not come.
 */
ZEL_PICC_API Status PICC_StartPolling(PICC_Client *PICC, UInt32 timeoutSecs,
                                      PICC_CallbackFn cb);

/**
 * Stops a poll. An answer of the right type ends the event registration,
 * whatever status the daemon reports.
 * @param PICC the client.
 * @return 0; 3 for a NULL @p PICC; a transport status or
 *         ERR_PICC_BAD_RESPONSE (the registration stays); or the daemon's
 *         status.
 */
ZEL_PICC_API Status PICC_StopPolling(PICC_Client *PICC);

/**
 * Fetches the result of the last poll and ends the event registration.
 * @param PICC the client.
 * @param result receives the daemon's record whole; its status is preset to
 *        10 before asking, so after any failure it reads 10, and a record
 *        whose cardIdLen is above 16 is refused.
 * @return 0 when the daemon answered (whether a card was found is
 *         result->status); 3 for a NULL argument; a transport status;
 *         ERR_PICC_BAD_RESPONSE; or the daemon's status.
 */
ZEL_PICC_API Status PICC_GetPollResult(PICC_Client *PICC, PICCD_PollInfo *result);

/**
 * Asks the daemon to watch for the card's removal; @p callBack is called
 * with 0 when the card has left the field.
 * @param PICC the client.
 * @param callBack the removal callback; NULL is accepted and means no call.
 * @return 0; 3 for a NULL @p PICC; the event library's registration failure;
 *         a transport status; ERR_PICC_BAD_RESPONSE; or the daemon's status.
 *         On failure after registering, the event registration is ended.
 */
ZEL_PICC_API Status PICC_RemoveCard(PICC_Client *PICC, void (*callBack)(Status));

/**
 * The handler the library registers with the event library: calls the
 * callback that belongs to @p event, if one is set. Takes no lock, so it may
 * run in any thread.
 * @param event the code of the event delivered.
 */
ZEL_PICC_API void PICC_EventHandler(UInt32 event);

/* ---- Pre-poll card detection ------------------------------------------- */

/**
 * Starts pre-poll detection; @p cb is called when the daemon detects a card.
 * The event registration stays in place after any failure past registering.
 * @param PICC the client.
 * @param cb the card-detected callback; stored even if the start then fails.
 * @return 0; 3 for a NULL @p PICC or @p cb; the event library's registration
 *         failure; a transport status; ERR_PICC_BAD_RESPONSE; or the
 *         daemon's status.
 */
ZEL_PICC_API Status PICC_StartPrePollCard(PICC_Client *PICC,
                                          PICC_StartPrePollCardCallbackFn cb);

/**
 * Stops pre-poll detection. Touches neither the event registration nor the
 * callback.
 * @param PICC the client.
 * @return 0; 3 for a NULL @p PICC; a transport status; ERR_PICC_BAD_RESPONSE;
 *         or the daemon's status.
 */
ZEL_PICC_API Status PICC_StopPrePollCard(PICC_Client *PICC);

/**
 * Reads amplitude values measured by the reader. The daemon's status is not
 * examined: an answer of the right type always delivers its bytes.
 * @param PICC the client.
 * @param data receives @p num bytes; at most 30 of them are values.
 * @param num number of values wanted.
 * @param interval interval between the samples.
 * @return 0; 3 for a NULL argument; a transport status or
 *         ERR_PICC_BAD_RESPONSE (@p data untouched).
 */
ZEL_PICC_API Status PICC_GetAmpValue(PICC_Client *PICC, UInt8 *data, UInt8 num,
                                     UInt32 interval);

/* ---- Card data exchange ------------------------------------------------ */

/** The longest command APDU, response APDU (its status word included) or
 *  raw frame that one exchange carries, in bytes. */
#define PICC_MAX_APDU 512u

/**
 * Sends one APDU to the card and returns the card's answer in the same
 * buffer. APDU contents are never logged.
 * @param PICC the client.
 * @param apdu in: data[0..length) is the command APDU, at most 512 bytes
 *        (PICC_MAX_APDU);
 *        out: the response APDU and its length.
 * @return 0; 3 for a NULL argument; 7 for a command longer than 512 bytes
 *         (nothing sent) or a response longer than apdu->size (@p apdu
 *         still holds the command); a transport status;
 *         ERR_PICC_BAD_RESPONSE; or the daemon's status (@p apdu unchanged).
 */
ZEL_PICC_API Status PICC_ApduExchange(PICC_Client *PICC, Buffer *apdu);

/**
 * Sends one raw frame to the card and returns the frame received.
 * @param PICC the client.
 * @param buf in: the frame (cut to its first 512 bytes); out: the received
 *        frame, cut to buf->size.
 * @param cardType protocol type of the exchange, passed unchanged.
 * @param frameType frame type, passed unchanged.
 * @param timeout response time-out in elementary time units.
 * @param nBits receives the number of bits the daemon received.
 * @return 0; 3 for a NULL argument; a transport status or
 *         ERR_PICC_BAD_RESPONSE (outputs unchanged); or the daemon's status
 *         (buf->length and *nBits set to 0).
 */
ZEL_PICC_API Status PICC_CommandExchange(PICC_Client *PICC, Buffer *buf,
                                         UInt8 cardType, UInt8 frameType,
                                         UInt32 timeout, UInt32 *nBits);

/**
 * Reads the type and identifier of the card the daemon holds. After any
 * exchange, also a failed one, the event registration is ended.
 * @param PICC the client.
 * @param cardType receives the card type.
 * @param cardIdLen receives the identifier's length, at most 16.
 * @param cardId receives the identifier; needs room for 16 bytes.
 * @return 0; 3 for a NULL argument; a transport status;
 *         ERR_PICC_BAD_RESPONSE; or the daemon's status.
 */
ZEL_PICC_API Status PICC_GetCurrentCardInfo(PICC_Client *PICC, UInt8 *cardType,
                                            UInt8 *cardIdLen, UInt8 *cardId);

/* ---- MIFARE ------------------------------------------------------------ */
/*
 * Each returns 0; 3 for a NULL argument (nothing sent); a transport status;
 * ERR_PICC_BAD_RESPONSE for an answer of another type; or the daemon's
 * status, such as ERR_PICC_AUTHENTICATION_FAILED. Block numbers, counts and
 * key types are the daemon's and are not checked here.
 */

/**
 * Authenticates the card for one block. The key is neither stored nor logged.
 * @param PICC the client.
 * @param blockNum the block.
 * @param keyType which of the card's keys to use.
 * @param key the 6 key bytes.
 * @return 0; 3 for a NULL argument (nothing sent); a transport status;
 *         ERR_PICC_BAD_RESPONSE for an answer of another type; or the
 *         daemon's status, such as ERR_PICC_AUTHENTICATION_FAILED.
 */
ZEL_PICC_API Status PICC_MifareAuthenticate(PICC_Client *PICC, UInt8 blockNum,
                                            UInt8 keyType, UInt8 *key);

/**
 * Writes the bytes of @p buf to @p numBlocks blocks from @p startBlock on.
 * @param PICC the client.
 * @param startBlock first block.
 * @param numBlocks number of blocks.
 * @param buf data[0..length) is written.
 * @return 0; 3 for a NULL argument (nothing sent); a transport status;
 *         ERR_PICC_BAD_RESPONSE for an answer of another type; or the
 *         daemon's status, such as ERR_PICC_AUTHENTICATION_FAILED.
 */
ZEL_PICC_API Status PICC_MifareWrite(PICC_Client *PICC, UInt8 startBlock,
                                     UInt8 numBlocks, Buffer *buf);

/**
 * Reads @p numBlocks blocks from @p startBlock on.
 * @param PICC the client.
 * @param startBlock first block.
 * @param numBlocks number of blocks.
 * @param buf receives the bytes, cut to buf->size without an error.
 * @return 0; 3 for a NULL argument (nothing sent); a transport status;
 *         ERR_PICC_BAD_RESPONSE for an answer of another type; or the
 *         daemon's status, such as ERR_PICC_AUTHENTICATION_FAILED.
 */
ZEL_PICC_API Status PICC_MifareRead(PICC_Client *PICC, UInt8 startBlock,
                                    UInt8 numBlocks, Buffer *buf);

/**
 * Debits a value block and stores the result in another block.
 * @param PICC the client.
 * @param valueAddr the value block.
 * @param resultAddr the block that receives the result.
 * @param amount the amount.
 * @return 0; 3 for a NULL argument (nothing sent); a transport status;
 *         ERR_PICC_BAD_RESPONSE for an answer of another type; or the
 *         daemon's status, such as ERR_PICC_AUTHENTICATION_FAILED.
 */
ZEL_PICC_API Status PICC_MifareDebit(PICC_Client *PICC, UInt8 valueAddr,
                                     UInt8 resultAddr, UInt32 amount);

/**
 * Credits a value block and stores the result in another block.
 * @param PICC the client.
 * @param valueAddr the value block.
 * @param resultAddr the block that receives the result.
 * @param amount the amount.
 * @return 0; 3 for a NULL argument (nothing sent); a transport status;
 *         ERR_PICC_BAD_RESPONSE for an answer of another type; or the
 *         daemon's status, such as ERR_PICC_AUTHENTICATION_FAILED.
 */
ZEL_PICC_API Status PICC_MifareCredit(PICC_Client *PICC, UInt8 valueAddr,
                                      UInt8 resultAddr, UInt32 amount);

/**
 * Copies a value block to a backup block.
 * @param PICC the client.
 * @param valueAddr the value block.
 * @param backupAddr the backup block.
 * @return 0; 3 for a NULL argument (nothing sent); a transport status;
 *         ERR_PICC_BAD_RESPONSE for an answer of another type; or the
 *         daemon's status, such as ERR_PICC_AUTHENTICATION_FAILED.
 */
ZEL_PICC_API Status PICC_MifareBackup(PICC_Client *PICC, UInt8 valueAddr,
                                      UInt8 backupAddr);

/* ---- Reader variables, registers and diagnostics ----------------------- */
/*
 * Each returns 0; 3 for a refused argument (nothing sent); a transport
 * status; ERR_PICC_BAD_RESPONSE for an answer of another type; or the
 * daemon's status. Registers are addressed 0 to 63.
 */

/**
 * Sets one of the daemon's variables.
 * @param PICC the client.
 * @param varNumber the variable.
 * @param varValue its new value.
 * @return 0; 3 for a refused argument (nothing sent); a transport
 *         status; ERR_PICC_BAD_RESPONSE for an answer of another type; or
 *         the daemon's status.
 */
ZEL_PICC_API Status PICC_SetVariable(PICC_Client *PICC, UInt8 varNumber,
                                     UInt8 varValue);

/**
 * Reads one of the daemon's variables.
 * @param PICC the client.
 * @param varNumber the variable.
 * @param varValue receives all 32 bits of its value.
 * @return 0; 3 for a refused argument (nothing sent); a transport
 *         status; ERR_PICC_BAD_RESPONSE for an answer of another type; or
 *         the daemon's status.
 */
ZEL_PICC_API Status PICC_GetVariable(PICC_Client *PICC, UInt8 varNumber,
                                     int *varValue);

/**
 * Writes @p nRegs consecutive registers from @p rAddr on.
 * @param PICC the client.
 * @param rAddr first register.
 * @param rData the new values, @p nRegs bytes.
 * @param nRegs at least 1, and rAddr + nRegs at most 63 (register 63 cannot
 *        be written by a block write); otherwise 3.
 * @return 0; 3 for a refused argument (nothing sent); a transport
 *         status; ERR_PICC_BAD_RESPONSE for an answer of another type; or
 *         the daemon's status.
 */
ZEL_PICC_API Status PICC_SetRcRegisters(PICC_Client *PICC, UInt8 rAddr,
                                        UInt8 *rData, UInt8 nRegs);

/**
 * Reads @p nRegs consecutive registers from @p rAddr on.
 * @param PICC the client.
 * @param rAddr first register.
 * @param rData receives @p nRegs bytes.
 * @param nRegs at least 1, and rAddr + nRegs at most 64; otherwise 3.
 * @return 0; 3 for a refused argument (nothing sent); a transport
 *         status; ERR_PICC_BAD_RESPONSE for an answer of another type; or
 *         the daemon's status.
 */
ZEL_PICC_API Status PICC_GetRcRegisters(PICC_Client *PICC, UInt8 rAddr,
                                        UInt8 *rData, UInt8 nRegs);

/**
 * Increments one register in the daemon, in one exchange.
 * @param PICC the client.
 * @param rAddr the register, at most 63; otherwise 3.
 * @param newValue receives the register's new value.
 * @return 0; 3 for a refused argument (nothing sent); a transport
 *         status; ERR_PICC_BAD_RESPONSE for an answer of another type; or
 *         the daemon's status.
 */
ZEL_PICC_API Status PICC_IncRcRegister(PICC_Client *PICC, UInt8 rAddr,
                                       UInt8 *newValue);

/**
 * Decrements one register in the daemon, in one exchange.
 * @param PICC the client.
 * @param rAddr the register, at most 63; otherwise 3.
 * @param newValue receives the register's new value.
 * @return 0; 3 for a refused argument (nothing sent); a transport
 *         status; ERR_PICC_BAD_RESPONSE for an answer of another type; or
 *         the daemon's status.
 */
ZEL_PICC_API Status PICC_DecRcRegister(PICC_Client *PICC, UInt8 rAddr,
                                       UInt8 *newValue);

/**
 * Runs one analogue test step of the reader and returns its answer text.
 * @param PICC the client.
 * @param stepCmd the test step.
 * @param buf receives the text without a terminator, or, when it does not
 *        fit, size - 1 characters and a 0 byte with length = size.
 * @return 0; 3 for a refused argument (nothing sent); 7 when the text
 *         was cut; a transport status; ERR_PICC_BAD_RESPONSE for an answer
 *         of another type; or the daemon's status.
 */
ZEL_PICC_API Status PICC_L1AnalogCommand(PICC_Client *PICC, UInt8 stepCmd,
                                         Buffer *buf);

/**
 * Reads the RFID driver's version text.
 * @param PICC the client.
 * @param version receives the text; data must not be NULL and size not 0.
 *        It is emptied before the exchange, so a failure leaves it empty.
 * @return 0; 3 for a refused argument (nothing sent); a transport
 *         status; ERR_PICC_BAD_RESPONSE for an answer of another type; or
 *         the daemon's status.
 */
ZEL_PICC_API Status PICC_GetRfidDriverVersion(PICC_Client *PICC, Buffer *version);

/**
 * Reads the name, version and path of the RFID parameter file.
 * @param PICC the client.
 * @param name receives the file's name.
 * @param version receives its version.
 * @param filePath receives its path.
 *        Each Buffer needs data and a non-zero size, and is emptied before
 *        the exchange, so a failure leaves it empty.
 * @return 0; 3 for a refused argument (nothing sent); 7 when the daemon
 *         cut a text to the size it was given (the cut texts are
 *         delivered); a transport status; ERR_PICC_BAD_RESPONSE for an
 *         answer of another type; or the daemon's status.
 */
ZEL_PICC_API Status PICC_GetRfidParameterFileInfo(PICC_Client *PICC, Buffer *name,
                                                  Buffer *version, Buffer *filePath);

/* ---- Reader modes and RF settings -------------------------------------- */
/*
 * Each sends one setting, unchanged and unchecked, and returns 0 when the
 * daemon took it; 3 for a NULL PICC (nothing sent); a transport status;
 * ERR_PICC_BAD_RESPONSE for an answer of another type; or the daemon's
 * status. The library keeps none of these settings.
 */

/**
 * Sets the reader's operating mode.
 * @param PICC the client.
 * @param mode the mode, as the daemon codes it.
 * @return 0 when the daemon took the setting; 3 for a NULL @p PICC
 *         (nothing sent); a transport status; ERR_PICC_BAD_RESPONSE for an
 *         answer of another type; or the daemon's status.
 */
ZEL_PICC_API Status PICC_SetMode(PICC_Client *PICC, UInt8 mode);

/**
 * Sets the card filter.
 * @param PICC the client.
 * @param cardFilter the filter word, both bytes sent.
 * @return 0 when the daemon took the setting; 3 for a NULL @p PICC
 *         (nothing sent); a transport status; ERR_PICC_BAD_RESPONSE for an
 *         answer of another type; or the daemon's status.
 */
ZEL_PICC_API Status PICC_SetCardFilter(PICC_Client *PICC, UInt16 cardFilter);

/**
 * Sets the RF time-out.
 * @param PICC the client.
 * @param etus the time-out in elementary time units.
 * @return 0 when the daemon took the setting; 3 for a NULL @p PICC
 *         (nothing sent); a transport status; ERR_PICC_BAD_RESPONSE for an
 *         answer of another type; or the daemon's status.
 */
ZEL_PICC_API Status PICC_SetRfTimeout(PICC_Client *PICC, UInt32 etus);

/**
 * Switches the RF field off and on again.
 * @param PICC the client.
 * @param RfOffDelay how long the field stays off.
 * @return 0 when the daemon took the setting; 3 for a NULL @p PICC
 *         (nothing sent); a transport status; ERR_PICC_BAD_RESPONSE for an
 *         answer of another type; or the daemon's status.
 */
ZEL_PICC_API Status PICC_RfReset(PICC_Client *PICC, UInt32 RfOffDelay);

/**
 * Sets the protocol type.
 * @param PICC the client.
 * @param ProtocolType the type, as the daemon codes it.
 * @return 0 when the daemon took the setting; 3 for a NULL @p PICC
 *         (nothing sent); a transport status; ERR_PICC_BAD_RESPONSE for an
 *         answer of another type; or the daemon's status.
 */
ZEL_PICC_API Status PICC_SetProtocolType(PICC_Client *PICC, UInt8 ProtocolType);

/**
 * Sets the frame type.
 * @param PICC the client.
 * @param FrameType the type, as the daemon codes it.
 * @return 0 when the daemon took the setting; 3 for a NULL @p PICC
 *         (nothing sent); a transport status; ERR_PICC_BAD_RESPONSE for an
 *         answer of another type; or the daemon's status.
 */
ZEL_PICC_API Status PICC_SetFrameType(PICC_Client *PICC, UInt8 FrameType);

/**
 * Sets the dual-application handling mode.
 * @param PICC the client.
 * @param mode the mode, as the daemon codes it.
 * @return 0 when the daemon took the setting; 3 for a NULL @p PICC
 *         (nothing sent); a transport status; ERR_PICC_BAD_RESPONSE for an
 *         answer of another type; or the daemon's status.
 */
ZEL_PICC_API Status PICC_SetDualAppHandling(PICC_Client *PICC, UInt8 mode);

/**
 * Switches card simulation on.
 * @param PICC the client.
 * @return 0 when the daemon took the setting; 3 for a NULL @p PICC
 *         (nothing sent); a transport status; ERR_PICC_BAD_RESPONSE for an
 *         answer of another type; or the daemon's status.
 */
ZEL_PICC_API Status PICC_EnableCardSim(PICC_Client *PICC);

/**
 * Switches card simulation off.
 * @param PICC the client.
 * @return 0 when the daemon took the setting; 3 for a NULL @p PICC
 *         (nothing sent); a transport status; ERR_PICC_BAD_RESPONSE for an
 *         answer of another type; or the daemon's status.
 */
ZEL_PICC_API Status PICC_DisableCardSim(PICC_Client *PICC);

/**
 * Sets the inhibit flag of the RF power control.
 * @param PICC the client.
 * @param enabled the flag, sent as given (not reduced to 0 or 1).
 * @return 0 when the daemon took the setting; 3 for a NULL @p PICC
 *         (nothing sent); a transport status; ERR_PICC_BAD_RESPONSE for an
 *         answer of another type; or the daemon's status.
 */
ZEL_PICC_API Status PICC_SetRFPowerCtrlInhibitFlag(PICC_Client *PICC,
                                                   Boolean enabled);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_PICC_H */
