/*
 * sale.c - a contactless sale, start to finish, in plain C.
 *
 * Shows the amount, polls for a card and waits for the poll-complete
 * callback, selects the payment application on the card by APDU, shows the
 * result and beeps, waits for the card to leave, captures the cardholder's
 * signature (into a PNG file when asked to) and cleans up. Against the
 * simulators:
 *
 *     zel-sale --amount 12.50 --currency EUR --signature /tmp/signature.png
 *
 * The card's identifier is shown masked, all but its last two bytes, as
 * everything that a sale prints may end up in a log.
 *
 * Exit status: 0 approved, 1 not approved (no card before the time-out, or
 * declined: no application, several cards), 2 a call failed or an option
 * was refused.
 */
/* For sem_clockwait: the waits run on the monotonic clock, which the
 * terminal setting its date does not move. */
#define _GNU_SOURCE

#include <errno.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "PICC.h"
#include "UI.h"

/* The build gives the project's version; a build of the sample on its own
 * may give none. */
#ifndef ZEL_VERSION
#define ZEL_VERSION "(version not given by the build)"
#endif

#define CENTRED 1u /* the daemon's display flag for centred text */

static sem_t pollDone;
static sem_t cardGone;

/* Both run in the event library's context: they only post a semaphore. */
static void onPollComplete(UInt32 event)
{
    (void)event;
    sem_post(&pollDone);
}

static void onCardRemoved(Status status)
{
    (void)status;
    sem_post(&cardGone);
}

static int waitSeconds(sem_t *sem, int seconds)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += seconds;
    while (sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) != 0)
        if (errno != EINTR)
            return 0;
    return 1;
}

static Rectangle area(UInt32 x, UInt32 y, UInt32 width, UInt32 height)
{
    Rectangle r;
    memset(&r, 0, sizeof r);
    r.x = x;
    r.y = y;
    r.width = width;
    r.height = height;
    return r;
}

/*
 * Finds the value of a BER-TLV tag (one or two tag bytes) in @p data,
 * looking inside constructed objects. Returns its length, or -1.
 */
static int findTag(const UInt8 *data, int length, unsigned tag, const UInt8 **value)
{
    int i = 0;
    while (i < length) {
        unsigned t = data[i++];
        int constructed = t & 0x20;
        if ((t & 0x1f) == 0x1f && i < length)
            t = t << 8 | data[i++];
        if (i >= length)
            return -1;
        int len = data[i++];
        if (len == 0x81 && i < length)
            len = data[i++];
        else if (len > 0x80)
            return -1;
        if (i + len > length)
            return -1;
        if (t == tag) {
            *value = data + i;
            return len;
        }
        if (constructed) {
            int found = findTag(data + i, len, tag, value);
            if (found >= 0)
                return found;
        }
        i += len;
    }
    return -1;
}

/* Sends a SELECT by name; returns the response length or -1. */
static int selectByName(PICC_Client *picc, const UInt8 *name, int nameLength, UInt8 *response, UInt32 size)
{
    Buffer apdu;
    apdu.data = response;
    apdu.size = size;
    response[0] = 0x00; /* CLA */
    response[1] = 0xA4; /* SELECT */
    response[2] = 0x04; /* by name */
    response[3] = 0x00;
    response[4] = (UInt8)nameLength;
    memcpy(response + 5, name, (size_t)nameLength);
    response[5 + nameLength] = 0x00; /* Le */
    apdu.length = (UInt32)(6 + nameLength);
    Status s = PICC_ApduExchange(picc, &apdu);
    if (s != 0) {
        fprintf(stderr, "sale: APDU exchange failed: %s (0x%x)\n", PICC_Status_String(s), s);
        return -1;
    }
    if (apdu.length < 2 || response[apdu.length - 2] != 0x90 || response[apdu.length - 1] != 0x00)
        return -1;
    return (int)apdu.length - 2;
}

/* Card data are cleared through a pointer the compiler cannot see
 * through, so that the clearing is not dropped as a dead store. */
static void *(*const volatile wipeMemory)(void *, int, size_t) = memset;

