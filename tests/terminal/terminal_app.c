/*
 * terminal_app.c - a small application for the browser test of
 * zel-terminal: it asks the daemon for one thing the page must give.
 *
 *     zel_terminal_app pan PAN EXPIRY CSC
 *         UI_GetPAN with expiry and CSC wanted; compares the answer with
 *         the expected digits, which it never prints: "CARD DATA MATCH"
 *         (exit 0) or "CARD DATA MISMATCH" (exit 1).
 *     zel_terminal_app touch
 *         UI_TouchReadLocation; prints "TOUCH X Y" (exit 0).
 *
 * Exit status 2 when a call fails or the command line is wrong.
 */
#include <stdio.h>
#include <string.h>

#include "UI.h"

static int same(const Buffer *got, const char *want)
{
    size_t n = strnlen((const char *)got->data, got->size);
    return n == strlen(want) && memcmp(got->data, want, n) == 0;
}

static int cardData(UI_Client *ui, char **want)
{
    UInt8 pan[32] = {0}, expiry[16] = {0}, csc[16] = {0};
    Buffer panBuf = {pan, 0, sizeof pan}, expiryBuf = {expiry, 0, sizeof expiry}, cscBuf = {csc, 0, sizeof csc};
    Status s = UI_GetPAN(ui, 60, 3, 0, &panBuf, &expiryBuf, &cscBuf);
    if (s != 0) {
        fprintf(stderr, "terminal_app: UI_GetPAN failed (0x%x)\n", s);
        return 2;
    }
    int match = same(&panBuf, want[0]) && same(&expiryBuf, want[1]) && same(&cscBuf, want[2]);
    puts(match ? "CARD DATA MATCH" : "CARD DATA MISMATCH");
    return match ? 0 : 1;
}

static int touch(UI_Client *ui)
{
    Point at = {0, 0}, raw = {0, 0};
    Status s = UI_TouchReadLocation(ui, &at, &raw, 60);
    if (s != 0) {
        fprintf(stderr, "terminal_app: UI_TouchReadLocation failed (0x%x)\n", s);
        return 2;
    }
    printf("TOUCH %u %u\n", at.x, at.y);
    return 0;
}

int main(int argc, char **argv)
{
    int isPan = argc == 5 && !strcmp(argv[1], "pan"), isTouch = argc == 2 && !strcmp(argv[1], "touch");
    if (!isPan && !isTouch) {
        fprintf(stderr, "usage: zel_terminal_app pan PAN EXPIRY CSC | touch\n");
        return 2;
    }
    UI_Client *ui = NULL;
    if (UI_New(&ui) != 0) {
        fprintf(stderr, "terminal_app: no UI daemon\n");
        return 2;
    }
    int status = isPan ? cardData(ui, argv + 2) : touch(ui);
    UI_Free(ui);
    return status;
}
