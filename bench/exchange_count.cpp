/*
 * exchange_count.cpp - runs one kind of exchange a given number of times
 * inside zel_counted_exchanges, for callgrind to count.
 *
 *   valgrind --tool=callgrind --toggle-collect=zel_counted_exchanges \
 *       zel_exchange_count UI_DisplayClear 1000
 *
 * Only what runs inside that function is collected, and only the client
 * thread ever enters it, so the daemon thread's instructions stay out of
 * the count; the kernel's are never in it. The same exchanges run a few
 * times before, outside the function, so that first-call work (symbol
 * binding, first touches, the daemon opening the reply queue) is not
 * counted either. Instructions per exchange are the total divided by the
 * count.
 */
#include <cstdio>
#include <cstdlib>

#include "exchange_cases.h"

using zelbench::ExchangeCase;
using zelbench::ExchangeWorld;

namespace {

bool runExchanges(const ExchangeCase &k, ExchangeWorld &w, long n)
{
    for (long i = 0; i < n; i++)
        if (!k.exchange(w))
            return false;
    return true;
}

} // namespace

/* The function callgrind collects in; not inlined, so it has a name. */
extern "C" __attribute__((noinline)) bool zel_counted_exchanges(const ExchangeCase *k,
                                                                ExchangeWorld *w, long n)
{
    return runExchanges(*k, *w, n);
}

int main(int argc, char **argv)
{
    const ExchangeCase *k = argc == 3 ? zelbench::findExchangeCase(argv[1]) : nullptr;
    long n = argc == 3 ? strtol(argv[2], nullptr, 10) : 0;
    if (!k || n <= 0) {
        fprintf(stderr, "usage: zel_exchange_count CASE COUNT\ncases:");
        zelbench::listExchangeCases(stderr);
        return 2;
    }

    ExchangeWorld w;
    if (!w.ok() || !runExchanges(*k, w, 10) || !zel_counted_exchanges(k, &w, n)) {
        fprintf(stderr, "zel_exchange_count: %s failed\n", k->name);
        return 1;
    }
    return 0;
}