/*
 * The identifier as "**********E5F6": a star for each hex digit but those
 * of the last two bytes, so that the length still shows.
 */
static void maskIdentifier(const PICCD_PollInfo *poll, char *out)
{
    int length = poll->cardIdLen < 16 ? poll->cardIdLen : 16;
    int shown = length < 2 ? length : 2;
    for (int i = 0; i < length; ++i) {
        if (i < length - shown)
            strcpy(out + 2 * i, "**");
        else
            sprintf(out + 2 * i, "%02X", poll->cardId[i]);
    }
    out[2 * length] = '\0';
}

/* Asks for the card(s) to leave and waits a while for the field to empty. */
static void waitForRemoval(UI_Client *ui, PICC_Client *picc, UInt32 *promptId, const char *prompt)
{
    if (prompt)
        UI_ChangeText(ui, promptId, (char *)prompt);
    if (PICC_RemoveCard(picc, onCardRemoved) == 0 && !waitSeconds(&cardGone, 10))
        fprintf(stderr, "sale: the card stayed in the field; going on\n");
}

static int writeFile(const char *path, const UInt8 *data, UInt32 length)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return 0;
    size_t written = fwrite(data, 1, length, f);
    return fclose(f) == 0 && written == length;
}

static const char usage[] =
    "usage: zel-sale [--amount 12.50] [--currency EUR] [--signature FILE] [--poll-timeout SECONDS]\n"
    "       zel-sale --version\n"
    "\n"
    "A contactless sale against the UI and PICC daemons (on a PC: zel-uisim and\n"
    "zel-piccsim). The amount has at most as many decimals as the currency\n"
    "(EUR 2, JPY 0, KWD 3), from 0.01 to 999999.99; the poll waits 1 to 300\n"
    "seconds for a card (default 30). The signature is written to FILE when\n"
    "--signature names one, and kept nowhere otherwise. Exit status: 0 approved,\n"
    "1 not approved (timed out or declined), 2 a call failed or an option was\n"
    "refused.\n";

/* Refuses an option with a one-line reason; the exit status of a misuse. */
static int refuse(const char *option, const char *value, const char *why)
{
    fprintf(stderr, "zel-sale: %s '%s': %s (see --help)\n", option, value, why);
    return 2;
}

/* Decimals of the currencies that do not have two. */
static int currencyDecimals(const char *code)
{
    static const char *const none[] = {"CLP", "ISK", "JPY", "KRW", "PYG", "UGX", "VND", "XAF", "XOF"};
    static const char *const three[] = {"BHD", "IQD", "JOD", "KWD", "LYD", "OMR", "TND"};
    for (size_t i = 0; i < sizeof none / sizeof none[0]; ++i)
        if (!strcmp(code, none[i]))
            return 0;
    for (size_t i = 0; i < sizeof three / sizeof three[0]; ++i)
        if (!strcmp(code, three[i]))
            return 3;
    return 2;
}

/*
 * Checks an amount strictly (digits, at most one decimal point followed by
 * at most as many digits as @p currency has decimals, more than zero, below
 * a million) and writes it with exactly the currency's decimals into @p out. NULL when it is good,
 * else the reason.
 */
static const char *parseAmount(const char *text, const char *currency, char *out, size_t size)
{
    static char tooPrecise[48];
    int decimals = currencyDecimals(currency);
    const char *point = strchr(text, '.');
    size_t whole = point ? (size_t)(point - text) : strlen(text);
    size_t fraction = point ? strlen(point + 1) : 0;
    if (!*text)
        return "empty; give an amount such as 12.50";
    for (const char *p = text; *p; ++p)
        if ((*p < '0' || *p > '9') && p != point)
            return "not an amount: digits and at most one decimal point, such as 12.50";
    if (whole == 0 || (point && fraction == 0))
        return "a decimal point needs digits on both sides";
    if ((int)fraction > decimals) {
        snprintf(tooPrecise, sizeof tooPrecise, "%s has %d decimals", currency, decimals);
        return tooPrecise;
    }
    while (whole > 1 && *text == '0') {
        ++text;
        --whole;
    }
    if (whole > 6)
        return "too large: at most 999999 and the decimals";
    int nonZero = 0;
    for (const char *p = text; *p; ++p)
        nonZero |= *p >= '1' && *p <= '9';
    if (!nonZero)
        return "must be more than zero";
    int n = snprintf(out, size, "%.*s", (int)whole, text);
    if (decimals > 0)
        n += snprintf(out + n, size - (size_t)n, ".%.*s%.*s", (int)fraction, point ? point + 1 : "",
                      decimals - (int)fraction, "000");
    return NULL;
}

