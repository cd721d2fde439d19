/*
 * ui_sim_test.cpp - libzel_ui against the simulated UI daemon: what the
 * screen model answers, how the user's input reaches the commands, and
 * the signature stream in every format and size.
 */
#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Simulator.h"
#include "UI.h"
#include "UID.h"

using namespace zel::test;

namespace {

/* Time-outs count in tenths of a second, so a time-out of 2 costs 0.2 s. */
class UiSim : public ::testing::Test {
protected:
    // Every test gets its own simulator process and its own client, so ids, screen areas and
    // queued events cannot carry over from one test to the next. The client is made only once the
    // simulator is known to run; a failed assertion here keeps the test body from running.
    void SetUp() override
    {
        sim = std::make_unique<Simulator>(ZEL_UISIM, std::vector<std::string>{"--timeout-unit", "100", "-v"});
        ASSERT_TRUE(sim->running());
        ASSERT_EQ(UI_New(&ui), 0u);
    }
    void TearDown() override
    {
        // The client goes while the daemon still runs; only then is the daemon told to end. Its
        // exit status is checked after every test, so a daemon that served all commands but did
        // not end cleanly on SIGTERM still fails the test, with its log in the message.
        UI_Free(ui);
        Finished f = sim->stop(SIGTERM);
        EXPECT_EQ(f.exitStatus, 0) << f.log;
    }

    static Rectangle area(UInt32 x, UInt32 y, UInt32 w, UInt32 h)
    {
        Rectangle r{};
        r.x = x;
        r.y = y;
        r.width = w;
        r.height = h;
        return r;
    }

    // Puts one text on the screen with the same font arguments each time. A test that does not
    // care where the text landed leaves out shown, and a local rectangle takes the answer. The
    // cast is there because the library takes a plain char pointer.
    Status text(UInt32 x, UInt32 y, UInt32 w, UInt32 h, const char *s, UInt32 *id = nullptr,
                Rectangle *shown = nullptr)
    {
        Rectangle in = area(x, y, w, h), out{};
        return UI_DisplayText(ui, &in, shown ? shown : &out, const_cast<char *>(s), 0, 4, 0, id);
    }

