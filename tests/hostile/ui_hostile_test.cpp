/*
 * ui_hostile_test.cpp - the UI library against a daemon that misbehaves
 * and an application that forks, cancels and times out.
 *
 * Each case pairs the hostile exchange with a clean one after it: the
 * promise under test is that the client is in step again, takes only its
 * own answer, and that the call waits no longer than it must.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "FakeDaemon.h"
#include "Hostile.h"
#include "LogCapture.h"
#include "Queues.h"
#include "UI.h"
#include "UID.h"
#include "UI_priv.h"

namespace {

using namespace zel::test;

/* The daemon sees a restart within one slice of waiting, a second. */
constexpr long kDetectionLimitMs = 1500;

// Builds the whole record as it lies on the client queue, type included. The tests put it there as
// a surplus message, while contrastAnswer passes only the payload to Reply::ok.
UID_RspMsg contrastRecord(UInt16 contrast)
{
    UID_RspMsg rsp{};
    rsp.mtype = UID_RSP_TYPE_GET_CONTRAST;
    rsp.rsp.contrast = contrast;
    return rsp;
}

Reply contrastAnswer(UInt16 contrast) { return Reply::ok(bytesOf(contrast)); }

UID_GetPANRsp card(const char *pan)
{
    UID_GetPANRsp c{};
    // The record starts zeroed and the last byte is not written, so a number that fills the field
    // is cut and still ends in a null.
    std::strncpy(c.pan, pan, sizeof c.pan - 1);
    return c;
}

class UiHostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The command queue and the event queue are up before the client is made; TearDown goes
        // the other way, client first.
        daemon.emplace(FakeDaemon::uiConfig());
        events.emplace();
        ASSERT_EQ(UI_New(&ui), 0u);
    }
    void TearDown() override
    {
        UI_Free(ui);
        events.reset();
        daemon.reset();
    }

    /* The daemon goes away and a new one takes its name, as under a
     * supervisor. */
    void restartDaemon()
    {
        // The script and the recorded commands go with the old object, so a test must script its
        // answers after the restart.
        daemon.reset();
        daemon.emplace(FakeDaemon::uiConfig());
    }

    Status contrast(UInt16 &out) { return UI_GetContrast(ui, &out); }

    bool receiveBufferWiped() const
    {
        // Looks at the buffer's full size, not at the length of the last message: a long message
        // followed by a short one would otherwise leave its tail unseen.
        for (UInt32 i = 0; i < ui->clientMsg.size; i++)
            if (ui->clientMsg.data[i] != 0)
                return false;
        return true;
    }

    std::optional<FakeDaemon> daemon;
    std::optional<UiEventQueue> events;
    UI_Client *ui = nullptr;
};

/* A message more than the exchange's one answer, in whatever form, is
 * never the answer to the next call. */
