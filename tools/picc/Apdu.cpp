/*
 * Apdu.cpp - one APDU exchange as zel-picc prints it, with the card's
 * status word explained, and the SELECT-by-name command.
 */
#include "Apdu.h"

#include <cstdio>
#include <cstring>

#include "ToolSupport.h"

namespace zel::tools {

namespace {

/* What a part after the status word's text says. */
enum class Detail : std::uint8_t {
    // The table text is complete by itself, so SW2 adds nothing to the line.
    None,
    // An SW2 of 0 stands for 256 here: 6110 gives 16 bytes left, 6100 gives 256.
    BytesLeft,   /* SW2 bytes remain, for a GET RESPONSE */
    // Counted like BytesLeft, with 0 standing for 256: 6C14 prints "20 expected".
    ExactLength, /* SW2 is the length to ask for */
    // Used with the mask FFF0, which leaves that nibble out of the match: 63C2 matches the 63C0
    // entry and prints "2 tries left".
    TriesLeft,   /* the low nibble of SW2 counts the tries left */
};

// One row of the table. A received word matches when its bits under mask equal sw, so sw must have
// no bit set outside mask or the row can never match. Mask FFFF picks one exact word, FF00 a whole
// SW1 family.
struct StatusWordText {
    std::uint16_t sw;
    std::uint16_t mask; /* the bits of sw that must match */
    const char *text;
    // Chooses how printStatusWord reads SW2; a new value also needs a case in its switch.
    Detail detail;
};

/* The status words of ISO/IEC 7816-4 (interindustry), the exact ones
 * before the families they belong to: the first match wins. */
constexpr StatusWordText kStatusWords[] = {
    {.sw = 0x9000, .mask = 0xFFFF, .text = "success", .detail = Detail::None},
    {.sw = 0x6100, .mask = 0xFF00, .text = "success, more data", .detail = Detail::BytesLeft},
    {.sw = 0x6281, .mask = 0xFFFF, .text = "warning: part of the data may be corrupted", .detail = Detail::None},
    {.sw = 0x6282, .mask = 0xFFFF, .text = "warning: end of file or record reached early", .detail = Detail::None},
    {.sw = 0x6283, .mask = 0xFFFF, .text = "warning: selected file deactivated", .detail = Detail::None},
    {.sw = 0x6284, .mask = 0xFFFF, .text = "warning: file control information not formatted", .detail = Detail::None},
    {.sw = 0x6285, .mask = 0xFFFF, .text = "warning: selected file in termination state", .detail = Detail::None},
    {.sw = 0x6200, .mask = 0xFF00, .text = "warning, card state unchanged", .detail = Detail::None},
    {.sw = 0x6381, .mask = 0xFFFF, .text = "warning: file filled up by the last write", .detail = Detail::None},
    {.sw = 0x63C0, .mask = 0xFFF0, .text = "verification failed", .detail = Detail::TriesLeft},
    {.sw = 0x6300, .mask = 0xFF00, .text = "warning, card state changed", .detail = Detail::None},
    {.sw = 0x6400, .mask = 0xFF00, .text = "execution error, card state unchanged", .detail = Detail::None},
    {.sw = 0x6581, .mask = 0xFFFF, .text = "memory failure", .detail = Detail::None},
    {.sw = 0x6500, .mask = 0xFF00, .text = "execution error, card state changed", .detail = Detail::None},
    {.sw = 0x6700, .mask = 0xFF00, .text = "wrong length", .detail = Detail::None},
    {.sw = 0x6881, .mask = 0xFFFF, .text = "logical channel not supported", .detail = Detail::None},
    {.sw = 0x6882, .mask = 0xFFFF, .text = "secure messaging not supported", .detail = Detail::None},
    {.sw = 0x6883, .mask = 0xFFFF, .text = "last command of the chain expected", .detail = Detail::None},
    {.sw = 0x6884, .mask = 0xFFFF, .text = "command chaining not supported", .detail = Detail::None},
    {.sw = 0x6800, .mask = 0xFF00, .text = "function in CLA not supported", .detail = Detail::None},
    {.sw = 0x6981, .mask = 0xFFFF, .text = "command incompatible with file structure", .detail = Detail::None},
    {.sw = 0x6982, .mask = 0xFFFF, .text = "security status not satisfied", .detail = Detail::None},
    {.sw = 0x6983, .mask = 0xFFFF, .text = "authentication method blocked", .detail = Detail::None},
    {.sw = 0x6984, .mask = 0xFFFF, .text = "reference data not usable", .detail = Detail::None},
    {.sw = 0x6985, .mask = 0xFFFF, .text = "conditions of use not satisfied", .detail = Detail::None},
    {.sw = 0x6986, .mask = 0xFFFF, .text = "command not allowed (no current EF)", .detail = Detail::None},
    {.sw = 0x6987, .mask = 0xFFFF, .text = "expected secure messaging data objects missing", .detail = Detail::None},
    {.sw = 0x6988, .mask = 0xFFFF, .text = "incorrect secure messaging data objects", .detail = Detail::None},
    {.sw = 0x6900, .mask = 0xFF00, .text = "command not allowed", .detail = Detail::None},
    {.sw = 0x6A80, .mask = 0xFFFF, .text = "incorrect parameters in the data field", .detail = Detail::None},
    {.sw = 0x6A81, .mask = 0xFFFF, .text = "function not supported", .detail = Detail::None},
    {.sw = 0x6A82, .mask = 0xFFFF, .text = "file or application not found", .detail = Detail::None},
    {.sw = 0x6A83, .mask = 0xFFFF, .text = "record not found", .detail = Detail::None},
    {.sw = 0x6A84, .mask = 0xFFFF, .text = "not enough memory space in the file", .detail = Detail::None},
    {.sw = 0x6A85, .mask = 0xFFFF, .text = "Lc inconsistent with TLV structure", .detail = Detail::None},
    {.sw = 0x6A86, .mask = 0xFFFF, .text = "incorrect parameters P1-P2", .detail = Detail::None},
    {.sw = 0x6A87, .mask = 0xFFFF, .text = "Lc inconsistent with P1-P2", .detail = Detail::None},
    {.sw = 0x6A88, .mask = 0xFFFF, .text = "referenced data not found", .detail = Detail::None},
    {.sw = 0x6A89, .mask = 0xFFFF, .text = "file already exists", .detail = Detail::None},
    {.sw = 0x6A8A, .mask = 0xFFFF, .text = "DF name already exists", .detail = Detail::None},
    {.sw = 0x6A00, .mask = 0xFF00, .text = "wrong parameters P1-P2", .detail = Detail::None},
    {.sw = 0x6B00, .mask = 0xFF00, .text = "wrong parameters P1-P2", .detail = Detail::None},
    {.sw = 0x6C00, .mask = 0xFF00, .text = "wrong Le field", .detail = Detail::ExactLength},
    {.sw = 0x6D00, .mask = 0xFF00, .text = "instruction not supported", .detail = Detail::None},
    {.sw = 0x6E00, .mask = 0xFF00, .text = "class not supported", .detail = Detail::None},
    {.sw = 0x6F00, .mask = 0xFF00, .text = "no precise diagnosis", .detail = Detail::None},
};

/* "sw 6A82: file or application not found"; a word outside the table
 * (the application's own) shows as its digits alone. */
void printStatusWord(std::uint8_t sw1, std::uint8_t sw2)
{
    printf("sw %02X%02X", sw1, sw2);
    // SW1 is the high byte: 6A and 82 give 6A82, the form the table is written in.
    unsigned sw = static_cast<unsigned>(sw1) << 8 | sw2;
    for (const StatusWordText &t : kStatusWords) {
        // The order of the table matters here: 6A82 stops at its own row, while 6A99 passes all
        // the exact 6Axx rows and ends at the family row 6A00.
        if ((sw & t.mask) != t.sw)
            continue;
        printf(": %s", t.text);
        switch (t.detail) {
        case Detail::None: break;
        // The 256u also makes the whole conditional unsigned, as %u expects; the same holds for
        // the next case.
        case Detail::BytesLeft: printf(", %u bytes left", sw2 ? sw2 : 256u); break;
        case Detail::ExactLength: printf(", %u expected", sw2 ? sw2 : 256u); break;
        case Detail::TriesLeft: printf(", %u tries left", sw2 & 0x0Fu); break;
        }
        // Stopping at the first match keeps a family's general text from being printed after the
        // exact one.
        return;
    }
}

} // namespace

// Sends one command and prints the answer on one line: label, response data, then the status word
// in parentheses. The label is printed as given, so any space after it must be part of it. When
// the exchange fails nothing is printed, and the caller has the returned status to report.
Status exchangeAndPrint(PICC_Client *picc, const std::vector<std::uint8_t> &command,
                        const char *label)
{
    // One buffer serves both ways: it holds the command going in and the response coming out, so
    // the command must be no longer than kMaxApdu.
    std::uint8_t data[kMaxApdu];
    memcpy(data, command.data(), command.size());
    // The length starts as that of the command; after a successful exchange it is read as that of
    // the response. The last field gives the room there is for the response.
    Buffer apdu{data, static_cast<UInt32>(command.size()), sizeof data};
    Status s = PICC_ApduExchange(picc, &apdu);
    if (s == 0) {
        printf("%s", label);
        // The status word is the last two bytes. Testing for them first keeps length - 2 from
        // wrapping below zero.
        if (apdu.length >= 2) {
            printHex(data, apdu.length - 2);
            // The space separates data from the parenthesis; a bare 9000 has no data and prints
            // just "(sw 9000: success)" after the label.
            printf("%s(", apdu.length > 2 ? " " : "");
            printStatusWord(data[apdu.length - 2], data[apdu.length - 1]);
            printf(")\n");
        } else {
            // A response of 0 or 1 bytes is shown as it came, since no status word can be taken
            // from it.
            printHex(data, apdu.length);
            printf(" (no status word)\n");
        }
        // Shows the line at once even when stdout is a pipe or a file, where it would otherwise
        // wait in the buffer.
        fflush(stdout);
    }
    // Reached on success and on failure alike, so neither the command nor the response stays
    // behind on the stack. The caller's own vector is untouched.
    wipe(data, sizeof data);
    return s;
}

// Builds CLA INS P1 P2 Lc, the name, then Le. A 7-byte name gives 13 bytes: 00 A4 04 00 07, the
// seven bytes, 00.
std::vector<std::uint8_t> selectByName(const std::vector<std::uint8_t> &aid)
{
    // Filling with zeros already sets CLA, P2 and Le, so just the other bytes are written below.
    std::vector<std::uint8_t> apdu(5 + aid.size() + 1, 0x00);
    apdu[1] = 0xA4;
    // P1 of 04 selects by DF name, which is where an application identifier goes.
    apdu[2] = 0x04;
    // Lc is a single byte in this short form, so the name may have at most 255 bytes.
    apdu[4] = static_cast<std::uint8_t>(aid.size());
    for (std::size_t i = 0; i < aid.size(); ++i)
        apdu[5 + i] = aid[i];
    return apdu; /* Le, the last byte, stays 0 */
}

} // namespace zel::tools
