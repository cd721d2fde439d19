/*
 * FuzzSupport.cpp - the queues, blocks and log of the fuzz targets.
 */
#include "FuzzSupport.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include "LogStandIns.h"

namespace zel::fuzz {

/* The queues of the target, for the taken queue functions. */
static Queues *active;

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

Queues::Queues(const char *commandQueue, long commandSize_, long messageSize_,
               long responseSize_)
    : commandName(commandQueue), commandSize(commandSize_), messageSize(messageSize_),
      responseSize(responseSize_)
{
    mq_unlink(commandQueue);
    command = openQueue(commandName, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, kMaxMessages,
                        commandSize);
    active = this;
}

void Queues::attach(const char *clientQueueName) { clientName = clientQueueName; }

void Queues::load(const std::vector<std::vector<std::uint8_t>> &toLoad, bool strayFirst_,
                  bool replace)
{
    drainClient();
    messages = toLoad;
    next = 0;
    expired = false;
    stray = strayFirst_;
    replaceDaemon = replace;
    if (!stray || messages.empty() || !clientName)
        return;
    mqd_t q = mq_open(clientName, O_WRONLY | O_NONBLOCK);
    if (q == (mqd_t)-1)
        return;
    static const char empty = 0;
    const auto &m = messages[0];
    if (mq_send(q, m.empty() ? &empty : reinterpret_cast<const char *>(m.data()), m.size(), 1) == 0)
        next = 1;
    mq_close(q);
}

/* The next answer and what follows it, to the queue the command names. */
void Queues::commandSent(const char *replyAddress)
{
    expired = false;
    if (next >= messages.size())
        return;
    mqd_t q = mq_open(replyAddress, O_WRONLY | O_NONBLOCK);
    if (q == (mqd_t)-1)
        return;
    static const char empty = 0;
    bool answered = false;
    while (next < messages.size()) {
        const auto &m = messages[next];
        bool answer = static_cast<long>(m.size()) == responseSize;
        if (answer && answered)
            break;
        answered = answered || answer;
        const char *bytes = m.empty() ? &empty : reinterpret_cast<const char *>(m.data());
        if (mq_send(q, bytes, m.size(), 1) != 0)
            break;
        next++;
    }
    mq_close(q);
}

bool Queues::isCommandQueue(mqd_t q) const
{
    struct stat held, ours;
    return fstat(q, &held) == 0 && fstat(command, &ours) == 0 && held.st_dev == ours.st_dev &&
           held.st_ino == ours.st_ino;
}

/* True the first time a receive of this exchange would wait. */
bool Queues::expireOnce()
{
    if (expired)
        return false;
    expired = true;
    if (replaceDaemon) {
        replaceDaemon = false;
        mq_close(command);
        mq_unlink(commandName.c_str());
        command = openQueue(commandName, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, kMaxMessages,
                            commandSize);
    }
    return true;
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
        ZEL_CHECK(reply[0] == '/');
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
    if (!clientName)
        return;
    mqd_t q = mq_open(clientName, O_RDONLY | O_NONBLOCK);
    if (q == (mqd_t)-1)
        return;
    std::vector<char> buffer(static_cast<std::size_t>(messageSize));
    while (mq_receive(q, buffer.data(), buffer.size(), nullptr) >= 0) {
    }
    mq_close(q);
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

} // namespace zel::fuzz

/* The libraries' log lines, as the stand-ins of LogStandIns.cpp hand them
 * over: kept for logMentions, and nothing reaches the system log. A null
 * text for LogError is a fault of the library. */
void zel::test::takeLogLine(LogChannel channel, int, const char *text)
{
    if (channel == LogChannel::LogError)
        ZEL_CHECK(text != nullptr);
    zel::fuzz::logged += text;
    zel::fuzz::logged += '\n';
}

/* The queue calls of the library, taken by the fuzz target: a command
 * sent is answered at once from the input, and a wait never waits. */
namespace {

/* What the monotonic clock has leapt by: the slices that passed at once. */
std::atomic<std::int64_t> leapNs{0};

/* The next definitions, of the time model this target is built with. */
template <typename Fn> Fn next(const char *name, [[maybe_unused]] const char *time64)
{
#ifdef __USE_TIME_BITS64
    name = time64;
#endif
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int mq_send(mqd_t q, const char *message, size_t length, unsigned priority)
{
    static auto real = next<decltype(&mq_send)>("mq_send", "mq_send");
    int r = real(q, message, length, priority);
    if (r == 0 && zel::fuzz::active && length > 4 && zel::fuzz::active->isCommandQueue(q))
        zel::fuzz::active->commandSent(message + 4);
    return r;
}

/* The library's first wait for an answer blocks in the receive: on an
 * empty queue it passes at once, as its span does, and the library goes
 * on to the try and the wait below. A receive whose deadline is long past
 * (the try, the drain) is left as it is: it returns at once anyway. */
ssize_t mq_timedreceive(mqd_t q, char *message, size_t length, unsigned *priority,
                        const struct timespec *until)
{
    static auto real = next<decltype(&mq_timedreceive)>("mq_timedreceive", "__mq_timedreceive_time64");
    bool longPast = until->tv_sec == 0 && until->tv_nsec == 0;
    mq_attr attr{};
    if (zel::fuzz::active && !longPast && mq_getattr(q, &attr) == 0 && attr.mq_curmsgs == 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    return real(q, message, length, priority, until);
}

/* The library waits for a message on its client queue (it found the
 * queue empty): one that is there is ready, the first wait of an exchange
 * lets its span pass at once, a second fails. */
int ppoll(struct pollfd *fds, nfds_t count, const struct timespec *span, const sigset_t *mask)
{
    static auto real = next<decltype(&ppoll)>("ppoll", "__ppoll64");
    if (!zel::fuzz::active || count != 1 || !(fds[0].events & POLLIN) || !span)
        return real(fds, count, span, mask);
    mq_attr attr{};
    if (mq_getattr(fds[0].fd, &attr) == 0 && attr.mq_curmsgs > 0) {
        fds[0].revents = POLLIN;
        return 1;
    }
    if (zel::fuzz::active->expireOnce()) {
        leapNs.fetch_add(static_cast<std::int64_t>(span->tv_sec) * 1000000000 + span->tv_nsec);
        return 0;
    }
    errno = EAGAIN;
    return -1;
}

int clock_gettime(clockid_t clock, struct timespec *t) noexcept
{
    static auto real = next<decltype(&clock_gettime)>("clock_gettime", "__clock_gettime64");
    int r = real(clock, t);
    if (r != 0 || clock != CLOCK_MONOTONIC)
        return r;
    std::int64_t ns = static_cast<std::int64_t>(t->tv_sec) * 1000000000 + t->tv_nsec + leapNs.load();
    t->tv_sec = static_cast<time_t>(ns / 1000000000);
    t->tv_nsec = static_cast<long>(ns % 1000000000);
    return 0;
}

} // extern "C"