TEST_F(UiHostile, AnExtraMessageIsNeverTakenAsTheNextAnswer)
{
    // In the first case the call succeeds and the surplus comes after it. In the other two the
    // first message already fails the call, and the real answer arrives when nobody waits for it.
    struct Case {
        const char *what;
        Reply first;
        Status firstStatus;
    } cases[] = {
        {"the answer twice", contrastAnswer(7).followedBy({bytesOf(contrastRecord(7))}), 0},
        {"a wrong length, then the real answer",
         Reply::raw(Bytes(100, 0x11)).followedBy({bytesOf(contrastRecord(7))}),
         ERR_UI_BAD_RESPONSE},
        {"another command's answer, then the real one",
         Reply::response(UID_RSP_TYPE_SET_CONTRAST).followedBy({bytesOf(contrastRecord(7))}),
         ERR_UI_BAD_RESPONSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // One script entry serves one command. The surplus carries 7 and the second answer 9, so
        // the value shows which message the second call took.
        daemon->script({c.first, contrastAnswer(9)});
        UInt16 value = 0;
        // Copied before the call: a client may change its queue after a failure, and the surplus
        // goes to the one this command named.
        std::string queue = ui->clientQName;
        EXPECT_EQ(contrast(value), c.firstStatus);
        // The surplus must be in the queue before the second call starts. Without this wait the
        // test could pass just because the duplicate came late.
        EXPECT_TRUE(waitForMessage(queue));
        EXPECT_EQ(contrast(value), 0u);
        EXPECT_EQ(value, 9u) << "the second call took the first one's answer";
        EXPECT_TRUE(receiveBufferWiped());
    }
}

/* The measured fault: the second UI_GetPAN returned the first card. */
TEST_F(UiHostile, ADuplicatedCardAnswerReachesNoLaterCaller)
{
    UID_RspMsg duplicate{};
    duplicate.mtype = UID_RSP_TYPE_GET_PAN;
    duplicate.rsp.getPAN = card("4111111111111111");
    daemon->script({Reply::ok(bytesOf(card("4111111111111111"))).followedBy({bytesOf(duplicate)}),
                    Reply::ok(bytesOf(card("5500000000000004")))});
    char text[24];
    // The library reports the digits through length, and the text is compared by that length, not
    // up to a null. The second call gets the Buffer with length still 16 from the first.
    Buffer pan{reinterpret_cast<UInt8 *>(text), 0, sizeof text};
    ASSERT_EQ(UI_GetPAN(ui, 30, 0, 0, &pan, nullptr, nullptr), 0u);
    EXPECT_EQ(std::string(text, pan.length), "4111111111111111");
    EXPECT_TRUE(waitForMessage(ui->clientQName));
    ASSERT_EQ(UI_GetPAN(ui, 30, 0, 0, &pan, nullptr, nullptr), 0u);
    EXPECT_EQ(std::string(text, pan.length), "5500000000000004");
    // Reading a surplus message to discard it also puts card data into the receive buffer, so the
    // wipe must cover discarded messages as well as accepted ones.
    EXPECT_TRUE(receiveBufferWiped()) << "the drained duplicate's card data is still there";
}

TEST_F(UiHostile, AStreamLongerThanAnnouncedIsDrained)
{
    UID_SignatureCaptureRsp announced{};
    announced.bufferSize = 16;
    // Announced are 16 bytes and the first chunk brings exactly those, so the call ends with
    // length 16 while the chunk of 4000 stays queued. The contrast call after it must get past
    // that chunk to find its 9.
    daemon->script({Reply::ok(bytesOf(announced)).followedBy({Bytes(16, 0x5e), Bytes(4000, 0x5f)}),
                    contrastAnswer(9)});
    UInt8 room[4096];
    Buffer sig{room, 0, sizeof room};
    EXPECT_EQ(UI_SignatureCapture(ui, UI_SIGCAP_FORMAT_PNG, &sig, 30), 0u);
    EXPECT_EQ(sig.length, 16u);
    EXPECT_TRUE(waitForMessage(ui->clientQName));
    UInt16 value = 0;
    EXPECT_EQ(contrast(value), 0u);
    EXPECT_EQ(value, 9u);
}

/* A restart is seen within a slice wherever the call waits; the next call
 * reopens the daemon's queue by name and works, with the same client. */
TEST_F(UiHostile, ARestartedDaemonIsNoticedWithinASecondAndTheNextCallWorks)
{
    // The three places where a call can block. Each round ends with a running daemon and a working
    // client, which the next round starts from.
    enum class Where { Receive, Stream, Send };
    for (Where where : {Where::Receive, Where::Stream, Where::Send}) {
        SCOPED_TRACE(where == Where::Receive ? "waiting for the answer"
                     : where == Where::Stream ? "waiting for the stream"
                                              : "waiting to send");
        UInt8 room[8192];
        Buffer sig{room, 0, sizeof room};
        std::function<Status()> call;
        if (where == Where::Send) {
            /* A daemon that reads nothing and whose queue is full. */
            daemon.reset();
            mq_attr attr{};
            // Room for one message, taken by the filler below, so the client's send has to wait.
            // Closing the descriptor keeps both the queue and the filler, since a queue lives
            // until it is unlinked.
            attr.mq_maxmsg = 1;
            attr.mq_msgsize = sizeof(UID_CmdMsg);
            mqd_t stuck = mq_open(UID_CMD_QUEUE_NAME, O_RDWR | O_CREAT, 0600, &attr);
            ASSERT_NE(stuck, (mqd_t)-1);
            Bytes filler(sizeof(UID_CmdMsg), 0);
            ASSERT_EQ(mq_send(stuck, reinterpret_cast<const char *>(filler.data()), filler.size(), 1), 0);
            mq_close(stuck);
            // The fixture's client was made for the queue that is now gone. A new one starts out
            // with the full queue, so its call blocks in sending and does not first meet a
            // replaced queue.
            UI_Free(ui);
            ASSERT_EQ(UI_New(&ui), 0u);
            call = [&] { UInt16 v; return contrast(v); };
        } else if (where == Where::Stream) {
            UID_SignatureCaptureRsp announced{};
            announced.bufferSize = 8000;
            // Half of the announced 8000 bytes arrive, so the call is past its first answer and
            // waits for the second half.
            daemon->script(Reply::ok(bytesOf(announced)).followedBy({Bytes(4000, 0x5e)}));
            call = [&] { return UI_SignatureCapture(ui, UI_SIGCAP_FORMAT_PNG, &sig, 30); };
        } else {
            daemon->script(Reply::none());
            call = [&] { UInt16 v; return contrast(v); };
        }
        LogCapture log;
        BlockedCall blocked(call);
        // Gives the call time to reach its wait; a restart before that would test a fresh call
        // instead of a blocked one.
        usleep(200 * 1000);
        // Taken before the restart, so the time the restart itself needs counts as detection time
        // and the limit is the stricter for it.
        auto restarted = Clock::now();
        if (where == Where::Send) {
            // No FakeDaemon owns this queue, so the name is removed by hand. The blocked client
            // still holds the old queue open, and the new daemon creates another one under the
            // same name.
            mq_unlink(UID_CMD_QUEUE_NAME);
            daemon.emplace(FakeDaemon::uiConfig());
        } else {
            restartDaemon();
        }
        EXPECT_EQ(blocked.join(), ERR_UI_SERVICE_UNAVAILABLE);
        long detection = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               blocked.returnedAt() - restarted)
                                               .count());
        EXPECT_LT(detection, kDetectionLimitMs);
        std::printf("[ detection ] %ld ms\n", detection);
        // Which message is logged depends on when the client looks: between removal and creation
        // the name is missing, afterwards it leads to a different queue.
        EXPECT_TRUE(log.contains(LOG_ERR, "UI daemon command queue /uidCmdQ was replaced (daemon restarted)") ||
                    log.contains(LOG_ERR, "UI daemon command queue /uidCmdQ was removed"))
            << log.describe();

        daemon->script(contrastAnswer(9));
        UInt16 value = 0;
        EXPECT_EQ(contrast(value), 0u);
        EXPECT_EQ(value, 9u);
    }
}

