/*
 * pcsc_probe.c - a small PC/SC client: the first reader whose name holds
 * PATTERN, its card's ATR and identifier (FF CA), and the answer to each
 * APDU given in hexadecimal, one line each. The test's view of the
 * simulator's card from the PC/SC side.
 *
 *   zel_pcsc_probe PATTERN [APDU-HEX...]
 */
#include <PCSC/winscard.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs one PC/SC session and prints each result as a label followed by hexadecimal bytes. main
   connects to the card in the chosen reader, then sends the identifier request and the APDUs of
   the command line, in order, over that one connection. parseHex decodes each argument into a
   command buffer that is used again for the next. A failed APDU ends the run with status 1, while
   a failed identifier request only leaves out its line. */
static void printHex(const char *label, const unsigned char *bytes, unsigned long n)
{
    printf("%s ", label);
    for (unsigned long i = 0; i < n; i++)
        printf("%02X", bytes[i]);
    printf("\n");
}

/* Returns the number of bytes written, at most room; a single digit left at the end is dropped, so
   00A40 gives 00 A4. */
static unsigned long parseHex(const char *text, unsigned char *out, unsigned long room)
{
    unsigned long n = 0;
    for (; text[0] && text[1] && n < room; text += 2) {
        char pair[3] = {text[0], text[1], 0};
        out[n++] = (unsigned char)strtoul(pair, NULL, 16);
    }
    return n;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: zel_pcsc_probe PATTERN [APDU-HEX...]\n");
        return 2;
    }
    SCARDCONTEXT context;
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, NULL, NULL, &context);
    if (rv != SCARD_S_SUCCESS) {
        fprintf(stderr, "zel_pcsc_probe: %s\n", pcsc_stringify_error(rv));
        return 1;
    }
    char names[2048];
    DWORD size = sizeof names;
    /* Points into names, which holds zero-terminated strings one after another, closed by an empty
       one. */
    const char *reader = NULL;
    if (SCardListReaders(context, NULL, names, &size) == SCARD_S_SUCCESS)
        for (const char *n = names; *n; n += strlen(n) + 1)
            if (strstr(n, argv[1]) && !reader)
                reader = n;
    if (!reader) {
        fprintf(stderr, "zel_pcsc_probe: no reader named like '%s'\n", argv[1]);
        return 1;
    }
    SCARDHANDLE card;
    DWORD protocol;
    rv = SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
    if (rv != SCARD_S_SUCCESS) {
        fprintf(stderr, "zel_pcsc_probe: %s: %s\n", reader, pcsc_stringify_error(rv));
        return 1;
    }
    unsigned char atr[MAX_ATR_SIZE], answer[600], command[300];
    DWORD atrLength = sizeof atr, state, proto;
    SCardStatus(card, NULL, NULL, &state, &proto, atr, &atrLength);
    printHex("atr", atr, atrLength);
    /* The request header must match the protocol that SCardConnect settled on. */
    const SCARD_IO_REQUEST *pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    static const unsigned char getUid[] = {0xFF, 0xCA, 0x00, 0x00, 0x00};
    DWORD length = sizeof answer;
    if (SCardTransmit(card, pci, getUid, sizeof getUid, NULL, answer, &length) == SCARD_S_SUCCESS)
        printHex("uid", answer, length);
    for (int i = 2; i < argc; i++) {
        /* SCardTransmit replaces length with the size of the answer; without this reset, a 2-byte
           answer would leave the next one room for 2 bytes. */
        length = sizeof answer;
        rv = SCardTransmit(card, pci, command, parseHex(argv[i], command, sizeof command), NULL, answer, &length);
        if (rv != SCARD_S_SUCCESS) {
            fprintf(stderr, "zel_pcsc_probe: %s\n", pcsc_stringify_error(rv));
            return 1;
        }
        printHex("answer", answer, length);
    }
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
    return 0;
}
