/*
 * picc_reader_test.cpp - the MIFARE, reader register and diagnostic, and
 * reader mode operations of libzel_picc, as a fake PICC daemon sees them.
 *
 * One table drives what every operation shares: the bytes it sends, the
 * response code it accepts, and how it reports a wrong type, a daemon
 * status and a failed exchange. The cases with logic of their own (register
 * ranges, cut texts, byte order, the key) follow it.
 */
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "FakeDaemon.h"
#include "LogCapture.h"
#include "PICC.h"
#include "PICCD.h"

using namespace zel::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Offsets in the payload tables below count from here, so the header in front of `cmd` can change
// size without touching the tables.
constexpr std::size_t kPayloadAt = offsetof(PICCD_CmdMsg, cmd);

/* A message one byte short of a response: the exchange itself fails. */
const Bytes kShortMessage(PICCD_RSP_MSG_SIZE - 1, 0);
// 535 is the size of kShortMessage, one less than PICCD_RSP_MSG_SIZE. The number is spelled out
// here, so it has to follow if the response message ever changes size.
const std::string kTransportLine =
    "PICC_SendAndReceiveMsg: Incorrect size for a PICC Response: 535";

/* The texts of what was logged; a line on another channel or priority
 * than syslog LOG_ERR carries a mark, so that no comparison accepts it. */
std::vector<std::string> errLines(const LogCapture &log)
{
    std::vector<std::string> out;
    // The order of the log is kept, because the tests compare whole lists: an extra, missing or
    // swapped line fails as much as a wrong text.
    for (const LogLine &l : log.lines())
        out.push_back(l.channel == LogChannel::Syslog && l.priority == LOG_ERR
                          ? l.text
                          : "[not syslog LOG_ERR] " + l.text);
    return out;
}

Bytes payloadOf(const Bytes &command)
{
    // The command must be at least kPayloadAt bytes long, or the range would start behind its end.
    // The tests assert the size or the number of commands before they come here.
    return Bytes(command.begin() + kPayloadAt, command.end());
}

// One run of expected bytes, placed at an offset counted from the start of the payload, not of the
// message.
struct Patch {
    std::size_t offset;
    Bytes bytes;
};

/* A command payload of zeros but for the patches. */
Bytes payload(std::initializer_list<Patch> patches)
{
    // The result has the full size of the payload union, so comparing with it also proves that
    // each byte no patch names was sent as zero. Patches are applied in order and without a bounds
    // check: offset plus length must stay within the payload.
    Bytes p(sizeof(PICCD_CmdPayload), 0);
    for (const Patch &x : patches)
        std::copy(x.bytes.begin(), x.bytes.end(), p.begin() + x.offset);
    return p;
}

// No message type is named here, unlike with Reply::response, so one helper serves replies to
// different commands. The whole union is sent, not just the member a test filled in.
Reply answer(const PICCD_RspPayload &p, Status status = 0)
{
    return Reply::status(status, bytesOf(p));
}

PICCD_RspPayload zeroRsp()
{
    PICCD_RspPayload p;
    // Clearing by memset reaches every byte of the union, whichever member a test fills
    // afterwards. A count that a test leaves alone therefore goes out as 0 and not as stack
    // residue.
    std::memset(&p, 0, sizeof p);
    return p;
}

/* Everything the operations may write, filled with a pattern, so that a
 * test sees exactly what was written. */
struct Outputs {
    std::array<UInt8, 64> bytes, name, version, path;
    // The sizes set in the constructor are themselves test data: 12 is what the driver version
    // command must send, and 40, 12 and 50 what the parameter file command must send.
    Buffer buf, nameBuf, versionBuf, pathBuf;
    int var = 0x5eed;
    UInt8 value = 0xee;

    Outputs()
    {
        for (auto *a : {&bytes, &name, &version, &path})
            a->fill(0xee);
        // Each length starts at 5, a stale value: a call that succeeds must overwrite it, and a
        // refused call must leave it as it is.
        buf = {bytes.data(), 5, 64};
        nameBuf = {name.data(), 5, 40};
        versionBuf = {version.data(), 5, 12};
        pathBuf = {path.data(), 5, 50};
    }
    /* The Buffers point into this object's own arrays. */
    Outputs(const Outputs &) = delete;
    Outputs &operator=(const Outputs &) = delete;

    // The tie holds references, so nothing is copied. The data pointers of the Buffers are left
    // out on purpose: each object points into its own arrays, so two untouched objects would
    // otherwise never compare equal.
    auto fields() const
    {
        return std::tie(bytes, name, version, path, buf.length, nameBuf.length,
                        versionBuf.length, pathBuf.length, var, value);
    }
    // Two freshly built objects are equal, so a test finds stray writes by comparing the one it
    // passed to the call with one it did not.
    bool operator==(const Outputs &o) const { return fields() == o.fields(); }

    // The state of a text that was emptied but never filled: a terminator in the first byte and
    // length 0. The bytes behind it keep their 0xee, so clearing the whole array would show up as
    // a difference.
    static void emptied(Buffer &b)
    {
        b.data[0] = 0;
        b.length = 0;
    }
};

// Gives each test its own fake daemon, client and log capture. The daemon is a member and so
// exists before SetUp creates the client; TearDown frees the client before the members are
// destroyed.
class PiccReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(PICC_New(&client), 0u);
        // Lines logged while the client was created are dropped, so that the tests can compare the
        // log with exactly the lines of their own call.
        log.clear();
    }
    void TearDown() override { PICC_Free(client); }

    /* A refusal: 3, its one line, nothing sent. */
    void expectRefused(const char *name, Status s)
    {
        EXPECT_EQ(s, PICC_STATUS_BAD_ARGUMENT);
        EXPECT_THAT(errLines(log), ElementsAre(std::string(name) + ": Bad Parameter (NULL)"));
        // The count covers the whole life of the fixture, so this check holds only in a test that
        // has sent nothing before the refused call.
        EXPECT_EQ(daemon.commandCount(), 0u);
    }

    FakeDaemon daemon = FakeDaemon::picc();
    PICC_Client *client = nullptr;
    LogCapture log;
};

/* ---- What every operation shares ------------------------------------- */

using Call = std::function<Status(PICC_Client *, Outputs &)>;

// One row of the shared table. The tests read all their expectations from it, so a new operation
// gets the whole set of checks by adding a row.
struct Operation {
    const char *name;
    Call call;
    std::int32_t command;
    // The complete expected payload, zeros included, as built by payload().
    Bytes payload;
    std::int32_t response;
    // True where the operation adds its own ": Err" line after the one that the transport layer
    // has already logged.
    bool logsTransport = false;
    // The words between the operation's name and the text of the daemon status; the version text
    // operations use different ones.
    const char *statusWording = "Service failed";
    /* What a failed call leaves changed: the version texts are emptied
     * before the exchange. */
    std::function<void(Outputs &)> afterFailure = [](Outputs &) {};
};

// GoogleTest prints the parameter when a test fails. With this operator it shows the operation's
// name; without one it would fall back to a dump of the object's bytes.
std::ostream &operator<<(std::ostream &os, const Operation &op)
{
    return os << op.name;
}

UInt8 kKey[6] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5};
UInt8 kRegs[3] = {0x11, 0x22, 0x33};

