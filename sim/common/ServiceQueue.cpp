/*
 * ServiceQueue.cpp - daemon queues and reply channels.
 */
#include "ServiceQueue.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>

#include "Lifecycle.h"
#include "Log.h"

namespace zel::sim {

namespace {

// A daemon's command queue is created here under a lock, read message by message and handed to a
// callback, while answers go to queues named by the clients. replyAddress checks the name found in
// a command, ReplyChannel opens that queue, and its send waits a bounded time for room, so a
// client that stops reading cannot hold the daemon for good. Failures are returned with a reason
// text beside them. Deadlines are counted on the monotonic clock, which setting the system time
// does not move.
std::int64_t monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* Waits until @p queue has room or @p deadlineNs (monotonic) passes; a
 * descriptor of a message queue is one ppoll can wait on. */
bool roomBefore(mqd_t queue, std::int64_t deadlineNs)
{
    for (;;) {
        // The time left is worked out anew on each pass, so a wait interrupted by a signal does
        // not start over. A timeout also comes back here and ends at the test below.
        std::int64_t left = deadlineNs - monotonicNs();
        if (left <= 0)
            return false;
        pollfd p{.fd = queue, .events = POLLOUT, .revents = 0};
        // ppoll takes seconds and nanoseconds apart: 1500000000 ns left becomes 1 s and 500000000
        // ns.
        timespec wait{.tv_sec = static_cast<time_t>(left / 1000000000LL),
                      .tv_nsec = static_cast<long>(left % 1000000000LL)};
        int n = ppoll(&p, 1, &wait, nullptr);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

ServiceQueue ServiceQueue::create(const char *name, long maxMessages, long messageSize, bool force,
                                  std::string &why)
{
    /* The queue bytes of all of a user's queues count against one limit;
     * a daemon's large queues should not be what makes a client fail. */
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    (void)setrlimit(RLIMIT_MSGQUEUE, &unlimited);

    ServiceQueue q;
    // The lock is taken before anything is removed or created, so that force cannot delete the
    // queue of a simulator that holds it.
    q.ownership = zel::common::QueueLock::take(zel::common::simulatorLockPath(name));
    if (!q.ownership.held()) {
        // The two cases are told apart by the opening words of the lock's error text; if that
        // wording changes, this test must change with it.
        if (q.ownership.error().rfind("held by", 0) == 0)
            why = std::string("the queue ") + name + " is " + q.ownership.error() +
                  ": another simulator serves it. Stop that one first";
        else
            why = std::string("cannot take the lock of the queue ") + name + ": " + q.ownership.error();
        return q;
    }
    if (force && mq_unlink(name) == 0)
        SIM_INFO("removed a stale %s", name);

    mq_attr attr{};
    attr.mq_maxmsg = maxMessages;
    attr.mq_msgsize = messageSize;
    /* Clients of any user of the terminal write commands here. */
    mode_t previous = umask(0);
    // O_EXCL refuses an existing queue, which could have other limits and old messages in it.
    // Under a umask of 022 the mode 0666 would shrink to 0644 and shut other users out. The umask
    // belongs to the whole process, so it is put back at once, and errno is saved before further
    // calls can change it.
    q.descriptor = mq_open(name, O_RDWR | O_CREAT | O_EXCL, 0666, &attr);
    int err = errno;
    umask(previous);
    if (q.descriptor == (mqd_t)-1) {
        if (err == EEXIST)
            why = std::string("the queue ") + name +
                  " already exists, and no simulator holds it: another daemon owns it, or a process "
                  "that was killed left it. Stop that daemon, or remove the stale queue "
                  "(zel-mqclean --remove " + name + ", or start with --force)";
        else
            why = std::string("cannot create the queue ") + name + ": " + strerror(err);
        return q;
    }
    q.size = messageSize;
    q.queueName = name;
    // Reached only for a queue created here, so a failed create leaves nothing registered for
    // removal.
    removeAtExit(name, q.ownership.path());
    return q;
}

ssize_t ServiceQueue::receive(std::vector<char> &buffer)
{
    // mq_receive fails with EMSGSIZE when the buffer is smaller than the queue's message size, so
    // it is brought to full size before each read.
    buffer.resize(static_cast<size_t>(size));
    for (;;) {
        ssize_t n = mq_receive(descriptor, buffer.data(), buffer.size(), nullptr);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Messages are handled one at a time on the calling thread, and the loop ends only when a read
// fails. The pointer given to handle is good just for that call: the bytes are wiped and the
// buffer used again.
void ServiceQueue::serve(const std::function<void(const char *message, std::size_t length)> &handle)
{
    std::vector<char> buffer;
    for (;;) {
        ssize_t n = receive(buffer);
        if (n < 0) {
            SIM_ERROR("cannot read %s: %s", queueName.c_str(), strerror(errno));
            return;
        }
        handle(buffer.data(), static_cast<std::size_t>(n));
        /* A command may carry card data or a key. */
        explicit_bzero(buffer.data(), static_cast<std::size_t>(n));
    }
}

ReplyChannel::ReplyChannel(const std::string &clientQueue) : name(clientQueue)
{
    if (name.empty()) {
        why = "the command names no reply queue";
        return;
    }
    // Non-blocking, so that a full queue gives EAGAIN and send can limit the wait itself.
    descriptor = mq_open(name.c_str(), O_WRONLY | O_NONBLOCK);
    if (descriptor == (mqd_t)-1)
        why = "cannot open the client queue " + name + ": " + strerror(errno);
}

ReplyChannel::~ReplyChannel()
{
    if (descriptor != (mqd_t)-1)
        mq_close(descriptor);
}

bool ReplyChannel::send(const void *message, std::size_t length, long boundMs, unsigned priority)
{
    if (descriptor == (mqd_t)-1)
        return false;
    // The deadline is fixed once for all tries: a bound of 200 ms is 200000000 ns from now however
    // often the loop turns. With a bound of 0 a full queue fails after the first try.
    std::int64_t deadlineNs = monotonicNs() + boundMs * 1000000LL;
    for (;;) {
        if (mq_send(descriptor, static_cast<const char *>(message), length, priority) == 0)
            return true;
        // Room seen by the wait may be taken by another writer before the next mq_send, so that
        // send can meet a full queue again and wait for what is left.
        if (errno == EINTR || (errno == EAGAIN && roomBefore(descriptor, deadlineNs)))
            continue;
        why = errno == EAGAIN ? "the client queue " + name + " stayed full for " + std::to_string(boundMs) +
                                    " ms (client not reading)"
                              : "cannot send to " + name + ": " + strerror(errno);
        return false;
    }
}

long ReplyChannel::messageSize() const
{
    mq_attr attr{};
    if (descriptor == (mqd_t)-1 || mq_getattr(descriptor, &attr) != 0)
        return 0;
    return attr.mq_msgsize;
}

std::string replyAddress(const char *field, std::size_t width, const ClientQueueForm &form)
{
    // The field comes from a client and may lack a terminating zero, so the search stops at width.
    const void *end = memchr(field, 0, width);
    if (!end)
        return {};
    std::string_view name(field, static_cast<std::size_t>(static_cast<const char *>(end) - field));
    std::string_view prefix = form.prefix;
    if (name.substr(0, prefix.size()) != prefix)
        return {};
    // Only lowercase hex digits may follow the prefix. With a prefix "/q-" and at least 4 digits,
    // "/q-00af" passes while "/q-af" and "/q-00AF" give an empty string, which ReplyChannel turns
    // down as no reply queue.
    std::string_view digits = name.substr(prefix.size());
    if (digits.size() < form.minDigits || digits.find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return {};
    return std::string(name);
}

} // namespace zel::sim
