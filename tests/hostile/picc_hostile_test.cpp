/*
 * picc_hostile_test.cpp - the PICC library against a daemon that
 * misbehaves and an application that forks, cancels and times out.
 *
 * As ui_hostile_test.cpp; here the library's one lock is shared by every
 * client of the process, so a case also checks that no other client is
 * held up once the hostile exchange has ended.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "FakeDaemon.h"
#include "Hostile.h"
#include "LogCapture.h"
#include "PICC.h"
#include "PICCD.h"
#include "PICC_priv.h"
#include "Queues.h"

namespace {

using namespace zel::test;

constexpr long kDetectionLimitMs = 1500;

// The parameter marks which answer this is; use a value other than 0, which exchange() reports for
// a failure.
PICCD_Rsp_ApduExchange apduAnswer(UInt8 first)
{
    PICCD_Rsp_ApduExchange r{};
    r.data[0] = first;
    r.data[1] = 0x90;
    r.length = 2;
    return r;
}

// A whole message, type included, as followedBy() sends its messages without adding a header.
// apduReply() passes the payload alone and leaves the header to the daemon.
Bytes apduRecord(UInt8 first)
{
    PICCD_RspMsg rsp{};
    rsp.mtype = PICCD_RSP_APDU_EXCHANGE;
    rsp.rsp.ApduExchange = apduAnswer(first);
    return bytesOf(rsp);
}

Reply apduReply(UInt8 first) { return Reply::ok(bytesOf(apduAnswer(first))); }

/* An APDU exchange; the answer's first byte, or 0 on failure. */
Status exchange(PICC_Client *c, UInt8 &first)
{
    // One array serves both ways: 4 bytes go out, and up to 16 may come back over them. Its first
    // byte is 0 before the call, so a non-zero first can only come from an answer.
    UInt8 apdu[16] = {0x00, 0xa4, 0x04, 0x00};
    Buffer b{apdu, 4, sizeof apdu};
    Status s = PICC_ApduExchange(c, &b);
    first = s == 0 ? apdu[0] : 0;
    return s;
}

class PiccHostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        daemon.emplace(FakeDaemon::piccConfig());
        ASSERT_EQ(PICC_New(&picc), 0u);
    }
    void TearDown() override
    {
        PICC_Free(picc);
        daemon.reset();
    }

    // Optional, so that a test can destroy the daemon and start another while picc stays open.
    std::optional<FakeDaemon> daemon;
    PICC_Client *picc = nullptr;
};

