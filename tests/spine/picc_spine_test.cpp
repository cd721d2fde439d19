/*
 * picc_spine_test.cpp - creating and freeing PICC clients, the one event
 * object that all live clients of a process share, the exchange's answers
 * of the wrong length, signals during a wait, and the code-to-text tables.
 */
#include <atomic>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CEventDouble.h"
#include "FakeDaemon.h"
#include "LogCapture.h"
#include "PICC.h"
#include "PICCD.h"
#include "PICC_priv.h"
#include "Queues.h"
#include "SignalStorm.h"

using namespace zel::test;

namespace {

// Runs the PICC client calls against a fake daemon on the command queue and a double in place of
// the event library, then checks statuses, log lines and what is left behind. A test starts the
// daemon, scripts its next answer when it needs an odd one, makes a client and frees it before it
// ends. The event double is one instance for the whole process, so the fixture resets it before
// each of its tests and the call counts start from nothing. The tests of the code-to-text tables
// need neither daemon nor double and run without the fixture.
CEventDouble &events() { return CEventDouble::instance(); }

class PiccSpine : public ::testing::Test {
protected:
    // LiveClientsShareOneEventObject scripts a failure that is never used up; without this reset
    // the first PICC_New of a following test would receive it. The exact counts the tests expect
    // depend on it too.
    void SetUp() override { events().reset(); }
};

} // namespace

TEST_F(PiccSpine, NewRefusesNull)
{
    LogCapture log;
    EXPECT_EQ(PICC_New(nullptr), PICC_STATUS_BAD_ARGUMENT);
    EXPECT_NO_LOG(log);
    // The refusal comes before the event library is asked for anything, so there is nothing to
    // release.
    EXPECT_EQ(events().count(CEventFn::New), 0u);
}

TEST_F(PiccSpine, WithoutDaemonFailsCleanly)
{
    // A command queue left over from an earlier run would let PICC_New succeed here.
    removeQueue(PICCD_CMD_QUEUE_NAME);
    LogCapture log;
    // A value that is neither null nor a real client: the null check below then shows that a
    // failing PICC_New writes its output, not that it left it alone.
    PICC_Client *picc = reinterpret_cast<PICC_Client *>(0x1);
    EXPECT_EQ(PICC_New(&picc), ERR_PICC_SERVICE_UNAVAILABLE);
    EXPECT_EQ(picc, nullptr);
    EXPECT_SYSLOG(log, LOG_CRIT,
                  "Could not open Daemon command Q /piccdCmdQ (No such file or directory)");
    // The daemon's queue is opened before the event object is made, so this failure has no object
    // to give back.
    EXPECT_EQ(events().count(CEventFn::New), 0u);

    /* The failed client's number was used, its queue removed. */
    auto daemon = FakeDaemon::picc();
    PICC_Client *next = nullptr;
    ASSERT_EQ(PICC_New(&next), 0u);
    std::string name = next->clientQName;
    // The name for number 0 ends in the single digit 0, so its length less one is where the number
    // begins in every name of this process. The rest is read as hexadecimal: an ending of 1f gives
    // 31. The comparison below builds the name again from the result and so checks the parsing
    // too.
    unsigned n = static_cast<unsigned>(
        strtoul(name.c_str() + piccClientQueueName(getpid(), 0).size() - 1, nullptr, 16));
    // The failed client took a number first, so this one cannot be 0. The check also keeps n - 1
    // below from wrapping round to the largest unsigned value.
    ASSERT_GT(n, 0u);
    EXPECT_EQ(name, piccClientQueueName(getpid(), n));
    EXPECT_FALSE(queueExists(piccClientQueueName(getpid(), n - 1)));
    // The name was copied into a string above because the client that holds it is gone after this
    // call.
    PICC_Free(next);
    EXPECT_FALSE(queueExists(name));
}

/* One object per process: made by the first live client, kept while any
 * lives, released with the last; a failing New leaves it alone. */