    std::unique_ptr<Simulator> sim;
    UI_Client *ui = nullptr;
};

TEST_F(UiSim, TextAreasGetIdsAreChangedByIdAndMayNotOverlap)
{
    UInt32 id = 0;
    ASSERT_EQ(text(10, 10, 200, 20, "Hello", &id), 0u);
    EXPECT_NE(id, 0u);
    // The first text covers x 10 to 209 and y 10 to 29, this one x 100 to 199 and y 20 to 39, so
    // they share ten rows. The paragraph below crosses the same text but gets another code: the
    // error names the kind of object being added, not the kind already there.
    EXPECT_EQ(text(100, 20, 100, 20, "Overlaps"), ERR_UI_TEXT_AREAS_OVERLAP);
    Rectangle paragraphArea = area(50, 15, 100, 60);
    EXPECT_EQ(UI_DisplayParagraph(ui, &paragraphArea, const_cast<char *>("words"), 0, 4, 0, nullptr),
              ERR_UI_PARAGRAPH_AREAS_OVERLAP);

    ASSERT_EQ(UI_ChangeText(ui, &id, const_cast<char *>("Changed")), 0u);
    // The changed text is looked for through the simulator's control channel, not through the
    // library, so this checks the daemon's screen and not just the status returned to the client.
    EXPECT_NE(sim->control("screen").find("\"Changed\""), std::string::npos);
    UInt32 unknown = 999;
    EXPECT_EQ(UI_ChangeText(ui, &unknown, const_cast<char *>("x")), ERR_UI_NO_DATA);

    /* A rectangle of no size is sized to its text; one off the screen is refused. */
    Rectangle shown{};
    ASSERT_EQ(text(10, 100, 0, 0, "Sized", nullptr, &shown), 0u);
    EXPECT_GT(shown.width, 10u);
    EXPECT_GT(shown.height, 5u);
    // The screen is 320 pixels wide, so x 400 lies beyond its right edge. No text placed earlier
    // is near, which rules out an overlap as the reason for the refusal.
    EXPECT_EQ(text(400, 10, 10, 10, "Off"), UI_STATUS_TOO_SMALL);
}

TEST_F(UiSim, ParagraphsWrapAndRefuseWordsWiderThanTheirArea)
{
    // The narrow area holds a single long word, so there is no space at which to wrap it and the
    // width of 40 must refuse it. The wide area has room for its short words.
    Rectangle narrow = area(0, 0, 40, 40), wide = area(0, 50, 300, 100);
    EXPECT_EQ(UI_DisplayParagraph(ui, &narrow, const_cast<char *>("Incomprehensibilities"), 0, 4, 0, nullptr),
              ERR_UI_WORD_TOO_WIDE_FOR_RECTANGLE);
    UInt32 id = 0;
    EXPECT_EQ(UI_DisplayParagraph(ui, &wide, const_cast<char *>("A paragraph of several short words"), 0, 4, 0,
                                  &id),
              0u);
    EXPECT_NE(id, 0u);
    // This area starts at y 200, clear of the paragraph above that ends at y 149, so the refusal
    // can come only from its height of 2, less than a line of text.
    Rectangle flat = area(0, 200, 300, 2);
    EXPECT_EQ(UI_DisplayParagraph(ui, &flat, const_cast<char *>("x"), 0, 4, 0, nullptr),
              ERR_UI_PARAGRAPH_VIOLATES_MIN_DIMENSIONS);
}

TEST_F(UiSim, TouchesBecomeEventsOfTheControlTouched)
{
    // The taps below depend on these numbers. 205,155 falls in the checkbox (x 200 to 219, y 150
    // to 169); 20,45 falls in the second radio button (y 40 to 63), below the first, which ends at
    // y 33. Moving an area means moving its tap.
    Rectangle payArea = area(10, 150, 100, 40), boxArea = area(200, 150, 20, 20);
    Rectangle radioA = area(10, 10, 120, 24), radioB = area(10, 40, 120, 24);
    UInt32 pay = 0, box = 0, a = 0, b = 0;
    ASSERT_EQ(UI_DisplayButton(ui, &pay, 0, &payArea, const_cast<char *>("Pay"), 0, 4, 0), 0u);
    ASSERT_EQ(UI_DisplayCheckbox(ui, &box, &boxArea, 0), 0u);
    ASSERT_EQ(UI_RadioButton(ui, &a, &radioA, const_cast<char *>("tip"), const_cast<char *>("10%"), 0, 4, 0, 0), 0u);
    ASSERT_EQ(UI_RadioButton(ui, &b, &radioB, const_cast<char *>("tip"), const_cast<char *>("15%"), 0, 4, 0, 0), 0u);
    Rectangle overlapping = area(50, 160, 100, 40);
    UInt32 other = 0;
    EXPECT_EQ(UI_DisplayButton(ui, &other, 0, &overlapping, const_cast<char *>("No"), 0, 4, 0),
              ERR_UI_BUTTON_AREAS_OVERLAP);

    // rfind with position 0 can match only at the start, so comparing it with 0 asks whether the
    // answer begins with "ok". All three touches are made before any event is read, so the events
    // must be queued and come out in the order of the touches.
    ASSERT_EQ(sim->control("press Pay").rfind("ok", 0), 0u);
    ASSERT_EQ(sim->control("tap 205 155").rfind("ok", 0), 0u);
    ASSERT_EQ(sim->control("tap 20 45").rfind("ok", 0), 0u);

    UI_Event e{};
    ASSERT_EQ(UI_GetEvent(ui, &e, 5), 0u);
    EXPECT_EQ(e.type, EVENT_UI_TYPE_BUTTON);
    EXPECT_EQ(e.id, pay);
    EXPECT_STREQ(e.info.button.caption, "Pay");
    ASSERT_EQ(UI_GetEvent(ui, &e, 5), 0u);
    EXPECT_EQ(e.type, EVENT_UI_TYPE_CHECKBOX);
    EXPECT_EQ(e.id, box);
    EXPECT_EQ(e.info.checkbox.state, 1);
    ASSERT_EQ(UI_GetEvent(ui, &e, 5), 0u);
    EXPECT_EQ(e.type, EVENT_UI_TYPE_RADIO_BUTTON);
    // Both radio buttons belong to the group "tip", so the group name alone does not tell which
    // was touched; the id and the label do.
    EXPECT_EQ(e.id, b);
    EXPECT_STREQ(e.info.radioButton.groupName, "tip");
    EXPECT_STREQ(e.info.radioButton.buttonLabel, "15%");

    /* An insensitive button takes no touch; no event, so the wait times out. */
    ASSERT_EQ(UI_SetProperty(ui, static_cast<int>(pay), 0), 0u);
    // The answer is not checked, since the proof is the missing event. That works only because the
    // three earlier events have all been read: one left over would be returned by the next call in
    // place of the time-out.
    sim->control("press Pay");
    EXPECT_EQ(UI_GetEvent(ui, &e, 2), UI_STATUS_TIMED_OUT);
}

TEST_F(UiSim, ReadTouchTakesTheNextTapAndTimesOutWithout)
{
    Point p{1, 1}, raw{};
    EXPECT_EQ(UI_TouchReadLocation(ui, &p, &raw, 2), UI_STATUS_TIMED_OUT);
    // UI_TouchReadLocation blocks this thread, so the tap has to come from another. That thread
    // first waits until the daemon is waiting for a touch; without this the tap could arrive
    // before the read had begun.
    std::thread user([this] {
        sim->control("wait touch 5s");
        sim->control("tap 160 120");
    });
    // This is an EXPECT and not an ASSERT on purpose of the join below: leaving the test with the
    // thread still joinable would end the whole program through std::terminate. The time-out of 50
    // is 5 s, ample for the other thread to tap.
    EXPECT_EQ(UI_TouchReadLocation(ui, &p, &raw, 50), 0u);
    user.join();
    EXPECT_EQ(p.x, 160u);
    EXPECT_EQ(p.y, 120u);
    // The raw point has a scale of its own: the middle of the 320 pixel wide screen, x 160, reads
    // as 2048.
    EXPECT_EQ(raw.x, 2048u);
}

TEST_F(UiSim, KeysAndTypingFillTheFocusedInputField)
{
    Rectangle box = area(10, 10, 150, 24);
    UInt32 field = 0;
    ASSERT_EQ(UI_CreateInputField(ui, &box, 0, 4, 1, const_cast<char *>(""), const_cast<char *>(""),
                                  const_cast<char *>(""), const_cast<char *>("9"), const_cast<char *>("######"),
                                  &field),
              0u);
    ASSERT_EQ(sim->control("type 12a34567").rfind("ok", 0), 0u); /* digits only, six at most */
    ASSERT_EQ(sim->control("key clear").rfind("ok", 0), 0u);
    char value[64] = "";
    ASSERT_EQ(UI_GetInputFieldValue(ui, &field, value), 0u);
    // The field starts with the "9" given at its creation. Typing 12a34567 drops the letter and
    // adds 1 to 5, which makes the six characters 912345; 6 and 7 no longer fit. The clear key
    // then takes away only the last character, leaving 91234.
    EXPECT_STREQ(value, "91234");
    UI_Event e{};
    ASSERT_EQ(UI_GetEvent(ui, &e, 5), 0u);
    EXPECT_EQ(e.type, EVENT_UI_TYPE_KEYPRESS);
    // The first event waiting is that of the clear key, so the typed characters before it have
    // queued no event of their own.
    EXPECT_EQ(e.info.keypress.key, 0x08);
    // Unlike the clear key, this call empties the whole field, the "9" it started with included.
    ASSERT_EQ(UI_ClearInputField(ui, &field), 0u);
    ASSERT_EQ(UI_GetInputFieldValue(ui, &field, value), 0u);
    EXPECT_STREQ(value, "");
}

TEST_F(UiSim, ListsScrollReportTheirStateAndGiveThePickedTag)
{
    Rectangle position = area(0, 0, 200, 3 * 20); /* three lines of font size 4 (14 + 6) */
    listFlags flags{};
    flags.word = 0x9; /* scroll bar, touch sensitive */
    int list = 0;
    ASSERT_EQ(UI_ListCreate(ui, &list, &position, 0, 4, flags), 0u);
    for (int i = 0; i < 5; ++i) {
        std::string item = "Item " + std::to_string(i), tag = "tag" + std::to_string(i);
        ASSERT_EQ(UI_ListAddItem(ui, list, item.data(), tag.data(), 0), 0u);
    }
    char tag[100];
    EXPECT_EQ(UI_ListGetSelectedItem(ui, list, tag, sizeof tag), ERR_UI_NO_DATA);

    ASSERT_EQ(UI_ListVerticalScroll(ui, list, 10), 0u);
    ListInfo info{};
    ASSERT_EQ(UI_ListInformation(ui, list, &info), 0u);
    EXPECT_EQ(info.listLength, 5u);
    EXPECT_EQ(info.currentTopLine, 2u); /* the last three in view */
    ASSERT_EQ(UI_ListVerticalScroll(ui, list, -1), 0u);
    ASSERT_EQ(UI_ListInformation(ui, list, &info), 0u);
    EXPECT_EQ(info.currentTopLine, 1u);

    ASSERT_EQ(sim->control("tap 20 25").rfind("ok", 0), 0u); /* second line in view: item 2 */
    ASSERT_EQ(UI_ListGetSelectedItem(ui, list, tag, sizeof tag), 0u);
    EXPECT_STREQ(tag, "tag2");
    // The view now shows items 1 to 3, so item 4 is out of sight; picking by index reaches it
    // where a tap could not.
    ASSERT_EQ(sim->control("pick " + std::to_string(list) + " 4").rfind("ok", 0), 0u);
    ASSERT_EQ(UI_ListGetSelectedItem(ui, list, tag, sizeof tag), 0u);
    EXPECT_STREQ(tag, "tag4");
    UI_Event e{};
    ASSERT_EQ(UI_GetEvent(ui, &e, 5), 0u);
    EXPECT_EQ(e.type, EVENT_UI_TYPE_LINEITEM);
    // The selection already stands at item 4, yet the first event is still that of the tap on item
    // 2. The selected item is the latest state, while events keep their order and are not replaced
    // by later ones.
    EXPECT_STREQ(e.info.lineItem.caption, "Item 2");

    ASSERT_EQ(UI_ListDelete(ui, list), 0u);
    EXPECT_EQ(UI_ListInformation(ui, list, &info), ERR_UI_NO_DATA);
}

// One signature to ask for. The size is text because it goes into the control command as it is;
// head holds the bytes the data must begin with, and is empty for the raw format, which has no
// such mark.
struct FormatCase {
    UInt32 format;
    const char *size;
    std::vector<std::uint8_t> head;
};

TEST_F(UiSim, SignaturesComeInTheAskedFormatAndSizeThroughTheStream)
{
    const FormatCase cases[] = {
        {UI_SIGCAP_FORMAT_BMP, "400x300", {'B', 'M'}},
        {UI_SIGCAP_FORMAT_PNG, "200x80", {0x89, 'P', 'N', 'G'}},
        {UI_SIGCAP_FORMAT_RAW, "100x50", {}},
    };
    // One mebibyte is enough for the largest case, the 400x300 bitmap of 54 + 300 * 1200 = 360054
    // bytes.
    std::vector<std::uint8_t> buffer(1 << 20);
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_EQ(sim->control(std::string("sign ") + c.size).rfind("ok", 0), 0u);
        // The buffer starts with length 0 and its full capacity; the capture sets the length, and
        // the checks below look only at that many bytes.
        Buffer sig{buffer.data(), 0, static_cast<UInt32>(buffer.size())};
        ASSERT_EQ(UI_SignatureCapture(ui, c.format, &sig, 20), 0u);
        ASSERT_GE(sig.length, c.head.size());
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), buffer.begin()));
        if (c.format == UI_SIGCAP_FORMAT_BMP) {
            /* 54 header bytes and 300 rows of 1200 bytes: many stream messages. */
            EXPECT_EQ(sig.length, 54u + 300u * 1200u);
        }
        if (c.format == UI_SIGCAP_FORMAT_RAW) {
            /* The pen lifts after every stroke. */
            ASSERT_GE(sig.length, 8u);
            // A point takes four bytes, two for x and two for y, and a lift of the pen is an entry
            // of the same size with every byte 0xff. So the total divides by four and the last
            // four bytes must be a lift.
            EXPECT_EQ(sig.length % 4, 0u);
            EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + sig.length - 4, buffer.begin() + sig.length),
                      (std::vector<std::uint8_t>{0xff, 0xff, 0xff, 0xff}));
        }
        ASSERT_EQ(UI_DisplayClear(ui), 0u);
    }
}

