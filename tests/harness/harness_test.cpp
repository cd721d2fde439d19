/*
 * harness_test.cpp - the harness checked against hand-written clients:
 * the fake daemons answer as scripted, the event queue shows what was
 * posted, the log capture takes a shared library's calls, and the event
 * double follows the event library's rules.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <optional>
#include <thread>
#include <unistd.h>

#include "CEventDouble.h"
#include "FakeDaemon.h"
#include "LogCapture.h"
#include "Queues.h"

using namespace zel::test;
using namespace std::chrono_literals;

extern "C" {
// Defined in log_probe.cpp and declared again here by hand: with C linkage the linker does not
// compare parameters, so a changed signature there must be changed here too. The first four log
// text and n through "%s: %i", so "syslog" and 1 become "syslog: 1".
void probe_syslog(int priority, const char *text, int n);
void probe_vsyslog(int priority, const char *text, int n);
void probe_syslog_chk(int priority, const char *text, int n);
void probe_vsyslog_chk(int priority, const char *text, int n);
void probe_log_error(int priority, const char *text);
}

namespace {

/* A client as the libraries make one: its own queue, named in byte 4 of
 * every command it sends. */
class Client {
public:
    // The daemon must exist first, as its queue is opened here without O_CREAT. The client's name
    // depends on the pid alone, so a process can hold one Client at a time: a second would unlink
    // the first one's queue.
    Client(const DaemonConfig &daemon, long messageSize)
        : config(daemon), name(clientName())
    {
        // A queue left by a dead process that had the same pid would make the O_EXCL open below
        // fail.
        mq_unlink(name.c_str());
        mq_attr attr{};
        attr.mq_maxmsg = 10;
        attr.mq_msgsize = messageSize;
        own = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0620, &attr);
        if (own == (mqd_t)-1)
            ADD_FAILURE() << "cannot create " << name << ": " << strerror(errno);
        daemonQ = mq_open(daemon.queueName.c_str(), O_WRONLY);
        // mq_timedreceive fails with EMSGSIZE when the buffer is smaller than the queue's
        // mq_msgsize, so both sizes come from messageSize.
        buffer.resize(static_cast<std::size_t>(messageSize));
    }
    ~Client()
    {
        mq_close(daemonQ);
        mq_close(own);
        mq_unlink(name.c_str());
    }

    // Static, so a test can compare it with the address the daemon read. Pid 6699 gives
    // "/harnessQ1a2b".
    static std::string clientName()
    {
        char text[32];
        snprintf(text, sizeof text, "/harnessQ%x", static_cast<unsigned>(getpid()));
        return text;
    }

    // Lays out a command: the type in bytes 0 to 3, the reply address from byte 4, and fill in the
    // rest. The name must leave room for its terminating zero: with a 16-byte address it may have
    // 15 characters, nine for "/harnessQ" and six for the pid in hex.
    Bytes command(std::int32_t mtype, std::uint8_t fill = 0) const
    {
        Bytes cmd(config.commandSize, fill);
        std::memcpy(cmd.data(), &mtype, sizeof mtype);
        // Clears the fill from the address field first, so that the name copied next without its
        // terminator still ends in a zero.
        std::memset(cmd.data() + 4, 0, config.replyAddressWidth);
        std::memcpy(cmd.data() + 4, name.data(), name.size());
        return cmd;
    }

    void send(const Bytes &cmd) const
    {
        ASSERT_EQ(mq_send(daemonQ, reinterpret_cast<const char *>(cmd.data()), cmd.size(), 1), 0);
    }

    /* The next message on the client queue, or nothing within @p wait. */
    std::optional<Bytes> receive(std::chrono::milliseconds wait = 5s)
    {
        timespec deadline = deadlineAfter(wait);
        ssize_t n = mq_timedreceive(own, reinterpret_cast<char *>(buffer.data()), buffer.size(),
                                    nullptr, &deadline);
        // An empty message is a success with n equal to 0 and comes back as an empty Bytes. Any
        // failure, a passed deadline included, gives nullopt, so callers can tell the two apart.
        if (n < 0)
            return std::nullopt;
        return Bytes(buffer.begin(), buffer.begin() + n);
    }

    // A missing answer is recorded as a failure and returned as empty Bytes, so the caller gets
    // the same value as for an empty message; a test that expects nothing to come uses receive().
    Bytes exchange(std::int32_t mtype)
    {
        send(command(mtype));
        std::optional<Bytes> answer = receive();
        EXPECT_TRUE(answer.has_value()) << "no answer to command " << mtype;
        return answer.value_or(Bytes{});
    }