/* The measured fault: exchange #2 returned #1's answer, #3 that of #2. */
TEST_F(PiccHostile, AnExtraMessageIsNeverTakenAsTheNextAnswer)
{
    struct Case {
        const char *what;
        Reply first;
        Status firstStatus;
    } cases[] = {
        {"the answer twice", apduReply(1).followedBy({apduRecord(1)}), 0},
        {"a wrong length, then the real answer",
         Reply::raw(Bytes(100, 0x11)).followedBy({apduRecord(1)}), ERR_PICC_BAD_RESPONSE},
        {"another command's answer, then the real one",
         Reply::response(PICCD_RSP_GET_POLL_RESULT).followedBy({apduRecord(1)}),
         ERR_PICC_BAD_RESPONSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Three exchanges take three replies; the extra message rides on the first. An exchange
        // that read the leftover would report 1 where 2 is expected, and the next would lag too.
        daemon->script({c.first, apduReply(2), apduReply(3)});
        UInt8 got = 0;
        std::string queue = picc->clientQName;
        EXPECT_EQ(exchange(picc, got), c.firstStatus);
        EXPECT_TRUE(waitForMessage(queue));
        EXPECT_EQ(exchange(picc, got), 0u);
        EXPECT_EQ(got, 2u) << "the second exchange took the first one's answer";
        EXPECT_EQ(exchange(picc, got), 0u);
        EXPECT_EQ(got, 3u);
    }
}

/* While one client waits on a daemon that went away, the library's lock
 * is held; it is released within a slice, for every client. */
TEST_F(PiccHostile, ARestartedDaemonIsNoticedWithinASecondAndTheNextCallWorks)
{
    PICC_Client *other = nullptr;
    ASSERT_EQ(PICC_New(&other), 0u);
    daemon->script(Reply::none());
    LogCapture log;
    BlockedCall blocked([&] { UInt8 got; return exchange(picc, got); });
    ASSERT_TRUE(daemon->waitForCommands(1));
    auto restarted = Clock::now();
    daemon.reset();
    // The new queue bears the old name but is another object. The command went into the old one,
    // so the new daemon does not have it and the waiting call has to give up.
    daemon.emplace(FakeDaemon::piccConfig());
    EXPECT_EQ(blocked.join(), ERR_PICC_SERVICE_UNAVAILABLE);
    long detection = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(blocked.returnedAt() - restarted).count());
    EXPECT_LT(detection, kDetectionLimitMs);
    std::printf("[ detection ] %ld ms\n", detection);
    // Which message appears depends on whether the client looked between the reset and the
    // emplace, when the name was gone, or after it, when the name led to a new queue.
    EXPECT_TRUE(
        log.contains(LOG_ERR, "PICC_SendAndReceiveMsg: PICC Daemon command queue /piccdCmdQ was replaced (daemon restarted)") ||
        log.contains(LOG_ERR, "PICC_SendAndReceiveMsg: PICC Daemon command queue /piccdCmdQ was removed"))
        << log.describe();

    daemon->script({apduReply(4), apduReply(5)});
    UInt8 got = 0;
    EXPECT_EQ(exchange(picc, got), 0u);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(exchange(other, got), 0u);
    EXPECT_EQ(got, 5u);
    PICC_Free(other);
}

TEST_F(PiccHostile, ABoundedWaitEndsAndItsLateAnswerHasNowhereToLand)
{
    ASSERT_EQ(PICC_SetResponseTimeout(nullptr, 10), PICC_STATUS_BAD_ARGUMENT);
    ASSERT_EQ(PICC_SetResponseTimeout(picc, 250), 0u);
    daemon->script({Reply::none(), apduReply(2)});
    LogCapture log;
    UInt8 got = 0;
    auto start = Clock::now();
    EXPECT_EQ(exchange(picc, got), ERR_PICC_BAD_RESPONSE);
    long waited = msSince(start);
    EXPECT_GE(waited, 250);
    EXPECT_LT(waited, 1000);
    EXPECT_TRUE(log.contains(LOG_ERR, "PICC_SendAndReceiveMsg: No response from PICC Daemon within 250 ms"))
        << log.describe();

    EXPECT_EQ(exchange(picc, got), 0u);
    EXPECT_EQ(got, 2u);
    // The address is taken from the command as the daemon recorded it, since the client may by now
    // use another queue.
    std::string late = daemon->replyAddressOf(daemon->commands().at(0));
    EXPECT_FALSE(queueExists(late)) << "an answer to the timed-out command could still land";
}

TEST_F(PiccHostile, ACancelledCallReleasesTheLockOfEveryClient)
{
    PICC_Client *other = nullptr;
    ASSERT_EQ(PICC_New(&other), 0u);
    daemon->script({Reply::none(), apduReply(2), apduReply(3)});
    BlockedCall blocked([&] { UInt8 got; return exchange(picc, got); });
    // Cancelling only after the command has arrived makes the cancellation meet a call that has
    // sent and awaits its answer.
    ASSERT_TRUE(daemon->waitForCommands(1));
    blocked.cancel();
    blocked.join();
    EXPECT_TRUE(blocked.cancelled());
    // Sent late, to the address in the cancelled command. If picc took it for its next answer,
    // that exchange would return 1 instead of 3.
    daemon->answer(daemon->commands().at(0), apduReply(1));

    UInt8 got = 0;
    EXPECT_EQ(exchange(other, got), 0u) << "the library's lock was left held";
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(exchange(picc, got), 0u);
    EXPECT_EQ(got, 3u) << "the cancelled exchange's answer was taken";
    PICC_Free(other);
}

