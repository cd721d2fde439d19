/*
 * topup.cpp - a MIFARE Classic top-up in C++: poll, authenticate the value
 * block's sector with key B, credit the amount, keep a backup copy of the
 * value, and show the new balance.
 *
 *     zel-topup [--amount CENTS]
 *
 * Exit status: 0 topped up, 1 no card or the card refused, 2 a call failed
 * or an option was refused.
 */
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <semaphore>
#include <string_view>

#include "PICC.h"
#include "UI.h"

/* The build gives the project's version; a build of the sample on its own
 * may give none. */
#ifndef ZEL_VERSION
#define ZEL_VERSION "(version not given by the build)"
#endif

namespace {

/* Block 4 holds the purse, block 5 its backup; key B may credit it. */
constexpr UInt8 kPurseBlock = 4;
constexpr UInt8 kBackupBlock = 5;
constexpr UInt8 kKeyB = 1;
UInt8 purseKey[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};

std::binary_semaphore pollDone{0};

struct UiDeleter {
    void operator()(UI_Client *ui) const { UI_Free(ui); }
};
struct PiccDeleter {
    void operator()(PICC_Client *picc) const { PICC_Free(picc); }
};

/* The value of a value block: the value, its inverse, the value again. */
bool valueOf(const UInt8 *block, long &value)
{
    UInt32 v, inverse, copy;
    std::memcpy(&v, block, 4);
    std::memcpy(&inverse, block + 4, 4);
    std::memcpy(&copy, block + 8, 4);
    if (inverse != ~v || copy != v)
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

int fail(const char *what, Status s)
{
    std::fprintf(stderr, "topup: %s: %s (0x%x)\n", what, PICC_Status_String(s), s);
    return s == ERR_PICC_CARD_NOT_FOUND || s == ERR_PICC_AUTHENTICATION_FAILED ? 1 : 2;
}

constexpr char kUsage[] =
    "usage: zel-topup [--amount CENTS]\n"
    "       zel-topup --version\n"
    "\n"
    "Credits a MIFARE Classic purse (block 4, backup in block 5) with CENTS,\n"
    "a whole number from 1 to 1000000 (default 500), against the UI and PICC\n"
    "daemons (on a PC: zel-uisim and zel-piccsim). Exit status: 0 topped up,\n"
    "1 no card or the card refused, 2 a call failed or an option was refused.\n";

constexpr UInt32 kMaxCents = 1000000;

/* Digits only, 1 to kMaxCents: no sign, no exponent, no decimal point. */
bool parseCents(std::string_view text, UInt32 &cents)
{
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    std::from_chars(text.data(), text.data() + text.size(), cents);
    return cents >= 1 && cents <= kMaxCents;
}

} // namespace

int main(int argc, char **argv)
{
    UInt32 amount = 500;
    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (option == "--version") {
            std::printf("zel-topup %s\n", ZEL_VERSION);
            return 0;
        }
        if (option != "--amount") {
            std::fprintf(stderr, "zel-topup: unknown option '%s' (see --help)\n", argv[i]);
            return 2;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "zel-topup: --amount needs a value (see --help)\n");
            return 2;
        }
        if (!parseCents(argv[++i], amount)) {
            std::fprintf(stderr, "zel-topup: --amount '%s': a whole number of cents from 1 to %u (see --help)\n",
                         argv[i], kMaxCents);
            return 2;
        }
    }

    UI_Client *rawUi = nullptr;
    PICC_Client *rawPicc = nullptr;
    if (UI_New(&rawUi) != 0 || PICC_New(&rawPicc) != 0) {
        std::fprintf(stderr, "topup: start zel-uisim and zel-piccsim first\n");
        UI_Free(rawUi);
        return 2;
    }
    std::unique_ptr<UI_Client, UiDeleter> ui(rawUi);
    std::unique_ptr<PICC_Client, PiccDeleter> picc(rawPicc);

    Rectangle area{}, shown{};
    area.width = 320;
    area.height = 30;
    area.y = 60;
    UInt32 line = 0;
    UI_DisplayClear(ui.get());
    UI_DisplayText(ui.get(), &area, &shown, const_cast<char *>("Top-up: present your card"), 0, 6, 1, &line);

    if (Status s = PICC_StartPolling(picc.get(), 20, [](UInt32) { pollDone.release(); }))
        return fail("polling", s);
    if (!pollDone.try_acquire_for(std::chrono::seconds(25)))
        return fail("the poll never completed", ERR_PICC_POLL_TIMEOUT);
    PICCD_PollInfo poll{};
    if (Status s = PICC_GetPollResult(picc.get(), &poll); s || poll.status)
        return fail("no card", s ? s : poll.status);

    if (Status s = PICC_MifareAuthenticate(picc.get(), kPurseBlock, kKeyB, purseKey))
        return fail("authentication", s);
    UInt8 block[16];
    Buffer buf{block, 0, sizeof block};
    long before = 0, after = 0;
    if (Status s = PICC_MifareRead(picc.get(), kPurseBlock, 1, &buf))
        return fail("read", s);
    if (buf.length != 16 || !valueOf(block, before))
        return fail("the purse is not a value block", ERR_PICC_VALUE_ERR);
    if (Status s = PICC_MifareCredit(picc.get(), kPurseBlock, kPurseBlock, amount))
        return fail("credit", s);
    if (Status s = PICC_MifareBackup(picc.get(), kPurseBlock, kBackupBlock))
        return fail("backup", s);
    buf.length = 0;
    if (Status s = PICC_MifareRead(picc.get(), kPurseBlock, 1, &buf); s || !valueOf(block, after))
        return fail("read back", s ? s : ERR_PICC_VALUE_ERR);

    char text[64];
    std::snprintf(text, sizeof text, "Balance %ld.%02ld", after / 100, after % 100);
    UI_ChangeText(ui.get(), &line, text);
    UI_Buzzer(ui.get(), 100, 2400, 0);
    std::printf("TOPUP OK %ld -> %ld\n", before, after);
    return 0;
}