TEST_F(UiSim, SignaturesFromFilesKeepTheirPointsAndPictures)
{
    std::string points = sim->directory() + "/points.txt";
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the daemon is told to read it. The blank line separates two strokes.
    std::ofstream(points) << "1 2\n3 4\n\n5 6\n";
    ASSERT_EQ(sim->control("sign " + points).rfind("ok", 0), 0u);
    std::vector<std::uint8_t> buffer(1 << 16);
    Buffer sig{buffer.data(), 0, static_cast<UInt32>(buffer.size())};
    ASSERT_EQ(UI_SignatureCapture(ui, UI_SIGCAP_FORMAT_RAW, &sig, 20), 0u);
    // Each number is 16 bits, low byte first: "1 2" becomes 1, 0, 2, 0. The blank line and the end
    // of the file each give a pen lift, so three points and two lifts make 20 bytes.
    const std::vector<std::uint8_t> raw = {1, 0, 2, 0, 3, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,
                                           5, 0, 6, 0, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + sig.length), raw);

    /* A PNG file asked for as PNG arrives as it is. */
    std::string picture = sim->directory() + "/picture.png";
    // A picture of the simulator's own screen serves as a valid PNG file, so the test needs no
    // data file beside it.
    ASSERT_EQ(sim->control("shot " + picture).rfind("ok", 0), 0u);
    std::ifstream in(picture, std::ios::binary);
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(UI_DisplayClear(ui), 0u);
    ASSERT_EQ(sim->control("sign " + picture).rfind("ok", 0), 0u);
    // The same buffer is used again, and its length still holds the 20 bytes of the first capture.
    sig.length = 0;
    ASSERT_EQ(UI_SignatureCapture(ui, UI_SIGCAP_FORMAT_PNG, &sig, 20), 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + sig.length), file);
    EXPECT_EQ(sim->control("sign /no/such/file").rfind("error", 0), 0u);
}