TEST_F(UiHostile, ABoundedWaitEndsAndItsLateAnswerHasNowhereToLand)
{
    ASSERT_EQ(UI_SetResponseTimeout(nullptr, 10), UI_STATUS_BAD_ARGUMENT);
    ASSERT_EQ(UI_SetResponseTimeout(ui, 300), 0u);
    daemon->script({Reply::none(), contrastAnswer(9)});
    LogCapture log;
    UInt16 value = 0;
    auto start = Clock::now();
    EXPECT_EQ(contrast(value), ERR_UI_BAD_RESPONSE);
    long waited = msSince(start);
    // The lower bound shows that the call does not give up early. The upper one is below the
    // one-second slice, so a wait of 300 ms may not be rounded up to a full slice.
    EXPECT_GE(waited, 300);
    EXPECT_LT(waited, 1000);
    EXPECT_TRUE(log.contains(LOG_ERR, "No response from UI daemon within 300 ms")) << log.describe();

    /* The daemon answers late: the first call's reply address is gone
     * once the client sends its next command. */
    EXPECT_EQ(contrast(value), 0u);
    EXPECT_EQ(value, 9u);
    // The first recorded command is the one that timed out. Its reply queue must be gone and the
    // client must use another name, so a late answer cannot reach a later call.
    std::string late = daemon->replyAddressOf(daemon->commands().at(0));
    EXPECT_FALSE(queueExists(late));
    EXPECT_NE(late, ui->clientQName);

    /* The bound covers the stream: half a signature, then silence. */
    UID_SignatureCaptureRsp announced{};
    announced.bufferSize = 8000;
    // The answer and 4000 of 8000 bytes come at once, then nothing. The same 300 ms must end this
    // wait, and the half signature must not disturb the contrast call that follows.
    daemon->script({Reply::ok(bytesOf(announced)).followedBy({Bytes(4000, 0x5e)}),
                    contrastAnswer(9)});
    UInt8 room[8192];
    Buffer sig{room, 0, sizeof room};
    start = Clock::now();
    EXPECT_EQ(UI_SignatureCapture(ui, UI_SIGCAP_FORMAT_PNG, &sig, 30), ERR_UI_BAD_RESPONSE);
    waited = msSince(start);
    EXPECT_GE(waited, 300);
    EXPECT_LT(waited, 1000);
    EXPECT_EQ(contrast(value), 0u);
    EXPECT_EQ(value, 9u);
}

