/*
 * FuzzSupport.h - what both fuzz targets share: the input reader, the
 * queues that stand in for the daemon, exact-size output blocks and the
 * log the libraries write.
 *
 * There is no daemon thread. The target takes mq_send, ppoll, the
 * blocking mq_timedreceive and the monotonic clock itself: when the library sends a command, the next
 * answer of the input (with the messages that follow it up to the next
 * one of an answer's length: a stream, a surplus) is put on the queue
 * the command names, so the library finds it when it receives, and
 * nothing waits there before the command (the library would drain it).
 * The first, blocking wait on an empty client queue passes at once. A
 * wait on it with ppoll passes at once the first time, as a
 * slice of waiting does (the monotonic clock the library reads leaps by
 * the span it asked for, so the library looks at the daemon's queue,
 * which the input may have replaced meanwhile), and fails with EAGAIN
 * after that, so a call that wants more answers than the input holds
 * never waits.
 *
 * Input layout: byte 0 picks the operation (bit 6: the first message is
 * a stray already waiting; bit 7: the daemon restarts during the first
 * wait), the next kArgBytes bytes are
 * its arguments (sizes, flags, codes), the rest is the messages, each a
 * little-endian 16-bit length and that many bytes, at most ten of them,
 * each cut to the client queue's message size.
 */
#ifndef ZEL_FUZZ_SUPPORT_H
#define ZEL_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mqueue.h>
#include <string>
#include <vector>

#include "BaseTypes.h"

/* A broken promise: libFuzzer keeps the input that did it. */
#define ZEL_CHECK(cond)                                                            \
    do {                                                                           \
        if (!(cond)) {                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                               \
        }                                                                          \
    } while (0)

namespace zel::fuzz {

constexpr std::size_t kArgBytes = 24;
constexpr std::size_t kMaxMessages = 10;

/* Reads the operation's arguments; past the end every read gives 0. */
class Args {
public:
    Args(const std::uint8_t *data, std::size_t size) : p(data), n(size) {}
    std::uint8_t u8() { return at < n ? p[at++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }
    std::uint32_t u32() { return u16() | static_cast<std::uint32_t>(u16()) << 16; }
    bool flag() { return u8() & 1; }

private:
    const std::uint8_t *p;
    std::size_t n;
    std::size_t at = 0;
};

struct Input {
    std::uint8_t op = 0;
    std::vector<std::uint8_t> args;
    std::vector<std::vector<std::uint8_t>> messages;
};

Input parse(const std::uint8_t *data, std::size_t size, std::size_t messageSize);

/* The stand-in daemon's side of one library's queues. */
class Queues {
public:
    Queues(const char *commandQueue, long commandSize, long messageSize, long responseSize);
    /* The client whose queue (by name, as it moves) is answered. */
    void attach(const char *clientQueueName);
    /* The answers of the next run. With @p strayFirst the first message
     * waits on the client queue before the first command (a late answer
     * of an earlier exchange); with @p replaceDaemon the command queue is
     * made anew during the run's first wait, as a restarted daemon does. */
    void load(const std::vector<std::vector<std::uint8_t>> &messages, bool strayFirst = false,
              bool replaceDaemon = false);
    bool strayFirst() const { return stray; }
    bool replacesDaemon() const { return replaceDaemon; }
    /* Takes every command sent; each must be one whole record whose reply
     * address is a terminated queue name. Returns their types in order. */
    std::vector<std::int32_t> commands(std::size_t replyAddressWidth);
    /* Empties the client's queue of whatever the run left. */
    void drainClient();
    /* The messages last loaded. */
    const std::vector<std::vector<std::uint8_t>> &loaded() const { return messages; }

    /* Called from the taken queue functions. */
    void commandSent(const char *replyAddress);
    /* True when @p q is a descriptor of the command queue. */
    bool isCommandQueue(mqd_t q) const;
    bool expireOnce();

private:
    std::string commandName;
    const char *clientName = nullptr;
    mqd_t command = (mqd_t)-1;
    long commandSize;
    long messageSize;
    long responseSize;
    std::vector<std::vector<std::uint8_t>> messages;
    std::size_t next = 0;
    bool expired = false;
    bool stray = false;
    bool replaceDaemon = false;
};

/* An output record in a heap block of exactly its size, filled with a
 * pattern, so that a write past it is caught and a write into it is seen. */
template <class T> class Out {
public:
    Out() : p(static_cast<T *>(malloc(sizeof(T)))) { memset(static_cast<void *>(p), kPattern, sizeof(T)); }
    ~Out() { free(p); }
    Out(const Out &) = delete;
    Out &operator=(const Out &) = delete;
    T *get() { return p; }
    T &operator*() { return *p; }
    bool untouched() const
    {
        const auto *b = reinterpret_cast<const std::uint8_t *>(p);
        for (std::size_t i = 0; i < sizeof(T); i++)
            if (b[i] != kPattern)
                return false;
        return true;
    }
    static constexpr std::uint8_t kPattern = 0xa5;

private:
    T *p;
};

/* A caller's Buffer over a heap block of exactly `size` bytes. Its length
 * is cut to its size: a Buffer that claims more bytes than it holds is
 * not one a caller may pass. */
class HeapBuffer {
public:
    explicit HeapBuffer(std::size_t size, std::uint32_t length = 0);
    ~HeapBuffer();
    HeapBuffer(const HeapBuffer &) = delete;
    HeapBuffer &operator=(const HeapBuffer &) = delete;
    Buffer *get() { return &buffer; }
    Buffer &operator*() { return buffer; }
    /* Data and length as they were made. */
    bool untouched() const;
    std::uint8_t *bytes() { return block; }
    std::size_t capacity() const { return size; }

private:
    std::uint8_t *block;
    std::size_t size;
    std::uint32_t initialLength;
    Buffer buffer;
};

/* A text of `length` characters in a heap block of exactly length + 1. */
class HeapText {
public:
    HeapText(Args &a, std::size_t longest);
    ~HeapText() { free(text); }
    HeapText(const HeapText &) = delete;
    HeapText &operator=(const HeapText &) = delete;
    char *get() { return text; }

private:
    char *text;
};

/* Writes a seed input: the operation, its arguments and the answers. */
void writeSeed(const char *dir, std::size_t op, const std::vector<std::uint8_t> &args,
               const std::vector<std::vector<std::uint8_t>> &answers);

/* The lines logged since the last clear, formatted (so every argument of
 * every format is read). */
void clearLog();
bool logMentions(const char *text, std::size_t length);

} // namespace zel::fuzz

#endif /* ZEL_FUZZ_SUPPORT_H */