TEST_F(UiSim, ASignatureLargerThanTheBufferSendsNoStream)
{
    sim->control("sign 300x200");
    std::vector<std::uint8_t> small(1000);
    Buffer sig{small.data(), 0, static_cast<UInt32>(small.size())};
    // A 300x200 bitmap needs 54 + 200 * 900 = 180054 bytes and the buffer has 1000. The refused
    // signature is used up all the same: the last capture of this test finds none and times out.
    EXPECT_EQ(UI_SignatureCapture(ui, UI_SIGCAP_FORMAT_BMP, &sig, 20), ERR_UI_NOT_ENOUGH_ROOM);
    /* No stray stream message is left to be taken as the next answer. */
    UI_DisplayInfo info{};
    ASSERT_EQ(UI_DisplayGetInfo(ui, &info), 0u);
    EXPECT_EQ(info.screenWidth, 320u);
    EXPECT_EQ(info.screenHeight, 240u);
    /* With no signature given the capture times out. */
    EXPECT_EQ(UI_SignatureCapture(ui, UI_SIGCAP_FORMAT_BMP, &sig, 2), UI_STATUS_TIMED_OUT);
}

TEST_F(UiSim, AStartedCaptureHoldsItsDataUntilCleared)
{
    Rectangle box = area(10, 100, 200, 100);
    UInt32 id = 0;
    ASSERT_EQ(UI_SignatureCaptureStart(ui, &id, &box, UI_SIGCAP_FORMAT_PNG, 0), 0u);
    std::vector<std::uint8_t> buffer(1 << 16);
    Buffer data{buffer.data(), 0, static_cast<UInt32>(buffer.size())};
    // Starting a capture does not wait for the user, so data can be asked for before anything is
    // signed; that is answered with an error and not with empty data.
    EXPECT_EQ(UI_SignatureCaptureGetData(ui, id, &data), ERR_UI_NO_DATA);
    UInt32 second = 0;
    EXPECT_EQ(UI_SignatureCaptureStart(ui, &second, &box, UI_SIGCAP_FORMAT_PNG, 0), ERR_UI_SIGCAP_AREAS_OVERLAP);

    // The data is fetched right after this with no wait or retry, so the capture has to be
    // complete by the time the control command is answered.
    ASSERT_EQ(sim->control("sign").rfind("ok signed", 0), 0u);
    ASSERT_EQ(UI_SignatureCaptureGetData(ui, id, &data), 0u);
    EXPECT_GT(data.length, 8u);
    UInt32 first = data.length;
    ASSERT_EQ(UI_SignatureCaptureGetData(ui, id, &data), 0u); /* again: the same data */
    EXPECT_EQ(data.length, first);
    ASSERT_EQ(UI_SignatureCaptureClear(ui, id), 0u);
    EXPECT_EQ(UI_SignatureCaptureGetData(ui, id, &data), ERR_UI_NO_DATA);
}

