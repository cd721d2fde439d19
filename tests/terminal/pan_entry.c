/*
 * pan_entry.c - an application that asks for card data once, for the
 * browser test of zel-terminal's entry pad.
 *
 *     zel_terminal_pan_entry PAN EXPIRY CSC
 *
 * Calls UI_GetPAN (expiry and CSC wanted) and compares what the daemon
 * answers with the expected digits, which it never prints: exit 0 and
 * "CARD DATA MATCH" when all three match, 1 on a mismatch, 2 when a call
 * fails.
 */
#include <stdio.h>
#include <string.h>

#include "UI.h"

static int same(const Buffer *got, const char *want)
{
    size_t n = strnlen((const char *)got->data, got->size);
    return n == strlen(want) && memcmp(got->data, want, n) == 0;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: zel_terminal_pan_entry PAN EXPIRY CSC\n");
        return 2;
    }
    UI_Client *ui = NULL;
    if (UI_New(&ui) != 0) {
        fprintf(stderr, "pan_entry: no UI daemon\n");
        return 2;
    }
    UInt8 pan[32] = {0}, expiry[16] = {0}, csc[16] = {0};
    Buffer panBuf = {pan, 0, sizeof pan}, expiryBuf = {expiry, 0, sizeof expiry}, cscBuf = {csc, 0, sizeof csc};
    Status s = UI_GetPAN(ui, 60, 3, 0, &panBuf, &expiryBuf, &cscBuf);
    UI_Free(ui);
    if (s != 0) {
        fprintf(stderr, "pan_entry: UI_GetPAN failed (0x%x)\n", s);
        return 2;
    }
    int match = same(&panBuf, argv[1]) && same(&expiryBuf, argv[2]) && same(&cscBuf, argv[3]);
    puts(match ? "CARD DATA MATCH" : "CARD DATA MISMATCH");
    return match ? 0 : 1;
}
