/*
 * picc_answer_limits_test.cpp - every length and count in a PICC answer,
 * held to its limit.
 *
 * One table row per length the library copies by: the answer is built
 * with that field at its limit (accepted), one above it and at the largest
 * value its type holds (both refused with ERR_PICC_BAD_RESPONSE and one
 * line, the caller's outputs as they were before the exchange). A MIFARE
 * read's dataLen is a byte and cannot pass its 512-byte field, and the
 * register and amplitude answers carry no count of their own, so they
 * have no row.
 */
#include <array>
#include <vector>

#include "answer_limits_table.h"
#include "picc_events_fixture.h"

namespace zel::test {
namespace {

/* Everything an operation of the table may write, filled with a pattern
 * that no answer carries. */
struct Outputs {
    static constexpr UInt32 kRoom = 600;  /* each Buffer's size, unless a row says otherwise */

    std::array<std::array<UInt8, kRoom>, 3> bytes;
    std::array<Buffer, 3> buf;
    PICCD_PollInfo poll;
    UInt8 cardType = 0xcc, cardIdLen = 0xcc;
    std::array<UInt8, 16> cardId;
    UInt32 bits = 0xcccccccc;

    explicit Outputs(UInt32 room)
    {
        for (std::size_t i = 0; i < buf.size(); i++) {
            bytes[i].fill(static_cast<UInt8>(0xc0 + i));
            buf[i] = Buffer{bytes[i].data(), 4, room};
        }
        std::memset(&poll, 0xcc, sizeof poll);
        cardId.fill(0xcc);
    }
    Outputs(const Outputs &) = delete;