TEST_F(UiSim, CardEntryHandsOverWhatWasEnteredOrTheCancel)
{
    ASSERT_EQ(sim->control("card 4111111111111111 1228 123").rfind("ok", 0), 0u);
    // Each buffer has room for the digits and a closing zero byte: 16 + 1 of 20, 4 + 1 of 7 and 3
    // + 1 of 6. The string comparisons below rely on that zero byte.
    UInt8 panBytes[20], expBytes[7], cscBytes[6];
    Buffer pan{panBytes, 0, sizeof panBytes}, exp{expBytes, 0, sizeof expBytes}, csc{cscBytes, 0, sizeof cscBytes};
    ASSERT_EQ(UI_GetPAN(ui, 5, 0x3, 0, &pan, &exp, &csc), 0u);
    EXPECT_STREQ(reinterpret_cast<char *>(panBytes), "4111111111111111");
    EXPECT_STREQ(reinterpret_cast<char *>(expBytes), "1228");
    EXPECT_STREQ(reinterpret_cast<char *>(cscBytes), "123");
    /* The daemon's log never shows the whole card number. */
    EXPECT_EQ(sim->log().find("4111111111111111"), std::string::npos);

    ASSERT_EQ(sim->control("card cancel").rfind("ok", 0), 0u);
    EXPECT_EQ(UI_GetPAN(ui, 5, 0, 0, &pan, nullptr, nullptr), ERR_UI_PAN_ENTRY_CANCELLED);
    // The cancel counts for one call only: this next one finds neither a card nor a cancel and
    // waits out its 0.2 s.
    EXPECT_EQ(UI_GetPAN(ui, 2, 0, 0, &pan, nullptr, nullptr), UI_STATUS_TIMED_OUT);
}

