/*
 * ui_spine_test.cpp - creating and freeing UI clients, their names, and
 * the one exchange: what the daemon receives, answers of the wrong length,
 * and signals that interrupt a blocked send or receive.
 */
#include <atomic>
#include <set>
#include <string>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "FakeDaemon.h"
#include "LogCapture.h"
#include "Queues.h"
#include "SignalStorm.h"
#include "UI.h"
#include "UID.h"
#include "UI_priv.h"

using namespace zel::test;

namespace {

/* The counter value a client's name was built from: the digits after the
 * eight of the process id. */
unsigned counterOf(const UI_Client *ui)
{
    // Four characters of prefix and eight of process id come first, so the number starts at offset
    // 12. It is hexadecimal: an ending of 1f gives 31.
    return static_cast<unsigned>(strtoul(ui->clientQName + 4 + 8, nullptr, 16));
}

/* A client of a running fake daemon, freed at the end of the test. */
struct Client {
    UI_Client *ui = nullptr;
    // An ASSERT returns from its function, which a constructor does not allow, so a failure is
    // only recorded here. Tests that look inside the client check ui for null themselves.
    Client() { EXPECT_EQ(UI_New(&ui), 0u); }
    // Also right after a failed UI_New, because UI_Free ignores null. Declared after the daemon in
    // a test, the client is destroyed before it.
    ~Client() { UI_Free(ui); }
};

} // namespace

TEST(UiNew, RefusesNullAndCreatesNothing)
{
    LogCapture log;
    EXPECT_EQ(UI_New(nullptr), UI_STATUS_BAD_ARGUMENT);
    EXPECT_NO_LOG(log);
}

TEST(UiNew, WithoutDaemonFailsAndLeavesNoQueue)
{
    removeQueue(UID_CMD_QUEUE_NAME);
    LogCapture log;
    // Neither null nor a real client, so that the null check below proves UI_New cleared it on
    // failure.
    UI_Client *ui = reinterpret_cast<UI_Client *>(0x1);
    EXPECT_EQ(UI_New(&ui), ERR_UI_SERVICE_UNAVAILABLE);
    EXPECT_EQ(ui, nullptr);
    EXPECT_LOGERROR(log, LOG_CRIT, "Could not obtain Daemon Command Q");
}

TEST(UiNew, FailedClientRemovesItsQueueAndAdvancesTheCounter)
{
    removeQueue(UID_CMD_QUEUE_NAME);
    UI_Client *failed = nullptr;
    ASSERT_EQ(UI_New(&failed), ERR_UI_SERVICE_UNAVAILABLE);

    // Started only now: the UI_New above had to fail for want of a daemon, and the two below must
    // succeed.
    auto daemon = FakeDaemon::ui();
    UiEventQueue events;
    // Members of one declaration are built from left to right, so a takes number n and b takes n +
    // 1. This holds only while no other client is made in between.
    Client a, b;
    ASSERT_NE(a.ui, nullptr);
    ASSERT_NE(b.ui, nullptr);
    unsigned n = counterOf(a.ui);
    EXPECT_EQ(std::string(a.ui->clientQName), uiClientQueueName(getpid(), n));
    EXPECT_EQ(std::string(b.ui->clientQName), uiClientQueueName(getpid(), n + 1));
    /* The failed New before them took n - 1 and left no queue behind. */
    ASSERT_GT(n, 0u);
    EXPECT_FALSE(queueExists(uiClientQueueName(getpid(), n - 1)));
    // The counterpart to the check above: queueExists does find the queue of a live client.
    EXPECT_TRUE(queueExists(a.ui->clientQName));
}

TEST(UiNew, WithoutEventQueueStillWorks)
{
    removeQueue(UiEventQueue::kName);
    auto daemon = FakeDaemon::ui();
    LogCapture log;
    Client c;
    ASSERT_NE(c.ui, nullptr);
    // The missing event queue is logged and kept as an invalid descriptor, but it does not fail
    // UI_New.
    EXPECT_EQ(c.ui->eventQDes, (mqd_t)-1);
    EXPECT_EQ(log.count(LogChannel::LogError, LOG_ERR,
                        "UI_New() Failed to open UI event queue /UIEventQ"), 1u);
    // Commands and answers travel over other queues, so an exchange works without the event queue.
    EXPECT_EQ(UI_DisplayClear(c.ui), 0u);
}