/* A whole number of seconds from 1 to 300; -1 otherwise. */
static int parseSeconds(const char *text)
{
    int seconds = 0;
    if (!*text || strlen(text) > 3)
        return -1;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        seconds = seconds * 10 + (*p - '0');
    }
    return seconds >= 1 && seconds <= 300 ? seconds : -1;
}

int main(int argc, char **argv)
{
    const char *amountText = "12.50", *currency = "EUR", *signaturePath = NULL;
    const char *pollText = "30";
    for (int i = 1; i < argc; ++i) {
        const char *option = argv[i];
        if (!strcmp(option, "--help") || !strcmp(option, "-h")) {
            fputs(usage, stdout);
            return 0;
        }
        if (!strcmp(option, "--version")) {
            printf("zel-sale %s\n", ZEL_VERSION);
            return 0;
        }
        const char **value = !strcmp(option, "--amount")         ? &amountText
                             : !strcmp(option, "--currency")     ? &currency
                             : !strcmp(option, "--signature")    ? &signaturePath
                             : !strcmp(option, "--poll-timeout") ? &pollText
                                                                 : NULL;
        if (!value) {
            fprintf(stderr, "zel-sale: unknown option '%s' (see --help)\n", option);
            return 2;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "zel-sale: %s needs a value (see --help)\n", option);
            return 2;
        }
        *value = argv[++i];
    }
    if (strlen(currency) != 3 || strspn(currency, "ABCDEFGHIJKLMNOPQRSTUVWXYZ") != 3)
        return refuse("--currency", currency, "not a currency code: three capital letters, such as EUR");
    char amount[16];
    const char *refusal = parseAmount(amountText, currency, amount, sizeof amount);
    if (refusal)
        return refuse("--amount", amountText, refusal);
    int pollSeconds = parseSeconds(pollText);
    if (pollSeconds < 0)
        return refuse("--poll-timeout", pollText, "a whole number of seconds from 1 to 300");
    if (signaturePath && !*signaturePath)
        return refuse("--signature", signaturePath, "empty; give a file name");
    sem_init(&pollDone, 0, 0);
    sem_init(&cardGone, 0, 0);

    UI_Client *ui = NULL;
    PICC_Client *picc = NULL;
    Status s = UI_New(&ui);
    if (s != 0) {
        fprintf(stderr, "sale: no UI daemon (0x%x): is zel-uisim running?\n", s);
        return 2;
    }
    s = PICC_New(&picc);
    if (s != 0) {
        fprintf(stderr, "sale: no PICC daemon: %s: is zel-piccsim running?\n", PICC_Status_String(s));
        UI_Free(ui);
        return 2;
    }

    UI_DisplayInfo info;
    UInt32 width = 320;
    if (UI_DisplayGetInfo(ui, &info) == 0 && info.screenWidth)
        width = info.screenWidth;

    /* The amount and the prompt. */
    Rectangle shown, titleArea = area(0, 6, width, 28), amountArea = area(0, 40, width, 40),
                     promptArea = area(0, 88, width, 26);
    UInt32 promptId = 0;
    UI_DisplayClear(ui);
    UI_DisplayText(ui, &titleArea, &shown, "Sale", 0, 7, CENTRED, NULL);
    s = UI_DisplayAmtText(ui, &amountArea, &shown, (char *)currency, amount, 3, 12, CENTRED, NULL);
    if (s == 0)
        s = UI_DisplayText(ui, &promptArea, &shown, "Present card", 0, 6, CENTRED, &promptId);
    if (s != 0) {
        fprintf(stderr, "sale: cannot show the amount (0x%x)\n", s);
        goto failed;
    }

    /* Poll, and wait for the callback. */
    s = PICC_StartPolling(picc, (UInt32)pollSeconds, onPollComplete);
    if (s != 0) {
        fprintf(stderr, "sale: cannot start polling: %s\n", PICC_Status_String(s));
        goto failed;
    }
    if (!waitSeconds(&pollDone, pollSeconds + 5)) {
        fprintf(stderr, "sale: the poll never completed\n");
        PICC_StopPolling(picc);
        goto failed;
    }
    PICCD_PollInfo poll;
    s = PICC_GetPollResult(picc, &poll);
    if (s != 0) {
        fprintf(stderr, "sale: no poll result: %s (0x%x)\n", PICC_Status_String(s), s);
        goto failed;
    }
    if (poll.status == ERR_PICC_POLL_TIMEOUT) {
        UI_ChangeText(ui, &promptId, "No card");
        printf("SALE TIMED OUT %s %s: no card within %d s\n", amount, currency, pollSeconds);
        goto declined;
    }
    if (poll.status != 0) {
        /* A card (or several) answered and was refused: it is still there. */
        printf("SALE DECLINED %s %s: %s\n", amount, currency, PICC_Status_String(poll.status));
        fflush(stdout);
        waitForRemoval(ui, picc, &promptId, "Card refused - remove card");
        goto declined;
    }
    char cardId[33];
    maskIdentifier(&poll, cardId);
    wipeMemory(&poll, 0, sizeof poll);

    /* Select the payment application: the directory, then its first AID. */
    UInt8 response[512];
    static const UInt8 directory[] = "2PAY.SYS.DDF01";
    const UInt8 *aid = NULL, *label = NULL;
    int aidLength = -1, labelLength = -1;
    UInt8 aidCopy[16];
    int n = selectByName(picc, directory, (int)sizeof directory - 1, response, sizeof response);
    if (n > 0)
        aidLength = findTag(response, n, 0x4F, &aid);
    if (aidLength > 0 && aidLength <= 16) {
        memcpy(aidCopy, aid, (size_t)aidLength);
        n = selectByName(picc, aidCopy, aidLength, response, sizeof response);
        if (n > 0)
            labelLength = findTag(response, n, 0x50, &label);
    }
    if (labelLength <= 0) {
        UI_Buzzer(ui, 400, 600, 0);
        printf("SALE DECLINED %s %s: card %s has no payment application\n", amount, currency, cardId);
        fflush(stdout);
        waitForRemoval(ui, picc, &promptId, "Card not supported - remove card");
        goto declined;
    }
    char application[64];
    snprintf(application, sizeof application, "%.*s", labelLength, (const char *)label);

    /* The result, a beep, and the card may go. */
    char result[96];
    snprintf(result, sizeof result, "Approved - %s", application);
    UI_ChangeText(ui, &promptId, result);
    UI_Buzzer(ui, 150, 2400, 0);
    waitForRemoval(ui, picc, &promptId, NULL);

    /* The signature, into a file. */
    UI_ChangeText(ui, &promptId, "Please sign below");
    static UInt8 signature[512 * 1024];
    Buffer sig;
    sig.data = signature;
    sig.size = sizeof signature;
    sig.length = 0;
    s = UI_SignatureCapture(ui, UI_SIGCAP_FORMAT_PNG, &sig, 60);
    if (s != 0) {
        fprintf(stderr, "sale: no signature (0x%x)\n", s);
        goto failed;
    }
    if (signaturePath && !writeFile(signaturePath, sig.data, sig.length)) {
        fprintf(stderr, "sale: cannot write %s\n", signaturePath);
        goto failed;
    }
    UI_ChangeText(ui, &promptId, "Thank you");
    printf("SALE APPROVED %s %s card %s %s signature %s (%u bytes)\n", amount, currency, cardId, application,
           signaturePath ? signaturePath : "not kept", sig.length);
    PICC_Free(picc);
    UI_Free(ui);
    return 0;

declined:
    PICC_Free(picc);
    UI_Free(ui);
    return 1;

failed:
    PICC_Free(picc);
    UI_Free(ui);
    return 2;
}