TEST_F(UiSim, SettingsReadBackWhatWasSet)
{
    ASSERT_EQ(UI_SetContrast(ui, 77), 0u);
    UInt16 contrast = 0;
    ASSERT_EQ(UI_GetContrast(ui, &contrast), 0u);
    EXPECT_EQ(contrast, 77);
    UI_VirtualDisplayConfig in{1, 0, 250, 900}, out{};
    ASSERT_EQ(UI_SetVirtualDisplayConfig(ui, &in), 0u);
    ASSERT_EQ(UI_GetVirtualDisplayConfig(ui, &out), 0u);
    EXPECT_EQ(out.interCharacterDelay, 250u);
    EXPECT_EQ(out.interScreenDelay, 900u);
    // The order matters: the first colour comes back as the foreground and the second as the
    // background.
    UInt32 colors[2] = {0x112233, 0xeeeeee};
    ASSERT_EQ(UI_SetColors(ui, colors), 0u);
    UI_DisplayInfo info{};
    ASSERT_EQ(UI_DisplayGetInfo(ui, &info), 0u);
    EXPECT_EQ(info.fgColor, 0x112233u);
    EXPECT_EQ(info.bgColor, 0xeeeeeeu);
    EXPECT_EQ(UI_Buzzer(ui, 50, 1000, 1), 0u);
    EXPECT_EQ(UI_VirtualLed(ui, 2, 1), 0u);
}

TEST_F(UiSim, ImagesAndSymbolsThatCannotBeReadAreLabelledBoxes)
{
    Point at{20, 20};
    UInt32 id = 0;
    Rectangle box{};
    ASSERT_EQ(UI_DisplayImage(ui, &at, const_cast<char *>("no-such-logo.png"), 0, &id, &box), 0u);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(box.x, 20u);
    EXPECT_GT(box.width, 0u);
    Rectangle symbolBox{};
    Point symbolAt{200, 20};
    ASSERT_EQ(UI_DisplaySymbol(ui, 1, 7, 0, &symbolAt, &symbolBox), 0u);
    EXPECT_EQ(symbolBox.x, 200u);
    Point slides{0, 120};
    ASSERT_EQ(UI_SlideShowBegin(ui, &slides, const_cast<char *>("a.png,b.png"), 1, 1, 0), 0u);
    // This has to come while the first show is still running, so nothing that waits may be put
    // between the two calls.
    EXPECT_EQ(UI_SlideShowBegin(ui, &slides, const_cast<char *>("a.png"), 1, 1, 0), ERR_UI_SLIDESHOW_ALREADY_ACTIVE);
    /* Two pictures of a second, once: the end comes as an event. */
    UI_Event e{};
    // The time-out of 40 is 4 s, which leaves a margin over the two seconds of pictures.
    ASSERT_EQ(UI_GetEvent(ui, &e, 40), 0u);
    EXPECT_EQ(e.type, EVENT_UI_TYPE_SS_END);

    std::string shot = sim->directory() + "/screen.png";
    ASSERT_EQ(sim->control("shot " + shot).rfind("ok", 0), 0u);
    std::ifstream in(shot, std::ios::binary);
    std::vector<char> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Width and height end at byte 23, so the size is made sure of before the bytes are indexed.
    // Only the lower two of each four bytes are compared: 320 is 0x0140, so byte 18 is 1 and byte
    // 19 is 0x40.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(std::string(png.data() + 1, 3), "PNG");
    /* IHDR: width and height, big-endian, at bytes 16 and 20. */
    EXPECT_EQ(static_cast<unsigned char>(png[18]) << 8 | static_cast<unsigned char>(png[19]), 320);
    EXPECT_EQ(static_cast<unsigned char>(png[22]) << 8 | static_cast<unsigned char>(png[23]), 240);
}

