/*
 * FuzzSupport.cpp - the queues, blocks and log of the fuzz targets.
 */
#include "FuzzSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <syslog.h>

namespace zel::fuzz {

Input parse(const std::uint8_t *data, std::size_t size, std::size_t messageSize)
{
    Input in;
    std::size_t at = 0;
    if (at < size)
        in.op = data[at++];
    std::size_t argEnd = std::min(size, at + kArgBytes);
    in.args.assign(data + at, data + argEnd);
    at = argEnd;
    while (at + 2 <= size && in.messages.size() < kMaxMessages) {
        std::size_t length = data[at] | static_cast<std::size_t>(data[at + 1]) << 8;
        at += 2;
        length = std::min({length, messageSize, size - at});
        in.messages.emplace_back(data + at, data + at + length);
        at += length;
    }
    return in;
}

static mqd_t openQueue(const std::string &name, int flags, long maxmsg, long msgsize)
{
    mq_attr attr{};
    attr.mq_maxmsg = maxmsg;
    attr.mq_msgsize = msgsize;
    mqd_t q = mq_open(name.c_str(), flags, 0600, &attr);
    if (q == (mqd_t)-1) {
        fprintf(stderr, "fuzz: cannot open %s: %s\n", name.c_str(), strerror(errno));
        abort();
    }
    return q;
}

Queues::Queues(const char *commandQueue, long commandSize_, long messageSize_)
    : commandName(commandQueue), commandSize(commandSize_), messageSize(messageSize_)
{
    mq_unlink(commandQueue);
    command = openQueue(commandName, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, kMaxMessages,
                        commandSize);
}

void Queues::attach(const char *clientQueue, mqd_t libraryDescriptor)
{
    clientName = clientQueue;
    clientWriter = openQueue(clientName, O_WRONLY | O_NONBLOCK, 0, 0);
    clientReader = openQueue(clientName, O_RDONLY | O_NONBLOCK, 0, 0);
    mq_attr nonBlocking{};
    nonBlocking.mq_flags = O_NONBLOCK;
    ZEL_CHECK(mq_setattr(libraryDescriptor, &nonBlocking, nullptr) == 0);
}

void Queues::load(const std::vector<std::vector<std::uint8_t>> &toLoad)
{
    drainClient();
    messages = toLoad;
    static const char empty = 0;
    for (const auto &m : messages) {
        const char *bytes = m.empty() ? &empty : reinterpret_cast<const char *>(m.data());
        ZEL_CHECK(mq_send(clientWriter, bytes, m.size(), 1) == 0);
    }
}

std::vector<std::int32_t> Queues::commands(std::size_t replyAddressWidth)
{
    std::vector<char> buffer(static_cast<std::size_t>(commandSize));
    std::vector<std::int32_t> types;
    for (;;) {
        ssize_t n = mq_receive(command, buffer.data(), buffer.size(), nullptr);
        if (n < 0)
            break;
        ZEL_CHECK(n == commandSize);
        std::int32_t type;
        memcpy(&type, buffer.data(), sizeof type);
        types.push_back(type);
        const char *reply = buffer.data() + 4;
        ZEL_CHECK(reply[replyAddressWidth - 1] == 0);
        ZEL_CHECK(clientName == reply);
    }
    return types;
}

void writeSeed(const char *dir, std::size_t op, const std::vector<std::uint8_t> &args,
               const std::vector<std::vector<std::uint8_t>> &answers)
{
    char name[512];
    snprintf(name, sizeof name, "%s/op%02zu", dir, op);
    FILE *f = fopen(name, "wb");
    ZEL_CHECK(f != nullptr);
    fputc(static_cast<int>(op), f);
    fwrite(args.data(), 1, args.size(), f);
    for (const auto &m : answers) {
        fputc(static_cast<int>(m.size() & 0xff), f);
        fputc(static_cast<int>(m.size() >> 8), f);
        fwrite(m.data(), 1, m.size(), f);
    }
    fclose(f);
}

void Queues::drainClient()
{
    std::vector<char> buffer(static_cast<std::size_t>(messageSize));
    while (mq_receive(clientReader, buffer.data(), buffer.size(), nullptr) >= 0) {
    }
}

HeapBuffer::HeapBuffer(std::size_t size_, std::uint32_t length)
    : block(static_cast<std::uint8_t *>(malloc(size_ ? size_ : 1))), size(size_),
      initialLength(std::min<std::uint32_t>(length, static_cast<std::uint32_t>(size_)))
{
    for (std::size_t i = 0; i < size; i++)
        block[i] = static_cast<std::uint8_t>(i * 31 + 7);
    buffer.data = block;
    buffer.length = initialLength;
    buffer.size = static_cast<UInt32>(size);
}

HeapBuffer::~HeapBuffer() { free(block); }

bool HeapBuffer::untouched() const
{
    if (buffer.length != initialLength || buffer.data != block || buffer.size != size)
        return false;
    for (std::size_t i = 0; i < size; i++)
        if (block[i] != static_cast<std::uint8_t>(i * 31 + 7))
            return false;
    return true;
}

HeapText::HeapText(Args &a, std::size_t longest)
{
    std::size_t length = a.u16() % (longest + 1);
    char first = static_cast<char>('A' + a.u8() % 26);
    text = static_cast<char *>(malloc(length + 1));
    for (std::size_t i = 0; i < length; i++)
        text[i] = static_cast<char>(first + i % 7);
    text[length] = 0;
}

/* ---- the log ---- */

namespace {
std::string logged;
}

void clearLog() { logged.clear(); }

bool logMentions(const char *text, std::size_t length)
{
    return length > 0 && logged.find(std::string(text, length)) != std::string::npos;
}

__attribute__((format(printf, 1, 0))) static void note(const char *fmt, va_list ap)
{
    char line[1024];
    vsnprintf(line, sizeof line, fmt, ap);
    logged += line;
    logged += '\n';
}

} // namespace zel::fuzz

/* The libraries' logging entry points, taken by the fuzz target itself:
 * nothing reaches the system log, and each format is expanded with its
 * arguments, so a bad argument is caught where it is passed. */
extern "C" {

/* Declared by the C library only for fortified builds. */
void __syslog_chk(int, int, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void __vsyslog_chk(int, int, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));

void vsyslog(int, const char *fmt, va_list ap) { zel::fuzz::note(fmt, ap); }

void syslog(int, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zel::fuzz::note(fmt, ap);
    va_end(ap);
}

void __syslog_chk(int, int, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zel::fuzz::note(fmt, ap);
    va_end(ap);
}

void __vsyslog_chk(int, int, const char *fmt, va_list ap) { zel::fuzz::note(fmt, ap); }

void LogError(int, const char *text)
{
    ZEL_CHECK(text != nullptr);
    zel::fuzz::logged += text;
    zel::fuzz::logged += '\n';
}

} // extern "C"
