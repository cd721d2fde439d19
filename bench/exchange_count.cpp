/*
 * exchange_count.cpp - runs one kind of exchange a given number of times
 * inside zel_counted_exchanges, for callgrind to count.
 *
 *   valgrind --tool=callgrind --toggle-collect=zel_counted_exchanges \
 *       zel_exchange_count UI_DisplayClear 1000
 *
 * Only what runs inside that function is collected, and only the client
 * thread ever enters it, so the daemon thread's instructions stay out of
 * the count; the kernel's are never in it. The same exchanges run once
 * before, outside the function, so that first-call work (symbol binding,
 * first touches) is not counted either. Instructions per exchange are the
 * total divided by the count.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PICC.h"
#include "UI.h"
#include "fast_daemon.h"
#include "raw_client.h"

namespace {

using zelbench::PiccDaemon;
using zelbench::RawPiccClient;
using zelbench::RawUiClient;
using zelbench::UiDaemon;

constexpr UInt32 kApduLength = PICCD_DATA_SIZE;
constexpr UInt32 kSignature = 64 << 10;

struct Clients {
    UI_Client *ui = nullptr;
    PICC_Client *picc = nullptr;
    RawUiClient rawUi{0};
    RawPiccClient rawPicc{0};
    char text[1920];
    Rectangle area{0, 0, 0, 320, 240, {0, 0}};
    Rectangle used{};
    UInt32 id = 0;
    UI_Event event;
    UInt8 apduData[kApduLength] = {};
    Buffer apdu{apduData, kApduLength, kApduLength};
    UInt8 *signature = nullptr;
    Buffer sig{nullptr, 0, kSignature};
};

struct Case {
    const char *name;
    bool (*exchange)(Clients &c);
};

const Case kCases[] = {
    {"ui-raw", [](Clients &c) { return c.rawUi.exchange(); }},
    {"UI_DisplayClear", [](Clients &c) { return UI_DisplayClear(c.ui) == 0; }},
    {"UI_DisplayText", [](Clients &c) {
         return UI_DisplayText(c.ui, &c.area, &c.used, c.text, 1, 1, 0, &c.id) == 0;
     }},
    {"UI_GetEvent", [](Clients &c) { return UI_GetEvent(c.ui, &c.event, 0) == 0; }},
    {"signature-raw-64k", [](Clients &c) { return c.rawUi.capture(c.signature, kSignature); }},
    {"UI_SignatureCapture-64k", [](Clients &c) {
         return UI_SignatureCapture(c.ui, UI_SIGCAP_FORMAT_RAW, &c.sig, 0) == 0;
     }},
    {"picc-raw", [](Clients &c) { return c.rawPicc.exchange(); }},
    {"PICC_SetMode", [](Clients &c) { return PICC_SetMode(c.picc, 1) == 0; }},
    {"PICC_ApduExchange", [](Clients &c) {
         c.apdu.length = kApduLength;
         return PICC_ApduExchange(c.picc, &c.apdu) == 0;
     }},
};

bool runExchanges(const Case &k, Clients &c, long n)
{
    for (long i = 0; i < n; i++)
        if (!k.exchange(c))
            return false;
    return true;
}

} // namespace

/* The function callgrind collects in; not inlined, so it has a name. */
extern "C" __attribute__((noinline)) bool zel_counted_exchanges(const Case *k, Clients *c, long n)
{
    return runExchanges(*k, *c, n);
}

int main(int argc, char **argv)
{
    const Case *k = nullptr;
    for (const Case &candidate : kCases)
        if (argc == 3 && strcmp(argv[1], candidate.name) == 0)
            k = &candidate;
    long n = argc == 3 ? strtol(argv[2], nullptr, 10) : 0;
    if (!k || n <= 0) {
        fprintf(stderr, "usage: zel_exchange_count CASE COUNT\ncases:");
        for (const Case &candidate : kCases)
            fprintf(stderr, " %s", candidate.name);
        fprintf(stderr, "\n");
        return 2;
    }

    UiDaemon uiDaemon;
    PiccDaemon piccDaemon;
    PICCD_RspMsg apdu{};
    apdu.rsp.ApduExchange.length = kApduLength;
    piccDaemon.setAnswer(PICCD_CMD_APDU_EXCHANGE, apdu);
    uiDaemon.setStreamLength(kSignature);
    uiDaemon.restart(1);
    piccDaemon.restart(1);

    static Clients c;
    memset(c.text, 'W', sizeof c.text - 1);
    c.text[sizeof c.text - 1] = 0;
    static UInt8 signature[kSignature];
    c.signature = signature;
    c.sig.data = signature;
    c.rawUi.setCode(strstr(k->name, "signature") ? UID_CMD_TYPE_SIGNATURE_CAPTURE
                                                 : UID_CMD_TYPE_DISPLAY_CLEAR);
    c.rawPicc.setCode(PICCD_CMD_SET_SERVER_MODE);
    int status = 1;
    if (UI_New(&c.ui) == 0 && PICC_New(&c.picc) == 0 && c.rawUi.ok() && c.rawPicc.ok() &&
        runExchanges(*k, c, 10) && zel_counted_exchanges(k, &c, n))
        status = 0;
    else
        fprintf(stderr, "zel_exchange_count: %s failed\n", k->name);
    UI_Free(c.ui);
    PICC_Free(c.picc);
    return status;
}