TEST_F(UiHostile, ACancelledCallReleasesTheClient)
{
    daemon->script({Reply::none(), contrastAnswer(9)});
    BlockedCall blocked([&] { UInt16 v; return contrast(v); });
    // Cancelling only after the command has arrived makes the cancellation hit the wait for the
    // answer, and guarantees that commands().at(0) exists below.
    ASSERT_TRUE(daemon->waitForCommands(1));
    blocked.cancel();
    blocked.join();
    EXPECT_TRUE(blocked.cancelled());
    /* The abandoned command is answered after all. */
    daemon->answer(daemon->commands().at(0), contrastAnswer(7));

    // The late answer says 7 and the scripted one 9. A lock still held would block this call, and
    // a reused queue could deliver the 7.
    UInt16 value = 0;
    EXPECT_EQ(contrast(value), 0u) << "the lock or the queue was left behind";
    EXPECT_EQ(value, 9u);
}

TEST_F(UiHostile, AChildRefusesItsParentsClientAndWorksWithItsOwn)
{
    std::string parentQueue = ui->clientQName;
    // A standing answer instead of a script, because the child's client and later the parent's
    // both ask.
    daemon->onCommand([](const Bytes &) { return contrastAnswer(5); });
    std::size_t before = daemon->commandCount();
    // Test failures recorded in a child process do not reach the parent, so each step returns its
    // own number and 0 means that all passed.
    int child = inChild([&] {
        UInt16 v = 0;
        if (UI_GetContrast(ui, &v) != UI_STATUS_BAD_ARGUMENT)
            return 1;
        Buffer none{nullptr, 0, 0};
        if (UI_PostEvent(ui, 1, 0, &none) != UI_STATUS_BAD_ARGUMENT)
            return 2;
        // Freeing the inherited client must leave the parent's queue alone; the parent checks that
        // below.
        UI_Free(ui);
        UI_Client *own = nullptr;
        if (UI_New(&own) != 0)
            return 3;
        if (UI_GetContrast(own, &v) != 0 || v != 5)
            return 4;
        UI_Free(own);
        return 0;
    });
    EXPECT_EQ(child, 0);
    EXPECT_TRUE(queueExists(parentQueue)) << "the child removed its parent's queue";
    // The two refused calls must not have sent anything, so the count grows by one, for the
    // child's contrast call on its own client.
    EXPECT_EQ(daemon->commandCount(), before + 1) << "only the child's own client sent";
    EXPECT_TRUE(events->drain().empty());
    UInt16 value = 0;
    EXPECT_EQ(contrast(value), 0u);
    EXPECT_EQ(value, 5u);
}

/* Queues left by a dead process whose id came round again. */
TEST_F(UiHostile, NewSkipsNamesThatAreTaken)
{
    // Reads the hexadecimal number after the first twelve characters of the name. If it is 1f
    // (31), the queues made below take 32, 33 and 34.
    unsigned last = static_cast<unsigned>(std::stoul(std::string(ui->clientQName + 12), nullptr, 16));
    std::vector<std::string> stale;
    for (unsigned n = last + 1; n <= last + 3; n++)
        stale.push_back(uiClientQueueName(getpid(), n));
    ASSERT_TRUE(leaveStaleQueues(stale));
    UI_Client *other = nullptr;
    EXPECT_EQ(UI_New(&other), 0u);
    if (other) {
        for (const auto &name : stale)
            EXPECT_NE(name, other->clientQName);
        UI_Free(other);
    }
    // Removal succeeds only if the queue still exists, so this also shows that UI_New passed over
    // the taken names without deleting them.
    for (const auto &name : stale)
        EXPECT_TRUE(removeQueue(name)) << name << " was not the library's to remove";
}

TEST_F(UiHostile, TheClientQueueLetsTheDaemonsGroupWriteWhateverTheUmask)
{
    // A mask of 022 would turn a requested 0620 into 0600 at creation. Finding 0620 shows that the
    // library does not depend on the caller's mask.
    mode_t before = umask(022);
    UI_Client *other = nullptr;
    ASSERT_EQ(UI_New(&other), 0u);
    umask(before);
    struct stat st{};
    // On Linux a message queue descriptor is a file descriptor, so fstat can read the mode of the
    // queue.
    ASSERT_EQ(fstat(other->clientQDes, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0620u);
    UI_Free(other);
}

TEST_F(UiHostile, PostsGoToTheEventQueueUnderTheNameNow)
{
    ASSERT_EQ(UI_PostEvent(ui, 1, 0, nullptr), 0u);
    EXPECT_EQ(events->drain().size(), 1u);
    // The old event queue is removed and a new one made under the same name. A client that kept
    // its old descriptor would post into a queue nobody can open any more.
    events.reset();
    events.emplace();
    ASSERT_EQ(UI_PostEvent(ui, 2, 0, nullptr), 0u);
    EXPECT_EQ(events->drain().size(), 1u) << "the post went into the removed queue";
}

} // namespace
