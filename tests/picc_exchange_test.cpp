/*
 * picc_exchange_test.cpp - APDUs, raw frames and the card's identity,
 * against the fake daemon: what is sent, what is copied back and where a
 * length is refused, cut or passed on. The logs are compared whole, so a
 * line that carried card data would show.
 */
#include <functional>

#include "picc_events_fixture.h"

namespace zel::test {
namespace {

// Builds n bytes that count up from first, so pattern(3, 0x20) is 20 21 22. The cast wraps at 256,
// so longer runs repeat every 256 bytes. Since neighbours differ, a copy that starts one byte off
// shows in a comparison. The answers start at 0x40, 0x60 or 0x80, which keeps them apart from the
// short commands the tests place in the same buffer.
Bytes pattern(std::size_t n, std::uint8_t first)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; i++)
        b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

/* A caller's buffer: its bytes and the Buffer that describes them. */
struct CallerBuffer {
    // Owns the storage that buffer.data points into. Whatever reallocates this vector leaves that
    // pointer stale, so a test that resizes it must set buffer.data again.
    Bytes bytes;
    Buffer buffer;

    // The content must not be longer than size, because std::copy writes into a vector of exactly
    // size bytes. What the content leaves free stays 0xcc, so a stray write is visible. In the
    // Buffer, length is the part in use and size the capacity.
    CallerBuffer(std::size_t size, const Bytes &content) : bytes(size, 0xcc)
    {
        std::copy(content.begin(), content.end(), bytes.begin());
        buffer.data = bytes.data();
        buffer.length = static_cast<UInt32>(content.size());
        buffer.size = static_cast<UInt32>(size);
    }
};

// The data field is filled whole whatever length says, so the two can disagree: a length of 513
// claims more than the field holds, and a short length leaves further pattern bytes that must not
// reach the caller. The type can be set wrong on purpose.
Reply apduAnswer(std::size_t length, Status status = 0, int32_t type = PICCD_RSP_APDU_EXCHANGE)
{
    PICCD_Rsp_ApduExchange r{};
    Bytes data = pattern(sizeof r.data, 0x40);
    std::copy(data.begin(), data.end(), r.data);
    r.length = static_cast<UInt16>(length);
    return Reply::response(type, status, bytesOf(r));
}

// The bit count is independent of the byte length. The pairs used here mostly match as a partial
// last byte would: 70 bits are 8 whole bytes and 6 bits, hence length 9, and 27 bits need 4 bytes.
Reply frameAnswer(std::size_t length, UInt32 bits, Status status = 0,
                  int32_t type = PICCD_RSP_COMMAND_EXCHANGE)
{
    PICCD_Rsp_CommandExchange r{};
    Bytes data = pattern(sizeof r.data, 0x60);
    std::copy(data.begin(), data.end(), r.data);
    r.length = static_cast<UInt16>(length);
    r.bitsReceived = bits;
    return Reply::response(type, status, bytesOf(r));
}

/* ---- Refused arguments ------------------------------------------------- */

TEST_F(PiccClient, RefusedExchangeArgumentsSendNothing)
{
    Bytes bytes(8);
    Buffer good{bytes.data(), 4, 8};
    Buffer noDataButLength{nullptr, 4, 0};
    Buffer noDataButSize{nullptr, 0, 8};
    UInt32 bits = 0;
    UInt8 type = 0, len = 0, id[16];
    const struct {
        const char *line;
        std::function<Status()> call;
    } cases[] = {
        {"PICC_ApduExchange", [&] { return PICC_ApduExchange(nullptr, &good); }},
        {"PICC_ApduExchange", [&] { return PICC_ApduExchange(client, nullptr); }},
        {"PICC_ApduExchange", [&] { return PICC_ApduExchange(client, &noDataButLength); }},
        {"PICC_ApduExchange", [&] { return PICC_ApduExchange(client, &noDataButSize); }},
        {"PICC_CommandExchange", [&] { return PICC_CommandExchange(nullptr, &good, 1, 2, 3, &bits); }},
        {"PICC_CommandExchange", [&] { return PICC_CommandExchange(client, nullptr, 1, 2, 3, &bits); }},
        {"PICC_CommandExchange", [&] { return PICC_CommandExchange(client, &good, 1, 2, 3, nullptr); }},
        {"PICC_CommandExchange",
         [&] { return PICC_CommandExchange(client, &noDataButLength, 1, 2, 3, &bits); }},
        {"PICC_CommandExchange",
         [&] { return PICC_CommandExchange(client, &noDataButSize, 1, 2, 3, &bits); }},
        {"PICC_GetCurrentCardInfo", [&] { return PICC_GetCurrentCardInfo(nullptr, &type, &len, id); }},
        {"PICC_GetCurrentCardInfo", [&] { return PICC_GetCurrentCardInfo(client, nullptr, &len, id); }},
        {"PICC_GetCurrentCardInfo", [&] { return PICC_GetCurrentCardInfo(client, &type, nullptr, id); }},
        {"PICC_GetCurrentCardInfo", [&] { return PICC_GetCurrentCardInfo(client, &type, &len, nullptr); }},
    };
    // A poll is started first so that a registration exists. Without one there would be no handle
    // to end, and the check that a refused card-information request unregisters nothing would
    // prove nothing. The mark is taken afterwards to leave out the start's own event calls.
    ASSERT_EQ(PICC_StartPolling(client, 1, onPoll), 0u);
    std::size_t mark = eventCalls().size();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        EXPECT_EQ(c.call(), PICC_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(syslogLines(log),
                  std::vector<std::string>{std::string("3 ") + c.line + ": Bad Parameter (NULL)"});
    }
    EXPECT_EQ(daemon.commandCount(), 1u) << "only the poll's command";
    EXPECT_TRUE(eventCalls(mark).empty()) << "a refused card-information request unregisters nothing";
}

// A null data pointer is refused only when length or size claims bytes behind it; with both at 0
// it is a valid empty command. The two replies are used in order, one for each call. The bit count
// starts at 1, so the final 0 shows that it was written.
TEST_F(PiccClient, EmptyBufferWithoutDataIsAccepted)
{
    daemon.script({apduAnswer(0), frameAnswer(0, 0)});
    Buffer none{nullptr, 0, 0};
    EXPECT_EQ(PICC_ApduExchange(client, &none), 0u);
    UInt32 bits = 1;
    EXPECT_EQ(PICC_CommandExchange(client, &none, 0, 0, 0, &bits), 0u);
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(daemon.commandCount(), 2u);
}

/* ---- APDUs ------------------------------------------------------------- */

TEST_F(PiccClient, ApduOfUpTo512BytesIsSentWhole)
{
    // The buffer has room for 600 bytes, so the limit met here is the 512 bytes the command can
    // carry and not the caller's own size.
    Bytes apdu = pattern(512, 1);
    CallerBuffer in(600, apdu);
    EXPECT_EQ(PICC_ApduExchange(client, &in.buffer), 0u);
    PICCD_CmdMsg want = expectedCommand(PICCD_CMD_APDU_EXCHANGE);
    std::copy(apdu.begin(), apdu.end(), want.cmd.ApduExchange.data);
    want.cmd.ApduExchange.length = 512;
    EXPECT_EQ(daemon.commands().at(0), bytesOf(want));

    log.clear();
    // One byte past the limit is refused before anything is sent: the command count stays at the 1
    // from the first half, and the caller's bytes and length are as they were.
    CallerBuffer tooLong(600, pattern(513, 1));
    Bytes before = tooLong.bytes;
    EXPECT_EQ(PICC_ApduExchange(client, &tooLong.buffer), PICC_STATUS_TOO_SMALL);
    EXPECT_EQ(syslogLines(log), std::vector<std::string>{"3 PICC_ApduExchange: Apdu Buffer Overflow 1"});
    EXPECT_EQ(daemon.commandCount(), 1u);
    EXPECT_EQ(tooLong.bytes, before);
    EXPECT_EQ(tooLong.buffer.length, 513u);
}

TEST_F(PiccClient, ResponseApduIsDeliveredOnlyWhenItFitsAndIsWellFormed)
{
    constexpr std::size_t kSize = 64;
    const Bytes command = pattern(5, 0x10);
    // The rows go from the largest answer that fits, 64 bytes, through one byte too many, to a
    // length no answer can have. The last two differ in their result: 65 is well formed but too
    // big for this caller, while 513 makes the response itself bad. Every failure must leave the
    // command in place.
    const struct {
        const char *what;
        Reply reply;
        Status result;
        std::vector<std::string> lines;
        std::size_t delivered;  /* bytes of the answer; ~0 for the command kept */
    } cases[] = {
        {"exactly size", apduAnswer(kSize), 0, {}, kSize},
        {"empty", apduAnswer(0), 0, {}, 0},
        {"one more than size", apduAnswer(kSize + 1), PICC_STATUS_TOO_SMALL,
         {"3 PICC_ApduExchange: Apdu Buffer Overflow 2"}, ~std::size_t{0}},
        {"beyond the field", apduAnswer(513), ERR_PICC_BAD_RESPONSE,
         {"3 PICC_ApduExchange: Response length beyond its field"}, ~std::size_t{0}},
        {"status", apduAnswer(2, ERR_PICC_CARD_NOT_FOUND), ERR_PICC_CARD_NOT_FOUND,
         {"3 PICC_ApduExchange - Service status: PICC-Card Not Found"}, ~std::size_t{0}},
        {"type", apduAnswer(2, 0, PICCD_RSP_COMMAND_EXCHANGE), ERR_PICC_BAD_RESPONSE,
         {"3 PICC_ApduExchange: Incorrect message response type: PICCD_RSP_COMMAND_EXCHANGE"},
         ~std::size_t{0}},
        {"transport", garbled(), ERR_PICC_BAD_RESPONSE, {kGarbledLine}, ~std::size_t{0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        daemon.script(c.reply);
        CallerBuffer apdu(kSize, command);
        /* Room beyond size, which must never be written. */
        apdu.bytes.resize(kSize + 16, 0xcc);
        // The resize may have moved the vector's storage, so the pointer is taken again.
        // buffer.size stays at 64, which makes the 16 added bytes a guard zone the call must not
        // reach.
        apdu.buffer.data = apdu.bytes.data();

        EXPECT_EQ(PICC_ApduExchange(client, &apdu.buffer), c.result);
        EXPECT_EQ(syslogLines(log), c.lines);
        /* The answer overwrites the command, as far as it goes. */
        Bytes want(kSize + 16, 0xcc);
        // Bytes of the command that the answer does not cover stay behind. In the "empty" row all
        // five command bytes are still there and only the length drops to 0.
        std::copy(command.begin(), command.end(), want.begin());
        if (c.delivered == ~std::size_t{0}) {
            EXPECT_EQ(apdu.buffer.length, command.size());
        } else {
            Bytes answer = pattern(c.delivered, 0x40);
            std::copy(answer.begin(), answer.end(), want.begin());
            EXPECT_EQ(apdu.buffer.length, c.delivered);
        }
        // Compares all 80 bytes, so the guard zone and the unused part of the buffer are checked
        // together with the answer.
        EXPECT_EQ(apdu.bytes, want);
        EXPECT_EQ(apdu.buffer.size, kSize);
    }
}

/* ---- Raw frames -------------------------------------------------------- */

TEST_F(PiccClient, FrameLongerThanTheFieldIsSentCut)
{
    // Unlike an APDU of 513 bytes, which is refused, a raw frame over 512 bytes is shortened
    // without an error or a log line. The caller gets no sign that the last 88 of these 600 bytes
    // were not sent.
    Bytes frame = pattern(600, 3);
    CallerBuffer buf(600, frame);
    UInt32 bits = 0;
    daemon.script(frameAnswer(4, 27));
    EXPECT_EQ(PICC_CommandExchange(client, &buf.buffer, 0xa1, 0xb2, 0xc3d4e5f6, &bits), 0u);
    EXPECT_NO_LOG(log);

    PICCD_CmdMsg want = expectedCommand(PICCD_CMD_COMMAND_EXCHANGE);
    std::copy_n(frame.begin(), 512, want.cmd.CommandExchange.data);
    // The protocol type, frame type and timeout have no byte in common, so a swapped or shortened
    // field would show in the comparison.
    want.cmd.CommandExchange.protocolType = 0xa1;
    want.cmd.CommandExchange.frameType = 0xb2;
    want.cmd.CommandExchange.length = 512;
    want.cmd.CommandExchange.timeout_etus = 0xc3d4e5f6;
    EXPECT_EQ(daemon.commands().at(0), bytesOf(want));
}

TEST_F(PiccClient, ReceivedFrameIsCutToSizeWithItsBitCountPassedOn)
{
    constexpr std::size_t kSize = 16;
    const Bytes frame = pattern(3, 0x20);
    // There are three outcomes. A good answer is copied, cut to size if need be. A failure status
    // from the service sets length and bit count to 0 but leaves the bytes alone. A bad length, a
    // wrong type or a failed exchange changes nothing at all.
    const struct {
        const char *what;
        Reply reply;
        Status result;
        std::vector<std::string> lines;
        bool kept;            /* buffer and bit count as before */
        std::size_t length;   /* else: the length and bits expected */
        UInt32 bits;
    } cases[] = {
        {"fits", frameAnswer(9, 70), 0, {}, false, 9, 70},
        {"cut to size", frameAnswer(20, 160), 0, {}, false, kSize, 160},
        {"status", frameAnswer(9, 70, ERR_PICC_CRC_ERR), ERR_PICC_CRC_ERR,
         {"3 PICC_CommandExchange - Service status: PICC-CRC Error"}, false, 0, 0},
        {"beyond the field", frameAnswer(513, 4104), ERR_PICC_BAD_RESPONSE,
         {"3 PICC_CommandExchange: Response length beyond its field"}, true, 0, 0},
        {"type", frameAnswer(9, 70, 0, PICCD_RSP_APDU_EXCHANGE), ERR_PICC_BAD_RESPONSE,
         {"3 PICC_CommandExchange: Incorrect message response type: PICCD_RSP_APDU_EXCHANGE"},
         true, 0, 0},
        {"transport", garbled(), ERR_PICC_BAD_RESPONSE, {kGarbledLine}, true, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        daemon.script(c.reply);
        CallerBuffer buf(kSize, frame);
        buf.bytes.resize(kSize + 16, 0xcc);
        buf.buffer.data = buf.bytes.data();
        // A value no row's answer carries, so an unchanged count cannot be mistaken for one that
        // was copied.
        UInt32 bits = 12345;

        EXPECT_EQ(PICC_CommandExchange(client, &buf.buffer, 1, 2, 3, &bits), c.result);
        EXPECT_EQ(syslogLines(log), c.lines);
        Bytes want(kSize + 16, 0xcc);
        std::copy(frame.begin(), frame.end(), want.begin());
        if (c.kept) {
            EXPECT_EQ(buf.buffer.length, frame.size());
            EXPECT_EQ(bits, 12345u);
        } else {
            // In the "cut to size" row 20 bytes arrive for a buffer of 16: the length becomes 16,
            // yet the bit count stays 160, which is 20 bytes. A caller must therefore not use the
            // bit count as a bound on its buffer. In the "status" row the length is 0, so nothing
            // is copied over the frame.
            Bytes answer = pattern(c.length, 0x60);
            std::copy(answer.begin(), answer.end(), want.begin());
            EXPECT_EQ(buf.buffer.length, c.length);
            EXPECT_EQ(bits, c.bits);
        }
        EXPECT_EQ(buf.bytes, want);
    }
}

/* ---- The card's identity ----------------------------------------------- */

TEST_F(PiccClient, CardInfoIsCopiedAndEndsTheRegistrationAfterEveryExchange)
{
    // Card information comes back in the same layout as a poll result. All 16 identifier bytes are
    // filled whatever idLen says, so 17 is the first length beyond the field and a short one tests
    // that the copy stops in time.
    auto cardAnswer = [](UInt8 idLen, Status status = 0,
                         int32_t type = PICCD_RSP_GET_CURRENT_CARD_INFO) {
        PICCD_Rsp_GetPollResult r{};
        r.result.status = 0x77777777;  /* not read */
        r.result.cardType = 0x5a;
        r.result.cardIdLen = idLen;
        Bytes id = pattern(16, 0x80);
        std::copy(id.begin(), id.end(), r.result.cardId);
        return Reply::response(type, status, bytesOf(r));
    };
    const struct {
        const char *what;
        Reply reply;
        Status result;
        std::vector<std::string> lines;
        bool written;
        UInt8 idLen;
    } cases[] = {
        {"ok", cardAnswer(10), 0, {}, true, 10},
        {"full identifier", cardAnswer(16), 0, {}, true, 16},
        {"no identifier", cardAnswer(0), 0, {}, true, 0},
        {"identifier beyond its field", cardAnswer(17), ERR_PICC_BAD_RESPONSE,
         {"3 PICC_GetCurrentCardInfo: Response length beyond its field"}, false, 0},
        {"type", cardAnswer(10, 0, PICCD_RSP_GET_POLL_RESULT), ERR_PICC_BAD_RESPONSE,
         {"3 PICC_GetCurrentCardInfo: Incorrect message response type: 65540"}, false, 0},
        {"status", cardAnswer(10, ERR_PICC_CARD_NOT_FOUND), ERR_PICC_CARD_NOT_FOUND,
         {"3 PICC_GetCurrentCardInfo - Service failed: PICC-Card Not Found"}, false, 0},
        {"transport", garbled(), ERR_PICC_BAD_RESPONSE, {kGarbledLine}, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs a registration of its own, since the row before ended it. The start must
        // come before daemon.script(), or it would use up the reply meant for the card-information
        // request.
        ASSERT_EQ(PICC_RemoveCard(client, onRemoved), 0u);
        UInt32 handle = registeredHandle();
        log.clear();
        daemon.script(c.reply);

        UInt8 type = 0xee, len = 0xee;
        // Twice the 16 bytes an identifier can have, so a copy that runs on would change a byte
        // that should still be 0xee.
        Bytes id(32, 0xee);
        EXPECT_EQ(PICC_GetCurrentCardInfo(client, &type, &len, id.data()), c.result);
        EXPECT_EQ(syslogLines(log), c.lines);
        Bytes want(32, 0xee);
        if (c.written) {
            EXPECT_EQ(type, 0x5a);
            EXPECT_EQ(len, c.idLen);
            // Only idLen bytes are written. With a length of 10, id[10] and everything after it
            // keep 0xee.
            Bytes given = pattern(c.idLen, 0x80);
            std::copy(given.begin(), given.end(), want.begin());
        } else {
            EXPECT_EQ(type, 0xee);
            EXPECT_EQ(len, 0xee);
        }
        EXPECT_EQ(id, want);
        // The registration ends on the failing rows as well, even when no usable answer came.
        EXPECT_EQ(unregistered().back(), handle);
        EXPECT_EQ(events.liveRegistrations(), 0u);
    }
    // Command 0 is the first row's removal watch and command 1 its card-information request. The
    // reply address is taken from command 1 as well, because the last row's failed exchange may
    // have changed the address used later.
    EXPECT_EQ(daemon.commands().at(1), bytesOf(expectedCommand(PICCD_CMD_GET_CURRENT_CARD_INFO, 1)));
}

} // namespace
} // namespace zel::test
