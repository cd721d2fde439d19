/*
 * ServiceQueue.cpp - daemon queues and reply channels.
 */
#include "ServiceQueue.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "Lifecycle.h"
#include "Log.h"

namespace zel::sim {

namespace {

// mq_timedsend takes an absolute CLOCK_REALTIME time, so the wait is added to the current time.
// The carry keeps tv_nsec below one second, as the call requires: 1500 ms from a clock at 0.7 s
// gives 1 s and 1200000000 ns, stored as 2 s and 200000000 ns.
timespec deadlineIn(long milliseconds)
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += milliseconds / 1000;
    t.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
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
    // The lock comes before any touch of the queue, so the mq_unlink for force below is reached
    // only while this process holds it. The failure paths return q with its descriptor still -1,
    // which valid() tests.
    q.ownership = zel::common::QueueLock::take(zel::common::simulatorLockPath(name));
    if (!q.ownership.held()) {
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
    // The umask would cut the mode given here, hence the umask of 0 around the call. It belongs to
    // the whole process, so it is put back at once. errno is saved before later calls can change
    // it.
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
    removeAtExit(name, q.ownership.path());
    return q;
}

ssize_t ServiceQueue::receive(std::vector<char> &buffer)
{
    // mq_receive fails with EMSGSIZE when the buffer is smaller than the queue's message size, so
    // the buffer is brought to that size before the read.
    buffer.resize(static_cast<size_t>(size));
    for (;;) {
        ssize_t n = mq_receive(descriptor, buffer.data(), buffer.size(), nullptr);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

void ServiceQueue::serve(const std::function<void(const char *message, std::size_t length)> &handle)
{
    std::vector<char> buffer;
    for (;;) {
        ssize_t n = receive(buffer);
        if (n < 0) {
            SIM_ERROR("cannot read %s: %s", queueName.c_str(), strerror(errno));
            return;
        }
        // The buffer is reused for the next message, so the handler must copy what it wants to
        // keep. While it runs, this loop reads nothing further.
        handle(buffer.data(), static_cast<std::size_t>(n));
    }
}

ReplyChannel::ReplyChannel(const std::string &clientQueue) : name(clientQueue)
{
    if (name.empty()) {
        why = "the command names no reply queue";
        return;
    }
    descriptor = mq_open(name.c_str(), O_WRONLY);
    if (descriptor == (mqd_t)-1)
        why = "cannot open the client queue " + name + ": " + strerror(errno);
}

ReplyChannel::~ReplyChannel()
{
    if (descriptor != (mqd_t)-1)
        mq_close(descriptor);
}

bool ReplyChannel::send(const void *message, std::size_t length, unsigned priority)
{
    if (descriptor == (mqd_t)-1)
        return false;
    // One deadline covers all the retries, so signals that interrupt the call cannot stretch the
    // wait beyond kSendTimeoutMs.
    timespec deadline = deadlineIn(kSendTimeoutMs);
    for (;;) {
        if (mq_timedsend(descriptor, static_cast<const char *>(message), length, priority,
                         &deadline) == 0)
            return true;
        if (errno == EINTR)
            continue;
        why = errno == ETIMEDOUT ? "the client queue " + name + " stayed full (client not reading)"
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

std::string replyAddress(const char *field, std::size_t width)
{
    // Searching within width keeps a field without a 0 from being read past its end. "/reply" and
    // a 0 in a 16-byte field give the 6 characters "/reply"; "reply" gives an empty string, which
    // ReplyChannel turns into an error.
    const void *end = memchr(field, 0, width);
    if (!end || field[0] != '/')
        return {};
    return std::string(field, static_cast<const char *>(end));
}

} // namespace zel::sim