TEST_F(PiccSpine, LiveClientsShareOneEventObject)
{
    auto daemon = FakeDaemon::picc();
    PICC_Client *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(PICC_New(&a), 0u);
    ASSERT_EQ(PICC_New(&b), 0u);
    EXPECT_EQ(events().count(CEventFn::New), 1u);
    EXPECT_EQ(events().liveObjects(), 1u);

    // The scripted failure is a trap: if creating c went to the event library again, PICC_New
    // would return 9 instead of 0.
    events().nextResult(CEventFn::New, 9);  // would fail if it were asked
    // The client that made the object goes first, while b still lives. This shows that the object
    // belongs to the live clients together and not to its maker.
    PICC_Free(a);
    EXPECT_EQ(events().count(CEventFn::Free), 0u);
    ASSERT_EQ(PICC_New(&c), 0u);
    EXPECT_EQ(events().count(CEventFn::New), 1u);

    PICC_Free(b);
    PICC_Free(c);
    EXPECT_EQ(events().count(CEventFn::Free), 1u);
    EXPECT_EQ(events().liveObjects(), 0u);
}

TEST_F(PiccSpine, FailingNewLeavesTheLiveClientsObject)
{
    // Held by pointer so that the daemon can be taken away in the middle of the test, while client
    // a stays open.
    auto daemon = std::make_unique<FakeDaemon>(FakeDaemon::piccConfig());
    PICC_Client *a = nullptr, *b = nullptr;
    ASSERT_EQ(PICC_New(&a), 0u);
    daemon.reset();  // the daemon's queue is gone: the next New fails
    EXPECT_EQ(PICC_New(&b), ERR_PICC_SERVICE_UNAVAILABLE);
    EXPECT_EQ(events().count(CEventFn::Free), 0u);
    EXPECT_EQ(events().liveObjects(), 1u);
    // The last client releases the event object even though its daemon is gone; freeing needs no
    // answer from it.
    PICC_Free(a);
    EXPECT_EQ(events().count(CEventFn::Free), 1u);
}

TEST_F(PiccSpine, EventObjectFailureFailsNew)
{
    auto daemon = FakeDaemon::picc();
    LogCapture log;
    // An arbitrary status, to show that PICC_New hands on the event library's own code unchanged
    // instead of one of the PICC errors.
    events().nextResult(CEventFn::New, 0x1234);
    PICC_Client *picc = nullptr;
    EXPECT_EQ(PICC_New(&picc), 0x1234u);
    EXPECT_EQ(picc, nullptr);
    EXPECT_SYSLOG(log, LOG_CRIT, "Could not acquire Event object");

    /* The next client starts afresh and makes the object. */
    ASSERT_EQ(PICC_New(&picc), 0u);
    // The failed attempt must not have been counted as a live client. Otherwise this PICC_New
    // would take the object as already made and none would be live.
    EXPECT_EQ(events().liveObjects(), 1u);
    PICC_Free(picc);
}

TEST_F(PiccSpine, FreeNullTouchesNothing)
{
    PICC_Free(nullptr);
    EXPECT_TRUE(events().calls().empty());
}

TEST_F(PiccSpine, AnswerOfTheWrongLengthIsRefused)
{
    auto daemon = FakeDaemon::picc();
    PICC_Client *picc = nullptr;
    ASSERT_EQ(PICC_New(&picc), 0u);
    // An empty message, one byte to either side of the 536 that are accepted, and one much too
    // long. A check for a minimum length alone would let 537 and 640 through.
    for (size_t length : {size_t{0}, size_t{535}, size_t{537}, size_t{640}}) {
        SCOPED_TRACE(length);
        LogCapture log;
        daemon.script(Reply::raw(Bytes(length, 0xa5)));
        EXPECT_EQ(PICC_SetMode(picc, 1), ERR_PICC_BAD_RESPONSE);
        EXPECT_SYSLOG(log, LOG_ERR,
                      "PICC_SendAndReceiveMsg: Incorrect size for a PICC Response: " +
                          std::to_string(length));
    }
    // The refused messages were taken off the queue, so the same client gets the answer to this
    // command and not a leftover.
    EXPECT_EQ(PICC_SetMode(picc, 1), 0u);
    PICC_Free(picc);
}

TEST_F(PiccSpine, SignalDuringBlockedReceiveResumes)
{
    auto daemon = FakeDaemon::picc();
    PICC_Client *picc = nullptr;
    ASSERT_EQ(PICC_New(&picc), 0u);
    // The answer is held back for 100 ms while a signal comes about every 2 ms, so the wait is
    // interrupted many times before there is anything to receive.
    daemon.script(Reply::ok().after(std::chrono::milliseconds(100)));

    // Only this thread is the target, because it is the one that blocks in the receive.
    SignalStorm storm({pthread_self()}, std::chrono::milliseconds(2));
    Status s = PICC_SetMode(picc, 2);
    storm.stop();

    EXPECT_EQ(s, 0u);
    // Without at least one signal taken, the success above would say nothing about resuming.
    EXPECT_GT(storm.taken(), 0u);
    PICC_Free(picc);
}