private:
    DaemonConfig config;
    std::string name;
    mqd_t own;
    mqd_t daemonQ;
    Bytes buffer;
};

std::uint32_t wordAt(const Bytes &m, std::size_t offset)
{
    return recordOf<std::uint32_t>(m, offset);
}

} // namespace

/* ---- fake daemon ------------------------------------------------------ */

TEST(FakeDaemon, RecordsTheCommandAndAnswersWithTheDefaultResponse)
{
    auto daemon = FakeDaemon::ui();
    Client client(daemon.config(), 4096);

    Bytes sent = client.command(12, 0x5a);
    client.send(sent);
    std::optional<Bytes> answer = client.receive();

    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), 4088u);
    // The default type is 0x20000 plus the command: 12 is 0xc, giving 0x2000c.
    EXPECT_EQ(FakeDaemon::mtypeOf(*answer), 0x2000c);
    EXPECT_EQ(wordAt(*answer, 4), 0u);
    EXPECT_EQ(std::count(answer->begin() + 8, answer->end(), 0), 4080);
    ASSERT_EQ(daemon.commandCount(), 1u);
    EXPECT_EQ(daemon.commands()[0], sent);
    EXPECT_EQ(daemon.replyAddressOf(sent), Client::clientName());
}

TEST(FakeDaemon, AnswersFromTheScriptInOrder)
{
    auto daemon = FakeDaemon::ui();
    Client client(daemon.config(), 4096);
    // Each command takes one entry, and the last entry sends four messages for its one command.
    // The client's 4096-byte queue is what lets the over-long raw answer through, which exceeds a
    // regular response by 8 bytes.
    daemon.script({
        Reply::response(0x7777, 5, {1, 2, 3}),
        Reply::status(10),
        Reply::raw(Bytes(4096, 0xee)),
        Reply::raw({}),
        Reply::ok({9}).followedBy({{0xa, 0xb}, {}, Bytes(4096, 0xc)}),
    });

    Bytes first = client.exchange(2);
    ASSERT_EQ(first.size(), 4088u);
    EXPECT_EQ(FakeDaemon::mtypeOf(first), 0x7777);
    EXPECT_EQ(wordAt(first, 4), 5u);
    EXPECT_EQ(Bytes(first.begin() + 8, first.begin() + 12), (Bytes{1, 2, 3, 0}));

    Bytes second = client.exchange(30);
    EXPECT_EQ(FakeDaemon::mtypeOf(second), 0x2001e);
    EXPECT_EQ(wordAt(second, 4), 10u);

    /* Messages of the wrong length arrive with their own length. */
    EXPECT_EQ(client.exchange(3), Bytes(4096, 0xee));
    EXPECT_EQ(client.exchange(3).size(), 0u);

    /* A response and the stream behind it, in the order sent. */
    Bytes fifth = client.exchange(1);
    EXPECT_EQ(fifth.size(), 4088u);
    EXPECT_EQ(fifth[8], 9);
    // These compare an optional with a Bytes, so a message that never came is unequal even to the
    // empty one.
    EXPECT_EQ(client.receive(), (Bytes{0xa, 0xb}));
    EXPECT_EQ(client.receive(), Bytes{});
    EXPECT_EQ(client.receive(), Bytes(4096, 0xc));

    /* The script is used up: default answers again. */
    EXPECT_EQ(FakeDaemon::mtypeOf(client.exchange(4)), 0x20004);
}

