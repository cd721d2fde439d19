/*
 * EchoDaemon.cpp - the load daemon's loop.
 *
 * The loop waits in slices of 100 ms so that the destructor can stop it
 * without a message of its own; signals are blocked in its thread, so a
 * signal storm aimed at the clients never lands here.
 */
#include "EchoDaemon.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <stdexcept>

namespace zel::test {

// A worker thread takes fixed-size commands from one POSIX queue, has the callback compute the
// answers and sends them to the queue named in the command. The constructor opens the command
// queue before starting the thread. Reply queues are opened on first use and stay open until
// destruction.
EchoDaemon::EchoDaemon(std::string queueName, std::size_t size, Answer a)
    : name(std::move(queueName)), commandSize(size), answer(std::move(a))
{
    mq_unlink(name.c_str());
    mq_attr attr{};
    attr.mq_maxmsg = 10;
    attr.mq_msgsize = static_cast<long>(commandSize);
    queue = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
    if (queue == (mqd_t)-1)
        throw std::runtime_error("cannot create " + name + ": " + strerror(errno));

    // A new thread inherits its creator's signal mask, so everything is blocked just before the
    // start and the caller's own mask is put back after it.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    worker = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

EchoDaemon::~EchoDaemon()
{
    // The worker uses the queue and the reply map without a lock, so it must be joined before
    // either is closed.
    stopping = true;
    worker.join();
    for (auto &r : replies)
        mq_close(r.second);
    mq_close(queue);
    mq_unlink(name.c_str());
}

mqd_t EchoDaemon::replyQueue(const std::string &reply)
{
    auto it = replies.find(reply);
    if (it != replies.end())
        return it->second;
    mqd_t q = mq_open(reply.c_str(), O_WRONLY);
    // Only successful opens are kept, so a later command naming the same queue tries again.
    if (q != (mqd_t)-1)
        replies[reply] = q;
    return q;
}

void EchoDaemon::run()
{
    Message command(commandSize);
    std::vector<Message> answers;
    while (!stopping) {
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_nsec += 100 * 1000 * 1000;
        // Carries into the seconds: 950,000,000 + 100,000,000 ns becomes one second more and
        // 50,000,000 ns.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
        ssize_t n = mq_timedreceive(queue, reinterpret_cast<char *>(command.data()), command.size(),
                                    nullptr, &deadline);
        if (n < 0)
            continue; /* a time-out: look at the stop flag again */
        if (static_cast<std::size_t>(n) != commandSize) {
            failed++;
            continue;
        }
        std::string reply(reinterpret_cast<const char *>(command.data()) + 4,
                          strnlen(reinterpret_cast<const char *>(command.data()) + 4, 32));
        answers.clear();
        answer(command, answers);
        mqd_t q = replyQueue(reply);
        if (q == (mqd_t)-1) {
            failed++;
            continue;
        }
        // Equal priorities arrive in sending order, which keeps the response ahead of what follows
        // it.
        for (const Message &m : answers)
            if (mq_send(q, reinterpret_cast<const char *>(m.data()), m.size(), 1) != 0)
                failed++;
        // Counts commands, not messages, even when a send failed.
        count++;
    }
}

std::uint64_t stressExchanges(std::uint64_t fallback)
{
    const char *v = getenv("ZEL_STRESS_EXCHANGES");
    if (!v || !*v)
        return fallback;
    return std::strtoull(v, nullptr, 10);
}

} // namespace zel::test
