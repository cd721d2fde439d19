/*
 * ui_answer_limits_test.cpp - every length and count in a UI answer, held
 * to its limit.
 *
 * One table row per length the library copies by: the answer is built
 * with that field at its limit (accepted), one above it and at the largest
 * value its type holds (both refused, the caller's outputs as they were
 * before the exchange). The texts of the other answers (tags, field
 * values, card data) carry no length: the library stops at the last byte
 * of their fields whatever they hold, so they have no row.
 */
#include <array>
#include <vector>

#include "answer_limits_table.h"
#include "ui_exchange_fixture.h"

namespace zel::test {
namespace {

/* Everything an operation of the table may write, filled with a pattern
 * that no answer carries. */
struct Outputs {
    static constexpr UInt32 kRoom = 100;  /* the signature Buffer's size */

    UI_Event event;
    UI_DisplayInfo display;
    std::array<UInt8, 2 * kRoom> signature;
    Buffer signatureBuf;

    explicit Outputs(UInt32 room) : signatureBuf{signature.data(), 7, room}
    {
        std::memset(&event, 0xcc, sizeof event);
        std::memset(&display, 0xcc, sizeof display);
        signature.fill(0xcc);
    }
    Outputs(const Outputs &) = delete;

    Bytes state() const
    {
        Bytes out;
        for (const Bytes &b : {bytesOf(event), bytesOf(display), bytesOf(signature),
                               bytesOf(signatureBuf.length)})
            out.insert(out.end(), b.begin(), b.end());
        return out;
    }
};

/* What an operation does to its outputs before the answer is judged. */
void signatureEmptied(Outputs &o) { o.signatureBuf.length = 0; }

Reply postedEvent(UInt32 length)
{
    UI_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = EVENT_UI_TYPE_UI_MODULE;
    e.info.uiModule.uiEvent = 0x1234;
    e.info.uiModule.eventDataLength = length;
    std::memset(e.info.uiModule.eventData, 0x5a, sizeof e.info.uiModule.eventData);
    return Reply::ok(bytesOf(e));
}

Reply displayAnswer(UInt32 sizes)
{
    UI_DisplayInfo d;
    std::memset(&d, 0, sizeof d);
    d.screenWidth = 320;
    d.screenHeight = 240;
    d.numFonts = 3;
    d.numSizes = static_cast<UInt16>(sizes);
    std::memset(d.fontHeights, 12, sizeof d.fontHeights);
    return Reply::ok(bytesOf(d));
}

/* A signature's announcement; one that fits is followed by its stream. */
Reply signatureAnswer(UInt32 announced)
{
    UID_SignatureCaptureRsp r;
    std::memset(&r, 0, sizeof r);
    r.bufferSize = announced;
    Reply reply = Reply::ok(bytesOf(r));
    if (announced <= Outputs::kRoom)
        reply.followedBy({Bytes(announced, 0x77)});
    return reply;
}

using Case = LimitCase<UI_Client, Outputs>;

const std::vector<Case> &limitCases()
{
    static const std::vector<Case> cases = {
        {"UI_GetEvent eventDataLength", 1100, 0xffffffff, postedEvent,
         [](UI_Client *ui, Outputs &o) { return UI_GetEvent(ui, &o.event, 5); },
         ERR_UI_BAD_RESPONSE, {"UI_GetEvent: Response length beyond its field"}},
        {"UI_DisplayGetInfo numSizes", 50, 0xffff, displayAnswer,
         [](UI_Client *ui, Outputs &o) { return UI_DisplayGetInfo(ui, &o.display); },
         ERR_UI_BAD_RESPONSE, {"UI_DisplayGetInfo: Response length beyond its field"}},
        /* A signature larger than the room is the daemon's word that it
         * sends none: not a fault of the answer, and no line. */
        {"UI_SignatureCapture bufferSize", Outputs::kRoom, 0xffffffff, signatureAnswer,
         [](UI_Client *ui, Outputs &o) {
             return UI_SignatureCapture(ui, UI_SIGCAP_FORMAT_RAW, &o.signatureBuf, 5);
         },
         ERR_UI_NOT_ENOUGH_ROOM, {}, signatureEmptied},
        {"UI_SignatureCaptureGetData bufferSize", Outputs::kRoom, 0xffffffff, signatureAnswer,
         [](UI_Client *ui, Outputs &o) {
             return UI_SignatureCaptureGetData(ui, 9, &o.signatureBuf);
         },
         ERR_UI_NOT_ENOUGH_ROOM, {}, signatureEmptied},
    };
    return cases;
}

TEST_F(UiClientTest, EveryAnswerLengthIsHeldToItsLimit)
{
    expectHeldToLimits(daemon, log, ui, limitCases());
}

/* Only a posted event has a length. In the other events the same bytes
 * belong to another member (here a radio button's group name) and are
 * passed on whatever they hold. */
TEST_F(UiClientTest, OnlyAPostedEventIsJudgedByItsLength)
{
    UI_Event sent;
    std::memset(&sent, 0xff, sizeof sent);
    sent.type = EVENT_UI_TYPE_RADIO_BUTTON;
    sent.id = 3;
    daemon.script(Reply::ok(bytesOf(sent)));
    UI_Event got;
    std::memset(&got, 0, sizeof got);

    EXPECT_EQ(UI_GetEvent(ui, &got, 5), 0u);
    EXPECT_EQ(bytesOf(got), bytesOf(sent));
    EXPECT_NO_LOG(log);
}

} // namespace
} // namespace zel::test
