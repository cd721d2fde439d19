/*
 * FakeDaemon.cpp - the fake service daemon and the UI event queue.
 *
 * The daemon thread blocks in mq_receive. The destructor wakes it with an
 * empty message sent without waiting: if the queue is full the send fails,
 * but then the thread has a message to take and sees the stop flag after
 * it. Every other wait of the thread (a scripted delay, a full client
 * queue) checks the flag, so a daemon always shuts down.
 */
#include "FakeDaemon.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <system_error>

#include "PICCD.h"
#include "Queues.h"
#include "UID.h"

namespace zel::test {

namespace {

// Plays a service at the far end of a command queue, and separately holds the event queue that
// tests inspect. The worker in run() takes a command, appends it to received, gets a Reply from
// nextReply(), waits out its delay and hands it to deliver(), where materialise() builds the bytes
// and sendTo() posts them to the queue named inside the command. A test thread can join this path
// at deliver() through answer() or answerTo(). The mutex guards stopping, received, pending and
// hook; cfg and queue are set before the worker starts, so it reads them without locking.
constexpr unsigned kResponsePriority = 1;
// A receive takes the highest priority first, so the wake message overtakes commands queued at
// lower priorities. POSIX guarantees priorities 0 to 31, which makes this the highest portable
// one.
constexpr unsigned kWakePriority = 31;
constexpr std::size_t kTypeOffset = 0;
constexpr std::size_t kStatusOffset = 4;
constexpr std::size_t kPayloadOffset = 8;
constexpr std::size_t kReplyAddressOffset = 4;

// Writes the word in host byte order, and only if all of it fits: a 6-byte message takes the type
// at 0 but not the status at 4, which would need 8 bytes.
void putWord(Bytes &message, std::size_t offset, std::uint32_t word)
{
    if (message.size() >= offset + sizeof word)
        std::memcpy(message.data() + offset, &word, sizeof word);
}

// Reads errno, so call it straight after the failed call, before anything else can overwrite the
// value.
std::system_error queueError(const std::string &what, const std::string &name)
{
    return std::system_error(errno, std::generic_category(), what + " " + name);
}

} // namespace

/* ---- Reply ------------------------------------------------------------ */

Reply Reply::response(std::int32_t mtype, std::uint32_t status, Bytes payload)
{
    Reply r;
    r.kind = Kind::Response;
    r.mtype = mtype;
    r.statusWord = status;
    r.bytes = std::move(payload);
    return r;
}

Reply Reply::status(std::uint32_t status, Bytes payload)
{
    Reply r;
    r.kind = Kind::Response;
    // mtype stays empty here; materialise() fills in the type once the command is known.
    r.statusWord = status;
    r.bytes = std::move(payload);
    return r;
}

Reply Reply::raw(Bytes message)
{
    Reply r;
    r.kind = Kind::Raw;
    r.bytes = std::move(message);
    return r;
}

Reply Reply::none()
{
    return Reply{};
}

Reply &Reply::after(std::chrono::milliseconds d)
{
    // Only run() honours the delay. A reply sent through answer() or answerTo() goes out at once.
    delay = d;
    return *this;
}

Reply &Reply::followedBy(std::vector<Bytes> messages)
{
    trailer = std::move(messages);
    return *this;
}

/* ---- FakeDaemon ------------------------------------------------------- */

DaemonConfig FakeDaemon::uiConfig(long maxMessages)
{
    return DaemonConfig{UID_CMD_QUEUE_NAME, UID_CMD_MSG_SIZE, UID_RSP_MSG_SIZE, maxMessages,
                        sizeof UID_CmdMsg{}.clientQName, UID_RSP_TYPE_OFFSET, {}};
}

DaemonConfig FakeDaemon::piccConfig(long maxMessages)
{
    /* Every answer code by the command table: the last two commands answer
     * with each other's response codes. */
    DaemonConfig config{PICCD_CMD_QUEUE_NAME, PICCD_CMD_MSG_SIZE, PICCD_RSP_MSG_SIZE, maxMessages,
                        PICCD_CLIENT_Q_NAME_SIZE, 0x10000, {}};
    for (const zel::piccd::Command &c : zel::piccd::kCommands)
        config.responseTypes[c.code] = c.response;
    return config;
}

FakeDaemon::FakeDaemon(DaemonConfig config) : cfg(std::move(config))
{
    raiseQueueLimit();
    // An existing queue would keep its old sizes and messages, since attributes apply only on
    // creation. Unlinking first and opening with O_EXCL ensures a new, empty queue with the sizes
    // below.
    mq_unlink(cfg.queueName.c_str());
    mq_attr attr{};
    attr.mq_maxmsg = cfg.maxMessages;
    attr.mq_msgsize = static_cast<long>(cfg.commandSize);
    queue = mq_open(cfg.queueName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666, &attr);
    if (queue == (mqd_t)-1)
        throw queueError("cannot create daemon queue", cfg.queueName);
    // Started last, because run() uses the open queue at once and a throw above must not leave a
    // running thread behind.
    worker = std::thread([this] { run(); });
}

FakeDaemon::~FakeDaemon()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();

