/*
 * TraceRecord.h - what the preloaded shim of zel-trace tells the tool, one
 * record per event, over the inherited socket named by ZEL_TRACE_FD.
 *
 * The shim decodes each message itself, into a few named numbers and at
 * most one short text, so that card data never leaves the traced process:
 * APDU and frame bytes travel only when the tool asked for them with
 * --show-apdu (ZEL_TRACE_SHOW_APDU=1), and card numbers, card
 * identifiers, MIFARE data and keys travel as their lengths only.
 *
 * The socket is a Unix stream socket: its buffer holds thousands of
 * records, and the shim never waits for room in it (a record that does
 * not fit is counted as lost), so the program never waits for the tool,
 * which reads them in batches (a datagram socket would hold ten). A
 * record is a few hundred bytes, which Linux queues whole in one step of
 * one send (or not at all), so the records of several threads never mix;
 * the tool finds each by its size and checks its magic word.
 *
 * Shim and tool are built from one tree; the magic word changes with the
 * layout.
 */
#ifndef ZEL_TOOLS_TRACE_TRACERECORD_H
#define ZEL_TOOLS_TRACE_TRACERECORD_H

#include <cstddef>
#include <cstdint>

#include "WireNames.h"

namespace zel::trace {

constexpr std::uint32_t kRecordMagic = 0x7a747233; /* "ztr3" */

/* Environment of the traced program. The socket and the counts are each
 * named "FD:DEVICE:INODE": a descriptor is the tool's only while it is
 * still that file, and a program may close it and get the number again
 * for a file of its own. */
constexpr const char kFdVariable[] = "ZEL_TRACE_FD";
constexpr const char kCountsVariable[] = "ZEL_TRACE_COUNTS";
constexpr const char kShowApduVariable[] = "ZEL_TRACE_SHOW_APDU";

/*
 * A page the tool shares with every traced process (a memfd each shim
 * maps once). The shim never waits for the tool: a record the socket has
 * no room for is counted in lost, and the tool's summary says how many.
 * processes counts the shims that started, so that a trace with none can
 * say why it is empty.
 */
struct SharedCounts {
    std::uint64_t lost;
    std::uint32_t processes;
};

enum class Kind : std::uint8_t {
    Command = 1, /* a command sent to a daemon's command queue */
    Answer,      /* a response-sized message received on a client queue */
    Stream,      /* another message on a client queue (a signature's data) */
    Event,       /* a posted UI event, or a card event handed to the process */
    ReceiveFailed, /* a receive on a client queue that failed (not a time-out) */
    Open,        /* one of the libraries' queues opened */
    Close,
    Unlink,
};

struct Field {
    char name[16];       /* 0-terminated */
    std::uint32_t value;
};

constexpr int kMaxFields = 8;
constexpr int kMaxText = 48;
constexpr int kMaxData = 512;

struct Record {
    std::uint32_t magic;
    std::uint16_t size;       /* bytes of this record that were sent */
    Kind kind;
    Daemon daemon;            /* whose queue: only the daemons' are traced */
    std::int32_t pid;
    std::int32_t tid;
    std::int64_t wallNs;      /* CLOCK_REALTIME */
    std::int64_t monoNs;      /* CLOCK_MONOTONIC: round trips */
    char queue[32];           /* the queue of the call */
    char client[24];          /* the client queue: reply address, or queue */
    std::int32_t code;        /* mtype, or the event code */
    std::uint32_t status;     /* an answer's status */
    std::int32_t bytes;       /* message size */
    std::int32_t error;       /* errno of a failed receive */
    /* A signature's data, which follow the answer of a command that
     * streams them: on such a command, the room its caller gave; on any
     * signature answer, the bytes the daemon announced. */
    std::uint32_t streamRoom;
    std::uint32_t streamSize;
    bool streamFollows;       /* a command whose answer the data follow */
    std::uint8_t fieldCount;
    std::uint8_t textLength;
    std::uint16_t dataLength; /* bytes of data present (--show-apdu) */
    Field fields[kMaxFields];
    char text[kMaxText];      /* a text shown on the screen */
    std::uint8_t data[kMaxData];
};

/* The fixed part; data follows for dataLength bytes. */
constexpr std::size_t kRecordHead = offsetof(Record, data);
static_assert(sizeof(Record) < 4096, "one record fits one atomic send");

} // namespace zel::trace

#endif