// Starts at 1 so that data differs from the zero fill of a payload. Up to 255 bytes all values are
// distinct and nonzero, so a shifted or truncated copy is noticed; a 256th byte would wrap to 0.
Bytes counting(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; i++)
        b[i] = static_cast<UInt8>(i + 1);
    return b;
}

// Must stay above kOperations, whose initializer copies these bytes into a payload: within one
// source file, such objects are initialized in the order of their definitions.
const Bytes kBlocks = counting(48);

// Example for the patches: a debit of 258, which is 1 * 256 + 2, must arrive as 2, 1, 0, 0 at
// offset 12, with the byte count 4 at offset 524. Authentication puts a 1 at offsets 4 and 5,
// where write and read fill only offset 4. The designated initializers must keep the order of the
// fields in Operation.
const std::vector<Operation> kOperations = {
    /* A write sends every byte of the Buffer, whatever numBlocks says;
     * amounts go least significant byte first. */
    {.name = "PICC_MifareAuthenticate",
     .call = [](PICC_Client *c, Outputs &) { return PICC_MifareAuthenticate(c, 4, 1, kKey); },
     .command = PICCD_CMD_MIFARE_AUTH,
     .payload = payload({{1, {4}}, {4, {1, 1}}, {6, Bytes(kKey, kKey + 6)}}),
     .response = PICCD_RSP_MIFARE_AUTH},
    {.name = "PICC_MifareWrite",
     .call = [](PICC_Client *c, Outputs &) {
         // A local copy, because kBlocks is const while a Buffer points to writable bytes. It
         // lives until the call has returned.
         Bytes data = kBlocks;
         // Length and size differ on purpose: the payload expects 48 at offset 524, so a library
         // that sent the size of 64 would fail.
         Buffer b{data.data(), 48, 64};
         return PICC_MifareWrite(c, 8, 1, &b);
     },
     .command = PICCD_CMD_MIFARE_WRITE,
     .payload = payload({{1, {8}}, {4, {1}}, {12, kBlocks}, {524, {48}}}),
     .response = PICCD_RSP_MIFARE_WRITE},
    {.name = "PICC_MifareRead",
     .call = [](PICC_Client *c, Outputs &o) { return PICC_MifareRead(c, 5, 2, &o.buf); },
     .command = PICCD_CMD_MIFARE_READ,
     .payload = payload({{1, {5}}, {4, {2}}}),
     .response = PICCD_RSP_MIFARE_READ},
    {.name = "PICC_MifareDebit",
     .call = [](PICC_Client *c, Outputs &) { return PICC_MifareDebit(c, 5, 6, 258); },
     .command = PICCD_CMD_MIFARE_DEBIT,
     .payload = payload({{2, {5, 6}}, {12, {2, 1, 0, 0}}, {524, {4}}}),
     .response = PICCD_RSP_MIFARE_DEBIT},
    {.name = "PICC_MifareCredit",
     .call = [](PICC_Client *c, Outputs &) { return PICC_MifareCredit(c, 7, 9, 0xa1b2c3d4); },
     .command = PICCD_CMD_MIFARE_CREDIT,
     .payload = payload({{2, {7, 9}}, {12, {0xd4, 0xc3, 0xb2, 0xa1}}, {524, {4}}}),
     .response = PICCD_RSP_MIFARE_CREDIT},
    {.name = "PICC_MifareBackup",
     .call = [](PICC_Client *c, Outputs &) { return PICC_MifareBackup(c, 5, 6); },
     .command = PICCD_CMD_MIFARE_BACKUP,
     .payload = payload({{2, {5, 6}}}),
     .response = PICCD_RSP_MIFARE_BACKUP},

    {.name = "PICC_SetVariable",
     .call = [](PICC_Client *c, Outputs &) { return PICC_SetVariable(c, 3, 0x99); },
     .command = PICCD_CMD_SET_VARIABLE,
     .payload = payload({{0, {3, 0x99}}}),
     .response = PICCD_RSP_SET_VARIABLE,
     .logsTransport = true},
    {.name = "PICC_GetVariable",
     .call = [](PICC_Client *c, Outputs &o) { return PICC_GetVariable(c, 3, &o.var); },
     .command = PICCD_CMD_GET_VARIABLE,
     .payload = payload({{0, {3}}}),
     .response = PICCD_RSP_GET_VARIABLE,
     .logsTransport = true},
    {.name = "PICC_SetRcRegisters",
     .call = [](PICC_Client *c, Outputs &) { return PICC_SetRcRegisters(c, 10, kRegs, 3); },
     .command = PICCD_CMD_SET_RC_REGISTERS,
     .payload = payload({{0, {10, 3, 0x11, 0x22, 0x33}}}),
     .response = PICCD_RSP_SET_RC_REGISTERS,
     .logsTransport = true},
    {.name = "PICC_GetRcRegisters",
     .call = [](PICC_Client *c, Outputs &o) {
         return PICC_GetRcRegisters(c, 10, o.bytes.data(), 3);
     },
     .command = PICCD_CMD_GET_RC_REGISTERS,
     .payload = payload({{0, {10, 3}}}),
     .response = PICCD_RSP_GET_RC_REGISTERS},
    {.name = "PICC_IncRcRegister",
     .call = [](PICC_Client *c, Outputs &o) { return PICC_IncRcRegister(c, 63, &o.value); },
     .command = PICCD_CMD_INC_RC_REGISTER,
     .payload = payload({{0, {63}}}),
     .response = PICCD_RSP_INC_RC_REGISTER},
    {.name = "PICC_DecRcRegister",
     .call = [](PICC_Client *c, Outputs &o) { return PICC_DecRcRegister(c, 7, &o.value); },
     .command = PICCD_CMD_DEC_RC_REGISTER,
     .payload = payload({{0, {7}}}),
     .response = PICCD_RSP_DEC_RC_REGISTER},
    {.name = "PICC_L1AnalogCommand",
     .call = [](PICC_Client *c, Outputs &o) { return PICC_L1AnalogCommand(c, 0x42, &o.buf); },
     .command = PICCD_CMD_L1_ANALOG,
     .payload = payload({{0, {0x42}}}),
     .response = PICCD_RSP_L1_ANALOG},
    {.name = "PICC_GetRfidDriverVersion",
     .call = [](PICC_Client *c, Outputs &o) { return PICC_GetRfidDriverVersion(c, &o.versionBuf); },
     .command = PICCD_CMD_GET_RFID_DRIVER_VERSION,
     .payload = payload({{0, {12, 0, 0, 0}}}),
     .response = PICCD_RSP_GET_RFID_DRIVER_VERSION,
     .statusWording = "Service status",
     .afterFailure = [](Outputs &o) { Outputs::emptied(o.versionBuf); }},
    {.name = "PICC_GetRfidParameterFileInfo",
     .call = [](PICC_Client *c, Outputs &o) {
         // The order of the arguments is the order of the sizes in the payload: 40 for the name,
         // 12 for the version and 50 for the path, each as four bytes with the least significant
         // first.
         return PICC_GetRfidParameterFileInfo(c, &o.nameBuf, &o.versionBuf, &o.pathBuf);
     },
     .command = PICCD_CMD_GET_RFID_PARAMETER_FILE_INFO,
     .payload = payload({{0, {40, 0, 0, 0, 12, 0, 0, 0, 50, 0, 0, 0}}}),
     .response = PICCD_RSP_GET_RFID_PARAMETER_FILE_INFO,
     .statusWording = "Service status",
     .afterFailure = [](Outputs &o) {
         // All three texts are emptied whichever way the exchange fails, so the expectation is the
         // same for a wrong type, a daemon status and a short message.
         Outputs::emptied(o.nameBuf);
         Outputs::emptied(o.versionBuf);
         Outputs::emptied(o.pathBuf);
     }},

    /* Values pass unchanged and whole: both bytes of the filter, all four
     * of the time-outs, 5 for the flag. */
    {.name = "PICC_SetMode",
     .call = [](PICC_Client *c, Outputs &) { return PICC_SetMode(c, 0x81); },
     .command = PICCD_CMD_SET_SERVER_MODE,
     .payload = payload({{0, {0x81}}}),
     .response = PICCD_RSP_SET_SERVER_MODE},
    {.name = "PICC_SetCardFilter",
     .call = [](PICC_Client *c, Outputs &) { return PICC_SetCardFilter(c, 0x1234); },
     .command = PICCD_CMD_SET_CARD_FILTER,
     .payload = payload({{0, {0x34, 0x12}}}),
     .response = PICCD_RSP_SET_CARD_FILTER},
    {.name = "PICC_SetRfTimeout",
     .call = [](PICC_Client *c, Outputs &) { return PICC_SetRfTimeout(c, 0x01020304); },
     .command = PICCD_CMD_SET_RF_TIMEOUT,
     .payload = payload({{0, {4, 3, 2, 1}}}),
     .response = PICCD_RSP_SET_RF_TIMEOUT},
    {.name = "PICC_RfReset",
     .call = [](PICC_Client *c, Outputs &) { return PICC_RfReset(c, 0x0a0b0c0d); },
     .command = PICCD_CMD_RF_RESET,
     .payload = payload({{0, {0x0d, 0x0c, 0x0b, 0x0a}}}),
     .response = PICCD_RSP_RF_RESET},
    {.name = "PICC_SetProtocolType",
     .call = [](PICC_Client *c, Outputs &) { return PICC_SetProtocolType(c, 2); },
     .command = PICCD_CMD_SET_PROTOCOL_TYPE,
     .payload = payload({{0, {2}}}),
     .response = PICCD_RSP_SET_PROTOCOL_TYPE},
    {.name = "PICC_SetFrameType",
     .call = [](PICC_Client *c, Outputs &) { return PICC_SetFrameType(c, 3); },
     .command = PICCD_CMD_SET_FRAME_TYPE,
     .payload = payload({{0, {3}}}),
     .response = PICCD_RSP_SET_FRAME_TYPE},
    {.name = "PICC_SetDualAppHandling",
     .call = [](PICC_Client *c, Outputs &) { return PICC_SetDualAppHandling(c, 4); },
     .command = PICCD_CMD_SET_DUAL_APP_HANDLING,
     .payload = payload({{0, {4}}}),
     .response = PICCD_RSP_SET_DUAL_APP_HANDLING,
     .logsTransport = true},
    {.name = "PICC_EnableCardSim",
     .call = [](PICC_Client *c, Outputs &) { return PICC_EnableCardSim(c); },
     .command = PICCD_CMD_TYPE_ENABLE_CARD_SIM,
     .payload = payload({}),
     .response = PICCD_RSP_TYPE_ENABLE_CARD_SIM,
     .logsTransport = true},
    {.name = "PICC_DisableCardSim",
     .call = [](PICC_Client *c, Outputs &) { return PICC_DisableCardSim(c); },
     .command = PICCD_CMD_TYPE_DISABLE_CARD_SIM,
     .payload = payload({}),
     .response = PICCD_RSP_TYPE_DISABLE_CARD_SIM,
     .logsTransport = true},
    {.name = "PICC_SetRFPowerCtrlInhibitFlag",
     .call = [](PICC_Client *c, Outputs &) { return PICC_SetRFPowerCtrlInhibitFlag(c, 5); },
     .command = PICCD_CMD_SET_RFPOWERCTRLINHIBITFLAG,
     .payload = payload({{0, {5, 0, 0, 0}}}),
     .response = 0x10023,
     .logsTransport = true},
};

