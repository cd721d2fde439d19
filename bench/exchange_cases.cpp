/*
 * exchange_cases.cpp - the cases and the world they run in.
 */
#include "exchange_cases.h"

#include <cstring>

namespace zelbench {

ExchangeWorld::ExchangeWorld()
{
    // The canned answer announces a full PICCD_DATA_SIZE bytes, so the APDU case measures the
    // largest payload in both directions.
    PICCD_RspMsg apduAnswer{};
    apduAnswer.rsp.ApduExchange.length = PICCD_DATA_SIZE;
    piccDaemon.setAnswer(PICCD_CMD_APDU_EXCHANGE, apduAnswer);
    uiDaemon.setStreamLength(kCaseSignature);
    uiDaemon.restart(1);
    // Threads start only after the answers are in place, because the daemon threads read them
    // without a lock.
    piccDaemon.restart(1);

    memset(text, 'W', sizeof text - 1);
    text[sizeof text - 1] = 0;
    rawUi.setCode(UID_CMD_TYPE_DISPLAY_CLEAR);
    rawSignature.setCode(UID_CMD_TYPE_SIGNATURE_CAPTURE);
    rawPicc.setCode(PICCD_CMD_SET_SERVER_MODE);
    // The chain stops at the first failure. UI_New comes after the daemon checks because it opens
    // the event queue that uiDaemon makes. If it fails, PICC_New never runs and picc keeps its
    // nullptr.
    made = uiDaemon.ok() && piccDaemon.ok() && UI_New(&ui) == 0 && PICC_New(&picc) == 0 &&
           rawUi.ok() && rawSignature.ok() && rawPicc.ok();
}

ExchangeWorld::~ExchangeWorld()
{
    // The clients are freed in the destructor body, before the members go, so both daemons still
    // run and own their queues at this point.
    UI_Free(ui);
    PICC_Free(picc);
}

// Each raw field must repeat the name of a raw case in this table exactly. zel_own_time looks the
// counterpart up by that string, and a misspelt one would quietly count as 0 ns.
const ExchangeCase kExchangeCases[] = {
    {"ui-raw", nullptr, [](ExchangeWorld &w) { return w.rawUi.exchange(); }},
    {"UI_DisplayClear", "ui-raw", [](ExchangeWorld &w) { return UI_DisplayClear(w.ui) == 0; }},
    {"UI_DisplayText", "ui-raw",
     [](ExchangeWorld &w) {
         return UI_DisplayText(w.ui, &w.area, &w.used, w.text, 1, 1, 0, &w.id) == 0;
     }},
    {"UI_GetEvent", "ui-raw", [](ExchangeWorld &w) { return UI_GetEvent(w.ui, &w.event, 0) == 0; }},
    {"signature-raw-64k", nullptr,
     [](ExchangeWorld &w) { return w.rawSignature.capture(w.signatureData, kCaseSignature); }},
    {"UI_SignatureCapture-64k", "signature-raw-64k",
     [](ExchangeWorld &w) {
         return UI_SignatureCapture(w.ui, UI_SIGCAP_FORMAT_RAW, &w.signature, 0) == 0;
     }},
    {"picc-raw", nullptr, [](ExchangeWorld &w) { return w.rawPicc.exchange(); }},
    {"PICC_SetMode", "picc-raw", [](ExchangeWorld &w) { return PICC_SetMode(w.picc, 1) == 0; }},
    {"PICC_ApduExchange", "picc-raw",
     [](ExchangeWorld &w) {
         // Set again before each exchange, so that it starts with the full length whatever the
         // previous call left in the buffer.
         w.apdu.length = PICCD_DATA_SIZE;
         return PICC_ApduExchange(w.picc, &w.apdu) == 0;
     }},
};

// Counted here because the header declares the array without a size, so sizeof works in this file
// only.
const size_t kExchangeCaseCount = sizeof kExchangeCases / sizeof kExchangeCases[0];

const ExchangeCase *findExchangeCase(const char *name)
{
    for (const ExchangeCase &c : kExchangeCases)
        if (strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

void listExchangeCases(FILE *to)
{
    for (const ExchangeCase &c : kExchangeCases)
        fprintf(to, " %s", c.name);
    fprintf(to, "\n");
}

} // namespace zelbench
