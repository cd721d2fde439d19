/*
 * exchange_cases.h - one exchange of each kind, by name, for the drivers
 * that look inside a single exchange (zel_exchange_count for callgrind,
 * zel_own_time for the library's own time).
 *
 * The world is made once: both fast daemons with one thread each, a client
 * of each library, and the raw clients. A case is a library exchange with
 * the name of its raw counterpart, or a raw one.
 */
#ifndef ZEL_BENCH_EXCHANGE_CASES_H
#define ZEL_BENCH_EXCHANGE_CASES_H

#include <cstddef>
#include <cstdio>

#include "PICC.h"
#include "UI.h"
#include "fast_daemon.h"
#include "raw_client.h"

namespace zelbench {

/* The signature of the signature cases: 16 whole stream messages. */
constexpr UInt32 kCaseSignature = 64 << 10;

class ExchangeWorld {
public:
    ExchangeWorld();
    ~ExchangeWorld();
    ExchangeWorld(const ExchangeWorld &) = delete;
    ExchangeWorld &operator=(const ExchangeWorld &) = delete;

    bool ok() const { return made; }

    UiDaemon uiDaemon;
    PiccDaemon piccDaemon;
    UI_Client *ui = nullptr;
    PICC_Client *picc = nullptr;
    RawUiClient rawUi{0, kExchangeDepth};
    RawUiClient rawSignature{1, kStreamDepth};
    RawPiccClient rawPicc{0, kExchangeDepth};

    /* Arguments and results of the library calls. */
    char text[1920];
    Rectangle area{0, 0, 0, 320, 240, {0, 0}};
    Rectangle used{};
    UInt32 id = 0;
    UI_Event event;
    UInt8 apduData[PICCD_DATA_SIZE] = {};
    Buffer apdu{apduData, PICCD_DATA_SIZE, PICCD_DATA_SIZE};
    UInt8 signatureData[kCaseSignature];
    Buffer signature{signatureData, 0, kCaseSignature};

private:
    bool made = false;
};

struct ExchangeCase {
    const char *name;
    const char *raw;  /* the raw counterpart; nullptr for a raw case */
    bool (*exchange)(ExchangeWorld &w);
};

extern const ExchangeCase kExchangeCases[];
extern const size_t kExchangeCaseCount;

/* nullptr for an unknown name. */
const ExchangeCase *findExchangeCase(const char *name);

/* " name name ..." */
void listExchangeCases(FILE *to);

} // namespace zelbench

#endif /* ZEL_BENCH_EXCHANGE_CASES_H */