/* In the child: the parent's client refuses, the child's own works, also
 * when a thread of the parent held the library's lock at the fork. */
TEST_F(PiccHostile, AChildRefusesItsParentsClientAndWorksWithItsOwn)
{
    for (bool lockHeld : {false, true}) {
        SCOPED_TRACE(lockHeld ? "a thread holds the lock" : "no exchange under way");
        std::string parentQueue = picc->clientQName;
        std::optional<BlockedCall> holder;
        if (lockHeld) {
            // The daemon lives through both rounds, so its count is read anew. In round one the
            // child sends command 0; in round two the holder sends command 1 and the child command
            // 2.
            std::size_t sent = daemon->commandCount();
            daemon->script(Reply::none());
            holder.emplace([&] { UInt8 got; return exchange(picc, got); });
            ASSERT_TRUE(daemon->waitForCommands(sent + 1));
        }
        daemon->onCommand([](const Bytes &) { return apduReply(6); });
        std::size_t before = daemon->commandCount();
        int child = inChild([&] {
            UInt8 got = 0;
            if (exchange(picc, got) != PICC_STATUS_BAD_ARGUMENT)
                return 1;
            if (PICC_StartPolling(picc, 1, [](UInt32) {}) != PICC_STATUS_BAD_ARGUMENT)
                return 2;
            // Freeing the inherited client must not unlink the queue, which the parent still uses;
            // that is checked after the child ends.
            PICC_Free(picc);
            PICC_Client *own = nullptr;
            if (PICC_New(&own) != 0)
                return 3;
            if (exchange(own, got) != 0 || got != 6)
                return 4;
            PICC_Free(own);
            return 0;
        });
        EXPECT_EQ(child, 0);
        EXPECT_TRUE(queueExists(parentQueue)) << "the child removed its parent's queue";
        EXPECT_EQ(daemon->commandCount(), before + 1) << "only the child's own client sent";
        if (holder) {
            // The count in before was read after the holder's command, so before - 1 is its index:
            // 2 - 1 = 1 in the second round. The answer must still reach the parent's waiting
            // call.
            daemon->answer(daemon->commands().at(before - 1), apduReply(7));
            EXPECT_EQ(holder->join(), 0u);
        }
        daemon->onCommand(nullptr);
    }
}

TEST_F(PiccHostile, NewSkipsNamesThatAreTakenAndSetsTheModeWhateverTheUmask)
{
    char prefix[32];
    snprintf(prefix, sizeof prefix, "/PICCQ%x", static_cast<unsigned>(getpid()));
    std::string name = picc->clientQName;
    ASSERT_EQ(name.rfind(prefix, 0), 0u);
    // The number follows the pid with no separator, so the prefix is cut off first: with pid
    // 0x1a2b, "/PICCQ1a2b7" gives 7 and the stale names get 8, 9 and a.
    unsigned last = static_cast<unsigned>(std::stoul(name.substr(strlen(prefix)), nullptr, 16));
    std::vector<std::string> stale;
    for (unsigned n = last + 1; n <= last + 3; n++)
        stale.push_back(piccClientQueueName(getpid(), n));
    ASSERT_TRUE(leaveStaleQueues(stale));
    // This umask turns a requested 0620 into 0600, so the mode check below passes only if the
    // library does not leave the mode to the creating open alone.
    mode_t before = umask(022);
    PICC_Client *other = nullptr;
    EXPECT_EQ(PICC_New(&other), 0u);
    umask(before);
    if (other) {
        for (const auto &s : stale)
            EXPECT_NE(s, other->clientQName);
        struct stat st{};
        ASSERT_EQ(fstat(other->clientQDes, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0620u);
        PICC_Free(other);
    }
    // removeQueue() is true when the queue was there, so this both clears up and proves that the
    // stale ones were left alone.
    for (const auto &s : stale)
        EXPECT_TRUE(removeQueue(s)) << s << " was not the library's to remove";
}

} // namespace