TEST_F(UiSim, PostedEventsAreReadFromTheEventQueue)
{
    UInt8 bytes[3] = {1, 2, 3};
    Buffer data{bytes, 3, 3};
    ASSERT_EQ(UI_PostEvent(ui, 42, 7, &data), 0u);
    std::string answer;
    // A successful post does not mean that the daemon has read the event yet, so its list is asked
    // for again every 10 ms, up to 100 times, about one second in all.
    for (int i = 0; i < 100 && answer.find("1 posted") == std::string::npos; ++i) {
        answer = sim->control("events");
        usleep(10000);
    }
    EXPECT_NE(answer.find("posted event 42 deferred 7, 3 bytes"), std::string::npos) << answer;
}

TEST_F(UiSim, TheLogNamesCommandsStatusesAndEventsWithTheirCodes)
{
    Rectangle payArea = area(10, 150, 100, 40), overlapping = area(50, 160, 100, 40);
    UInt32 pay = 0, other = 0;
    ASSERT_EQ(UI_DisplayClear(ui), 0u);
    ASSERT_EQ(UI_DisplayButton(ui, &pay, 0, &payArea, const_cast<char *>("Pay"), 0, 4, 0), 0u);
    EXPECT_EQ(UI_DisplayButton(ui, &other, 0, &overlapping, const_cast<char *>("No"), 0, 4, 0),
              ERR_UI_BUTTON_AREAS_OVERLAP);
    ASSERT_EQ(sim->control("press Pay").rfind("ok", 0), 0u);
    ASSERT_EQ(UI_PostEvent(ui, 42, 0, nullptr), 0u);

    const char *lines[] = {
        "UID_CMD_TYPE_DISPLAY_CLEAR [0x8] -> Success [0x0]",
        "UID_CMD_TYPE_DISPLAY_BUTTON [0x6] -> UI-Button Areas Overlap [0x30008]",
        "event EVENT_UI_TYPE_BUTTON [0x30000] of object",
        "posted UI event: EVENT_UI_TYPE_UI_MODULE [0x30008], event 42",
    };
    std::string log;
    // The posted event is the line that may come late, so the loop waits for that one, by its
    // index 3. If the array is reordered or extended, this index has to follow. The sleep is part
    // of the loop's step, so it runs after each look at the log.
    for (int i = 0; i < 100 && log.find(lines[3]) == std::string::npos; ++i, usleep(10000))
        log = sim->log();
    for (const char *line : lines)
        EXPECT_NE(log.find(line), std::string::npos) << line << " not in\n" << log;
}

/* Messages no client library would send, straight onto the command queue. */
class RawClient {
public:
    RawClient()
    {
        /* UI_CLIENT_QUEUE_NAME_FORMAT, with a counter no client of the test reaches. */
        snprintf(name, sizeof name, "/uiQ%8.8x%x", static_cast<unsigned>(getpid()), 0xfffu);
        // A queue outlives its process, so one may be left from an earlier process with the same
        // id; O_EXCL below would then refuse to create this one.
        mq_unlink(name);
        mq_attr attr{};
        attr.mq_maxmsg = 10;
        attr.mq_msgsize = 4096;
        reply = mq_open(name, O_RDWR | O_CREAT | O_EXCL, 0620, &attr);
        daemon = mq_open(UID_CMD_QUEUE_NAME, O_WRONLY);
    }
    ~RawClient()
    {
        mq_close(reply);
        mq_close(daemon);
        mq_unlink(name);
    }
    /* Sends @p length bytes of a command of @p code; returns the answer. */
    UID_RspMsg exchange(std::int32_t code, size_t length)
    {
        // The message starts with the four bytes of the code, followed by the name of the reply
        // queue as a zero-terminated string; the rest stays zero. The vector is as large as the
        // longest length a caller passes, 4096.
        std::vector<char> msg(4096, 0);
        memcpy(msg.data(), &code, 4);
        strcpy(msg.data() + 4, name);
        EXPECT_EQ(mq_send(daemon, msg.data(), length, 1), 0);
        std::vector<char> in(4096);
        timespec deadline{};
        // mq_timedreceive takes a point in time on the realtime clock, not a duration, so five
        // seconds are added to the present. Without the limit, a command left unanswered would
        // hang the test.
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 5;
        ssize_t n = mq_timedreceive(reply, in.data(), in.size(), nullptr, &deadline);
        EXPECT_EQ(n, static_cast<ssize_t>(sizeof(UID_RspMsg)));
        UID_RspMsg r{};
        // If nothing was received the input is still all zero, so the caller gets a response of
        // type 0 and its own check of the type fails too.
        memcpy(&r, in.data(), sizeof r);
        return r;
    }

private:
    char name[24];
    mqd_t reply, daemon;
};

