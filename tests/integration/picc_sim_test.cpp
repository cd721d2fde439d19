/*
 * picc_sim_test.cpp - libzel_picc against the simulated PICC daemon and
 * the desk card file: polls and card events through the real event
 * library, APDUs, and the MIFARE memory with its keys, access conditions
 * and value blocks.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <mutex>
#include <unistd.h>

#include "PICC.h"
#include "PICCD.h"
#include "Simulator.h"

using namespace zel::test;

namespace {

/* What the callbacks saw, for the test thread to wait on. */
struct Seen {
    // Guards the three counters. Each callback raises its counter under this lock and then
    // notifies `changed`, which wakes waitFor().
    std::mutex lock;
    std::condition_variable changed;
    int polls = 0, removals = 0, detections = 0;

    // The counter is picked by a pointer to member, so one function serves polls, removals and
    // detections. The test is "at least", so an event that came before the call satisfies it at
    // once. Counters add up within a test: a second event is awaited with 2, not with 1 again.
    // Returns false when the limit passes.
    bool waitFor(int Seen::*counter, int value, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, limit, [&] { return this->*counter >= value; });
    }
};
// The callbacks are plain functions with no context argument, so what they record has to live at
// namespace scope. It therefore outlives each fixture, and SetUp() must zero it.
Seen seen;

void pollComplete(UInt32 event)
{
    EXPECT_EQ(event, EVENT_PICC_POLL_COMPLETE);
    std::lock_guard<std::mutex> g(seen.lock);
    ++seen.polls;
    seen.changed.notify_all();
}

void cardRemoved(Status)
{
    std::lock_guard<std::mutex> g(seen.lock);
    ++seen.removals;
    seen.changed.notify_all();
}

void cardDetected()
{
    std::lock_guard<std::mutex> g(seen.lock);
    ++seen.detections;
    seen.changed.notify_all();
}

/* A name of the library's client queues (PICCD_CLIENT_Q_NAME_FORMAT, written
 * out to catch a change), with a counter no client of the test reaches. */
std::string clientQueueName(unsigned counter)
{
    char name[PICCD_CLIENT_Q_NAME_SIZE];
    snprintf(name, sizeof name, "/PICCQ%x%x", static_cast<unsigned>(getpid()), counter);
    return name;
}

class PiccSim : public ::testing::Test {
protected:
    // The simulator has to be running before PICC_New() is called. A failed ASSERT here keeps the
    // test body from running, while TearDown() still follows.
    void SetUp() override
    {
        sim = std::make_unique<Simulator>(ZEL_PICCSIM, std::vector<std::string>{"--cards", ZEL_CARD_FILE, "-v"});
        ASSERT_TRUE(sim->running());
        ASSERT_EQ(PICC_New(&picc), 0u);
        std::lock_guard<std::mutex> g(seen.lock);
        seen.polls = seen.removals = seen.detections = 0;
    }
    // The client goes first, while its daemon is still there. The daemon must then answer SIGTERM
    // with exit status 0; if it does not, its log is printed with the failure.
    void TearDown() override
    {
        PICC_Free(picc);
        Finished f = sim->stop(SIGTERM);
        EXPECT_EQ(f.exitStatus, 0) << f.log;
    }

    /* Presents @p card and polls until it is found. */
    void pollFor(const std::string &card)
    {
        // The card is in the field before the poll starts, so the poll has something to find
        // straight away. The test that wants the opposite order calls PICC_StartPolling() itself.
        ASSERT_EQ(sim->control("present " + card), "ok");
        ASSERT_EQ(PICC_StartPolling(picc, 5, pollComplete), 0u);
        ASSERT_TRUE(seen.waitFor(&Seen::polls, 1));
        PICCD_PollInfo result{};
        ASSERT_EQ(PICC_GetPollResult(picc, &result), 0u);
        ASSERT_EQ(result.status, 0u);
    }

    // Turns hex digits into bytes and exchanges them in place: one buffer carries the command out
    // and the answer back, and b.length changes from the command's length to the answer's.
    // "00A4040000" becomes the five bytes 00 A4 04 00 00. An odd last digit would be dropped. The
    // response is copied whatever the status is, so check the status first.
    Status apdu(const std::string &hex, std::vector<UInt8> &response)
    {
        std::vector<UInt8> bytes(512);
        Buffer b{bytes.data(), 0, 512};
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes[b.length++] = static_cast<UInt8>(std::stoul(hex.substr(i, 2), nullptr, 16));
        Status s = PICC_ApduExchange(picc, &b);
        response.assign(bytes.begin(), bytes.begin() + b.length);
        return s;
    }

