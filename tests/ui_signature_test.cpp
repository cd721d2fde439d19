/*
 * ui_signature_test.cpp - signature capture and the signature stream.
 *
 * Caller buffers are heap blocks of exactly `size` bytes, so the sanitizer
 * catches any byte written beyond them.
 */
#include <csignal>
#include <future>
#include <memory>
#include <pthread.h>
#include <thread>

#include "ui_exchange_fixture.h"

using namespace zel::test;
using namespace std::chrono_literals;

namespace {

// Size of a full stream message in these tests, and the value to which the client's message size
// is restored after the one test that raises it.
constexpr std::size_t kMsg = 4096;

// The byte at stream position p is (p * 31 + 7) mod 256, so position 0 gives 7, 1 gives 38, 8
// gives 255 and 9 wraps to 30. The value depends on the position in the whole stream, not in the
// piece, so piece(904, 4096) equals the last 904 bytes of piece(5000, 0).
Bytes piece(std::size_t length, std::size_t from)
{
    Bytes b(length);
    for (std::size_t i = 0; i < length; i++)
        b[i] = static_cast<std::uint8_t>((from + i) * 31 + 7);
    return b;
}

/* The pieces of a stream, numbered on from each other. */
std::vector<Bytes> stream(const std::vector<std::size_t> &lengths)
{
    std::vector<Bytes> out;
    std::size_t from = 0;
    for (std::size_t n : lengths) {
        out.push_back(piece(n, from));
        // Carrying the offset on is what lets a test compare the joined result with a single
        // piece: lengths {4096, 904} start at 0 and 4096 and together equal piece(5000, 0).
        from += n;
    }
    return out;
}

Bytes announce(UInt32 bufferSize)
{
    UID_SignatureCaptureRsp rsp;
    std::memset(&rsp, 0, sizeof rsp);
    rsp.bufferSize = bufferSize;
    // The answer is cut after sizeof rsp.bufferSize bytes counted from the start of the struct, so
    // this relies on bufferSize being its first member.
    return Bytes(reinterpret_cast<std::uint8_t *>(&rsp),
                 reinterpret_cast<std::uint8_t *>(&rsp) + sizeof rsp.bufferSize);
}

/* A caller's buffer of exactly `size` bytes. */
struct Room {
    // A size of 0 still allocates one byte, so the fill below has something to write to, while the
    // buffer itself reports a size of 0. The length starts at 0xdead so that a test can tell a
    // length left alone from one reset to 0.
    explicit Room(std::size_t size)
        : bytes(new UInt8[size ? size : 1]), buffer{bytes.get(), 0xdead, static_cast<UInt32>(size)}
    {
        // The fill shows whether a refused stream left any byte behind: such tests expect 0xee
        // throughout.
        std::memset(bytes.get(), 0xee, size ? size : 1);
    }
    Bytes first(std::size_t n) const { return Bytes(bytes.get(), bytes.get() + n); }

