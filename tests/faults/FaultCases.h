/*
 * FaultCases.h - the loop that fails every call on an entry point's path.
 *
 * A test runs the entry point once with counting on (the dry run), which
 * gives the platform calls on its path in order. Each call is then failed
 * in turn, in each way that call can fail, and the test checks the
 * outcome that the interface promises for that call: the status, the log
 * lines (exactly those, in order), what is left in the system.
 */
#ifndef ZEL_TEST_FAULTCASES_H
#define ZEL_TEST_FAULTCASES_H

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "BaseTypes.h"
#include "FakeDaemon.h"
#include "FaultInjection.h"
#include "LogCapture.h"
#include "Queues.h"

namespace zel::faults {

using test::LogCapture;
using test::LogChannel;

struct Line {
    LogChannel channel;
    int priority;
    std::string text;
};

inline Line sys(int priority, std::string text) { return {LogChannel::Syslog, priority, std::move(text)}; }
inline Line logError(int priority, std::string text) { return {LogChannel::LogError, priority, std::move(text)}; }

/* What one injected fault must lead to. */
struct Outcome {
    Status status = 0;
    std::vector<Line> lines;
};

/* The ways each call is failed. */
inline std::vector<Fault> faultsAt(const Call &call)
{
    auto at = [&](Kind kind, int error) { return Fault{call.site, call.nth, kind, error}; };
    switch (call.site) {
    case Site::Malloc:
    case Site::Calloc:
        if (!allocationFaultsAvailable())
            return {};
        return {at(Kind::Fail, ENOMEM)};
    case Site::Setrlimit: return {at(Kind::Fail, EPERM)};
    case Site::MqOpen: return {at(Kind::Fail, EMFILE)};
    case Site::MqGetattr: return {at(Kind::Fail, EBADF)};
    case Site::MqSend:
        return {at(Kind::Fail, EBADF), at(Kind::Interrupt, EINTR), at(Kind::Expire, EAGAIN)};
    case Site::MqReceive:
        return {at(Kind::Fail, EBADF), at(Kind::Interrupt, EINTR), at(Kind::WrongLength, 0),
                at(Kind::Expire, EAGAIN)};
    case Site::Ppoll:
        return {at(Kind::Fail, ENOMEM), at(Kind::Interrupt, EINTR), at(Kind::Expire, 0)};
    case Site::MqTimedsend:
        return {at(Kind::Fail, EBADF), at(Kind::Interrupt, EINTR), at(Kind::Expire, ETIMEDOUT)};
    case Site::MqTimedreceive:
        return {at(Kind::Fail, EBADF), at(Kind::Interrupt, EINTR), at(Kind::WrongLength, 0),
                at(Kind::Expire, ETIMEDOUT)};
    case Site::MqClose: return {at(Kind::Fail, EBADF)};
    case Site::MqUnlink: return {at(Kind::Fail, EACCES)};
    default: return {at(Kind::Fail, 5)}; /* the event library's "out of resources" */
    }
}

/* Every fault of a path (only the plain failures, for calls that are
 * not repeated after an interruption). The count of faults a test injects is written
 * to its output ("[ faults ] ..."), for the figures kept with the tests. */
inline std::vector<Fault> faultsOn(const std::vector<Call> &path, bool failuresOnly = false)
{
    std::vector<Fault> all;
    for (const Call &c : path)
        for (const Fault &f : faultsAt(c))
            if (!failuresOnly || f.kind == Kind::Fail)
                all.push_back(f);
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::printf("[ faults ] %s.%s: %zu calls on the path, %zu faults\n",
                test ? test->test_suite_name() : "?", test ? test->name() : "?", path.size(),
                all.size());
    return all;
}

inline std::vector<Site> sitesOf(const std::vector<Call> &path)
{
    std::vector<Site> sites;
    for (const Call &c : path)
        sites.push_back(c.site);
    return sites;
}

inline std::string describe(const Fault &f)
{
    std::ostringstream out;
    out << nameOf(f.site) << " #" << f.nth << " " << nameOf(f.kind);
    if (f.kind == Kind::Fail)
        out << " (" << f.error << ")";
    if (f.times > 1)
        out << ", " << f.times << " times";
    return out.str();
}

inline std::string describe(const std::vector<Call> &path)
{
    std::string s;
    for (const Call &c : path)
        s += std::string(s.empty() ? "" : ", ") + nameOf(c.site);
    return s;
}

/* The log holds exactly @p want, in order. */
inline ::testing::AssertionResult logIs(const LogCapture &log, const std::vector<Line> &want)
{
    auto got = log.lines();
    bool same = got.size() == want.size();
    for (std::size_t i = 0; same && i < got.size(); i++)
        same = got[i].channel == want[i].channel && got[i].priority == want[i].priority &&
               got[i].text == want[i].text;
    if (same)
        return ::testing::AssertionSuccess();
    std::ostringstream out;
    out << "expected:\n";
    for (const Line &l : want)
        out << "  " << (l.channel == LogChannel::Syslog ? "syslog" : "LogError") << " "
            << l.priority << " \"" << l.text << "\"\n";
    out << "logged:\n" << log.describe();
    return ::testing::AssertionFailure() << out.str();
}

/* The calls of client creation, the same in both libraries up to the
 * last one: the event queue's open (UI) or the event object (PICC). */
inline std::vector<Site> creationPath(Site last)
{
    if (!allocationFaultsAvailable())
        return {Site::Setrlimit, Site::MqOpen, Site::MqGetattr, Site::MqOpen, last};
    return {Site::Setrlimit, Site::Calloc, Site::MqOpen, Site::MqGetattr,
            Site::Calloc,    Site::MqOpen, last};
}

/* Creates a client with @p fault armed (@p create is UI_New or PICC_New)
 * and checks the status and lines that @p outcome gives for it; after a
 * failure also a NULL handle, no queue of the would-be client and no
 * block left. Returns the client when the fault let one be made. The
 * calls made are stored in @p calls. */
template <class Client, class Create, class OutcomeOf>
Client *createWith(const Fault &fault, Create create, OutcomeOf outcome, std::vector<Call> &calls)
{
    LogCapture log;
    Client *made = reinterpret_cast<Client *>(&log); /* must be replaced */
    arm(fault);
    Status s = create(&made);
    calls = stop();
    EXPECT_EQ(fired(), 1u);
    std::string queue = lastCreatedQueue();
    Outcome want = outcome(fault, queue);
    EXPECT_EQ(s, want.status);
    EXPECT_TRUE(logIs(log, want.lines));
    if (s == 0) {
        EXPECT_NE(made, nullptr);
        return made;
    }
    EXPECT_EQ(made, nullptr);
    EXPECT_FALSE(test::queueExists(queue)) << queue << " left behind";
    EXPECT_EQ(outstandingAllocations(), 0u);
    return nullptr;
}

/* Returns once @p daemon has answered every command sent to it before:
 * a command of its own, sent behind them, is answered last. Used before a
 * client is freed, so that no late answer looks for a queue that is gone. */
/* Puts @p message on a client queue, as a daemon that answered twice or
 * late leaves it there before the client's next command. */
inline void leaveStray(const char *clientQueue, const test::Bytes &message)
{
    mqd_t q = mq_open(clientQueue, O_WRONLY | O_NONBLOCK);
    ASSERT_NE(q, (mqd_t)-1) << strerror(errno);
    ASSERT_EQ(mq_send(q, reinterpret_cast<const char *>(message.data()), message.size(), 1), 0);
    mq_close(q);
}

/* The path of an exchange that finds a stray waiting: the look at the
 * client queue, the stray, the queue found empty, then the exchange's
 * send and receive. */
inline std::vector<Site> drainPath()
{
    return {Site::MqGetattr, Site::MqTimedreceive, Site::MqTimedreceive, Site::MqSend,
            Site::MqTimedreceive};
}

/* The faults of the drain itself on that path (the send and the answer's
 * receive are the exchange tests'), less one that cannot happen: a
 * receive that finds a message waiting does not expire. */
inline std::vector<Fault> drainFaultsOn(const std::vector<Call> &path)
{
    std::vector<Fault> kept;
    for (const Fault &f : faultsOn(path)) {
        bool drainCall = f.site == Site::MqGetattr || (f.site == Site::MqTimedreceive && f.nth < 3);
        if (drainCall && !(f.site == Site::MqTimedreceive && f.nth == 1 && f.kind == Kind::Expire))
            kept.push_back(f);
    }
    return kept;
}

inline void settle(const test::FakeDaemon &daemon)
{
    const auto &cfg = daemon.config();
    std::string replyName = "/zelSettle" + std::to_string(getpid());
    mq_unlink(replyName.c_str());
    mq_attr attr{};
    attr.mq_maxmsg = 10;
    attr.mq_msgsize = static_cast<long>(cfg.responseSize + 64);
    mqd_t reply = mq_open(replyName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
    ASSERT_NE(reply, (mqd_t)-1) << strerror(errno);
    mqd_t command = mq_open(cfg.queueName.c_str(), O_WRONLY);
    ASSERT_NE(command, (mqd_t)-1) << strerror(errno);

    test::Bytes cmd(cfg.commandSize, 0);
    std::int32_t type = 0x7ffe;
    std::memcpy(cmd.data(), &type, sizeof type);
    std::strncpy(reinterpret_cast<char *>(cmd.data()) + 4, replyName.c_str(),
                 cfg.replyAddressWidth - 1);
    EXPECT_EQ(mq_send(command, reinterpret_cast<const char *>(cmd.data()), cmd.size(), 1), 0);

    std::vector<char> buffer(static_cast<std::size_t>(attr.mq_msgsize));
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 60; /* generous: memcheck runs the daemon thread slowly */
    EXPECT_GE(mq_timedreceive(reply, buffer.data(), buffer.size(), nullptr, &deadline), 0)
        << "the daemon did not answer: " << strerror(errno);
    mq_close(command);
    mq_close(reply);
    mq_unlink(replyName.c_str());
}

/* Frees a client once the daemon has sent everything it meant to, and
 * checks that its queue and the library's blocks went with it. */
template <class Client, class FreeFn>
void freeAndCheck(const test::FakeDaemon &daemon, Client *client, FreeFn release)
{
    settle(daemon);
    std::string name = client->clientQName;
    release(client);
    EXPECT_FALSE(test::queueExists(name)) << name << " left in the system";
    EXPECT_EQ(outstandingAllocations(), 0u) << "library blocks left allocated";
}

} // namespace zel::faults

#endif /* ZEL_TEST_FAULTCASES_H */