/* The answer of another type that an operation must refuse: the code the
 * command would get by plain arithmetic where that is not its own (the
 * inhibit flag then gets 0x10024, the amplitude read's), else the next. */
std::int32_t wrongType(const Operation &op)
{
    // Where the sum equals the operation's own response, adding 1 gives a different code; where it
    // does not, the sum itself is the wrong one. Either way the result never equals op.response,
    // which the refusal test relies on.
    std::int32_t computed = op.command + 0x10000;
    return computed != op.response ? computed : op.response + 1;
}

// GoogleTest builds a new fixture for each pair of test and operation, so no scripted reply, sent
// command or log line carries over from one row to the next.
class EveryOperation : public PiccReader, public ::testing::WithParamInterface<Operation> {};

TEST_P(EveryOperation, SendsItsPayloadAndAcceptsItsResponse)
{
    const Operation &op = GetParam();
    // The reply has to be scripted before the call, since the call sends the command and waits for
    // the answer in one go.
    daemon.script(Reply::response(op.response));
    Outputs out;

    EXPECT_EQ(op.call(client, out), 0u);

    std::vector<Bytes> sent = daemon.commands();
    // These two checks are assertions and not expectations, because the lines below index the
    // first command and read at fixed offsets in it.
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), std::size_t{PICCD_CMD_MSG_SIZE});
    EXPECT_EQ(FakeDaemon::mtypeOf(sent[0]), op.command);
    EXPECT_EQ(payloadOf(sent[0]), op.payload);
    EXPECT_THAT(errLines(log), IsEmpty());
}

TEST_P(EveryOperation, RefusesAResponseOfAnotherType)
{
    const Operation &op = GetParam();
    std::int32_t wrong = wrongType(op);
    daemon.script(Reply::response(wrong));
    Outputs out, expected;
    // The expected state is a fresh object with just the changes that the row allows. For most
    // rows that is no change at all, so any byte the call wrote fails the comparison.
    op.afterFailure(expected);

    EXPECT_EQ(op.call(client, out), ERR_PICC_BAD_RESPONSE);

    // The name of the wrong type is taken from the library's own PICC_MessageTypeString, so this
    // test fixes the form of the line and not the wording of each type.
    EXPECT_THAT(errLines(log), ElementsAre(std::string(op.name) +
                                           ": Incorrect message response type: " +
                                           PICC_MessageTypeString(wrong)));
    EXPECT_TRUE(out == expected) << "outputs written on a failure";
}