    // Reads one 16-byte block and takes its first four bytes as the value. On a nonzero status,
    // that status is returned and `value` keeps what it had.
    Status readValue(UInt8 block, long &value)
    {
        UInt8 data[16];
        Buffer b{data, 0, sizeof data};
        if (Status s = PICC_MifareRead(picc, block, 1, &b))
            return s;
        UInt32 v;
        memcpy(&v, data, 4);
        // The cast through a signed 32-bit type keeps negative values: 0xFFFFFB82 gives -1150,
        // where a direct conversion to a 64-bit long would give 4294966146.
        value = static_cast<std::int32_t>(v);
        return 0;
    }

    std::unique_ptr<Simulator> sim;
    PICC_Client *picc = nullptr;
};

// Keys A and B of sector 1 on the "transit" card. The transport key fails there and opens the
// "blank" card instead.
UInt8 keyA[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
UInt8 keyB[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
UInt8 transportKey[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr UInt8 kKeyA = 0, kKeyB = 1;

TEST_F(PiccSim, APollWithoutACardEndsWithThePollTimeoutInItsResult)
{
    // Taken before the poll starts, so the measured time cannot come out shorter than the poll
    // itself. A time-out of 1 means one second, and the limit of 900 ms leaves some slack for
    // timers.
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(PICC_StartPolling(picc, 1, pollComplete), 0u);
    ASSERT_TRUE(seen.waitFor(&Seen::polls, 1));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    PICCD_PollInfo result{};
    ASSERT_EQ(PICC_GetPollResult(picc, &result), 0u);
    // Running out of time is no failure of either call: both return 0, the callback still comes,
    // and the time-out is found in result.status.
    EXPECT_EQ(result.status, ERR_PICC_POLL_TIMEOUT);
}

TEST_F(PiccSim, ASecondPollIsRefusedAndAStoppedPollReportsTheCancel)
{
    // Ten seconds is long enough for this poll to be still running through the calls that follow.
    ASSERT_EQ(PICC_StartPolling(picc, 10, pollComplete), 0u);
    EXPECT_EQ(PICC_StartPolling(picc, 10, pollComplete), ERR_PICC_ALREADY_POLLING);
    PICCD_PollInfo result{};
    ASSERT_EQ(PICC_GetPollResult(picc, &result), 0u);
    EXPECT_EQ(result.status, ERR_PICC_ALREADY_POLLING); /* still running */
    ASSERT_EQ(PICC_StopPolling(picc), 0u);
    ASSERT_EQ(PICC_GetPollResult(picc, &result), 0u);
    EXPECT_EQ(result.status, ERR_PICC_CMD_CANCELLED);
    // PICC_StopPolling() ends the poll without the callback having run; the cancel is learned from
    // the result alone.
    EXPECT_EQ(seen.polls, 0);
}

TEST_F(PiccSim, APresentedCardEndsTheWaitingPollWithItsTypeAndIdentifier)
{
    ASSERT_EQ(PICC_StartPolling(picc, 10, pollComplete), 0u);
    // Holds the test until the daemon is really waiting in the poll. Without it the card could
    // arrive first, and the test would cover the same case as pollFor().
    ASSERT_EQ(sim->control("wait poll 1s"), "ok");
    ASSERT_EQ(sim->control("present visa"), "ok");
    ASSERT_TRUE(seen.waitFor(&Seen::polls, 1));
    PICCD_PollInfo result{};
    ASSERT_EQ(PICC_GetPollResult(picc, &result), 0u);
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(result.cardType, 1);
    // Fatal on a mismatch, because the comparison below relies on seven identifier bytes.
    ASSERT_EQ(result.cardIdLen, 7);
    const UInt8 uid[7] = {0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    EXPECT_EQ(memcmp(result.cardId, uid, 7), 0);
    UInt8 type = 0, idLen = 0, id[16];
    ASSERT_EQ(PICC_GetCurrentCardInfo(picc, &type, &idLen, id), 0u);
    EXPECT_EQ(idLen, 7);

    /* A second card in the field: the next poll sees a collision. */
    ASSERT_EQ(sim->control("present transit"), "ok");
    ASSERT_EQ(PICC_StartPolling(picc, 5, pollComplete), 0u);
    // The count already stands at 1 from the first poll, so 2 is the value that proves this one
    // has ended.
    ASSERT_TRUE(seen.waitFor(&Seen::polls, 2));
    ASSERT_EQ(PICC_GetPollResult(picc, &result), 0u);
    EXPECT_EQ(result.status, ERR_PICC_COLLISION);
    std::vector<UInt8> rsp;
    // Two cards lie in the field, yet after the collision neither is selected, so an APDU finds no
    // card.
    EXPECT_EQ(apdu("00A4040000", rsp), ERR_PICC_CARD_NOT_FOUND);
}

TEST_F(PiccSim, ApdusGetTheAnswersOfTheCardFileRules)
{
    pollFor("visa");
    std::vector<UInt8> rsp;
    // An exchange status of 0 says that the card answered. Whether it accepted the command is told
    // by the status word, the last two bytes, where 90 as the first of them means success.
    ASSERT_EQ(apdu("00A404000E325041592E5359532E444446303100", rsp), 0u);
    ASSERT_GE(rsp.size(), 2u);
    EXPECT_EQ(rsp[0], 0x6F);
    EXPECT_EQ(rsp[rsp.size() - 2], 0x90);
    ASSERT_EQ(apdu("00A4040007A000000003101000", rsp), 0u); /* the open-ended rule */
    EXPECT_EQ(rsp[rsp.size() - 2], 0x90);
    ASSERT_EQ(apdu("80CA9F1700", rsp), 0u); /* no rule: the default status word */
    // 6D 00 is the ISO 7816 status word for an unsupported instruction. The exchange itself still
    // succeeds.
    EXPECT_EQ(rsp, (std::vector<UInt8>{0x6D, 0x00}));
    /* MIFARE commands on a card without that memory. */
    EXPECT_EQ(PICC_MifareAuthenticate(picc, 4, kKeyA, keyA), ERR_PICC_TYPE_NOT_SUPPORTED);
}

/* The detection code has no text of PICC_EventString's; the log names it all the same. */
TEST_F(PiccSim, TheLogNamesCommandsStatusesAndEventsWithTheirCodes)
{
    std::vector<UInt8> rsp;
    // No card has been presented yet. This failure is made on purpose, to put a command with an
    // error status into the log.
    EXPECT_EQ(apdu("00A4040000", rsp), ERR_PICC_CARD_NOT_FOUND);
    ASSERT_EQ(PICC_StartPrePollCard(picc, cardDetected), 0u);
    ASSERT_EQ(sim->control("present visa"), "ok");
    ASSERT_TRUE(seen.waitFor(&Seen::detections, 1));

    // Each entry is a fragment searched for in the log. The last one stops at "pid" because the
    // number after it differs from run to run.
    const char *lines[] = {"PICCD_CMD_APDU_EXCHANGE [0x7] -> PICC-Card Not Found [0x40005]",
                           "PICCD_CMD_START_PREPOLLCARD [0x21] -> Success [0x0]",
                           "event EVENT_PICC_CARD_DETECTED [0x10004] to pid"};
    /* The event's line is written once it is delivered, which may be after the callback. */
    std::string log;
    // Rereads the log every 10 ms, up to 100 times, so a missing line costs about a second before
    // the check below fails.
    for (int i = 0; i < 100 && log.find(lines[2]) == std::string::npos; ++i, usleep(10000))
        log = sim->log();
    for (const char *line : lines)
        EXPECT_NE(log.find(line), std::string::npos) << line << " not in\n" << log;
}

TEST_F(PiccSim, RemovalAndDetectionPostTheirEvents)
{
    ASSERT_EQ(PICC_StartPrePollCard(picc, cardDetected), 0u);
    // One detection request may be pending at a time; the second is refused until the first has
    // been served.
    EXPECT_EQ(PICC_StartPrePollCard(picc, cardDetected), ERR_PICC_ALREADY_PREPOLLING);
    ASSERT_EQ(sim->control("present visa"), "ok");
    ASSERT_TRUE(seen.waitFor(&Seen::detections, 1));

    // The card is still in the field, so this request has to wait. "wait removal" makes sure the
    // daemon holds the request before the card is taken away, and the count of 0 shows that no
    // event came early.
    ASSERT_EQ(PICC_RemoveCard(picc, cardRemoved), 0u);
    ASSERT_EQ(sim->control("wait removal 1s"), "ok");
    EXPECT_EQ(seen.removals, 0);
    ASSERT_EQ(sim->control("remove visa"), "ok");
    ASSERT_TRUE(seen.waitFor(&Seen::removals, 1));
    /* With the field empty already, the removal is reported at once. */
    ASSERT_EQ(PICC_RemoveCard(picc, cardRemoved), 0u);
    ASSERT_TRUE(seen.waitFor(&Seen::removals, 2));
}

TEST_F(PiccSim, MifareValueOperationsFollowTheAccessConditions)
{
    pollFor("transit");
    long value = 0;
    /* Nothing before an authentication; a wrong key authenticates nothing. */
    EXPECT_EQ(readValue(4, value), ERR_PICC_NOT_AUTHORIZED);
    // The key is wrong for this sector. The read after it shows that a failed attempt leaves the
    // sector closed.
    EXPECT_EQ(PICC_MifareAuthenticate(picc, 4, kKeyA, transportKey), ERR_PICC_AUTHENTICATION_FAILED);
    EXPECT_EQ(readValue(4, value), ERR_PICC_NOT_AUTHORIZED);

    /* Sector 1 holds value blocks 4 and 5 (condition 110: key B credits,
     * either key debits) and a data block 6 (000). */
    ASSERT_EQ(PICC_MifareAuthenticate(picc, 4, kKeyA, keyA), 0u);
    ASSERT_EQ(readValue(4, value), 0u);
    EXPECT_EQ(value, 1000);
    // The first block number is the source and the second the destination; here they are the same,
    // so 1000 - 250 = 750 is stored back in block 4.
    ASSERT_EQ(PICC_MifareDebit(picc, 4, 4, 250), 0u);
    ASSERT_EQ(readValue(4, value), 0u);
    EXPECT_EQ(value, 750);
    // Key A is the one authenticated, and under condition 110 it may debit but not credit.
    EXPECT_EQ(PICC_MifareCredit(picc, 4, 4, 100), ERR_PICC_WRITE_ERR);
    UInt8 sixteen[16] = {};
    Buffer plain{sixteen, 16, 16};
    EXPECT_EQ(PICC_MifareWrite(picc, 4, 1, &plain), ERR_PICC_WRITE_ERR); /* write needs key B */
    EXPECT_EQ(PICC_MifareDebit(picc, 6, 6, 1), ERR_PICC_VALUE_ERR);      /* not a value block */
    // An authentication covers one sector of four blocks. Block 8 is the first of sector 2, so the
    // key given for block 4 does not reach it.
    EXPECT_EQ(PICC_MifareRead(picc, 8, 1, &plain), ERR_PICC_NOT_AUTHORIZED); /* another sector */

    // Block 7 is the trailer of sector 1, and naming it opens the whole sector just as block 4
    // did. Key B now takes the place of key A, so the credit refused above goes through: 750 + 100
    // = 850, which the backup copies to block 5.
    ASSERT_EQ(PICC_MifareAuthenticate(picc, 7, kKeyB, keyB), 0u);
    ASSERT_EQ(PICC_MifareCredit(picc, 4, 4, 100), 0u);
    ASSERT_EQ(PICC_MifareBackup(picc, 4, 5), 0u);
    ASSERT_EQ(readValue(5, value), 0u);
    EXPECT_EQ(value, 850);
    // 850 - 2000 = -1150 is stored in block 5, while the source block 4 keeps its 850, as the two
    // reads below confirm.
    ASSERT_EQ(PICC_MifareDebit(picc, 4, 5, 2000), 0u); /* the result goes to block 5; values are signed */
    ASSERT_EQ(readValue(5, value), 0u);
    EXPECT_EQ(value, -1150);
    ASSERT_EQ(readValue(4, value), 0u);
    EXPECT_EQ(value, 850);
    // 850 + 2147483647 does not fit in a signed 32-bit value, so the credit is refused rather than
    // wrapped.
    EXPECT_EQ(PICC_MifareCredit(picc, 4, 4, 0x7fffffff), ERR_PICC_VALUE_ERR); /* overflow */

    /* The trailer reads with key A hidden, and the access bits visible. */
    UInt8 trailer[16];
    Buffer t{trailer, 0, sizeof trailer};
    ASSERT_EQ(PICC_MifareRead(picc, 7, 1, &t), 0u);
    ASSERT_EQ(t.length, 16u);
    // Bytes 0 to 5 of a trailer are the place of key A, which reads as zeros; bytes 6 to 8 hold
    // the access bits.
    EXPECT_EQ(std::vector<UInt8>(trailer, trailer + 6), std::vector<UInt8>(6, 0));
    EXPECT_NE(trailer[6] | trailer[7] | trailer[8], 0);

    /* The memory outlives the card leaving the field; the authentication does not. */
    ASSERT_EQ(sim->control("remove transit"), "ok");
    // Asks the simulator directly, since no client command can reach a card outside the field.
    EXPECT_EQ(sim->control("value transit 4"), "ok 850");
    pollFor("transit");
    EXPECT_EQ(readValue(4, value), ERR_PICC_NOT_AUTHORIZED);
}

TEST_F(PiccSim, ATransportCardTakesEveryOperationWithTheDefaultKey)
{
    pollFor("blank");
    ASSERT_EQ(PICC_MifareAuthenticate(picc, 8, kKeyA, transportKey), 0u);
    UInt8 data[48];
    for (int i = 0; i < 48; ++i)
        data[i] = static_cast<UInt8>(i);
    // Three blocks of 16 bytes, 8 to 10, are the data blocks of sector 2. Block 11 is its trailer
    // and stays untouched.
    Buffer w{data, 48, 48};
    ASSERT_EQ(PICC_MifareWrite(picc, 8, 3, &w), 0u);
    UInt8 back[48] = {};
    Buffer r{back, 0, sizeof back};
    ASSERT_EQ(PICC_MifareRead(picc, 8, 3, &r), 0u);
    EXPECT_EQ(memcmp(back, data, 48), 0);
    // One block needs exactly 16 bytes; 20 are refused rather than cut.
    Buffer odd{data, 20, 48};
    EXPECT_EQ(PICC_MifareWrite(picc, 8, 1, &odd), ERR_PICC_BYTE_COUNT_ERR);
    // Sector 0 is opened first, so that the refusal below comes from the block itself and not from
    // a missing authentication.
    ASSERT_EQ(PICC_MifareAuthenticate(picc, 0, kKeyA, transportKey), 0u);
    Buffer first{data, 16, 48};
    EXPECT_EQ(PICC_MifareWrite(picc, 0, 1, &first), ERR_PICC_WRITE_ERR); /* the manufacturer block */
}

TEST_F(PiccSim, ReaderRegistersVariablesAndTextsComeFromTheCardFile)
{
    UInt8 regs[2] = {};
    ASSERT_EQ(PICC_GetRcRegisters(picc, 0, regs, 2), 0u);
    EXPECT_EQ(regs[1], 0x3f);
    UInt8 value = 0;
    // The call hands back the value after the increment: 0x3f + 1 = 0x40.
    ASSERT_EQ(PICC_IncRcRegister(picc, 1, &value), 0u);
    EXPECT_EQ(value, 0x40);
    UInt8 set[3] = {1, 2, 3};
    ASSERT_EQ(PICC_SetRcRegisters(picc, 20, set, 3), 0u);
    UInt8 got[3] = {};
    ASSERT_EQ(PICC_GetRcRegisters(picc, 20, got, 3), 0u);
    EXPECT_EQ(memcmp(got, set, 3), 0);
    int var = 0;
    ASSERT_EQ(PICC_GetVariable(picc, 1, &var), 0u);
    EXPECT_EQ(var, 3);
    ASSERT_EQ(PICC_SetVariable(picc, 9, 200), 0u);
    ASSERT_EQ(PICC_GetVariable(picc, 9, &var), 0u);
    EXPECT_EQ(var, 200);

    UInt8 text[64];
    // The capacity of 8 is exactly the length of "zel-picc". No terminator fits, so the string is
    // built from version.length.
    Buffer version{text, 0, 8};
    ASSERT_EQ(PICC_GetRfidDriverVersion(picc, &version), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), version.length), "zel-picc");
    // The path buffer is too small on purpose. The call reports that, but still fills the name and
    // as much of the path as fits, so path.length equals the capacity of 6.
    UInt8 n[40], v[12], p[6];
    Buffer name{n, 0, sizeof n}, ver{v, 0, sizeof v}, path{p, 0, sizeof p};
    EXPECT_EQ(PICC_GetRfidParameterFileInfo(picc, &name, &ver, &path),
              PICC_STATUS_TOO_SMALL); /* the path was cut */
    EXPECT_EQ(std::string(reinterpret_cast<char *>(n), name.length), "desk-reader.par");
    EXPECT_EQ(path.length, 6u);
    UInt8 amp[5];
    ASSERT_EQ(PICC_GetAmpValue(picc, amp, 5, 10), 0u);
    EXPECT_GT(amp[0], 0);
    EXPECT_EQ(PICC_SetRFPowerCtrlInhibitFlag(picc, 1), 0u);
    EXPECT_EQ(PICC_SetCardFilter(picc, 0), 0u);
    EXPECT_EQ(PICC_EnableCardSim(picc), 0u);
}

TEST_F(PiccSim, UnknownCodesAndShortCommandsAreAnsweredAndServingGoesOn)
{
    std::string own = clientQueueName(0xfff);
    const char *name = own.c_str();
    mq_unlink(name);
    mq_attr attr{};
    attr.mq_maxmsg = 10;
    attr.mq_msgsize = 640;
    mqd_t reply = mq_open(name, O_RDWR | O_CREAT | O_EXCL, 0620, &attr);
    mqd_t daemon = mq_open(PICCD_CMD_QUEUE_NAME, O_WRONLY);
    ASSERT_NE(reply, (mqd_t)-1);
    struct Case {
        std::int32_t code;
        size_t length;
        Status status;
    };
    for (Case c : {Case{77, sizeof(PICCD_CmdMsg), ERR_PICC_UNK_COMMAND},
                   Case{PICCD_CMD_SET_SERVER_MODE, 30, ERR_PICC_BYTE_COUNT_ERR}}) {
        char msg[548] = {};
        memcpy(msg, &c.code, 4);
        strcpy(msg + 4, name);
        ASSERT_EQ(mq_send(daemon, msg, c.length, 1), 0);
        char in[640];
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 5;
        ASSERT_EQ(mq_timedreceive(reply, in, sizeof in, nullptr, &deadline), static_cast<ssize_t>(sizeof(PICCD_RspMsg)));
        PICCD_RspMsg r;
        memcpy(&r, in, sizeof r);
        EXPECT_EQ(r.status, c.status);
    }
    mq_close(reply);
    mq_close(daemon);
    mq_unlink(name);
    EXPECT_EQ(PICC_SetMode(picc, 1), 0u);
}

/* Any local user may write to the daemon's queue. A client that names a
 * queue it keeps full, or a queue that is no client's, costs the other
 * clients no more than a short wait per command: answers go only to names
 * of the client queues' form, and a full one is given up. */
TEST_F(PiccSim, FullAndForeignReplyQueuesCostTheOtherClientsNoWait)
{
    RawQueue full(clientQueueName(0xffe), 1, PICCD_CLIENT_Q_MSG_SIZE);
    full.fill();
    for (int i = 0; i < 10; ++i)
        sendRaw(PICCD_CMD_QUEUE_NAME, PICCD_CMD_SET_SERVER_MODE, full.name(), sizeof(PICCD_CmdMsg));

    char pid[16];
    snprintf(pid, sizeof pid, "%x", static_cast<unsigned>(getpid()));
    std::vector<std::unique_ptr<RawQueue>> foreign;
    for (std::string name : {std::string("/zelDecoy") + pid, std::string("/PICCQ1") /* one digit short */,
                             std::string("/PICCQ") + pid + "F", std::string("/PICCq") + pid + "f"})
        foreign.push_back(std::make_unique<RawQueue>(name, 10, PICCD_CLIENT_Q_MSG_SIZE));
    for (const auto &q : foreign)
        sendRaw(PICCD_CMD_QUEUE_NAME, PICCD_CMD_SET_SERVER_MODE, q->name(), sizeof(PICCD_CmdMsg));
    for (const char *daemonQueue : {PICCD_CMD_QUEUE_NAME, "/uidCmdQ"})
        sendRaw(PICCD_CMD_QUEUE_NAME, PICCD_CMD_SET_SERVER_MODE, daemonQueue, sizeof(PICCD_CmdMsg));

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PICC_SetMode(picc, 1), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    /* The daemon serves in order: every command above was served before. */
    for (const auto &q : foreign)
        EXPECT_TRUE(q->receive(0).empty()) << "answered on " << q->name();
    std::string log = sim->log();
    EXPECT_EQ(occurrences(log, "names no client queue to answer"), foreign.size() + 2) << log;
    EXPECT_NE(log.find("stayed full"), std::string::npos) << log;
}

} // namespace
