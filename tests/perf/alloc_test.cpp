/*
 * alloc_test.cpp - once New has made a client, no operation of either
 * library allocates from the heap: every command and response lives in
 * the operation's automatic storage and every answer is received into the
 * buffer New made.
 *
 * Each row calls one operation on the way to its success, against a fake
 * daemon that answers it correctly, and counts the allocations the
 * calling thread makes during the call (AllocationCounter). The PICC rows
 * run on an event library that allocates nothing itself (QuietEvents), so
 * what is counted is the library's alone.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "FakeDaemon.h"
#include "LogCapture.h"
#include "PICC.h"
#include "PICCD.h"
#include "UI.h"
#include "UID.h"

namespace zel::test {
namespace {

/* Arguments the rows point at: valid, and large enough for any answer. */
Rectangle area{0, 10, 20, 200, 40, {0, 0}};
// The rows share these objects, and the fixture refills only longText between tests. Many are
// passed by address and may be overwritten by a call, so a row must not depend on a value that
// another row was expected to leave.
Rectangle used;
Point point{10, 20};
Point raw;
UInt32 id = 1;
int listId = 1;
char text[] = "Total";
// Static storage starts as zeros and SetUp writes 'W' to all but the last byte, so this is a
// terminated string of 1919 characters. Anything that fills the whole array would lose the
// terminator.
char longText[1920];
char currency[] = "EUR";
char colour[] = "0x00ff00";
char format[] = "NNNN";
char filename[] = "/images/logo.bmp";
char groupName[] = "group";
// UI_GetInputFieldValue is given only the address of this array and no size, so the room here has
// to be enough for whatever value the call copies out. UI_ListGetSelectedItem, by contrast, is
// told the size of tag.
char fieldValue[128];
char tag[128];
UInt32 colours[2] = {0xffffff, 0};
UInt32 refreshRate;
UInt16 contrast;
UI_Event event;
UI_DisplayInfo displayInfo;
ListInfoStructure listInfo;
// The same structure is the input of UI_SetVirtualDisplayConfig and the output of
// UI_GetVirtualDisplayConfig; the empty braces make the first use send zeros rather than
// leftovers.
UI_VirtualDisplayConfig displayConfig{};

// A Buffer is initialised as data, length in use, then total size. The output buffers start at
// length 0 with their full size on offer, so pan holds nothing yet and has room for 32 bytes.
UInt8 panBytes[32], expiryBytes[16], cscBytes[16];
Buffer pan{panBytes, 0, sizeof panBytes};
Buffer expiry{expiryBytes, 0, sizeof expiryBytes};
Buffer csc{cscBytes, 0, sizeof cscBytes};

constexpr UInt32 kSignatureSize = 9000;  /* two whole messages and a bounced one */
// The scripted stream is 9000 bytes, which leaves 1000 to spare here. Raise this size together
// with kSignatureSize, or the signature rows would no longer have room for the whole answer.
UInt8 signatureBytes[10000];
Buffer signature{signatureBytes, 0, sizeof signatureBytes};

UInt8 eventBytes[100];
// This one is an input, so its length equals its size: UI_PostEvent is handed all 100 bytes as
// event data.
Buffer eventData{eventBytes, sizeof eventBytes, sizeof eventBytes};

/* A signature answer: its length, then the stream in client-queue-sized
 * messages. */
Reply signatureAnswer()
{
    // The response is cleared as a whole before bytesOf turns it into bytes, so every field other
    // than bufferSize goes out as zero and not as stack contents.
    UID_SignatureCaptureRsp rsp;
    std::memset(&rsp, 0, sizeof rsp);
    rsp.bufferSize = kSignatureSize;
    std::vector<Bytes> stream;
    // Cuts the total into full messages and one remainder. If a message held 4000 bytes, for
    // example, 9000 would become 4000, 4000 and 1000. The sizes always add up to the bufferSize
    // announced above, and a total of 0 would give no messages at all.
    for (UInt32 left = kSignatureSize; left > 0;) {
        UInt32 n = left < UI_CLIENT_QUEUE_MSGSIZE ? left : UI_CLIENT_QUEUE_MSGSIZE;
        stream.push_back(Bytes(n, 0x5a));
        left -= n;
    }
    // The fixed response has to come first, since it carries the length; the pieces are moved in
    // behind it in the order they were cut.
    return Reply::ok(bytesOf(rsp)).followedBy(std::move(stream));
}