TEST(UiFree, NullIsIgnoredAndTheClientQueueIsRemoved)
{
    UI_Free(nullptr);

    auto daemon = FakeDaemon::ui();
    UI_Client *ui = nullptr;
    ASSERT_EQ(UI_New(&ui), 0u);
    // Copied, because the name inside the client cannot be read after UI_Free.
    std::string name = ui->clientQName;
    EXPECT_TRUE(queueExists(name));
    UI_Free(ui);
    EXPECT_FALSE(queueExists(name));
}

TEST(UiExchange, CommandCarriesTheReplyAddressAndZeroes)
{
    auto daemon = FakeDaemon::ui();
    UiEventQueue events;
    Client c;
    ASSERT_EQ(UI_DisplayClear(c.ui), 0u);
    ASSERT_EQ(daemon.commandCount(), 1u);

    Bytes cmd = daemon.commands()[0];
    ASSERT_EQ(cmd.size(), sizeof(UID_CmdMsg));
    EXPECT_EQ(FakeDaemon::mtypeOf(cmd), UID_CMD_TYPE_DISPLAY_CLEAR);
    EXPECT_EQ(daemon.replyAddressOf(cmd), c.ui->clientQName);
    EXPECT_EQ(cmd[27], 0);
    // The type fills bytes 0 to 3 and the queue name follows. A name of 13 characters ends at byte
    // 16, so from byte 17 on everything must be zero: this command has no data, and bytes left in
    // memory must not go out with it.
    for (size_t i = 4 + strlen(c.ui->clientQName); i < cmd.size(); i++)
        ASSERT_EQ(cmd[i], 0) << "byte " << i;
}

/* A message that is not exactly one response is refused and dropped. */
TEST(UiExchange, AnswerOfTheWrongLengthIsRefused)
{
    auto daemon = FakeDaemon::ui();
    UiEventQueue events;
    Client c;
    // Empty, too long, too short by a little and too short by far. Only the exact size of a
    // response is taken, and the log line must give the length that came.
    for (size_t length : {size_t{0}, size_t{4096}, size_t{4087}, size_t{536}}) {
        SCOPED_TRACE(length);
        LogCapture log;
        daemon.script(Reply::raw(Bytes(length, 0x5a)));
        EXPECT_EQ(UI_DisplayClear(c.ui), ERR_UI_BAD_RESPONSE);
        EXPECT_SYSLOG(log, LOG_ERR,
                      "Incorrect size for a UI Response: " + std::to_string(length));
    }
    /* Nothing was left behind: the next exchange gets its own answer. */
    EXPECT_EQ(UI_DisplayClear(c.ui), 0u);
}

TEST(UiExchange, NullClientSendsNothing)
{
    auto daemon = FakeDaemon::ui();
    LogCapture log;
    EXPECT_EQ(UI_DisplayClear(nullptr), UI_STATUS_BAD_ARGUMENT);
    EXPECT_NO_LOG(log);
    // The daemon is running and would have counted a command, so zero means that none was sent.
    EXPECT_EQ(daemon.commandCount(), 0u);
}

TEST(UiExchange, SignalDuringBlockedReceiveResumes)
{
    auto daemon = FakeDaemon::ui();
    UiEventQueue events;
    Client c;
    // With 100 ms of delay and a signal about every 2 ms, the receive is interrupted many times
    // before the answer comes.
    daemon.script(Reply::ok().after(std::chrono::milliseconds(100)));
    SignalStorm storm({pthread_self()}, std::chrono::milliseconds(2));
    Status s = UI_DisplayClear(c.ui);
    storm.stop();
    EXPECT_EQ(s, 0u);
    EXPECT_GT(storm.taken(), 0u);
}