/* Every status with a text of its own, and a sample of those without. */
TEST(PiccNames, StatusTexts)
{
    const std::pair<Status, const char *> cases[] = {
        {0, "Success"},
        {PICC_STATUS_TIMED_OUT, "PICC-Timeout"},
        {ERR_PICC_CLIENT_CREATE_ERROR, "PICC-Client Create Error"},
        {ERR_PICC_SERVICE_UNAVAILABLE, "PICC-Service Unavailable"},
        {ERR_PICC_BAD_RESPONSE, "PICC-Bad Response"},
        {ERR_PICC_CMD_CANCELLED, "PICC-Command Cancelled"},
        {ERR_PICC_POLL_TIMEOUT, "PICC-Polling Timed Out"},
        {ERR_PICC_CARD_NOT_FOUND, "PICC-Card Not Found"},
        {ERR_PICC_COLLISION, "PICC-Multiple Cards Detected"},
        {ERR_PICC_TYPE_NOT_SUPPORTED, "PICC-Card Type Not Supported"},
        {ERR_PICC_CRC_ERR, "PICC-CRC Error"},
        {ERR_PICC_PARITY_ERR, "PICC-Parity Error"},
        {ERR_PICC_FRAMING_ERR, "PICC-Framing Error"},
        {ERR_PICC_BIT_COUNT_ERR, "PICC-Bit Count Error"},
        {ERR_PICC_TRANSMISSION_ERR, "PICC-Transmission Error"},
        {ERR_PICC_BYTE_COUNT_ERR, "PICC-Byte Count Error"},
        {ERR_PICC_AUTHENTICATION_FAILED, "PICC-Authentication Failed"},
        {ERR_PICC_ACCESS_TIMEOUT, "PICC-Access Timeout"},
        {ERR_PICC_READ_ERR, "PICC-Read Error"},
        {ERR_PICC_WRITE_ERR, "PICC-Write Error"},
        {ERR_PICC_NOT_AUTHORIZED, "PICC-Not Authorized"},
        {ERR_PICC_RETURN_CODE_ERR, "PICC-Return Code Error"},
        {ERR_PICC_VALUE_ERR, "PICC-Value Error"},
        {ERR_PICC_KEY_ERR, "PICC-Key Error"},
        {ERR_PICC_FIFO_OVERFLOW, "PICC-FIFO Overflow"},
        {ERR_PICC_TX_BUFFER_OVERFLOW, "PICC-Transmit Buffer Overflow"},
        {ERR_PICC_RX_BUFFER_OVERFLOW, "PICC-Receive Buffer Overflow"},
        {ERR_PICC_DATA_CODING_ERR, "PICC-Data Coding Error"},
        {ERR_PICC_GEN_PROTOCOL_ERR, "PICC-General Protocol Error"},
        {ERR_PICC_EXCEEDED_RETRIES, "PICC-Exceeded Retries"},
        {ERR_PICC_BLOCK_PROTOCOL_ERR, "PICC-Block Protocol Error"},
        {ERR_PICC_UNK_COMMAND, "PICC-Unknown Command"},
        {ERR_PICC_COLLISION_INTERPRETED, "PICC-Transmission Error Reported As Collision"},
        {ERR_PICC_TIMEOUT_WITH_ERR, "PICC-Timeout With Error"},
        {ERR_PICC_ALREADY_POLLING, "PICC-Already polling"},
        {ERR_PICC_ALREADY_PREPOLLING, "Unknown Status Code"},
        {ERR_PICC_CARD_NOT_REMOVED, "Unknown Status Code"},
        {ERR_PICC_CODE_END, "Unknown Status Code"},
        {PICC_STATUS_QUEUE_UNREADABLE, "Unknown Status Code"},
        {PICC_STATUS_NO_MEMORY, "Unknown Status Code"},
        {PICC_STATUS_BAD_ARGUMENT, "Unknown Status Code"},
        {PICC_STATUS_TOO_SMALL, "Unknown Status Code"},
        {0x3ffff, "Unknown Status Code"},
        {0xffffffff, "Unknown Status Code"},
    };
    for (auto [status, text] : cases)
        EXPECT_STREQ(PICC_Status_String(status), text) << std::hex << status;
}