TEST(FakeDaemon, PiccDefaultTypesFollowTheResponseTable)
{
    auto daemon = FakeDaemon::picc();
    Client client(daemon.config(), 640);
    // The first three types are 0x10000 plus the command, as 34 is 0x22. Commands 35 and 36 are
    // crossed: 35 (0x23) is answered with 0x10024 and 36 (0x24) with 0x10023, so a daemon that
    // just added the offset would fail here.
    const std::pair<std::int32_t, std::int32_t> table[] = {
        {1, 0x10001}, {14, 0x1000e}, {34, 0x10022}, {35, 0x10024}, {36, 0x10023}};
    for (auto [command, response] : table) {
        Bytes answer = client.exchange(command);
        EXPECT_EQ(answer.size(), 536u);
        EXPECT_EQ(FakeDaemon::mtypeOf(answer), response) << "command " << command;
    }
    /* The 16-byte reply address is read from byte 4. */
    EXPECT_EQ(daemon.replyAddressOf(daemon.commands().at(0)), Client::clientName());
}

TEST(FakeDaemon, HookAnswersOnceTheScriptIsUsedUp)
{
    auto daemon = FakeDaemon::picc();
    Client client(daemon.config(), 640);
    daemon.script(Reply::status(1));
    // With the 16-byte address in bytes 4 to 19, byte 20 is the first one a test may set freely.
    // The 4 placed there comes back as status 104, which shows the hook was handed the command
    // itself.
    daemon.onCommand([](const Bytes &cmd) { return Reply::status(cmd[20] + 100u); });

    Bytes cmd = client.command(7);
    cmd[20] = 4;
    client.send(cmd);
    EXPECT_EQ(wordAt(client.receive().value(), 4), 1u);
    client.send(cmd);
    EXPECT_EQ(wordAt(client.receive().value(), 4), 104u);
}

TEST(FakeDaemon, DelayedAndWithheldAnswers)
{
    auto daemon = FakeDaemon::ui();
    Client client(daemon.config(), 4096);
    daemon.script({Reply::none(), Reply::ok().after(300ms)});

    client.send(client.command(13));
    ASSERT_TRUE(daemon.waitForCommands(1));
    EXPECT_FALSE(client.receive(200ms)) << "a withheld answer was sent";
    daemon.answer(daemon.commands()[0], Reply::status(7));
    EXPECT_EQ(wordAt(client.receive().value(), 4), 7u);

    client.send(client.command(13));
    EXPECT_FALSE(client.receive(100ms)) << "a delayed answer came early";
    EXPECT_TRUE(client.receive());
}

TEST(FakeDaemon, ReplacesAStaleQueueAndRemovesItsOwnEvenWithAClientWaiting)
{
    mq_attr attr{};
    attr.mq_maxmsg = 2;
    attr.mq_msgsize = 16;
    // Two messages of 16 bytes, unlike what the daemon makes: had it opened the old queue instead
    // of replacing it, these sizes would show up in the mq_getattr below.
    mqd_t stale = mq_open("/uidCmdQ", O_RDWR | O_CREAT, 0600, &attr);
    ASSERT_NE(stale, (mqd_t)-1);
    mq_close(stale);
    {
        auto daemon = FakeDaemon::ui(3);
        mqd_t q = mq_open("/uidCmdQ", O_RDONLY);
        ASSERT_NE(q, (mqd_t)-1);
        mq_getattr(q, &attr);
        mq_close(q);
        EXPECT_EQ(attr.mq_msgsize, 4068);
        EXPECT_EQ(attr.mq_maxmsg, 3);

        Client client(daemon.config(), 4096);
        daemon.script(Reply::none());
        client.send(client.command(1));
        ASSERT_TRUE(daemon.waitForCommands(1));
    }
    EXPECT_FALSE(queueExists("/uidCmdQ"));
}

/* ---- UI event queue --------------------------------------------------- */

TEST(UiEventQueue, ShowsWhatWasPostedAndFills)
{
    {
        UiEventQueue events(4);
        mqd_t q = mq_open(UiEventQueue::kName, O_WRONLY);
        ASSERT_NE(q, (mqd_t)-1);
        Bytes event(UiEventQueue::kEventSize, 0x11);
        ASSERT_EQ(mq_send(q, reinterpret_cast<const char *>(event.data()), event.size(), 10), 0);
        mq_close(q);

        std::vector<UiEventQueue::Posted> posted = events.drain();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].bytes, event);
        EXPECT_EQ(posted[0].priority, 10u);
        EXPECT_EQ(events.pending(), 0);

        events.fill();
        EXPECT_EQ(events.pending(), 4);
    }
    EXPECT_FALSE(queueExists(UiEventQueue::kName));
}