TEST(UiExchange, SignalDuringBlockedSendResumes)
{
    /* A command queue with room for one message, already full: the
     * client's send blocks until the reader below makes room. */
    removeQueue(UID_CMD_QUEUE_NAME);
    // FakeDaemon is not used here, since it would read the queue empty and the send would never
    // block.
    mq_attr attr{};
    attr.mq_maxmsg = 1;
    attr.mq_msgsize = sizeof(UID_CmdMsg);
    // With O_EXCL the call fails if the queue is already there. Without it an existing queue would
    // be opened with its own limits, and these attributes would be ignored.
    mqd_t q = mq_open(UID_CMD_QUEUE_NAME, O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
    ASSERT_NE(q, (mqd_t)-1);
    // Made after the queue, which UI_New has to find, and before the filler, so that only the
    // exchange below meets a full queue.
    Client c;
    ASSERT_NE(c.ui, nullptr);
    UID_CmdMsg filler{};
    ASSERT_EQ(mq_send(q, reinterpret_cast<char *>(&filler), sizeof filler, 1), 0);

    std::thread reader([&] {
        // Leaves the client blocked in its send for about 100 ms while the signals arrive.
        usleep(100000);
        UID_CmdMsg cmd;
        timespec giveUp{};
        clock_gettime(CLOCK_REALTIME, &giveUp);
        // mq_timedreceive takes a point in time on the real-time clock, not a duration. The limit
        // keeps join below from waiting forever if the client's send failed.
        giveUp.tv_sec += 5;
        // Taking the filler out frees the only slot, and the client's blocked send can then
        // complete.
        mq_receive(q, reinterpret_cast<char *>(&cmd), sizeof cmd, nullptr);  // filler
        if (mq_timedreceive(q, reinterpret_cast<char *>(&cmd), sizeof cmd, nullptr, &giveUp) < 0)
            return;  // the client gave up its send
        UID_RspMsg rsp{};
        // An answer's type is its command's plus 0x20000: 8 for clearing the display becomes
        // 0x20008. The rest of the response stays zero, which the client reads as success.
        rsp.mtype = cmd.mtype + 0x20000;
        mqd_t back = mq_open(cmd.clientQName, O_WRONLY);
        mq_send(back, reinterpret_cast<char *>(&rsp), sizeof rsp, 1);
        mq_close(back);
    });
    // Signals go to this thread alone, so the reader's sleep and receives are not cut short.
    SignalStorm storm({pthread_self()}, std::chrono::milliseconds(2));
    Status s = UI_DisplayClear(c.ui);
    storm.stop();
    // The reader still uses q, so it must have ended before the queue is closed and removed.
    reader.join();
    mq_close(q);
    mq_unlink(UID_CMD_QUEUE_NAME);
    EXPECT_EQ(s, 0u);
    EXPECT_GT(storm.taken(), 0u);
}

/* The type is a 32-bit field on the wire: a 64-bit host prints what the
 * terminal prints. */
TEST(UiExchange, WrongTypeIsPrintedAsTheTerminalPrintsIt)
{
    auto daemon = FakeDaemon::ui();
    UiEventQueue events;
    Client c;
    LogCapture log;
    // The size is right, so the length check passes and the type check is what refuses it. Printed
    // as a 64-bit long, -1 would show sixteen f digits instead of eight.
    daemon.script(Reply::response(-1));
    EXPECT_EQ(UI_DisplayClear(c.ui), ERR_UI_BAD_RESPONSE);
    EXPECT_SYSLOG(log, LOG_ERR,
                  "UI_DisplayClear: Incorrect message response type: 0xffffffff, expected 0x20008");
}

TEST(UiNames, StatusTexts)
{
    const std::pair<Status, const char *> cases[] = {
        {0, "Success"},
        {UI_STATUS_QUEUE_UNREADABLE, "UI-Client Queue Unusable"},
        {UI_STATUS_NO_MEMORY, "UI-Out Of Memory"},
        {UI_STATUS_BAD_ARGUMENT, "UI-Bad Argument"},
        {UI_STATUS_TOO_SMALL, "UI-Buffer Too Small Or Off Screen"},
        {UI_STATUS_EVENT_QUEUE, "UI-Event Queue Unusable"},
        {UI_STATUS_TIMED_OUT, "UI-Timeout"},
        {ERR_UI_CLIENT_CREATE, "UI-Client Create Error"},
        {ERR_UI_BAD_RESPONSE, "UI-Bad Response"},
        {ERR_UI_NO_DATA, "UI-No Data"},
        {ERR_UI_PAN_ENTRY_CANCELLED, "UI-Card Data Entry Cancelled"},
        {4, "Unknown Status Code"},
        {11, "Unknown Status Code"},
        {0x2ffff, "Unknown Status Code"},
        {ERR_UI_PAN_ENTRY_CANCELLED + 1, "Unknown Status Code"},
        {0xffffffff, "Unknown Status Code"},
    };
    for (auto [status, text] : cases)
        EXPECT_STREQ(UI_StatusString(status), text) << std::hex << status;
}

TEST(UiNames, EveryErrorCodeHasATextOfItsOwn)
{
    std::set<std::string> seen;
    // Both ends are included. A code without a text would return "Unknown Status Code", which
    // lacks the UI- prefix, and a text used twice makes insert report false.
    for (Status s = ERR_UI_CLIENT_CREATE; s <= ERR_UI_PAN_ENTRY_CANCELLED; s++) {
        std::string text = UI_StatusString(s);
        EXPECT_EQ(text.rfind("UI-", 0), 0u) << std::hex << s << ": " << text;
        EXPECT_TRUE(seen.insert(text).second) << text << " given twice";
    }
}

TEST(UiNames, MessageTypeTexts)
{
    // 50 is 0x32, so 0x20032 is the last answer named; 51 and 0x20033 lie just past the two
    // ranges, 0 and 0x20000 just before them.
    const std::pair<long, const char *> cases[] = {
        {1, "UID_CMD_TYPE_SIGNATURE_CAPTURE"},
        {7, "UID_CMD_TYPE_GET_NON_PIN_KEY_ENTRY"},
        {8, "UID_CMD_TYPE_DISPLAY_CLEAR"},
        {50, "UID_CMD_TYPE_SET_BACKGROUND"},
        {0x20001, "UID_RSP_TYPE_SIGNATURE_CAPTURE"},
        {0x20008, "UID_RSP_TYPE_DISPLAY_CLEAR"},
        {0x20032, "UID_RSP_TYPE_SET_BACKGROUND"},
        {0, "UID_UNKNOWN_MSG_TYPE"},
        {-1, "UID_UNKNOWN_MSG_TYPE"},
        {51, "UID_UNKNOWN_MSG_TYPE"},
        {0x20000, "UID_UNKNOWN_MSG_TYPE"},
        {0x20033, "UID_UNKNOWN_MSG_TYPE"},
        {0x7fffffff, "UID_UNKNOWN_MSG_TYPE"},
        {static_cast<long>(INT32_MIN), "UID_UNKNOWN_MSG_TYPE"},
    };
    for (auto [code, text] : cases)
        EXPECT_STREQ(UI_MessageTypeString(code), text) << std::hex << code;
    /* Every code of the format is named on both sides, and the two names agree. */
    for (long code = 1; code < UID_CMD_TYPE_MAX; code++) {
        std::string command = UI_MessageTypeString(code);
        // The prefix is 13 characters long: UID_CMD_TYPE_DISPLAY_CLEAR leaves DISPLAY_CLEAR to
        // compare with the answer's name. Stopping here keeps substr from throwing on a shorter
        // text.
        ASSERT_EQ(command.rfind("UID_CMD_TYPE_", 0), 0u) << command;
        EXPECT_EQ(UI_MessageTypeString(UID_RSP_TYPE_OFFSET + code), "UID_RSP_TYPE_" + command.substr(13));
    }
}

TEST(UiNames, EventTexts)
{
    // EVENT_UI_MAX and the value just below the button event have no name: they mark the two edges
    // of the table.
    const std::pair<UInt32, const char *> cases[] = {
        {EVENT_UI_TYPE_BUTTON, "EVENT_UI_TYPE_BUTTON"},
        {EVENT_UI_TYPE_SS_END, "EVENT_UI_TYPE_SS_END"},
        {EVENT_UI_TYPE_UI_MODULE, "EVENT_UI_TYPE_UI_MODULE"},
        {EVENT_UI_MAX, "EVENT_UI_TYPE_UNKNOWN"},
        {EVENT_UI_TYPE_BUTTON - 1, "EVENT_UI_TYPE_UNKNOWN"},
        {0, "EVENT_UI_TYPE_UNKNOWN"},
        {0xffffffff, "EVENT_UI_TYPE_UNKNOWN"},
    };
    for (auto [type, text] : cases)
        EXPECT_STREQ(UI_EventString(type), text) << std::hex << type;
}