    // O_NONBLOCK belongs to the open description, so the wake uses one of its own; setting the
    // flag on the shared descriptor would stop the worker's receive from blocking.
    mqd_t wake = mq_open(cfg.queueName.c_str(), O_WRONLY | O_NONBLOCK);
    if (wake != (mqd_t)-1) {
        (void)mq_send(wake, "", 0, kWakePriority);
        mq_close(wake);
    }
    // The worker still uses the descriptor until it has ended, so the join must come before the
    // close.
    worker.join();
    mq_close(queue);
    mq_unlink(cfg.queueName.c_str());
}

void FakeDaemon::script(Reply reply)
{
    std::lock_guard<std::mutex> guard(lock);
    pending.push_back(std::move(reply));
}

void FakeDaemon::script(std::vector<Reply> replies)
{
    // One lock for the whole list keeps its entries together, even if another thread is adding to
    // the script.
    std::lock_guard<std::mutex> guard(lock);
    for (Reply &r : replies)
        pending.push_back(std::move(r));
}

void FakeDaemon::onCommand(Hook h)
{
    std::lock_guard<std::mutex> guard(lock);
    hook = std::move(h);
}

std::vector<Bytes> FakeDaemon::commands() const
{
    std::lock_guard<std::mutex> guard(lock);
    return received;
}

std::size_t FakeDaemon::commandCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return received.size();
}

bool FakeDaemon::waitForCommands(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, timeout, [&] { return received.size() >= count; });
}

std::string FakeDaemon::replyAddressOf(const Bytes &command) const
{
    if (command.size() <= kReplyAddressOffset)
        return {};
    // Limits the search to bytes that are present: with a width of 16, a 10-byte command leaves 6
    // to look at. A field without a terminator is taken at its full width.
    std::size_t width = std::min(cfg.replyAddressWidth, command.size() - kReplyAddressOffset);
    const char *field = reinterpret_cast<const char *>(command.data() + kReplyAddressOffset);
    return std::string(field, strnlen(field, width));
}

std::int32_t FakeDaemon::defaultResponseType(std::int32_t commandType) const
{
    auto it = cfg.responseTypes.find(commandType);
    // The table wins over the offset. With offset 0x10000 and no entry for 7, the answer type is
    // 0x10007.
    return it != cfg.responseTypes.end() ? it->second : commandType + cfg.responseTypeOffset;
}

std::int32_t FakeDaemon::mtypeOf(const Bytes &message)
{
    return recordOf<std::int32_t>(message, kTypeOffset);
}

void FakeDaemon::answer(const Bytes &command, const Reply &reply)
{
    answerTo(replyAddressOf(command), command, reply);
}

void FakeDaemon::answerTo(const std::string &clientQueue, const Bytes &command, const Reply &reply)
{
    deliver(clientQueue, command, reply);
}

void FakeDaemon::run()
{
    // mq_receive fails with EMSGSIZE if the buffer is smaller than the queue's message size, so
    // this must match the mq_msgsize set in the constructor.
    Bytes buffer(cfg.commandSize);
    for (;;) {
        ssize_t n = mq_receive(queue, reinterpret_cast<char *>(buffer.data()), buffer.size(), nullptr);
        if (n < 0 && errno == EINTR)
            continue;
        {
            // Checked before the result is looked at, so that neither the wake message is recorded
            // as a command nor an error during shutdown is reported as a failure.
            std::lock_guard<std::mutex> guard(lock);
            if (stopping)
                return;
        }
        if (n < 0) {
            fail("receive on " + cfg.queueName + " failed: " + strerror(errno));
            return;
        }

        Bytes command(buffer.begin(), buffer.begin() + n);
        {
            // Recorded before the answer is chosen, so a client that has its answer can rely on
            // finding its command in commands().
            std::lock_guard<std::mutex> guard(lock);
            received.push_back(command);
        }
        changed.notify_all();

        Reply reply = nextReply(command);
        if (reply.kind == Reply::Kind::None)
            continue;
        if (!sleepUnlessStopping(reply.delay))
            return;
        deliver(replyAddressOf(command), command, reply);
    }
}

Reply FakeDaemon::nextReply(const Bytes &command)
{
    Hook h;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!pending.empty()) {
            Reply r = std::move(pending.front());
            pending.pop_front();
            return r;
        }
        // The hook is copied and then called without the lock, so it may itself call script() or
        // commands(); the mutex is not recursive and would deadlock. It runs on the daemon thread.
        h = hook;
    }
    if (h)
        return h(command);
    return Reply::ok();
}

bool FakeDaemon::sleepUnlessStopping(std::chrono::milliseconds delay)
{
    std::unique_lock<std::mutex> guard(lock);
    // The worker's own notifications and spurious wake-ups do not shorten the delay, because the
    // wait ends early only when stopping is set. A zero delay just tests the flag.
    changed.wait_for(guard, delay, [&] { return stopping; });
    return !stopping;
}