/* ---- log capture ------------------------------------------------------ */

TEST(LogCapture, TakesEveryEntryPointOfASharedLibrary)
{
    LogCapture log;
    probe_syslog(LOG_ERR, "syslog", 1);
    probe_vsyslog(LOG_CRIT, "vsyslog", 2);
    probe_syslog_chk(LOG_ERR, "__syslog_chk", 3);
    probe_vsyslog_chk(LOG_WARNING, "__vsyslog_chk", 4);
    // Formatted as a printf string, "% o" would be read as a conversion, so the line matches below
    // only if the text was passed on as it is.
    probe_log_error(LOG_CRIT, "LogError keeps 100% of its text");

    std::vector<LogLine> lines = log.lines();
    ASSERT_EQ(lines.size(), 5u) << log.describe();
    EXPECT_SYSLOG(log, LOG_ERR, "syslog: 1");
    EXPECT_SYSLOG(log, LOG_CRIT, "vsyslog: 2");
    EXPECT_SYSLOG(log, LOG_ERR, "__syslog_chk: 3");
    EXPECT_SYSLOG(log, LOG_WARNING, "__vsyslog_chk: 4");
    EXPECT_LOGERROR(log, LOG_CRIT, "LogError keeps 100% of its text");
    /* Channel and priority are part of the match. */
    EXPECT_FALSE(log.contains(LogChannel::LogError, LOG_ERR, "syslog: 1"));
    EXPECT_FALSE(log.contains(LOG_CRIT, "syslog: 1"));
    EXPECT_EQ(log.lines(LogChannel::LogError).size(), 1u);
}

TEST(LogCapture, SeesOtherThreadsAndForgetsOnClear)
{
    LogCapture log;
    probe_syslog(LOG_ERR, "before", 0);
    log.clear();
    EXPECT_NO_LOG(log);

    // Made after clear(), so it saw just the thread's line. With log still alive, the test also
    // shows that two captures both take the same call.
    LogCapture second;
    std::thread([] { probe_syslog(LOG_ERR, "thread", 7); }).join();
    EXPECT_EQ(log.count(LogChannel::Syslog, LOG_ERR, "thread: 7"), 1u);
    EXPECT_EQ(second.lines().size(), 1u);
}

/* ---- event double ----------------------------------------------------- */

namespace {

// The handlers are plain function pointers with no context argument, so they need a global to
// report to; SetUp empties it for each test.
std::vector<UInt32> delivered;
void recordEvent(UInt32 event) { delivered.push_back(event); }
// The top bit tells this handler's deliveries from recordEvent's: event 15 is stored as
// 0x8000000f.
void otherHandler(UInt32 event) { delivered.push_back(event | 0x80000000u); }

} // namespace

class CEventDoubleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        delivered.clear();
        // The double records this call too, so a test's first own call is at index 1 of calls(). A
        // fatal failure in SetUp keeps the test body from running with a null obj.
        ASSERT_EQ(CEvent_New(&obj), 0u);
    }
    CEventDouble &events = CEventDouble::instance();
    CEvent *obj = nullptr;
};