    // Must stay declared before the buffer: members are initialised in order of declaration, and
    // the buffer takes its data pointer from here.
    std::unique_ptr<UInt8[]> bytes;
    Buffer buffer;
};

/* The two operations that fetch data, told apart by their texts. */
enum class Op { Capture, GetData };

// Runs each parameterised test once per operation. The helpers choose the call and the wording of
// its log line, so the test bodies can state the shared behaviour once; a difference between the
// two operations belongs in a helper or in a choice on op().
class UiSignature : public UiClientTest, public ::testing::WithParamInterface<Op> {
protected:
    Op op() const { return GetParam(); }
    Status fetch(Buffer *b)
    {
        return op() == Op::Capture ? UI_SignatureCapture(ui, UI_SIGCAP_FORMAT_PNG, b, 30)
                                   : UI_SignatureCaptureGetData(ui, 5, b);
    }
    // Capture prints the error in hexadecimal and GetData in decimal, so the two lines differ in
    // more than their prefix.
    std::string transferLine(int err) const
    {
        return op() == Op::Capture
                   ? format("Error receiving captured signature message: 0x%x", err)
                   : format("UI_SignatureCaptureGetData: Error receiving captured signature message: %i", err);
    }
    // The GetData line does not mention the announced size, so that argument is used for Capture
    // alone.
    std::string sizeLine(int received, int announced) const
    {
        return op() == Op::Capture
                   ? format("Incorrect size for captured signature: %i, expected %d", received, announced)
                   : format("UI_SignatureCaptureGetData: Incorrect size for captured signature: %i", received);
    }
};

INSTANTIATE_TEST_SUITE_P(BothFetches, UiSignature, ::testing::Values(Op::Capture, Op::GetData),
                         [](const auto &p) { return p.param == Op::Capture ? "Capture" : "GetData"; });

// The count of bytes decides when the stream ends, not a short message: with 1000 announced, a
// piece of 500 is followed by another receive, and the 1000 bytes that arrive make 1500, which is
// then refused as the wrong size. An empty signature still has one message, of length zero, which
// has to be taken from the queue.
TEST_P(UiSignature, TheStreamLandsInTheCallersBufferAndNeverBeyond)
{
    enum class Log { None, Transfer, Size };
    struct Case {
        const char *what;
        std::size_t size;
        UInt32 announced;
        std::vector<std::size_t> pieces;
        Status result;
        Log line;
        int received;
    } cases[] = {
        {"exact fit, through the bounce buffer", 1000, 1000, {1000}, 0, Log::None, 0},
        {"exact fit of whole messages", 2 * kMsg, 2 * kMsg, {kMsg, kMsg}, 0, Log::None, 0},
        {"straight, straight, bounce", 10000, 9000, {kMsg, kMsg, 808}, 0, Log::None, 0},
        {"a tail that fits the room left", 5000, 5000, {kMsg, 904}, 0, Log::None, 0},
        {"a tail larger than the room left", 5000, 5000, {kMsg, 1000}, ERR_UI_BAD_RESPONSE, Log::Transfer, 0},
        {"more bytes than announced", 10000, 1000, {500, 1000}, ERR_UI_BAD_RESPONSE, Log::Size, 1500},
        {"an empty signature", 100, 0, {0}, 0, Log::None, 0},
        {"an empty signature in an empty buffer", 0, 0, {0}, 0, Log::None, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        auto pieces = stream(c.pieces);
        daemon.script(Reply::ok(announce(c.announced)).followedBy(pieces));

        Room room(c.size);
        // A leftover error number is planted so that a transfer line which printed errno without a
        // failed receive would show it.
        errno = EOVERFLOW;
        EXPECT_EQ(fetch(&room.buffer), c.result);
        switch (c.line) {
        case Log::None:
            EXPECT_NO_LOG(log);
            EXPECT_EQ(room.buffer.length, c.announced);
            // One comparison against a pattern starting at 0 checks the joins between pieces as
            // well as their contents.
            EXPECT_EQ(room.first(c.announced), piece(c.announced, 0));
            break;
        case Log::Transfer:
            /* No receive failed, so the line carries 0, whatever errno
             * held. The message that did not fit was taken; the bytes
             * before it stay. */
            EXPECT_SYSLOG(log, LOG_ERR, transferLine(0));
            EXPECT_EQ(log.lines().size(), 1u) << log.describe();
            EXPECT_EQ(room.buffer.length, 0u);
            // Reads a full message from the room, so a further case of this kind needs a buffer of
            // at least kMsg bytes and a first piece of kMsg.
            EXPECT_EQ(room.first(kMsg), piece(kMsg, 0));
            break;
        case Log::Size:
            EXPECT_SYSLOG(log, LOG_ERR, sizeLine(c.received, static_cast<int>(c.announced)));
            EXPECT_EQ(room.buffer.length, 0u);
            break;
        }
        /* Every piece was taken: the next exchange finds its own answer. */
        EXPECT_EQ(UI_EventClear(ui), 0u);
    }
}

TEST_P(UiSignature, AClientQueueOfMessagesLargerThanTheBounceBufferIsRefused)
{
    daemon.script(Reply::ok(announce(10)).followedBy(stream({10})));
    Room room(100);
    // One byte above the size that is still accepted. The field is changed in the client's own
    // record and put back before the results are judged.
    ui->clientMsg.size = kMsg + 1;
    Status s = fetch(&room.buffer);
    ui->clientMsg.size = kMsg;

    EXPECT_EQ(s, UI_STATUS_QUEUE_UNREADABLE);
    EXPECT_LOGERROR(log, LOG_CRIT,
                    op() == Op::Capture ? "UI_SignatureCapture - Buffer size mismatch"
                                        : "UI_SignatureCaptureGetData - Buffer size mismatch");
    EXPECT_EQ(room.buffer.length, 0u);
    EXPECT_EQ(room.first(100), Bytes(100, 0xee)) << "no byte of the stream is delivered";
}

TEST_P(UiSignature, ASignatureLargerThanTheBufferReadsNoStream)
{
    // The announced size is one byte more than the room. No piece is scripted after the answer, so
    // a fetch that went on to the stream would find nothing there to receive.
    daemon.script(Reply::ok(announce(1001)));
    Room room(1000);
    EXPECT_EQ(fetch(&room.buffer), ERR_UI_NOT_ENOUGH_ROOM);
    EXPECT_EQ(room.buffer.length, 0u);
    EXPECT_NO_LOG(log);
    EXPECT_EQ(room.first(1000), Bytes(1000, 0xee));
}

TEST_P(UiSignature, DaemonFailuresAreReturnedWithLengthZero)
{
    std::string serviceLine = op() == Op::Capture
                                  ? "Capture signature service failed: 0x3000e"
                                  : "UI_SignatureCaptureGetData: Service failed: 0x3000e";
    // The failed answer still announces 10 bytes; the length must become 0 all the same, because a
    // size that comes with an error is not used.
    daemon.script(Reply::status(ERR_UI_NO_DATA, announce(10)));
    Room room(100);
    EXPECT_EQ(fetch(&room.buffer), ERR_UI_NO_DATA);
    EXPECT_SYSLOG(log, LOG_ERR, serviceLine);
    EXPECT_EQ(room.buffer.length, 0u);

    std::int32_t expected = op() == Op::Capture ? UID_RSP_TYPE_SIGNATURE_CAPTURE
                                                : UID_RSP_TYPE_SIGNATURE_CAPTURE_GET_DATA;
    std::string typeLine = op() == Op::Capture
        ? format("UI_SignatureCapture: Incorrect message response type: 0x%x (expected 0x%x)", 0x20063, expected)
        : format("UI_SignatureCaptureGetData: Incorrect message response type: 0x%x, expected 0x%x", 0x20063, expected);
    // Both the type and the status are wrong here. The result is the bad response and not
    // ERR_UI_NO_DATA, so the type is judged before the status.
    daemon.script(Reply::response(0x20063, ERR_UI_NO_DATA, announce(10)));
    // The previous call left 0 in the length. Setting 99 makes sure that the zero checked below
    // was written by this call.
    room.buffer.length = 99;
    EXPECT_EQ(fetch(&room.buffer), ERR_UI_BAD_RESPONSE);
    EXPECT_SYSLOG(log, LOG_ERR, typeLine);
    EXPECT_EQ(room.buffer.length, 0u);
}

TEST_P(UiSignature, AFailedSendLeavesTheLengthAlone)
{
    /* A response of the wrong size is a transport failure: no answer has
     * arrived, so the caller's length is not touched. */
    daemon.script(Reply::raw(Bytes(100, 0)));
    Room room(100);
    EXPECT_EQ(fetch(&room.buffer), ERR_UI_BAD_RESPONSE);
    EXPECT_EQ(room.buffer.length, 0xdeadu);
    EXPECT_SYSLOG(log, LOG_ERR, "Incorrect size for a UI Response: 100");
}

// Atomic because the handler runs on the fetching thread while the test's own thread reads the
// count.
std::atomic<int> signalsSeen{0};
void onSignal(int) { signalsSeen++; }

TEST_P(UiSignature, ASignalDuringTheStreamDoesNotFailTheCapture)
{
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; /* no SA_RESTART: the blocked receive returns EINTR */
    struct sigaction old{};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    signalsSeen = 0;

    // The daemon stays silent, so the test itself decides when the answer and each piece are sent
    // and can place signals between them.
    daemon.script(Reply::none());
    Room room(3 * kMsg);
    // The fetching thread passes out its own id, because the signal has to interrupt that thread's
    // receive; a signal sent to the process could be handled by any thread.
    std::promise<pthread_t> who;
    auto result = std::async(std::launch::async, [&] {
        who.set_value(pthread_self());
        return fetch(&room.buffer);
    });
    pthread_t fetcher = who.get_future().get();
    ASSERT_TRUE(daemon.waitForCommands(1));
    // The three pieces make 2 * 4096 + 100 = 8292 bytes in a room of 12288, so the last receive is
    // a short one and the signals fall before the second and the third piece.
    auto pieces = stream({kMsg, kMsg, 100});
    daemon.answer(daemon.commands()[0], Reply::ok(announce(2 * kMsg + 100)).followedBy({pieces[0]}));

    /* The fetcher now waits for the second piece. */
    std::this_thread::sleep_for(200ms);
    pthread_kill(fetcher, SIGUSR1);
    std::this_thread::sleep_for(200ms);
    daemon.answer(daemon.commands()[0], Reply::raw(pieces[1]));
    // Gives the fetcher time to take the second piece and block again, so that the second signal
    // meets the wait for the third.
    std::this_thread::sleep_for(50ms);
    pthread_kill(fetcher, SIGUSR1);
    std::this_thread::sleep_for(100ms);
    daemon.answer(daemon.commands()[0], Reply::raw(pieces[2]));

    EXPECT_EQ(result.get(), 0u);
    // Pending signals of the same number are merged into one, so a count of 2 also shows that the
    // pauses kept the two apart.
    EXPECT_EQ(signalsSeen.load(), 2);
    EXPECT_EQ(room.buffer.length, 2 * kMsg + 100);
    EXPECT_EQ(room.first(2 * kMsg + 100), piece(2 * kMsg + 100, 0));
    EXPECT_NO_LOG(log);
    // The handler is set for the whole process, so the former one is put back for the tests that
    // follow.
    sigaction(SIGUSR1, &old, nullptr);
}

TEST_P(UiSignature, TheStreamHoldsTheClientUntilItsLastMessage)
{
    daemon.script(Reply::none());
    Room room(2 * kMsg);
    auto fetching = std::async(std::launch::async, [&] { return fetch(&room.buffer); });
    ASSERT_TRUE(daemon.waitForCommands(1));
    auto pieces = stream({kMsg, 10});
    // Ten bytes are still owed after this piece, which keeps the stream open while the other
    // thread tries to use the client.
    daemon.answer(daemon.commands()[0], Reply::ok(announce(kMsg + 10)).followedBy({pieces[0]}));

    /* Another thread's exchange on the same client waits for the stream. */
    auto other = std::async(std::launch::async, [&] { return UI_EventClear(ui); });
    // The expected outcome is the timeout: a second command within 300 ms would mean that the
    // other exchange had slipped into the stream.
    EXPECT_FALSE(daemon.waitForCommands(2, 300ms));
    daemon.answer(daemon.commands()[0], Reply::raw(pieces[1]));

    EXPECT_EQ(fetching.get(), 0u);
    EXPECT_EQ(other.get(), 0u);
    EXPECT_EQ(FakeDaemon::mtypeOf(daemon.commands().at(1)), UID_CMD_TYPE_CLEAR_EVENT_Q);
}

class UiSignatureOps : public UiClientTest {};

// Compares whole commands byte for byte, so a stray value in a field the operation does not use
// fails as well. Each expected command starts from commandFor and gets the arguments of the call;
// sent(n) counts from the first command of the test, so an exchange added in between shifts the
// later indexes.
TEST_F(UiSignatureOps, CommandBytes)
{
    UInt8 data[64];
    Buffer b{data, 0, sizeof data};
    daemon.script(Reply::ok(announce(0)).followedBy({Bytes{}}));
    ASSERT_EQ(UI_SignatureCapture(ui, UI_SIGCAP_FORMAT_RAW, &b, 25), 0u);
    UID_CmdMsg capture = commandFor(ui, UID_CMD_TYPE_SIGNATURE_CAPTURE);
    capture.cmd.signature.format = UI_SIGCAP_FORMAT_RAW;
    capture.cmd.signature.timeOut = 25;
    // The command carries the capacity of the caller's buffer, not its current length, which is 0
    // here.
    capture.cmd.signature.length = sizeof data;
    EXPECT_EQ(sent(0), bytesOf(capture));

    daemon.script(Reply::ok(announce(0)).followedBy({Bytes{}}));
    ASSERT_EQ(UI_SignatureCaptureGetData(ui, 0x1234, &b), 0u);
    UID_CmdMsg getData = commandFor(ui, UID_CMD_TYPE_SIGNATURE_CAPTURE_GET_DATA);
    getData.cmd.signatureData.id = 0x1234;
    getData.cmd.signatureData.length = sizeof data;
    EXPECT_EQ(sent(1), bytesOf(getData));

    Rectangle box{1, 2, 3, 4, 5, {6, 7}};
    UInt32 id = 99;
    UInt32 newId = 0x77;
    // The answer to a start is nothing but the new id, which replaces the 99 the caller held.
    daemon.script(Reply::ok(bytesOf(newId)));
    ASSERT_EQ(UI_SignatureCaptureStart(ui, &id, &box, UI_SIGCAP_FORMAT_BMP, 0x10), 0u);
    EXPECT_EQ(id, 0x77u);
    UID_CmdMsg start = commandFor(ui, UID_CMD_TYPE_SIGNATURE_CAPTURE_START);
    start.cmd.signature.format = UI_SIGCAP_FORMAT_BMP;
    start.cmd.signature.signatureBox = box;
    start.cmd.signature.flags = 0x10;
    EXPECT_EQ(sent(2), bytesOf(start));

    ASSERT_EQ(UI_SignatureCaptureClear(ui, 0x77), 0u);
    UID_CmdMsg clear = commandFor(ui, UID_CMD_TYPE_SIGNATURE_CAPTURE_CLEAR);
    clear.cmd.id = 0x77;
    EXPECT_EQ(sent(3), bytesOf(clear));
}

TEST_F(UiSignatureOps, BadArgumentsSendNothing)
{
    UInt8 data[8];
    for (UInt32 bad : {0u, 4u}) {
        Buffer b{data, 5, sizeof data};
        EXPECT_EQ(UI_SignatureCapture(ui, bad, &b, 1), UI_STATUS_BAD_ARGUMENT);
        // Capture resets the length even when it refuses its arguments. GetData, further down,
        // leaves the 5 in place when the data pointer is null; the two operations differ on
        // purpose in what is expected here.
        EXPECT_EQ(b.length, 0u);
        EXPECT_SYSLOG(log, LOG_ERR,
                      format("UI_SignatureCapture: Bad Parameter, UI=%p capturedSignature=%p format=%d",
                             static_cast<void *>(ui), static_cast<void *>(&b), static_cast<int>(bad)));
    }

    Buffer noData{nullptr, 5, 8};
    EXPECT_EQ(UI_SignatureCaptureGetData(ui, 9, &noData), UI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(noData.length, 5u);
    EXPECT_SYSLOG(log, LOG_ERR,
                  format("UI_SignatureCaptureGetData: Bad Parameter ui=0x%p id=0x9 rspData->data=0x%p",
                         static_cast<void *>(ui), static_cast<void *>(nullptr)));
    EXPECT_EQ(UI_SignatureCaptureGetData(ui, 9, nullptr), UI_STATUS_BAD_ARGUMENT);

    Rectangle box{};
    UInt32 id = 42;
    EXPECT_EQ(UI_SignatureCaptureStart(ui, &id, nullptr, UI_SIGCAP_FORMAT_BMP, 0),
              UI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(UI_SignatureCaptureStart(ui, &id, &box, 0, 0), UI_STATUS_BAD_ARGUMENT);
    // Refused arguments leave the id as it was, unlike a start that reaches the daemon and fails,
    // which sets it to 0.
    EXPECT_EQ(id, 42u);
    // This is the line of the second refusal: the box is a real pointer and the format is 0.
    EXPECT_SYSLOG(log, LOG_ERR,
                  format("UI_SignatureCaptureStart: Bad Parameter ui=0x%p id=0x%p format=0x0 box=0x%p",
                         static_cast<void *>(ui), static_cast<void *>(&id), static_cast<void *>(&box)));

    EXPECT_EQ(UI_SignatureCaptureClear(nullptr, 1), UI_STATUS_BAD_ARGUMENT);
    EXPECT_SYSLOG(log, LOG_ERR,
                  format("UI_SignatureCaptureClear: Bad Parameter ui=0x%p", static_cast<void *>(nullptr)));

    EXPECT_EQ(daemon.commandCount(), 0u);
}

TEST_F(UiSignatureOps, StartClearsTheIdBeforeTheDaemonAnswers)
{
    Rectangle box{};
    UInt32 id = 42;
    // The failed answer carries an id of its own, 0x55. The caller must end up with 0, neither
    // that id nor the former 42.
    daemon.script(Reply::status(ERR_UI_SIGCAP_AREAS_OVERLAP, bytesOf(UInt32{0x55})));
    EXPECT_EQ(UI_SignatureCaptureStart(ui, &id, &box, UI_SIGCAP_FORMAT_PNG, 0),
              ERR_UI_SIGCAP_AREAS_OVERLAP);
    EXPECT_EQ(id, 0u);
    EXPECT_SYSLOG(log, LOG_ERR, "UI_SignatureCaptureStart: Service failed: 0x3000c");

    // One above the expected type, 0x2001a, gives the 0x2001b in the log line.
    daemon.script(Reply::response(UID_RSP_TYPE_SIGNATURE_CAPTURE_CLEAR + 1));
    EXPECT_EQ(UI_SignatureCaptureClear(ui, 1), ERR_UI_BAD_RESPONSE);
    EXPECT_SYSLOG(log, LOG_ERR,
                  "UI_SignatureCaptureClear: Incorrect message response type: 0x2001b, expected 0x2001a");
}

} // namespace