Bytes FakeDaemon::materialise(const Bytes &command, const Reply &reply) const
{
    if (reply.kind == Reply::Kind::Raw)
        return reply.bytes;

    Bytes message(cfg.responseSize, 0);
    std::int32_t type = reply.mtype ? *reply.mtype : defaultResponseType(mtypeOf(command));
    putWord(message, kTypeOffset, static_cast<std::uint32_t>(type));
    putWord(message, kStatusOffset, reply.statusWord);
    // An oversized payload fails the test but is still sent, cut to fit: a 536-byte response has
    // room for 528, so a payload of 600 loses its last 72 bytes.
    if (kPayloadOffset + reply.bytes.size() > message.size())
        ADD_FAILURE() << "scripted payload of " << reply.bytes.size()
                      << " bytes does not fit a response of " << cfg.responseSize;
    std::size_t room = message.size() > kPayloadOffset ? message.size() - kPayloadOffset : 0;
    std::copy_n(reply.bytes.begin(), std::min(room, reply.bytes.size()),
                message.begin() + kPayloadOffset);
    return message;
}

/* Sends one message, waiting in short slices while the client queue is
 * full so that a stopping daemon is never stuck behind a client. */
bool FakeDaemon::sendTo(mqd_t client, const Bytes &message)
{
    /* An empty vector has no data pointer; the send wants one anyway. */
    const char *bytes = message.empty() ? "" : reinterpret_cast<const char *>(message.data());
    for (;;) {
        // The deadline is an absolute time, so each round needs a new one; a stale one would time
        // out at once on a full queue and turn the loop into a busy wait.
        timespec deadline = deadlineAfter(std::chrono::milliseconds(100));
        if (mq_timedsend(client, bytes, message.size(), kResponsePriority, &deadline) == 0)
            return true;
        // Waiting cannot cure other errors, such as EMSGSIZE for a message longer than the client
        // queue accepts.
        if (errno != ETIMEDOUT && errno != EINTR) {
            fail(std::string("send to client failed: ") + strerror(errno));
            return false;
        }
        std::lock_guard<std::mutex> guard(lock);
        if (stopping)
            return false;
    }
}

void FakeDaemon::deliver(const std::string &clientQueue, const Bytes &command, const Reply &reply)
{
    if (reply.kind == Reply::Kind::None)
        return;
    // Opened without O_NONBLOCK so that the timed send in sendTo() really waits; otherwise a full
    // queue would give EAGAIN, which counts as a failure there.
    mqd_t client = mq_open(clientQueue.c_str(), O_WRONLY);
    if (client == (mqd_t)-1) {
        if (errno != ENOENT || !clientsMayLeave)
            fail("cannot open reply address \"" + clientQueue + "\": " + strerror(errno));
        return;
    }
    if (sendTo(client, materialise(command, reply))) {
        // The trailer follows only an answer that was sent, and stops at the first failed message
        // so that the client never sees a gap in the stream.
        for (const Bytes &m : reply.trailer)
            if (!sendTo(client, m))
                break;
    }
    mq_close(client);
}

void FakeDaemon::fail(const std::string &what)
{
    ADD_FAILURE() << cfg.queueName << " daemon: " << what;
}

/* ---- UiEventQueue ----------------------------------------------------- */

UiEventQueue::UiEventQueue(long maxMessages) : capacity(maxMessages)
{
    raiseQueueLimit();
    mq_unlink(kName);
    mq_attr attr{};
    attr.mq_maxmsg = maxMessages;
    attr.mq_msgsize = static_cast<long>(kEventSize);
    // O_NONBLOCK is what lets drain() stop at an empty queue and fill() at a full one instead of
    // hanging the test.
    queue = mq_open(kName, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, 0666, &attr);
    if (queue == (mqd_t)-1)
        throw queueError("cannot create event queue", kName);
}

UiEventQueue::~UiEventQueue()
{
    mq_close(queue);
    mq_unlink(kName);
}

std::vector<UiEventQueue::Posted> UiEventQueue::drain()
{
    std::vector<Posted> out;
    Bytes buffer(kEventSize);
    for (;;) {
        unsigned priority = 0;
        // The queue yields higher priorities first and equal ones by age, so the result is not
        // strictly in posting order.
        ssize_t n = mq_receive(queue, reinterpret_cast<char *>(buffer.data()), buffer.size(), &priority);
        if (n < 0)
            return out;
        out.push_back(Posted{Bytes(buffer.begin(), buffer.begin() + n), priority});
    }
}

long UiEventQueue::pending() const
{
    mq_attr attr{};
    if (mq_getattr(queue, &attr) != 0)
        return -1;
    return attr.mq_curmsgs;
}

void UiEventQueue::fill()
{
    Bytes filler(kEventSize, 0);
    // If pending() fails it returns -1, which is below the capacity, so the send is tried and its
    // own failure ends the loop. The filler has priority 0 and shows up in a later drain().
    while (pending() < capacity)
        if (mq_send(queue, reinterpret_cast<const char *>(filler.data()), filler.size(), 0) != 0)
            return;
}

} // namespace zel::test