TEST_F(CEventDoubleTest, RecordsCallsAndRepeatsTheHandleOfALiveRegistration)
{
    UInt32 h1 = 0, h2 = 0, h3 = 0;
    EXPECT_EQ(CEvent_RegisterForEvents(obj, 0x10000, 0x10004, recordEvent, &h1), 0u);
    EXPECT_EQ(CEvent_RegisterForEvents(obj, 0x10000, 0x10004, recordEvent, &h2), 6u);
    EXPECT_NE(h1, 0u);
    EXPECT_EQ(h2, h1);
    EXPECT_EQ(CEvent_UnregisterEventHandler(obj, h1), 0u);
    EXPECT_EQ(CEvent_UnregisterEventHandler(obj, h1), 1u);
    EXPECT_EQ(CEvent_RegisterForEvents(obj, 0x10000, 0x10004, recordEvent, &h3), 0u);
    EXPECT_NE(h3, h1);
    EXPECT_EQ(CEvent_Free(obj), 0u);

    EXPECT_EQ(events.callNames(),
              (std::vector<std::string>{"CEvent_New", "CEvent_RegisterForEvents",
                                        "CEvent_RegisterForEvents", "CEvent_UnregisterEventHandler",
                                        "CEvent_UnregisterEventHandler", "CEvent_RegisterForEvents",
                                        "CEvent_Free"}));
    CEventCall reg = events.calls()[1];
    EXPECT_EQ(reg.obj, obj);
    EXPECT_EQ(reg.min, 0x10000u);
    EXPECT_EQ(reg.max, 0x10004u);
    EXPECT_EQ(reg.handler, &recordEvent);
    EXPECT_EQ(reg.handle, h1);
    EXPECT_EQ(events.liveObjects(), 0u);
}

TEST_F(CEventDoubleTest, ScriptedResultsChangeNothing)
{
    UInt32 handle = 0xdead;
    events.nextResult(CEventFn::RegisterForEvents, 5);
    events.nextResult(CEventFn::RegisterForEvents, 6);
    EXPECT_EQ(CEvent_RegisterForEvents(obj, 1, 9, recordEvent, &handle), 5u);
    EXPECT_EQ(handle, 0xdeadu);
    EXPECT_EQ(events.liveRegistrations(), 0u);
    /* A scripted 6 still registers, as the library relies on. */
    EXPECT_EQ(CEvent_RegisterForEvents(obj, 1, 9, recordEvent, &handle), 6u);
    EXPECT_EQ(events.liveRegistrations(), 1u);

    events.nextResult(CEventFn::BlockEvents, 2);
    EXPECT_EQ(CEvent_BlockEvents(obj), 2u);
    EXPECT_FALSE(events.blocked());
    // The scripted 2 left events unblocked, so 3, which is within 1 to 9, is delivered at once
    // rather than held.
    events.deliver(3);
    EXPECT_EQ(delivered, std::vector<UInt32>{3});

    EXPECT_EQ(CEvent_BlockEvents(nullptr), 3u);
    EXPECT_EQ(CEvent_Free(obj), 0u);
}

TEST_F(CEventDoubleTest, HeldEventsArriveOnTheLastUnblockInOrderAndInRange)
{
    UInt32 h1 = 0, h2 = 0;
    ASSERT_EQ(CEvent_RegisterForEvents(obj, 10, 20, recordEvent, &h1), 0u);
    ASSERT_EQ(CEvent_RegisterForEvents(obj, 15, 15, otherHandler, &h2), 0u);
    ASSERT_EQ(CEvent_BlockEvents(obj), 0u);
    ASSERT_EQ(CEvent_BlockEvents(obj), 0u);
    for (UInt32 e : {9u, 10u, 15u, 20u, 21u})
        events.deliver(e);
    // Events out of range are held too: 9 and 21 count here, although they reach no handler later.
    EXPECT_EQ(events.heldEvents(), 5u);
    EXPECT_EQ(CEvent_UnblockEvents(obj), 0u);
    EXPECT_TRUE(delivered.empty()) << "an inner unblock delivered";
    EXPECT_EQ(CEvent_UnblockEvents(obj), 0u);
    // 15 lies in both ranges and goes to both handlers, in the order they registered, before 20 is
    // delivered.
    EXPECT_EQ(delivered, (std::vector<UInt32>{10, 15, 0x8000000f, 20}));

    ASSERT_EQ(CEvent_UnregisterEventHandler(obj, h1), 0u);
    ASSERT_EQ(CEvent_Send(getpid(), 15), 0u);
    EXPECT_EQ(delivered.back(), 0x8000000fu);
    EXPECT_EQ(delivered.size(), 5u);
    EXPECT_EQ(CEvent_Free(obj), 0u);
}