TEST_P(EveryOperation, ReturnsTheDaemonStatusWithItsLine)
{
    const Operation &op = GetParam();
    // The type is the right one here, so the status is the only reason for the call to fail.
    daemon.script(Reply::response(op.response, ERR_PICC_AUTHENTICATION_FAILED));
    Outputs out, expected;
    op.afterFailure(expected);

    EXPECT_EQ(op.call(client, out), ERR_PICC_AUTHENTICATION_FAILED);

    // The row supplies the middle of the line. For PICC_MifareRead it reads "PICC_MifareRead -
    // Service failed: PICC-Authentication Failed"; the version text operations say "Service
    // status" instead.
    EXPECT_THAT(errLines(log), ElementsAre(std::string(op.name) + " - " + op.statusWording +
                                           ": PICC-Authentication Failed"));
    EXPECT_TRUE(out == expected) << "outputs written on a failure";
}

TEST_P(EveryOperation, ReturnsATransportFailureLoggedOnlyWhereItsPartSays)
{
    const Operation &op = GetParam();
    daemon.script(Reply::raw(kShortMessage));
    Outputs out, expected;
    op.afterFailure(expected);

    // The code is the same as for a response of the wrong type, so only the log line tells the two
    // failures apart.
    EXPECT_EQ(op.call(client, out), ERR_PICC_BAD_RESPONSE);

    // The order matters: the transport layer logs first, and the operation adds its line when the
    // failure comes back to it.
    std::vector<std::string> lines{kTransportLine};
    if (op.logsTransport)
        lines.push_back(std::string(op.name) + ": Err");
    EXPECT_EQ(errLines(log), lines);
    EXPECT_TRUE(out == expected) << "outputs written on a failure";
}

TEST_P(EveryOperation, RefusesANullHandleAndSendsNothing)
{
    const Operation &op = GetParam();
    Outputs out, pristine;
    // The call is an argument and so has finished before expectRefused looks at the log and the
    // command count.
    expectRefused(op.name, op.call(nullptr, out));
    // Compared with an untouched object and not with afterFailure: the handle is checked before
    // the version texts are emptied, so a refusal leaves even those alone.
    EXPECT_TRUE(out == pristine) << "outputs written on a refusal";
}

std::string nameOf(const ::testing::TestParamInfo<Operation> &info)
{
    // Drops the five characters of "PICC_", since GoogleTest does not want underscores in these
    // names; PICC_SetMode becomes SetMode. Each name in the table has to start with that prefix,
    // and what is left must be unique.
    return std::string(info.param.name).substr(5);
}

INSTANTIATE_TEST_SUITE_P(Picc, EveryOperation, ::testing::ValuesIn(kOperations), nameOf);

/* ---- Refused arguments besides the handle ---------------------------- */

struct Refusal {
    // Has to be unique within the table and made of letters and digits only, because it becomes
    // part of the GoogleTest name.
    const char *label;  /* the test's name */
    const char *name;   /* the operation's, in the line */
    // Makes the call with one bad argument and the rest valid, so that the refusal can have no
    // other cause.
    Call call;
};

std::ostream &operator<<(std::ostream &os, const Refusal &r)
{
    return os << r.label;
}

const std::vector<Refusal> kRefusals = {
    {"MifareAuthenticateNullKey", "PICC_MifareAuthenticate",
     [](PICC_Client *c, Outputs &) { return PICC_MifareAuthenticate(c, 4, 1, nullptr); }},
    {"MifareWriteNullBuffer", "PICC_MifareWrite",
     [](PICC_Client *c, Outputs &) { return PICC_MifareWrite(c, 4, 1, nullptr); }},
    /* dataLen is one byte: 256 bytes cannot be said, so nothing is sent. */
    {"MifareWrite256Bytes", "PICC_MifareWrite",
     [](PICC_Client *c, Outputs &) {
         Bytes data(256, 0x5a);
         // The buffer itself is consistent, with 16 blocks of 16 bytes and the data to match. Only
         // the count is too large: 256 cut to one byte would be sent as 0.
         Buffer b{data.data(), 256, 256};
         return PICC_MifareWrite(c, 4, 16, &b);
     }},
    {"MifareWriteNullDataWithLength", "PICC_MifareWrite",
     [](PICC_Client *c, Outputs &) {
         // A null pointer is refused if either number claims something behind it. Here it is the
         // length, and in the next case the size; with both at 0 the call is accepted, as
         // MifareEmptyBuffersNeedNoData shows.
         Buffer b{nullptr, 4, 0};
         return PICC_MifareWrite(c, 4, 1, &b);
     }},
    {"MifareWriteNullDataWithSize", "PICC_MifareWrite",
     [](PICC_Client *c, Outputs &) {
         Buffer b{nullptr, 0, 16};
         return PICC_MifareWrite(c, 4, 1, &b);
     }},
    {"MifareReadNullBuffer", "PICC_MifareRead",
     [](PICC_Client *c, Outputs &) { return PICC_MifareRead(c, 4, 1, nullptr); }},
    {"MifareReadNullDataWithSize", "PICC_MifareRead",
     [](PICC_Client *c, Outputs &) {
         // For a read the size is what counts, since it promises room that a null pointer does not
         // have.
         Buffer b{nullptr, 0, 16};
         return PICC_MifareRead(c, 4, 1, &b);
     }},
    {"GetVariableNullValue", "PICC_GetVariable",
     [](PICC_Client *c, Outputs &) { return PICC_GetVariable(c, 3, nullptr); }},
    {"SetRcRegistersNullData", "PICC_SetRcRegisters",
     [](PICC_Client *c, Outputs &) { return PICC_SetRcRegisters(c, 0, nullptr, 1); }},
    {"GetRcRegistersNullData", "PICC_GetRcRegisters",
     [](PICC_Client *c, Outputs &) { return PICC_GetRcRegisters(c, 0, nullptr, 1); }},
    {"IncRcRegisterNullValue", "PICC_IncRcRegister",
     [](PICC_Client *c, Outputs &) { return PICC_IncRcRegister(c, 0, nullptr); }},
    {"DecRcRegisterNullValue", "PICC_DecRcRegister",
     [](PICC_Client *c, Outputs &) { return PICC_DecRcRegister(c, 0, nullptr); }},
    {"L1AnalogCommandNullBuffer", "PICC_L1AnalogCommand",
     [](PICC_Client *c, Outputs &) { return PICC_L1AnalogCommand(c, 1, nullptr); }},
    /* No room even for the terminator of a cut text. */
    {"L1AnalogCommandSizeZero", "PICC_L1AnalogCommand",
     [](PICC_Client *c, Outputs &o) {
         // The pointer is valid, so the size of 0 is the only thing wrong.
         Buffer b{o.bytes.data(), 0, 0};
         return PICC_L1AnalogCommand(c, 1, &b);
     }},
    {"L1AnalogCommandNullData", "PICC_L1AnalogCommand",
     [](PICC_Client *c, Outputs &) {
         Buffer b{nullptr, 0, 16};
         return PICC_L1AnalogCommand(c, 1, &b);
     }},
    {"GetRfidDriverVersionNullBuffer", "PICC_GetRfidDriverVersion",
     [](PICC_Client *c, Outputs &) { return PICC_GetRfidDriverVersion(c, nullptr); }},
    {"GetRfidDriverVersionNullData", "PICC_GetRfidDriverVersion",
     [](PICC_Client *c, Outputs &) {
         Buffer b{nullptr, 0, 16};
         return PICC_GetRfidDriverVersion(c, &b);
     }},
    {"GetRfidDriverVersionSizeZero", "PICC_GetRfidDriverVersion",
     [](PICC_Client *c, Outputs &o) {
         // Here too the pointer is good and only the room is missing. The array behind it must
         // keep its pattern, so the emptying must not happen before the size is checked.
         Buffer b{o.version.data(), 0, 0};
         return PICC_GetRfidDriverVersion(c, &b);
     }},
    /* Each of the three texts is checked, and a refusal empties none. */
    {"GetRfidParameterFileInfoNullName", "PICC_GetRfidParameterFileInfo",
     [](PICC_Client *c, Outputs &o) {
         // This case and the two after it put a different fault on a different text: a null Buffer
         // for the name, null data for the version and size 0 for the path.
         return PICC_GetRfidParameterFileInfo(c, nullptr, &o.versionBuf, &o.pathBuf);
     }},
    {"GetRfidParameterFileInfoNullVersionData", "PICC_GetRfidParameterFileInfo",
     [](PICC_Client *c, Outputs &o) {
         Buffer b{nullptr, 0, 12};
         return PICC_GetRfidParameterFileInfo(c, &o.nameBuf, &b, &o.pathBuf);
     }},
    {"GetRfidParameterFileInfoPathSizeZero", "PICC_GetRfidParameterFileInfo",
     [](PICC_Client *c, Outputs &o) {
         // The path is the last argument, which makes this the strictest case: the name and
         // version Buffers are valid and must still be untouched, so all three are checked before
         // any is emptied.
         Buffer path{o.path.data(), 0, 0};
         return PICC_GetRfidParameterFileInfo(c, &o.nameBuf, &o.versionBuf, &path);
     }},
};