TEST(PiccNames, MessageTypeTexts)
{
    /* Named: every code of the format but those listed as unnamed. */
    const long unnamed[] = {5, 28, 29, 31, 32, 35, 36};
    for (long code = 1; code < PICCD_CMD_MAX; code++) {
        SCOPED_TRACE(code);
        // Codes in the list must give the unknown text on both sides, so naming one of them later
        // means taking it out of the list as well.
        bool named = std::find(std::begin(unnamed), std::end(unnamed), code) == std::end(unnamed);
        std::string command = PICC_MessageTypeString(code);
        std::string response = PICC_MessageTypeString(0x10000 + code);
        if (!named) {
            EXPECT_EQ(command, "PICCD_UNKNOWN_MSG_TYPE");
            EXPECT_EQ(response, "PICCD_UNKNOWN_MSG_TYPE");
            continue;
        }
        // Both prefixes are ten characters long. Code 2 gives PICCD_CMD_START_POLLING, whose rest
        // START_POLLING must follow PICCD_RSP_ in the answer's name. The check ends the test here
        // because substr(10) throws on a shorter string.
        ASSERT_EQ(command.rfind("PICCD_CMD_", 0), 0u) << command;
        EXPECT_EQ(response, "PICCD_RSP_" + command.substr(10));
    }
    EXPECT_STREQ(PICC_MessageTypeString(2), "PICCD_CMD_START_POLLING");
    EXPECT_STREQ(PICC_MessageTypeString(0x10002), "PICCD_RSP_START_POLLING");
    EXPECT_STREQ(PICC_MessageTypeString(15), "PICCD_CMD_ADD_LISTENER");
    EXPECT_STREQ(PICC_MessageTypeString(0x1001e), "PICCD_RSP_GET_RFID_PARAMETER_FILE_INFO");
    // The values just outside both ranges: 0 and 37 around the commands 1 to 36, 0x10000 and
    // 0x10025 around the answers 0x10001 to 0x10024, then a negative and a very large one.
    for (long code : {0L, -1L, 37L, 0x10000L, 0x10025L, 0x7fffffffL})
        EXPECT_STREQ(PICC_MessageTypeString(code), "PICCD_UNKNOWN_MSG_TYPE") << code;
}

TEST(PiccNames, EventTexts)
{
    EXPECT_STREQ(PICC_EventString(0x10000), "EVENT_PICC_POLL_COMPLETE");
    EXPECT_STREQ(PICC_EventString(0x10001), "EVENT_PICC_CARD_REMOVED");
    EXPECT_STREQ(PICC_EventString(0x10002), "EVENT_PICC_POLL_CANCELLED");
    for (UInt32 code : {0x10003u, 0x10004u, 0x10005u, 0u, 0xffffffffu})
        EXPECT_STREQ(PICC_EventString(code), "EVENT_PICC_UNKNOWN") << code;
}

/* The daemon's answers carry card data; once the operation has its copy,
 * the client's receive buffer keeps none of it. */
TEST_F(PiccSpine, ReceiveBufferKeepsNoCardData)
{
    auto daemon = FakeDaemon::picc();
    PICC_Client *picc = nullptr;
    ASSERT_EQ(PICC_New(&picc), 0u);

    PICCD_Rsp_ApduExchange answer{};
    memset(answer.data, 0x5a, 4);
    answer.length = 4;
    daemon.script(Reply::ok(bytesOf(answer)));
    // Room for eight bytes with four in use: the same Buffer carries the command out and the
    // answer back, so its capacity is given apart from its length.
    UInt8 bytes[8] = {0x00, 0xa4, 0x04, 0x00};
    Buffer apdu{bytes, 4, sizeof bytes};
    ASSERT_EQ(PICC_ApduExchange(picc, &apdu), 0u);
    ASSERT_EQ(apdu.length, 4u);

    // Looked at before PICC_Free, since the buffer is part of the client. The whole size of a
    // response must be zero, its header included, and not just the four bytes of card data.
    const UInt8 *buffer = picc->clientMsg.data;
    EXPECT_TRUE(std::all_of(buffer, buffer + sizeof(PICCD_RspMsg), [](UInt8 b) { return b == 0; }));
    PICC_Free(picc);
}