TEST_F(UiSim, UnknownReservedAndShortCommandsAreAnsweredWithThree)
{
    RawClient raw;
    struct Case {
        std::int32_t code;
        size_t length;
    };
    // The first two are refused for their code, at the proper length; the last two carry a known
    // code and are refused for their length, one too short and one too long.
    for (Case c : {Case{99, sizeof(UID_CmdMsg)}, Case{UID_CMD_TYPE_PARAGRAPH_PAGE_OP, sizeof(UID_CmdMsg)},
                   Case{UID_CMD_TYPE_BUZZ, 100}, Case{UID_CMD_TYPE_BUZZ, 4096}}) {
        SCOPED_TRACE(c.code);
        UID_RspMsg r = raw.exchange(c.code, c.length);
        // Even an unknown code is answered by the usual rule: 99 is 0x63, so its answer has type
        // 0x20063.
        EXPECT_EQ(r.mtype, c.code + 0x20000);
        EXPECT_EQ(r.status, UI_STATUS_BAD_ARGUMENT);
    }
    /* The daemon goes on serving. */
    UI_DisplayInfo info{};
    EXPECT_EQ(UI_DisplayGetInfo(ui, &info), 0u);
}

/* As the PICC daemon: a full client queue costs a short wait, and a name
 * that is no UI client queue's gets no answer. */
TEST_F(UiSim, FullAndForeignReplyQueuesCostTheOtherClientsNoWait)
{
    char full[24], pid[16];
    snprintf(full, sizeof full, "/uiQ%8.8x%x", static_cast<unsigned>(getpid()), 0xffeu);
    snprintf(pid, sizeof pid, "%8.8x", static_cast<unsigned>(getpid()));
    RawQueue stuck(full, 1, UI_CLIENT_QUEUE_MSGSIZE);
    // With the queue full and nobody reading it, none of the ten answers asked for below can be
    // delivered to it.
    stuck.fill();
    for (int i = 0; i < 10; ++i)
        sendRaw(UID_CMD_QUEUE_NAME, UID_CMD_TYPE_GET_DISPLAY_INFO, stuck.name(), sizeof(UID_CmdMsg));
    std::vector<std::unique_ptr<RawQueue>> foreign;
    // Each name misses the pattern in one way: another prefix, no counter after the process id,
    // and a counter written with a capital hex digit.
    for (std::string name : {std::string("/zelDecoy") + pid, std::string("/uiQ") + pid /* no counter */,
                             std::string("/uiQ") + pid + "A"})
        foreign.push_back(std::make_unique<RawQueue>(name, 10, UI_CLIENT_QUEUE_MSGSIZE));
    for (const auto &q : foreign)
        sendRaw(UID_CMD_QUEUE_NAME, UID_CMD_TYPE_GET_DISPLAY_INFO, q->name(), sizeof(UID_CmdMsg));
    // Here the daemon's own command queue is named as the place to answer; an answer sent there
    // would come back to the daemon as a command.
    sendRaw(UID_CMD_QUEUE_NAME, UID_CMD_TYPE_GET_DISPLAY_INFO, UID_CMD_QUEUE_NAME, sizeof(UID_CmdMsg));

    auto start = std::chrono::steady_clock::now();
    UI_DisplayInfo info{};
    EXPECT_EQ(UI_DisplayGetInfo(ui, &info), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    for (const auto &q : foreign)
        EXPECT_TRUE(q->receive(0).empty()) << "answered on " << q->name();
    std::string log = sim->log();
    // The three foreign queues and the command queue make four such lines. The full queue is not
    // among them: its name is a proper client name, and it is logged as having stayed full
    // instead.
    EXPECT_EQ(occurrences(log, "names no client queue to answer"), foreign.size() + 1) << log;
    EXPECT_NE(log.find("stayed full"), std::string::npos) << log;
}

} // namespace