class RefusedArgument : public PiccReader, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedArgument, Returns3WithTheBadParameterLineAndSendsNothing)
{
    const Refusal &r = GetParam();
    Outputs out, pristine;
    // The Outputs object is handed to every case, also to those that ignore it, so that one
    // comparison serves the whole table.
    expectRefused(r.name, r.call(client, out));
    EXPECT_TRUE(out == pristine) << "outputs written on a refusal";
}

// Serves any parameter type with a `label` member. The label is used as it stands, so it must
// already be a valid and unique test name.
template <class Case>
std::string labelOf(const ::testing::TestParamInfo<Case> &info)
{
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Picc, RefusedArgument, ::testing::ValuesIn(kRefusals), labelOf<Refusal>);

/* ---- Register ranges ------------------------------------------------- */

enum class RegOp { Set, Get, Inc, Dec };

struct RegisterCase {
    const char *label;
    RegOp op;
    // Together with nRegs this is one byte wide, as in the call, so sums above 255 can be formed
    // from valid arguments: 255 + 2 is 257 and would wrap to 1.
    UInt8 rAddr;
    // Not used by the increment and decrement cases, which have 0 here.
    UInt8 nRegs;
    // Whether the command goes out. A write needs a sum of at most 63: 62 + 1 is sent, 63 + 1
    // refused. A read may reach 64: 63 + 1 is sent, 1 + 64 refused. A count of 0 is refused for
    // both, and a single register may be 63 but not 64.
    bool sent;
};

std::ostream &operator<<(std::ostream &os, const RegisterCase &r)
{
    return os << r.label;
}

/* A block write ends below register 63, a read may reach it; the sum is
 * formed without wrapping, so 200 + 100 does not pass as 44. */
const std::vector<RegisterCase> kRegisterCases = {
    {"Write62Plus1", RegOp::Set, 62, 1, true},
    {"Write0Plus63", RegOp::Set, 0, 63, true},
    {"Write63Plus1", RegOp::Set, 63, 1, false},
    {"Write0Plus64", RegOp::Set, 0, 64, false},
    {"Write5Plus0", RegOp::Set, 5, 0, false},
    {"Write200Plus100", RegOp::Set, 200, 100, false},
    {"Read0Plus64", RegOp::Get, 0, 64, true},
    {"Read63Plus1", RegOp::Get, 63, 1, true},
    {"Read1Plus64", RegOp::Get, 1, 64, false},
    {"Read0Plus0", RegOp::Get, 0, 0, false},
    {"Read255Plus2", RegOp::Get, 255, 2, false},
    {"Inc63", RegOp::Inc, 63, 0, true},
    {"Inc64", RegOp::Inc, 64, 0, false},
    {"Dec63", RegOp::Dec, 63, 0, true},
    {"Dec64", RegOp::Dec, 64, 0, false},
};

class RegisterRange : public PiccReader, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(RegisterRange, IsSentOrRefusedAsItsRuleSays)
{
    const RegisterCase &r = GetParam();
    // Enough source bytes for the longest write that is expected to go out, which is 63. The
    // values start at 1, so a register value sent beyond the count would differ from the zeros
    // expected there.
    Bytes values = counting(64);
    PICCD_RspPayload rsp = zeroRsp();
    // Register value i of the reply is 0xc0 + i, which ends at 0xff for i = 63 and so never
    // overflows. A byte copied from the wrong place is thus recognized by its value.
    for (std::size_t i = 0; i < 64; i++)
        rsp.GetRegs.regData[i] = static_cast<UInt8>(0xc0 + i);
    // Scripted for the refused cases too; there the command count of 0 shows that it was never
    // asked for.
    daemon.script(answer(rsp));
    std::array<UInt8, 64> into;
    into.fill(0xee);

    // Set in the first switch along with the call, because a refusal logs the name of the
    // operation that made it.
    const char *name = nullptr;
    Status s = 0;
    switch (r.op) {
    case RegOp::Set:
        name = "PICC_SetRcRegisters";
        s = PICC_SetRcRegisters(client, r.rAddr, values.data(), r.nRegs);
        break;
    case RegOp::Get:
        name = "PICC_GetRcRegisters";
        s = PICC_GetRcRegisters(client, r.rAddr, into.data(), r.nRegs);
        break;
    case RegOp::Inc:
        name = "PICC_IncRcRegister";
        s = PICC_IncRcRegister(client, r.rAddr, into.data());
        break;
    case RegOp::Dec:
        name = "PICC_DecRcRegister";
        s = PICC_DecRcRegister(client, r.rAddr, into.data());
        break;
    }