// One row of a table. Both members are plain function pointers, so the lambdas in the tables
// cannot capture anything and take their arguments from the globals above. It also means that
// calling through a row needs no heap storage of its own.
template <class Client>
struct Operation {
    // Becomes the last part of the test's name through rowName, so it must be unique within its
    // table and hold only letters, digits and underscores, as GoogleTest requires.
    const char *name;
    Status (*call)(Client *client);
    Reply (*answer)();  /* nullptr: the response type, status 0, zero payload */
};

using UiOperation = Operation<UI_Client>;
using PiccOperation = Operation<PICC_Client>;

// Each row becomes a test of its own with a new daemon and a new client, so rows can be added,
// removed or run alone in any order. A row has to return 0 to pass, which means its arguments must
// be ones the library accepts and its answer one the operation takes as success.
const UiOperation kUiOperations[] = {
    {"UI_GetEvent", [](UI_Client *ui) { return UI_GetEvent(ui, &event, 5); }, nullptr},
    {"UI_EventClear", [](UI_Client *ui) { return UI_EventClear(ui); }, nullptr},
    {"UI_PostEvent", [](UI_Client *ui) { return UI_PostEvent(ui, 7, 0, &eventData); }, nullptr},
    {"UI_SignatureCapture",
     [](UI_Client *ui) { return UI_SignatureCapture(ui, UI_SIGCAP_FORMAT_RAW, &signature, 30); },
     signatureAnswer},
    {"UI_SignatureCaptureStart",
     [](UI_Client *ui) { return UI_SignatureCaptureStart(ui, &id, &area, UI_SIGCAP_FORMAT_PNG, 0); },
     nullptr},
    {"UI_SignatureCaptureGetData",
     [](UI_Client *ui) { return UI_SignatureCaptureGetData(ui, 1, &signature); }, signatureAnswer},
    {"UI_SignatureCaptureClear", [](UI_Client *ui) { return UI_SignatureCaptureClear(ui, 1); },
     nullptr},
    {"UI_SetDisplayEcho",
     [](UI_Client *ui) {
         // Both settings are exercised under one count. The row returns 0 itself and looks at
         // neither call's result, so only the allocation count and the log check can fail it.
         UI_SetDisplayEcho(ui, 1);
         UI_SetDisplayEcho(ui, 0);
         return Status{0};
     },
     nullptr},
    {"UI_DisplayText",
     [](UI_Client *ui) { return UI_DisplayText(ui, &area, &used, longText, 1, 2, 0, &id); },
     nullptr},
    {"UI_DisplayAmtText",
     [](UI_Client *ui) {
         return UI_DisplayAmtText(ui, &area, &used, currency, text, 1, 2, 0, &id);
     },
     nullptr},
    {"UI_ChangeText", [](UI_Client *ui) { return UI_ChangeText(ui, &id, text); }, nullptr},
    {"UI_ChangeAmtText", [](UI_Client *ui) { return UI_ChangeAmtText(ui, &id, currency, text); },
     nullptr},
    {"UI_DisplayParagraph",
     [](UI_Client *ui) { return UI_DisplayParagraph(ui, &area, longText, 1, 2, 0, &id); },
     nullptr},
    {"UI_CreateInputField",
     [](UI_Client *ui) {
         return UI_CreateInputField(ui, &area, 1, 2, 0, colour, colour, colour, text, format, &id);
     },
     nullptr},
    {"UI_ClearInputField", [](UI_Client *ui) { return UI_ClearInputField(ui, &id); }, nullptr},
    {"UI_GetInputFieldValue",
     [](UI_Client *ui) { return UI_GetInputFieldValue(ui, &id, fieldValue); }, nullptr},
    {"UI_GetPAN", [](UI_Client *ui) { return UI_GetPAN(ui, 30, 0x3, 0, &pan, &expiry, &csc); },
     nullptr},
    {"UI_DisplayButton",
     [](UI_Client *ui) { return UI_DisplayButton(ui, &id, 0, &area, text, 1, 2, 0); }, nullptr},
    {"UI_DisplayCheckbox", [](UI_Client *ui) { return UI_DisplayCheckbox(ui, &id, &area, 1); },
     nullptr},
    {"UI_RadioButton",
     [](UI_Client *ui) { return UI_RadioButton(ui, &id, &area, groupName, text, 1, 2, 4, 0); },
     nullptr},
    {"UI_SetProperty", [](UI_Client *ui) { return UI_SetProperty(ui, 1, 1); }, nullptr},
    {"UI_ListCreate",
     [](UI_Client *ui) { return UI_ListCreate(ui, &listId, &area, 1, 2, listFlags{}); }, nullptr},
    {"UI_ListAddItem", [](UI_Client *ui) { return UI_ListAddItem(ui, 1, text, text, 0); },
     nullptr},
    {"UI_ListVerticalScroll", [](UI_Client *ui) { return UI_ListVerticalScroll(ui, 1, -2); },
     nullptr},
    {"UI_ListInformation", [](UI_Client *ui) { return UI_ListInformation(ui, 1, &listInfo); },
     nullptr},
    {"UI_ListDelete", [](UI_Client *ui) { return UI_ListDelete(ui, 1); }, nullptr},
    {"UI_ListGetSelectedItem",
     [](UI_Client *ui) { return UI_ListGetSelectedItem(ui, 1, tag, sizeof tag); }, nullptr},
    {"UI_DisplayGetInfo", [](UI_Client *ui) { return UI_DisplayGetInfo(ui, &displayInfo); },
     nullptr},
    {"UI_CheckCoordinates", [](UI_Client *ui) { return UI_CheckCoordinates(ui, &point, 2); },
     nullptr},
    {"UI_DisplayImage",
     [](UI_Client *ui) { return UI_DisplayImage(ui, &point, filename, 0, &id, &used); }, nullptr},
    {"UI_DisplayClear", [](UI_Client *ui) { return UI_DisplayClear(ui); }, nullptr},
    {"UI_DisplayRectangle", [](UI_Client *ui) { return UI_DisplayRectangle(ui, &area, 0, 0); },
     nullptr},
    {"UI_TouchReadLocation",
     [](UI_Client *ui) { return UI_TouchReadLocation(ui, &point, &raw, 5); }, nullptr},
    {"UI_SetColors", [](UI_Client *ui) { return UI_SetColors(ui, colours); }, nullptr},
    {"UI_DisplaySymbol",
     [](UI_Client *ui) { return UI_DisplaySymbol(ui, 1, 2, 0, &point, &used); }, nullptr},
    {"UI_SetBackGround", [](UI_Client *ui) { return UI_SetBackGround(ui, filename, 0); },
     nullptr},
    {"UI_SlideShowBegin",
     [](UI_Client *ui) { return UI_SlideShowBegin(ui, &point, filename, 2, 3, 0); }, nullptr},
    {"UI_SlideShowEnd", [](UI_Client *ui) { return UI_SlideShowEnd(ui); }, nullptr},
    {"UI_Buzzer", [](UI_Client *ui) { return UI_Buzzer(ui, 100, 2000, 0); }, nullptr},
    {"UI_RefreshConfiguration", [](UI_Client *ui) { return UI_RefreshConfiguration(ui); },
     nullptr},
    {"UI_SetDisplayRefreshRate", [](UI_Client *ui) { return UI_SetDisplayRefreshRate(ui, 60); },
     nullptr},
    {"UI_GetDisplayRefreshRate",
     [](UI_Client *ui) { return UI_GetDisplayRefreshRate(ui, &refreshRate); }, nullptr},
    {"UI_DisplayFlush", [](UI_Client *ui) { return UI_DisplayFlush(ui, 1); }, nullptr},
    {"UI_RefreshConfig", [](UI_Client *ui) { return UI_RefreshConfig(ui, 2); }, nullptr},
    {"UI_SetVirtualDisplayConfig",
     [](UI_Client *ui) { return UI_SetVirtualDisplayConfig(ui, &displayConfig); }, nullptr},
    {"UI_GetVirtualDisplayConfig",
     [](UI_Client *ui) { return UI_GetVirtualDisplayConfig(ui, &displayConfig); }, nullptr},
    {"UI_GetContrast", [](UI_Client *ui) { return UI_GetContrast(ui, &contrast); }, nullptr},
    {"UI_SetContrast", [](UI_Client *ui) { return UI_SetContrast(ui, 40); }, nullptr},
    {"UI_SetBacklight", [](UI_Client *ui) { return UI_SetBacklight(ui, 80); }, nullptr},
    {"UI_VirtualLed", [](UI_Client *ui) { return UI_VirtualLed(ui, 1, 1); }, nullptr},
};