    /* The outputs as bytes, for whole comparisons. */
    Bytes state() const
    {
        Bytes out;
        for (std::size_t i = 0; i < buf.size(); i++) {
            out.insert(out.end(), bytes[i].begin(), bytes[i].end());
            Bytes counts = bytesOf(std::array<UInt32, 2>{buf[i].length, buf[i].size});
            out.insert(out.end(), counts.begin(), counts.end());
        }
        for (const Bytes &b : {bytesOf(poll), bytesOf(cardId), bytesOf(bits),
                               Bytes{cardType, cardIdLen}})
            out.insert(out.end(), b.begin(), b.end());
        return out;
    }
};

/* What an operation does to its outputs before it sends: a refusal leaves
 * exactly that behind. */
void pollTimedOut(Outputs &o) { o.poll.status = PICC_STATUS_TIMED_OUT; }
void emptied(Buffer &b)
{
    b.data[0] = 0;
    b.length = 0;
}
void versionEmptied(Outputs &o) { emptied(o.buf[0]); }
void allEmptied(Outputs &o)
{
    for (Buffer &b : o.buf)
        emptied(b);
}

Reply answer(int32_t type, const PICCD_RspPayload &payload)
{
    return Reply::response(type, 0, bytesOf(payload));
}

PICCD_RspPayload zeroPayload()
{
    PICCD_RspPayload p;
    std::memset(&p, 0, sizeof p);
    return p;
}

Reply cardAnswer(int32_t type, UInt32 idLen)
{
    PICCD_RspPayload p = zeroPayload();
    p.GetPollResult.result.cardType = 0x5a;
    p.GetPollResult.result.cardIdLen = static_cast<UInt8>(idLen);
    std::memset(p.GetPollResult.result.cardId, 0x80, sizeof p.GetPollResult.result.cardId);
    return answer(type, p);
}

Reply apduAnswer(UInt32 length)
{
    PICCD_RspPayload p = zeroPayload();
    std::memset(p.ApduExchange.data, 0x40, sizeof p.ApduExchange.data);
    p.ApduExchange.length = static_cast<UInt16>(length);
    return answer(PICCD_RSP_APDU_EXCHANGE, p);
}

Reply frameAnswer(UInt32 length)
{
    PICCD_RspPayload p = zeroPayload();
    std::memset(p.CommandExchange.data, 0x60, sizeof p.CommandExchange.data);
    p.CommandExchange.length = static_cast<UInt16>(length);
    p.CommandExchange.bitsReceived = 8 * (length & 0xffff);
    return answer(PICCD_RSP_COMMAND_EXCHANGE, p);
}

/* A text of @p length characters; 512 leaves no room for its terminator. */
Reply analogueAnswer(UInt32 length)
{
    PICCD_RspPayload p = zeroPayload();
    std::memset(p.L1Analog.strBuf, 'a', length);
    return answer(PICCD_RSP_L1_ANALOG, p);
}

Reply versionAnswer(UInt32 length)
{
    PICCD_RspPayload p = zeroPayload();
    std::memset(p.GetRfidDriverVersion.VersionData, 'v', sizeof p.GetRfidDriverVersion.VersionData);
    p.GetRfidDriverVersion.VersionLength = length;
    return answer(PICCD_RSP_GET_RFID_DRIVER_VERSION, p);
}

/* The parameter file's three counts; the one under test is set, the
 * others stay 1. */
enum class FileText { Name, Version, Path };
Reply fileAnswer(FileText which, UInt32 length)
{
    PICCD_RspPayload p = zeroPayload();
    PICCD_Rsp_GetRfidParameterFileInfo &r = p.GetRfidParameterFileInfo;
    r.nameLength = which == FileText::Name ? length : 1;
    r.versionLength = which == FileText::Version ? length : 1;
    r.filePathLength = which == FileText::Path ? length : 1;
    return answer(PICCD_RSP_GET_RFID_PARAMETER_FILE_INFO, p);
}

using Case = LimitCase<PICC_Client, Outputs>;

Status callParameterFile(PICC_Client *c, Outputs &o)
{
    return PICC_GetRfidParameterFileInfo(c, &o.buf[0], &o.buf[1], &o.buf[2]);
}

Status callDriverVersion(PICC_Client *c, Outputs &o)
{
    return PICC_GetRfidDriverVersion(c, &o.buf[0]);
}

const std::vector<Case> &limitCases()
{
    static const std::vector<Case> cases = {
        {"PICC_GetPollResult cardIdLen", 16, 0xff,
         [](UInt32 v) { return cardAnswer(PICCD_RSP_GET_POLL_RESULT, v); },
         [](PICC_Client *c, Outputs &o) { return PICC_GetPollResult(c, &o.poll); },
         ERR_PICC_BAD_RESPONSE, {"PICC_GetPollResult: Response length beyond its field"},
         pollTimedOut},
        {"PICC_GetCurrentCardInfo cardIdLen", 16, 0xff,
         [](UInt32 v) { return cardAnswer(PICCD_RSP_GET_CURRENT_CARD_INFO, v); },
         [](PICC_Client *c, Outputs &o) {
             return PICC_GetCurrentCardInfo(c, &o.cardType, &o.cardIdLen, o.cardId.data());
         },
         ERR_PICC_BAD_RESPONSE, {"PICC_GetCurrentCardInfo: Response length beyond its field"}},
        {"PICC_ApduExchange length", 512, 0xffff, apduAnswer,
         [](PICC_Client *c, Outputs &o) { return PICC_ApduExchange(c, &o.buf[0]); },
         ERR_PICC_BAD_RESPONSE, {"PICC_ApduExchange: Response length beyond its field"}},
        {"PICC_CommandExchange length", 512, 0xffff, frameAnswer,
         [](PICC_Client *c, Outputs &o) {
             return PICC_CommandExchange(c, &o.buf[0], 1, 2, 3, &o.bits);
         },
         ERR_PICC_BAD_RESPONSE, {"PICC_CommandExchange: Response length beyond its field"}},
        {"PICC_L1AnalogCommand text, terminator included", 511, 512, analogueAnswer,
         [](PICC_Client *c, Outputs &o) { return PICC_L1AnalogCommand(c, 1, &o.buf[0]); },
         ERR_PICC_BAD_RESPONSE, {"PICC_L1AnalogCommand: Response beyond its limits"}},
        {"PICC_GetRfidDriverVersion VersionLength", 32, 0xffffffff, versionAnswer,
         callDriverVersion, ERR_PICC_BAD_RESPONSE,
         {"PICC_GetRfidDriverVersion: Response beyond its limits"}, versionEmptied},
        {"PICC_GetRfidDriverVersion VersionLength, room sent 8", 8, 0xffffffff, versionAnswer,
         callDriverVersion, ERR_PICC_BAD_RESPONSE,
         {"PICC_GetRfidDriverVersion: Response beyond its limits"}, versionEmptied, 8},
        {"PICC_GetRfidParameterFileInfo nameLength", 40, 0xffffffff,
         [](UInt32 v) { return fileAnswer(FileText::Name, v); }, callParameterFile,
         ERR_PICC_BAD_RESPONSE, {"PICC_GetRfidParameterFileInfo: Response beyond its limits"},
         allEmptied},
        {"PICC_GetRfidParameterFileInfo versionLength", 12, 0xffffffff,
         [](UInt32 v) { return fileAnswer(FileText::Version, v); }, callParameterFile,
         ERR_PICC_BAD_RESPONSE, {"PICC_GetRfidParameterFileInfo: Response beyond its limits"},
         allEmptied},
        {"PICC_GetRfidParameterFileInfo filePathLength", 50, 0xffffffff,
         [](UInt32 v) { return fileAnswer(FileText::Path, v); }, callParameterFile,
         ERR_PICC_BAD_RESPONSE, {"PICC_GetRfidParameterFileInfo: Response beyond its limits"},
         allEmptied},
    };
    return cases;
}

TEST_F(PiccClient, EveryAnswerLengthIsHeldToItsLimit)
{
    expectHeldToLimits(daemon, log, client, limitCases());
}

/* The poll result is refused as the card information is, and still ends
 * the event registration: the daemon did answer, so the poll is over. */
TEST_F(PiccClient, ARefusedPollResultStillEndsTheRegistration)
{
    ASSERT_EQ(PICC_StartPolling(client, 5, onPoll), 0u);
    UInt32 handle = registeredHandle();
    std::size_t before = eventCalls().size();
    daemon.script(cardAnswer(PICCD_RSP_GET_POLL_RESULT, 200));
    PICCD_PollInfo result;

    EXPECT_EQ(PICC_GetPollResult(client, &result), ERR_PICC_BAD_RESPONSE);
    EXPECT_EQ(unregistered(before), std::vector<UInt32>{handle});
}

} // namespace
} // namespace zel::test