    if (!r.sent) {
        expectRefused(name, s);
        // A refused case has sent no command, so there is no payload for the checks below to read.
        return;
    }
    ASSERT_EQ(s, 0u);
    // Asserted because the next line takes the first command out of the list.
    ASSERT_EQ(daemon.commandCount(), 1u);
    Bytes got = payloadOf(daemon.commands()[0]);
    EXPECT_EQ(got[0], r.rAddr);
    std::size_t n = r.nRegs;
    switch (r.op) {
    // The braces are needed: without them the jump to a later case label would pass the
    // initialization of `first`, which does not compile.
    case RegOp::Set: {
        /* The first nRegs values and not one more. */
        Bytes first(values.begin(), values.begin() + n);
        // For address 62 and count 1 the payload is 62, 1, 1 and then zeros: the address, the
        // count and the first of the counting values.
        EXPECT_EQ(got, payload({{0, {r.rAddr, r.nRegs}}, {2, first}}));
        break;
    }
    case RegOp::Get:
        EXPECT_EQ(got, payload({{0, {r.rAddr, r.nRegs}}}));
        // The reply is read from index 0 whatever the address: reading register 63 alone must
        // deliver 0xc0, the first byte of regData, into the first byte of the result. Everything
        // from byte n on must keep its 0xee.
        for (std::size_t i = 0; i < 64; i++)
            EXPECT_EQ(into[i], i < n ? rsp.GetRegs.regData[i] : 0xee) << "byte " << i;
        break;
    case RegOp::Inc:
    case RegOp::Dec:
        /* regValue is the union's first byte, where the answer put 0xc0. */
        EXPECT_EQ(got, payload({{0, {r.rAddr}}}));
        EXPECT_EQ(into[0], 0xc0);
        // The caller provides room for a single value, so a second byte must not be touched.
        EXPECT_EQ(into[1], 0xee);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Picc, RegisterRange, ::testing::ValuesIn(kRegisterCases),
                         labelOf<RegisterCase>);

/* ---- Variables ------------------------------------------------------- */

TEST_F(PiccReader, GetVariableHandsOverAll32Bits)
{
    // The reply carries an unsigned word and the caller gets an int with the same 32 bits:
    // 0xffffffff arrives as -1 and 0x80000000 as INT32_MIN. A narrower or clamping conversion on
    // the way would change one of the three.
    for (auto [word, value] : {std::pair<UInt32, int>{0xffffffffu, -1},
                               {0x80000000u, INT32_MIN}, {0x12345678u, 0x12345678}}) {
        PICCD_RspPayload rsp = zeroRsp();
        rsp.GetVar.varValue = word;
        daemon.script(answer(rsp));
        // Reset on each turn, so that a call which writes nothing cannot pass with the value of
        // the turn before.
        int got = 0;
        EXPECT_EQ(PICC_GetVariable(client, 1, &got), 0u);
        EXPECT_EQ(got, value) << std::hex << word;
    }
}

/* ---- Analogue answer text -------------------------------------------- */

struct AnalogCase {
    const char *label;
    std::string text;   /* as the daemon sends it, terminator after */
    // The room given to the library; the array behind it is larger, so a write past this size can
    // be seen.
    UInt32 size;
    Status status;
    // For a cut text this includes the terminator, and buf.length is expected to count it too.
    std::string delivered;  /* the bytes written, all of them */
    bool overflowLine;
};

TEST_F(PiccReader, L1AnalogTextIsDeliveredWithoutTerminatorOrCutWithOne)
{
    // With size 10, ten characters fit exactly and arrive without a terminator. With size 9 the
    // same text is cut to eight characters plus a terminator, so the length is 9 again. With size
    // 1 only the terminator is left. The cut texts are built with an explicit length, because a
    // plain literal would lose its final zero byte.
    const std::vector<AnalogCase> cases = {
        {"shorter", "abc", 10, 0, "abc", false},
        {"exactly size", "0123456789", 10, 0, "0123456789", false},
        {"one longer", "0123456789", 9, PICC_STATUS_TOO_SMALL, std::string("01234567\0", 9), true},
        {"longer", "0123456789", 8, PICC_STATUS_TOO_SMALL, std::string("0123456\0", 8), true},
        {"empty", "", 4, 0, "", false},
        {"size one", "xy", 1, PICC_STATUS_TOO_SMALL, std::string("\0", 1), true},
    };
    for (const AnalogCase &c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        PICCD_RspPayload rsp = zeroRsp();
        // Only the characters are copied; the terminator that the daemon is supposed to send comes
        // from the zeroed payload.
        std::memcpy(rsp.L1Analog.strBuf, c.text.data(), c.text.size());
        daemon.script(answer(rsp));
        std::array<UInt8, 16> store;
        store.fill(0xee);
        // The starting length of 99 fits none of the cases, so it has to be replaced even when the
        // text is empty.
        Buffer buf{store.data(), 99, c.size};

        EXPECT_EQ(PICC_L1AnalogCommand(client, 1, &buf), c.status);

        EXPECT_EQ(buf.length, c.delivered.size());
        EXPECT_EQ(std::string(store.begin(), store.begin() + c.delivered.size()), c.delivered);
        // The array has 16 bytes and the longest delivery is 10, so this index is always inside
        // it.
        EXPECT_EQ(store[c.delivered.size()], 0xee) << "written past the text";
        if (c.overflowLine)
            EXPECT_THAT(errLines(log),
                        ElementsAre("PICC_L1AnalogCommand: String Buffer Overflow "));
        else
            EXPECT_THAT(errLines(log), IsEmpty());
    }
}

/* A text that fills all 512 bytes has no terminator: the daemon broke its
 * word, and the library reads no further than the field. */
TEST_F(PiccReader, L1AnalogTextWithoutTerminatorIsABadResponse)
{
    PICCD_RspPayload rsp = zeroRsp();
    // sizeof fills the field to its last byte, so a search for the terminator has to stop at the
    // end of the field and not at a zero further on.
    std::memset(rsp.L1Analog.strBuf, 'x', sizeof rsp.L1Analog.strBuf);
    daemon.script(answer(rsp));
    Outputs out, pristine;

    EXPECT_EQ(PICC_L1AnalogCommand(client, 1, &out.buf), ERR_PICC_BAD_RESPONSE);

    EXPECT_THAT(errLines(log), ElementsAre("PICC_L1AnalogCommand: Response beyond its limits"));
    // Nothing of the text is delivered, not even a cut part, and the length keeps its starting 5.
    EXPECT_TRUE(out == pristine) << "outputs written on a refusal";
}

/* ---- Version texts --------------------------------------------------- */

TEST_F(PiccReader, DriverVersionIsDeliveredAsBytesWithItsCount)
{
    PICCD_RspPayload rsp = zeroRsp();
    std::memcpy(rsp.GetRfidDriverVersion.VersionData, "v1.2.3", 6);
    // The count decides how much is delivered, not a terminator.
    rsp.GetRfidDriverVersion.VersionLength = 6;
    daemon.script(answer(rsp));
    Outputs out;

    EXPECT_EQ(PICC_GetRfidDriverVersion(client, &out.versionBuf), 0u);

    EXPECT_EQ(out.versionBuf.length, 6u);
    // Seven bytes are compared for a text of six: the last must still be the 0xee of the fill,
    // which shows that no terminator is added.
    EXPECT_EQ(std::string(out.version.begin(), out.version.begin() + 7), std::string("v1.2.3\xee"));
}

struct LimitCase {
    const char *label;
    // The count that the reply claims, which may be more than the field holds.
    UInt32 length;
    UInt32 size;
    bool accepted;
};

/* A count beyond the 32-byte field or beyond the room the daemon was told
 * of is refused whole; the Buffer stays empty. */
TEST_F(PiccReader, DriverVersionCountBeyondItsLimitsIsABadResponse)
{
    // Each refused case breaks one limit only. 33 bytes would fit the caller's 64 but not the
    // field, and 9 bytes fit the field but not the caller's 8. With 32 and 32 both limits are met
    // exactly and the text is accepted.
    const std::vector<LimitCase> cases = {
        {"the whole field", 32, 32, true},
        {"above the field", 33, 64, false},
        {"above the size sent", 9, 8, false},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        PICCD_RspPayload rsp = zeroRsp();
        std::memset(rsp.GetRfidDriverVersion.VersionData, 'v', 32);
        rsp.GetRfidDriverVersion.VersionLength = c.length;
        daemon.script(answer(rsp));
        // One byte more than the largest size in the table.
        std::array<UInt8, 65> store;
        store.fill(0xee);
        Buffer version{store.data(), 3, c.size};

        Status s = PICC_GetRfidDriverVersion(client, &version);

        if (c.accepted) {
            EXPECT_EQ(s, 0u);
            EXPECT_EQ(version.length, c.length);
            EXPECT_THAT(errLines(log), IsEmpty());
            continue;
        }
        EXPECT_EQ(s, ERR_PICC_BAD_RESPONSE);
        EXPECT_THAT(errLines(log),
                    ElementsAre("PICC_GetRfidDriverVersion: Response beyond its limits"));
        EXPECT_EQ(version.length, 0u);
        // These are the marks of the emptying before the exchange: a zero in the first byte and
        // the fill right behind it, so no part of the refused text was copied.
        EXPECT_EQ(store[0], 0);
        EXPECT_EQ(store[1], 0xee);
    }
}

// Builds a reply whose fields are filled to the end with a letter of their own, so that a mixed-up
// field shows in the text. The lengths are taken unchecked, since some tests need counts larger
// than the fields.
PICCD_RspPayload parameterFile(UInt32 nameLength, UInt32 versionLength, UInt32 pathLength)
{
    PICCD_RspPayload rsp = zeroRsp();
    PICCD_Rsp_GetRfidParameterFileInfo &r = rsp.GetRfidParameterFileInfo;
    std::memset(r.nameData, 'n', sizeof r.nameData);
    std::memset(r.versionData, 'v', sizeof r.versionData);
    std::memset(r.filePathData, 'p', sizeof r.filePathData);
    r.nameLength = nameLength;
    r.versionLength = versionLength;
    r.filePathLength = pathLength;
    return rsp;
}

// Takes the count from the Buffer, as these texts have no terminator. It relies on the length
// being no larger than the data behind it.
std::string textOf(const Buffer &b)
{
    return std::string(b.data, b.data + b.length);
}

/* Status 7 is the daemon's word that it cut a text to the size it was
 * given: the texts still arrive, and 7 is returned without a line. */
TEST_F(PiccReader, ParameterFileTextsArriveWithStatus0Or7)
{
    for (Status status : {Status{0}, PICC_STATUS_TOO_SMALL}) {
        SCOPED_TRACE(status);
        log.clear();
        // The counts 12 and 50 fill their fields and the sizes in Outputs completely, so this also
        // shows that a count equal to its limit is accepted.
        daemon.script(answer(parameterFile(3, 12, 50), status));
        Outputs out;

        EXPECT_EQ(PICC_GetRfidParameterFileInfo(client, &out.nameBuf, &out.versionBuf,
                                                &out.pathBuf),
                  status);

        EXPECT_EQ(textOf(out.nameBuf), "nnn");
        EXPECT_EQ(textOf(out.versionBuf), std::string(12, 'v'));
        EXPECT_EQ(textOf(out.pathBuf), std::string(50, 'p'));
        EXPECT_EQ(out.name[3], 0xee) << "no terminator is added";
        EXPECT_THAT(errLines(log), IsEmpty());
    }
}

TEST_F(PiccReader, ParameterFileServiceFailureLeavesTheTextsEmpty)
{
    // The reply carries good texts along with the status, so the test shows that they are held
    // back and not just absent.
    daemon.script(answer(parameterFile(3, 3, 3), ERR_PICC_SERVICE_UNAVAILABLE));
    Outputs out;

    EXPECT_EQ(PICC_GetRfidParameterFileInfo(client, &out.nameBuf, &out.versionBuf, &out.pathBuf),
              ERR_PICC_SERVICE_UNAVAILABLE);

    EXPECT_THAT(errLines(log), ElementsAre("PICC_GetRfidParameterFileInfo - Service status: "
                                           "PICC-Service Unavailable"));
    for (const Buffer *b : {&out.nameBuf, &out.versionBuf, &out.pathBuf}) {
        // Empty and not unchanged: the Buffers started with length 5, so the library must have
        // reset them.
        EXPECT_EQ(b->length, 0u);
        EXPECT_EQ(b->data[0], 0);
    }
}

/* Any one count beyond its field (40, 12, 50) or the size sent refuses the
 * whole answer, also under status 7. */
TEST_F(PiccReader, ParameterFileCountBeyondItsLimitsIsABadResponse)
{
    struct Case {
        const char *label;
        UInt32 name, version, path;
        // The name is the only text whose size varies; the other two Buffers have 64 bytes, so
        // that only the limit of the field can refuse them.
        UInt32 nameSize;
    };
    const std::vector<Case> cases = {
        {"name above its field", 41, 1, 1, 64},
        {"version above its field", 1, 13, 1, 64},
        {"path above its field", 1, 1, 51, 64},
        {"name above the size sent", 9, 1, 1, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        // Sent with status 7, under which texts are normally delivered, so that the count check
        // cannot be skipped for it.
        daemon.script(answer(parameterFile(c.name, c.version, c.path), PICC_STATUS_TOO_SMALL));
        // Left without a pattern, because this test looks at the lengths only.
        std::array<UInt8, 64> nameStore, versionStore, pathStore;
        Buffer name{nameStore.data(), 1, c.nameSize};
        Buffer version{versionStore.data(), 1, 64};
        Buffer path{pathStore.data(), 1, 64};

        EXPECT_EQ(PICC_GetRfidParameterFileInfo(client, &name, &version, &path),
                  ERR_PICC_BAD_RESPONSE);

        EXPECT_THAT(errLines(log),
                    ElementsAre("PICC_GetRfidParameterFileInfo: Response beyond its limits"));
        for (const Buffer *b : {&name, &version, &path})
            EXPECT_EQ(b->length, 0u);
    }
}

/* ---- MIFARE ---------------------------------------------------------- */

/* The reply's dataLen is cut to the caller's size without a line. */
TEST_F(PiccReader, MifareReadDeliversAtMostSizeBytes)
{
    struct Case {
        UInt8 dataLen;
        UInt32 size;
        UInt32 length;
    };
    // 48 bytes into 16 are cut to 16, and the call still returns 0, unlike a cut analogue text.
    // 255 is the largest count that the one-byte dataLen can carry, and here it meets a larger
    // buffer.
    const std::vector<Case> cases = {{48, 16, 16}, {48, 48, 48}, {0, 16, 0}, {255, 512, 255}};
    for (const Case &c : cases) {
        // The conversion to int makes the trace show a number; a one-byte value would be printed
        // as a character.
        SCOPED_TRACE(testing::Message() << int{c.dataLen} << " into " << c.size);
        log.clear();
        PICCD_RspPayload rsp = zeroRsp();
        // The same pattern as counting(), which the delivered bytes are compared with below.
        for (std::size_t i = 0; i < sizeof rsp.MifareRead.mifare.data; i++)
            rsp.MifareRead.mifare.data[i] = static_cast<UInt8>(i + 1);
        rsp.MifareRead.mifare.dataLen = c.dataLen;
        daemon.script(answer(rsp));
        // One byte beyond the largest size in the table, so that the check behind the delivered
        // bytes stays inside the vector.
        Bytes store(513, 0xee);
        Buffer buf{store.data(), 77, c.size};

        EXPECT_EQ(PICC_MifareRead(client, 4, 3, &buf), 0u);

        EXPECT_EQ(buf.length, c.length);
        EXPECT_EQ(Bytes(store.begin(), store.begin() + c.length), counting(c.length));
        EXPECT_EQ(store[c.length], 0xee);
        EXPECT_THAT(errLines(log), IsEmpty());
    }
}

/* A Buffer that claims no bytes and no room may come without data. */
TEST_F(PiccReader, MifareEmptyBuffersNeedNoData)
{
    Buffer none{nullptr, 0, 0};
    // No reply is scripted here or for the read below; the test counts on the fake daemon
    // answering with success by itself.
    EXPECT_EQ(PICC_MifareWrite(client, 4, 1, &none), 0u);
    EXPECT_EQ(PICC_MifareRead(client, 4, 1, &none), 0u);

    ASSERT_EQ(daemon.commandCount(), 2u);
    // No patch for the data or for the count at offset 524, so both must be zero.
    EXPECT_EQ(payloadOf(daemon.commands()[0]), payload({{1, {4}}, {4, {1}}}));
    EXPECT_EQ(none.length, 0u);
}

TEST_F(PiccReader, MifareWriteCarriesUpTo255Bytes)
{
    // The longest write that is accepted, one byte below the refused 256. The data takes offsets
    // 12 to 266 of the payload, well before its count at 524.
    Bytes data = counting(255);
    Buffer buf{data.data(), 255, 255};

    EXPECT_EQ(PICC_MifareWrite(client, 1, 16, &buf), 0u);

    ASSERT_EQ(daemon.commandCount(), 1u);
    EXPECT_EQ(payloadOf(daemon.commands()[0]),
              payload({{1, {1}}, {4, {16}}, {12, data}, {524, {255}}}));
}

/* The stack below the caller, where the frames of the calls it made lay.
 * Read without the sanitizers: it is dead memory on purpose. */
__attribute__((noinline, no_sanitize("address", "undefined"))) bool
deadStackHolds(const UInt8 *pattern, std::size_t n)
{
    // Has to reach below the 2048-byte pad and the frames of the library call underneath it, down
    // to the command record.
    constexpr std::size_t kDepth = 48 * 1024;
    // Taken from the scanner's own frame, which the noinline attribute guarantees it has. The
    // reads are volatile so that the compiler cannot drop them. Going down from here assumes a
    // stack that grows towards lower addresses.
    const volatile UInt8 *top = static_cast<const volatile UInt8 *>(__builtin_frame_address(0));
    const volatile UInt8 *bottom = top - kDepth;
    // Tries every byte position, so the pattern needs no alignment. The condition ends the scan
    // before a comparison could reach into the live frame at the top, and the caller's own copy of
    // the pattern lies above that.
    for (const volatile UInt8 *p = bottom; p + n <= top; p++) {
        std::size_t i = 0;
        while (i < n && p[i] == pattern[i])
            i++;
        if (i == n)
            return true;
    }
    return false;
}

/* Makes the compiler keep a local array it cannot see used. */
void keep(void *p)
{
    // The empty assembly text emits no instruction. Taking the pointer as input and declaring
    // memory as changed makes the compiler assume that the array is read and written here.
    asm volatile("" : : "r"(p) : "memory");
}

/* The pad keeps the callee's frames below the region that the scanner's
 * own frame takes afterwards. */
__attribute__((noinline)) Status authenticateDeep(PICC_Client *c, UInt8 *key)
{
    // Only its size matters. It has to match the pad in leaveInDeadFrame, or the control would
    // test another depth than the one where the key would lie.
    UInt8 pad[2048];
    keep(pad);
    return PICC_MifareAuthenticate(c, 4, 1, key);
}

/* The control: a record like the library's command, left in a dead frame
 * at the same depth and not wiped. */
__attribute__((noinline)) void holdRecord(const UInt8 *pattern)
{
    UInt8 record[PICCD_CMD_MSG_SIZE] = {};
    // The exact offset is not critical, since the scanner looks at each position; the six bytes
    // only have to lie inside the record.
    std::memcpy(record + 26, pattern, 6);
    // Without this the compiler could see that the record is never read and drop the copy, and the
    // control would find nothing.
    keep(record);
}

__attribute__((noinline)) void leaveInDeadFrame(const UInt8 *pattern)
{
    UInt8 pad[2048];
    keep(pad);
    // One call deeper than the pad, as the library call is in authenticateDeep.
    holdRecord(pattern);
}

/* The key goes to the daemon and nowhere else: it is in no log line, and
 * the command record that carried it is wiped before the call returns,
 * whatever the answer. */
TEST_F(PiccReader, MifareKeyIsSentThenWipedAndNeverLogged)
{
    // Different from the key below, so that what the control leaves behind cannot be taken for the
    // key.
    UInt8 probe[6] = {0x5c, 0x9e, 0x13, 0xd7, 0x68, 0x2b};
    // The control runs first. If the scanner cannot find a pattern that was certainly left there,
    // its failure to find the key would prove nothing, so the test is skipped instead of passing.
    leaveInDeadFrame(probe);
    if (!deadStackHolds(probe, sizeof probe))
        GTEST_SKIP() << "dead stack frames are not visible in this build";

    // Printable characters, so that the key would be found as text if a log line contained it.
    UInt8 key[6] = {'S', 'e', 'c', 'r', '3', 't'};
    // One answer for each way out of the call: success, a daemon status, a wrong type and a failed
    // exchange. The wipe has to happen on all of them, early returns included.
    const std::vector<std::pair<const char *, Reply>> answers = {
        {"success", Reply::ok()},
        {"daemon status", Reply::status(ERR_PICC_KEY_ERR)},
        {"wrong type", Reply::response(PICCD_RSP_MIFARE_READ)},
        {"transport failure", Reply::raw(kShortMessage)},
    };
    for (std::size_t i = 0; i < answers.size(); i++) {
        SCOPED_TRACE(answers[i].first);
        daemon.script(answers[i].second);
        // The status is ignored, as the shared tests already check it; here only what the call
        // leaves behind matters.
        authenticateDeep(client, key);

        // The scan comes right after the call, because any other call in between could overwrite
        // the dead frames and hide a key that was left there.
        EXPECT_FALSE(deadStackHolds(key, sizeof key)) << "the key outlived the call";
        // Commands add up over the loop, so turn i finds its own at index i.
        ASSERT_EQ(daemon.commandCount(), i + 1);
        Bytes sent = payloadOf(daemon.commands()[i]);
        // The key lies at offsets 6 to 11 of the payload. This check shows that the record did
        // hold the key, so the wipe had something to remove.
        EXPECT_EQ(Bytes(sent.begin() + 6, sent.begin() + 12), Bytes(key, key + 6));
    }
    // The log is not cleared between the turns, so this covers the lines of all four answers at
    // once.
    for (const std::string &line : errLines(log))
        EXPECT_EQ(line.find("Secr3t"), std::string::npos) << line;
}

} // namespace