UInt8 apduBytes[PICCD_DATA_SIZE];
// Length and size are both the full PICCD_DATA_SIZE, so the exchange is measured with the largest
// payload this buffer can carry.
Buffer apdu{apduBytes, PICCD_DATA_SIZE, PICCD_DATA_SIZE};
UInt8 frameBytes[PICCD_DATA_SIZE];
// Only 16 bytes are sent, but the size offers the full PICCD_DATA_SIZE for the answer, because the
// exchange uses one buffer in both directions.
Buffer frame{frameBytes, 16, PICCD_DATA_SIZE};
UInt8 blockBytes[64];
Buffer blocks{blockBytes, 16, sizeof blockBytes};
UInt8 key[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
UInt8 registers[64];
UInt8 amplitudes[30];
UInt8 analogBytes[PICCD_DATA_SIZE];
Buffer analog{analogBytes, 0, sizeof analogBytes};
UInt8 nameBytes[64], versionBytes[64], pathBytes[64];
Buffer name{nameBytes, 0, sizeof nameBytes};
Buffer version{versionBytes, 0, sizeof versionBytes};
Buffer path{pathBytes, 0, sizeof pathBytes};
UInt8 cardType, cardIdLen, cardId[16], regValue;
UInt32 nBits;
int varValue;
PICCD_PollInfo pollInfo;

// The callbacks do nothing on purpose: they can run on the thread being counted, as in the
// PICC_EventHandler row, and an allocation made here would be charged to the library.
void onPoll(UInt32) {}
void onRemoved(Status) {}
void onPrePoll() {}

// Same rules as the UI table. The three string lookups at the top ignore the client and return
// text rather than a Status, so a non-null pointer is turned into 0 and a null one into 1 to fit
// the common success check.
const PiccOperation kPiccOperations[] = {
    {"PICC_Status_String",
     [](PICC_Client *) { return Status{PICC_Status_String(ERR_PICC_BAD_RESPONSE) ? 0u : 1u}; },
     nullptr},
    {"PICC_MessageTypeString",
     [](PICC_Client *) { return Status{PICC_MessageTypeString(PICCD_RSP_APDU_EXCHANGE) ? 0u : 1u}; },
     nullptr},
    {"PICC_EventString",
     [](PICC_Client *) { return Status{PICC_EventString(EVENT_PICC_POLL_COMPLETE) ? 0u : 1u}; },
     nullptr},
    {"PICC_StartPolling", [](PICC_Client *p) { return PICC_StartPolling(p, 5, onPoll); }, nullptr},
    {"PICC_StopPolling", [](PICC_Client *p) { return PICC_StopPolling(p); }, nullptr},
    {"PICC_GetPollResult", [](PICC_Client *p) { return PICC_GetPollResult(p, &pollInfo); },
     nullptr},
    {"PICC_RemoveCard", [](PICC_Client *p) { return PICC_RemoveCard(p, onRemoved); }, nullptr},
    {"PICC_EventHandler",
     [](PICC_Client *) {
         // QuietEvents never delivers an event, so the row plays that part: it sets the library's
         // callback variable directly and calls the handler on this thread, where the counter can
         // see it. The variable keeps this value after the row ends.
         PollCompleteCallback = onPoll;
         PICC_EventHandler(EVENT_PICC_POLL_COMPLETE);
         return Status{0};
     },
     nullptr},
    {"PICC_StartPrePollCard", [](PICC_Client *p) { return PICC_StartPrePollCard(p, onPrePoll); },
     nullptr},
    {"PICC_StopPrePollCard", [](PICC_Client *p) { return PICC_StopPrePollCard(p); }, nullptr},
    {"PICC_GetAmpValue",
     [](PICC_Client *p) { return PICC_GetAmpValue(p, amplitudes, sizeof amplitudes, 10); },
     nullptr},
    {"PICC_ApduExchange",
     [](PICC_Client *p) {
         // The buffer carries the request out and the answer back, so its length is set before
         // each call. Otherwise a repeated run in the same process could send whatever length the
         // previous answer had left.
         apdu.length = PICCD_DATA_SIZE;
         return PICC_ApduExchange(p, &apdu);
     },
     nullptr},
    {"PICC_CommandExchange",
     [](PICC_Client *p) {
         // Reset for the same reason as the APDU length: the answer comes back into the buffer
         // that held the request.
         frame.length = 16;
         return PICC_CommandExchange(p, &frame, 1, 1, 100, &nBits);
     },
     nullptr},
    {"PICC_GetCurrentCardInfo",
     [](PICC_Client *p) { return PICC_GetCurrentCardInfo(p, &cardType, &cardIdLen, cardId); },
     nullptr},
    {"PICC_MifareAuthenticate", [](PICC_Client *p) { return PICC_MifareAuthenticate(p, 4, 1, key); },
     nullptr},
    {"PICC_MifareWrite",
     [](PICC_Client *p) {
         // PICC_MifareRead is handed this same buffer, so under repetition or shuffling its length
         // could be something other than the 16 bytes this write is meant to send.
         blocks.length = 16;
         return PICC_MifareWrite(p, 4, 1, &blocks);
     },
     nullptr},
    {"PICC_MifareRead", [](PICC_Client *p) { return PICC_MifareRead(p, 4, 1, &blocks); }, nullptr},
    {"PICC_MifareDebit", [](PICC_Client *p) { return PICC_MifareDebit(p, 5, 5, 100); }, nullptr},
    {"PICC_MifareCredit", [](PICC_Client *p) { return PICC_MifareCredit(p, 5, 5, 100); }, nullptr},
    {"PICC_MifareBackup", [](PICC_Client *p) { return PICC_MifareBackup(p, 5, 6); }, nullptr},
    {"PICC_SetVariable", [](PICC_Client *p) { return PICC_SetVariable(p, 1, 2); }, nullptr},
    {"PICC_GetVariable", [](PICC_Client *p) { return PICC_GetVariable(p, 1, &varValue); }, nullptr},
    {"PICC_SetRcRegisters", [](PICC_Client *p) { return PICC_SetRcRegisters(p, 1, registers, 4); },
     nullptr},
    {"PICC_GetRcRegisters", [](PICC_Client *p) { return PICC_GetRcRegisters(p, 1, registers, 4); },
     nullptr},
    {"PICC_IncRcRegister", [](PICC_Client *p) { return PICC_IncRcRegister(p, 1, &regValue); },
     nullptr},
    {"PICC_DecRcRegister", [](PICC_Client *p) { return PICC_DecRcRegister(p, 1, &regValue); },
     nullptr},
    {"PICC_L1AnalogCommand", [](PICC_Client *p) { return PICC_L1AnalogCommand(p, 1, &analog); },
     nullptr},
    {"PICC_GetRfidDriverVersion",
     [](PICC_Client *p) { return PICC_GetRfidDriverVersion(p, &version); }, nullptr},
    {"PICC_GetRfidParameterFileInfo",
     [](PICC_Client *p) { return PICC_GetRfidParameterFileInfo(p, &name, &version, &path); },
     nullptr},
    {"PICC_SetMode", [](PICC_Client *p) { return PICC_SetMode(p, 1); }, nullptr},
    {"PICC_SetCardFilter", [](PICC_Client *p) { return PICC_SetCardFilter(p, 3); }, nullptr},
    {"PICC_SetRfTimeout", [](PICC_Client *p) { return PICC_SetRfTimeout(p, 1000); }, nullptr},
    {"PICC_RfReset", [](PICC_Client *p) { return PICC_RfReset(p, 10); }, nullptr},
    {"PICC_SetProtocolType", [](PICC_Client *p) { return PICC_SetProtocolType(p, 1); }, nullptr},
    {"PICC_SetFrameType", [](PICC_Client *p) { return PICC_SetFrameType(p, 1); }, nullptr},
    {"PICC_SetDualAppHandling", [](PICC_Client *p) { return PICC_SetDualAppHandling(p, 1); },
     nullptr},
    {"PICC_EnableCardSim", [](PICC_Client *p) { return PICC_EnableCardSim(p); }, nullptr},
    {"PICC_DisableCardSim", [](PICC_Client *p) { return PICC_DisableCardSim(p); }, nullptr},
    {"PICC_SetRFPowerCtrlInhibitFlag",
     [](PICC_Client *p) { return PICC_SetRFPowerCtrlInhibitFlag(p, 1); }, nullptr},
};

// Names each test after its row instead of its index, so the first UI row runs as
// EveryOperation/UiNoAllocation.OperationAllocatesNothingAfterNew/UI_GetEvent and can be picked
// with a filter.
template <class Row>
std::string rowName(const ::testing::TestParamInfo<Row> &info)
{
    return info.param.name;
}

TEST(AllocationCounterTest, SeesAnAllocationOfThisThread)
{
    // Guards the rest of the file: if the counter were blind, every expectation of zero
    // allocations would pass without proving anything. The helper makes one malloc and requires a
    // count of exactly 1.
    EXPECT_TRUE(allocationsAreCounted());
}

/* The counter must see what a shared library allocates, not only the
 * test's own calls: New allocates the record and the receive buffer. */
TEST(AllocationCounterTest, SeesTheAllocationsOfNew)
{
    // Both daemons are set up before any counter exists, so what their construction allocates on
    // this thread stays out of the counts.
    FakeDaemon ui = FakeDaemon::ui();
    FakeDaemon picc = FakeDaemon::picc();
    UI_Client *uiClient = nullptr;
    PICC_Client *piccClient = nullptr;

    AllocationCounter uiCount;
    ASSERT_EQ(UI_New(&uiClient), 0u);
    uiCount.stop();
    AllocationCounter piccCount;
    ASSERT_EQ(PICC_New(&piccClient), 0u);
    piccCount.stop();

    EXPECT_GE(uiCount.allocations(), 2u);
    EXPECT_GE(piccCount.allocations(), 2u);
    UI_Free(uiClient);
    PICC_Free(piccClient);
}

/* How a client of each library is made and released, and its daemon. */
template <class Client>
struct Library;

// The primary template is only declared, so using NoAllocation with a client type that has no
// specialisation fails at compile time.
template <>
struct Library<UI_Client> {
    static FakeDaemon daemon() { return FakeDaemon::ui(); }
    static Status make(UI_Client **ui) { return UI_New(ui); }
    static void release(UI_Client *ui) { UI_Free(ui); }
};

template <>
struct Library<PICC_Client> {
    static FakeDaemon daemon() { return FakeDaemon::picc(); }
    static Status make(PICC_Client **picc) { return PICC_New(picc); }
    static void release(PICC_Client *picc) { PICC_Free(picc); }
};

// Fixture for both libraries. The members, and with them the daemon, are constructed before SetUp
// makes the client, and TearDown releases the client before they are destroyed, so the client
// never outlives its daemon.
template <class Client>
class NoAllocation : public ::testing::TestWithParam<Operation<Client>> {
protected:
    void SetUp() override
    {
        std::memset(longText, 'W', sizeof longText - 1);
        // Runs outside any counter, since New is allowed to allocate. A failure here is fatal, and
        // GoogleTest then skips the test body, so no row is called with a null client.
        ASSERT_EQ(Library<Client>::make(&client), 0u);
        // Drops whatever was logged while the client was made, so that the log check at the end
        // judges the operation alone.
        log.clear();
    }
    void TearDown() override { Library<Client>::release(client); }

    /* The row's call, counted. Its success matters as much as the count:
     * a call that failed early would allocate nothing for the wrong
     * reason. */
    void expectNoAllocation()
    {
        // The base class depends on Client, so GetParam has to be reached through this-> to be
        // found.
        const Operation<Client> &op = this->GetParam();
        // Scripted before the counter starts, because building an answer such as signatureAnswer
        // fills vectors on this very thread.
        if (op.answer)
            daemon.script(op.answer());
        AllocationCounter count;
        Status status = op.call(client);
        // Counting ends before the first expectation, as GoogleTest may allocate on this thread
        // while it compares values and builds messages.
        count.stop();
        EXPECT_EQ(status, 0u) << op.name << " did not succeed";
        EXPECT_EQ(count.allocations(), 0u) << op.name << " allocated";
        EXPECT_NO_LOG(log);
    }

    FakeDaemon daemon = Library<Client>::daemon();
    UiEventQueue events;  /* UI_New opens it, UI_PostEvent writes to it */
    Client *client = nullptr;
    LogCapture log;
};

using UiNoAllocation = NoAllocation<UI_Client>;
using PiccNoAllocation = NoAllocation<PICC_Client>;

// TEST_P needs a concrete fixture class, so each alias gets its own test although the bodies are
// the same.
TEST_P(UiNoAllocation, OperationAllocatesNothingAfterNew)
{
    expectNoAllocation();
}

TEST_P(PiccNoAllocation, OperationAllocatesNothingAfterNew)
{
    expectNoAllocation();
}

// The suite takes its tests from the table, so a new row is enough to cover another operation.
INSTANTIATE_TEST_SUITE_P(EveryOperation, UiNoAllocation, ::testing::ValuesIn(kUiOperations),
                         rowName<UiOperation>);
INSTANTIATE_TEST_SUITE_P(EveryOperation, PiccNoAllocation, ::testing::ValuesIn(kPiccOperations),
                         rowName<PiccOperation>);

} // namespace
} // namespace zel::test
