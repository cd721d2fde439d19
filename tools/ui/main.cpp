/*
 * main.cpp - zel-ui, the terminal's screen and devices from the command
 * line: display information, a text, a beep, a LED, the backlight, a
 * signature into a file, and the events as they arrive. It uses the
 * public UI interface as any application does.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <memory>

#include "KeyNames.h"
#include "ToolSupport.h"
#include "UI.h"

using namespace zel::tools;

namespace {

// Printed through runCommand, which main hands it to. Each handler also carries its own usage
// text, so a new option needs an entry here, in the handler's usage text, in its option table and
// in its short option string.
const char kHelp[] =
    "usage: zel-ui [--help] [--version] COMMAND [OPTIONS] [ARGS]\n"
    "\n"
    "Commands:\n"
    "  info                        display size, colours, fonts, settings\n"
    "  text [--at X,Y,W,H] [--font N] [--size N] [--flags N] [--clear] TEXT\n"
    "                              show TEXT (default: a line at the top)\n"
    "  beep [--duration MS] [--frequency HZ]\n"
    "  led NUMBER on|off|STATE     switch virtual LED 1 to 4\n"
    "  backlight LEVEL             set the backlight, 0 to 100 (per cent)\n"
    "  sign [--format png|bmp|raw] [--timeout S] [--max BYTES] FILE\n"
    "                              capture a signature into FILE\n"
    "  events [--count N] [--timeout S]\n"
    "                              print UI events as they arrive\n"
    "\n"
    "Exit status: 0 done; 1 an operation failed (its status is named);\n"
    "2 the command line is wrong.\n";

/* The terminal's virtual LEDs (the contactless reader's four status
 * lights) and its backlight, in per cent. */
constexpr unsigned long kFirstLed = 1, kLastLed = 4;
// Serves as the upper bound given to parseNumber and as the number in the error message; the help
// texts spell the 100 out, so a change here has to be made there too.
constexpr unsigned long kMaxBacklight = 100;

// Names the library call and its status, and gives back the exit code, so that a handler can
// report and leave in one return statement.
int uiFailed(const char *what, Status s) { return failed(what, UI_StatusString(s), s); }

/* The client of one command, freed on every path out. */
struct Client {
    // Stays null until UI_New fills it in, which is what the destructor tests before freeing.
    UI_Client *ui = nullptr;
    // Runs after the return expression has been evaluated, so an error message built from the
    // status is finished before the client goes. Each handler keeps its Client as one local and
    // never copies it: a copy would free the same handle twice.
    ~Client()
    {
        if (ui)
            UI_Free(ui);
    }
};

/* Parses the command's options with @p shortOptions/@p longOptions,
 * handing each to @p onOption; returns kExitOk or the exit code. */
template <typename OnOption>
int parseOptions(int argc, char **argv, const char *shortOptions, const option *longOptions,
                 const char *help, OnOption onOption)
{
    int c;
    // The callers' short option strings begin with '+', so parsing stops at the first operand
    // instead of reordering argv. In "text --size 3 Hello", optind ends on Hello.
    while ((c = getopt_long(argc, argv, shortOptions, longOptions, nullptr)) != -1) {
        // Help is answered here for every command, so onOption never sees 'h'. The -1 keeps "help
        // was printed, stop now" apart from kExitOk, which means "go on with the command";
        // ZEL_PARSE_OR_RETURN turns it into a successful exit.
        if (c == 'h') {
            fputs(help, stdout);
            return -1;
        }
        // getopt_long gives '?' for an unknown option and for a missing argument alike.
        if (c == '?')
            return kExitUsage;
        // Any non-zero result ends the parse at once, so a handler must return kExitOk to
        // continue. optarg is null for an option declared with no_argument; only those with
        // required_argument may read it.
        if (int rc = onOption(c, optarg))
            return rc;
    }
    // From here on the global optind indexes the first operand, and the callers count and read
    // their operands from it.
    return kExitOk;
}

/* Runs the parse and maps a printed --help to success. */
#define ZEL_PARSE_OR_RETURN(call)             \
    do {                                      \
        int rc_ = (call);                     \
        if (rc_ == -1)                        \
            return kExitOk;                   \
        if (rc_ != kExitOk)                   \
            return rc_;                       \
    } while (0)

// Only UI_New and UI_DisplayGetInfo can fail this command. Contrast and refresh rate are reported
// as not available when their calls fail, and the exit status stays 0.
int infoCommand(int argc, char **argv)
{
    static const option options[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    ZEL_PARSE_OR_RETURN(parseOptions(argc, argv, "+h", options, "usage: zel-ui info\n",
                                     [](int, const char *) { return kExitOk; }));
    if (optind < argc)
        return usage("info: unexpected argument %s", argv[optind]);
    Client c;
    if (Status s = UI_New(&c.ui))
        return uiFailed("UI_New", s);
    UI_DisplayInfo info{};
    if (Status s = UI_DisplayGetInfo(c.ui, &info))
        return uiFailed("UI_DisplayGetInfo", s);
    printf("tool version: %s\n", version());
    printf("display: %u x %u, lcd type %u, border %u\n", info.screenWidth, info.screenHeight,
           info.lcdType, info.borderWidth);
    printf("colours: foreground 0x%06x background 0x%06x\n", info.fgColor, info.bgColor);
    printf("fonts: %u, sizes %u, heights", info.numFonts, info.numSizes);
    // Bounded by the array as well as by the reported count, so a larger numSizes cannot read past
    // it. sizeof counts bytes, which is the number of heights only while each height takes one
    // byte.
    for (unsigned i = 0; i < info.numSizes && i < sizeof info.fontHeights; ++i)
        printf(" %u", info.fontHeights[i]);
    printf("\n");
    /* The settings are the daemon's; one it does not keep is said so. */
    UInt16 contrast = 0;
    if (Status s = UI_GetContrast(c.ui, &contrast))
        printf("contrast: not available: %s (0x%x)\n", UI_StatusString(s), s);
    else
        printf("contrast: %u\n", contrast);
    UInt32 rate = 0;
    if (Status s = UI_GetDisplayRefreshRate(c.ui, &rate))
        printf("refresh rate: not available: %s (0x%x)\n", UI_StatusString(s), s);
    else
        printf("refresh rate: %u\n", rate);
    return kExitOk;
}

// Leaves the rectangle untouched when the text does not parse, since the fields are assigned only
// after all four numbers were read.
bool parseRectangle(const char *text, Rectangle &r)
{
    unsigned x, y, w, h;
    char end;
    // The trailing %c is there to catch leftovers: "0,0,320,40" converts 4 items and passes,
    // "0,0,320,40x" converts 5 and "0,0,320" only 3, and both are refused.
    if (sscanf(text, "%u,%u,%u,%u%c", &x, &y, &w, &h, &end) != 4)
        return false;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    return true;
}

int textCommand(int argc, char **argv)
{
    static const option options[] = {
        {"at", required_argument, nullptr, 'a'},    {"font", required_argument, nullptr, 'f'},
        {"size", required_argument, nullptr, 's'},  {"flags", required_argument, nullptr, 'F'},
        {"clear", no_argument, nullptr, 'c'},       {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Rectangle area{};
    // haveArea tells a missing --at from a given one, because an all-zero rectangle could also
    // come from the command line.
    bool haveArea = false, clear = false;
    // The size counts from 1, so the default 6 selects fontHeights[5] when the line height is
    // looked up below.
    unsigned long font = 0, size = 6, flags = 0;
    ZEL_PARSE_OR_RETURN(parseOptions(
        argc, argv, "+a:f:s:F:ch", options,
        "usage: zel-ui text [--at X,Y,W,H] [--font N] [--size N] [--flags N] [--clear] TEXT\n"
        "Without --at, the text takes one line of its size at the top of the screen.\n",
        [&](int c, const char *arg) {
            switch (c) {
            case 'a':
                haveArea = parseRectangle(arg, area);
                return haveArea ? kExitOk : usage("text: --at takes X,Y,WIDTH,HEIGHT");
            case 'f':
                return parseNumber(arg, 0xFFFFFFFFul, font) ? kExitOk : usage("text: --font takes a number");
            case 's':
                return parseNumber(arg, 0xFFFFFFFFul, size) ? kExitOk : usage("text: --size takes a number");
            case 'F':
                return parseNumber(arg, 0xFFFFFFFFul, flags) ? kExitOk : usage("text: --flags takes a number");
            // Only --clear gets here: the other options have their cases, and parseOptions keeps
            // 'h' and '?' to itself.
            default:
                clear = true;
                return kExitOk;
            }
        }));
    // The text must be a single argument, so words separated by spaces have to be quoted in the
    // shell.
    if (argc - optind != 1)
        return usage("text: give one TEXT");
    const char *text = argv[optind];
    // The limit is one less than the size of copy below, which leaves room for the terminator:
    // 1919 bytes and a zero fill its 1920 exactly, so snprintf never cuts the text. strlen counts
    // bytes, so a multi-byte character uses up more than one.
    if (strlen(text) > 1919)
        return usage("text: at most 1919 characters");

    Client c;
    if (Status s = UI_New(&c.ui))
        return uiFailed("UI_New", s);
    if (!haveArea) {
        /* One line, not the whole screen: a later text --at elsewhere must
         * still find room. */
        UI_DisplayInfo info{};
        if (Status s = UI_DisplayGetInfo(c.ui, &info))
            return uiFailed("UI_DisplayGetInfo", s);
        area.width = info.screenWidth;
        // The range checks come before the lookup, as size 0 would index before the array. A size
        // that is out of range or has no height falls back to an eighth of the screen, for example
        // 30 lines of 240. x and y keep their initial 0, which puts the area in the top left
        // corner.
        bool sizeKnown = size >= 1 && size <= info.numSizes && size <= sizeof info.fontHeights &&
                         info.fontHeights[size - 1] != 0;
        area.height = sizeKnown ? info.fontHeights[size - 1] : info.screenHeight / 8;
    }
    // Clearing waits until the area is known, so a failed display query leaves the screen as it
    // was, and it must come before the new text, which it would otherwise wipe.
    if (clear)
        if (Status s = UI_DisplayClear(c.ui))
            return uiFailed("UI_DisplayClear", s);
    Rectangle shown{};
    UInt32 id = 0;
    char copy[1920];
    snprintf(copy, sizeof copy, "%s", text);
    if (Status s = UI_DisplayText(c.ui, &area, &shown, copy, static_cast<Font>(font),
                                  static_cast<FontSize>(size), static_cast<UInt32>(flags), &id)) {
        // The status is named first and the overlap hint follows it; the exit code is returned
        // below, after both.
        uiFailed("UI_DisplayText", s);
        if (s == ERR_UI_TEXT_AREAS_OVERLAP)
            fprintf(stderr, "%s: text: a text already on the screen holds part of %u,%u,%u,%u: "
                            "give --at a free place, or --clear the screen first\n",
                    programName(), area.x, area.y, area.width, area.height);
        return kExitFailed;
    }
    // Prints the rectangle the library filled in, not the one asked for.
    printf("text area %u at %u,%u,%u,%u\n", id, shown.x, shown.y, shown.width, shown.height);
    return kExitOk;
}

int beepCommand(int argc, char **argv)
{
    static const option options[] = {
        {"duration", required_argument, nullptr, 'd'},
        {"frequency", required_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    unsigned long duration = 200, frequency = 2000;
    ZEL_PARSE_OR_RETURN(parseOptions(
        argc, argv, "+d:f:h", options, "usage: zel-ui beep [--duration MS] [--frequency HZ]\n",
        [&](int c, const char *arg) {
            // One parse serves both options: the reference picks the variable to fill, and only
            // 'd' and 'f' can arrive here.
            unsigned long &v = c == 'd' ? duration : frequency;
            return parseNumber(arg, 0xFFFFFFFFul, v) ? kExitOk
                                                      : usage("beep: --%s takes a number",
                                                              c == 'd' ? "duration" : "frequency");
        }));
    if (optind < argc)
        return usage("beep: unexpected argument %s", argv[optind]);
    Client c;
    if (Status s = UI_New(&c.ui))
        return uiFailed("UI_New", s);
    if (Status s = UI_Buzzer(c.ui, static_cast<UInt32>(duration), static_cast<UInt32>(frequency), 0))
        return uiFailed("UI_Buzzer", s);
    return kExitOk;
}

/* The commands that send one number or two: led and backlight. */
int ledCommand(int argc, char **argv)
{
    static const option options[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    ZEL_PARSE_OR_RETURN(parseOptions(argc, argv, "+h", options,
                                     "usage: zel-ui led NUMBER on|off|STATE\n"
                                     "NUMBER is 1 to 4; STATE is on (1), off (0) or the daemon's code.\n",
                                     [](int, const char *) { return kExitOk; }));
    unsigned long number = 0, state = 0;
    if (argc - optind != 2)
        return usage("led: give NUMBER and on, off or a state");
    // parseNumber holds the upper bound and the second test the lower one: 5 fails the first,
    // while 0 parses and fails the second.
    if (!parseNumber(argv[optind], kLastLed, number) || number < kFirstLed)
        return usage("led: NUMBER is %lu to %lu, not %s", kFirstLed, kLastLed, argv[optind]);
    const char *s = argv[optind + 1];
    // The two words are tried before the number, so "on" sends 1 and "off" sends 0; another
    // number, such as 2, goes to the library unchanged.
    if (strcmp(s, "on") == 0)
        state = 1;
    else if (strcmp(s, "off") == 0)
        state = 0;
    else if (!parseNumber(s, 0xFFFFFFFFul, state))
        return usage("led: the state is on, off or a number");
    Client c;
    if (Status st = UI_New(&c.ui))
        return uiFailed("UI_New", st);
    if (Status st = UI_VirtualLed(c.ui, static_cast<UInt32>(number), static_cast<UInt32>(state)))
        return uiFailed("UI_VirtualLed", st);
    return kExitOk;
}

int backlightCommand(int argc, char **argv)
{
    static const option options[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    ZEL_PARSE_OR_RETURN(parseOptions(argc, argv, "+h", options,
                                     "usage: zel-ui backlight LEVEL\n"
                                     "LEVEL is 0 (off) to 100 (full), in per cent.\n",
                                     [](int, const char *) { return kExitOk; }));
    unsigned long level = 0;
    if (argc - optind != 1)
        return usage("backlight: give one LEVEL");
    // A level above the maximum is refused here, before a client is opened, so the cast to UInt32
    // below cannot lose anything.
    if (!parseNumber(argv[optind], kMaxBacklight, level))
        return usage("backlight: LEVEL is 0 to %lu, not %s", kMaxBacklight, argv[optind]);
    Client c;
    if (Status s = UI_New(&c.ui))
        return uiFailed("UI_New", s);
    if (Status s = UI_SetBacklight(c.ui, static_cast<UInt32>(level)))
        return uiFailed("UI_SetBacklight", s);
    return kExitOk;
}

int signCommand(int argc, char **argv)
{
    static const option options[] = {
        {"format", required_argument, nullptr, 'f'},
        {"timeout", required_argument, nullptr, 't'},
        {"max", required_argument, nullptr, 'm'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    UInt32 format = UI_SIGCAP_FORMAT_PNG;
    unsigned long timeout = 60, max = 1024 * 1024;
    ZEL_PARSE_OR_RETURN(parseOptions(
        argc, argv, "+f:t:m:h", options,
        "usage: zel-ui sign [--format png|bmp|raw] [--timeout S] [--max BYTES] FILE\n",
        [&](int c, const char *arg) {
            if (c == 'f') {
                if (strcmp(arg, "png") == 0)
                    format = UI_SIGCAP_FORMAT_PNG;
                else if (strcmp(arg, "bmp") == 0)
                    format = UI_SIGCAP_FORMAT_BMP;
                else if (strcmp(arg, "raw") == 0)
                    format = UI_SIGCAP_FORMAT_RAW;
                else
                    return usage("sign: --format is png, bmp or raw");
                return kExitOk;
            }
            // 255 is the most that fits the UInt8 the capture call takes. Unlike in the events
            // command, 0 is accepted and passed on.
            if (c == 't')
                return parseNumber(arg, 255, timeout) ? kExitOk : usage("sign: --timeout takes 0 to 255");
            // Zero is refused because the buffer would have no room. The upper bound, 67108864
            // bytes, fits the UInt32 that the Buffer is given.
            return parseNumber(arg, 64ul * 1024 * 1024, max) && max > 0
                       ? kExitOk
                       : usage("sign: --max takes 1 to 64 MiB in bytes");
        }));
    if (argc - optind != 1)
        return usage("sign: give the FILE to write");
    const char *path = argv[optind];

    // Allocated on the heap because it can reach 64 MiB, and not cleared: only the first
    // sig.length bytes are used later.
    std::unique_ptr<UInt8[]> room(new UInt8[max]);
    Buffer sig{room.get(), 0, static_cast<UInt32>(max)};
    Client c;
    if (Status s = UI_New(&c.ui))
        return uiFailed("UI_New", s);
    // The file is opened only after the capture succeeded, so a time-out or an error does not
    // truncate an existing FILE.
    if (Status s = UI_SignatureCapture(c.ui, format, &sig, static_cast<UInt8>(timeout)))
        return uiFailed("UI_SignatureCapture", s);
    FILE *f = fopen(path, "wb");
    // The order matters: fwrite needs an open file, and fclose is checked last because buffered
    // bytes may reach the disk only then, so a full disk can show up there first.
    if (!f || fwrite(sig.data, 1, sig.length, f) != sig.length || fclose(f) != 0) {
        fprintf(stderr, "%s: sign: cannot write %s: %s\n", programName(), path, strerror(errno));
        return kExitFailed;
    }
    printf("signature: %u bytes in %s\n", sig.length, path);
    return kExitOk;
}

// e.type decides which member of info is read; a new case must use the member that belongs to its
// type.
void printEvent(const UI_Event &e)
{
    printf("%s id %u", UI_EventString(e.type), e.id);
    switch (e.type) {
    case EVENT_UI_TYPE_BUTTON:
        // The precision stops the read after 32 characters, even if the caption has no terminator
        // within them. The other texts below are limited the same way.
        printf(" state %u caption \"%.32s\"", e.info.button.state, e.info.button.caption);
        break;
    case EVENT_UI_TYPE_CHECKBOX:
        printf(" state %u", e.info.checkbox.state);
        break;
    case EVENT_UI_TYPE_LINEITEM:
        printf(" state %u caption \"%.32s\"", e.info.lineItem.state, e.info.lineItem.caption);
        break;
    case EVENT_UI_TYPE_KEYPRESS: {
        /* A key by its name (cancel, enter, f1), a character as itself. */
        UInt16 key = e.info.keypress.key;
        printf(" state %u key ", e.info.keypress.state);
        // A name wins over the character. Without one, 0x41 prints as A, while space and control
        // codes print in hex, since they would be invisible or disturb the line.
        if (const char *name = zel::keyName(key))
            printf("%s", name);
        else if (key > 0x20 && key < 0x7f)
            printf("%c", static_cast<char>(key));
        else
            printf("0x%x", key);
        break;
    }
    case EVENT_UI_TYPE_TSA:
        printf(" state %u \"%.32s\"", e.info.tsa.state, e.info.tsa.string);
        break;
    case EVENT_UI_TYPE_RADIO_BUTTON:
        printf(" group \"%.32s\" label \"%.32s\"", e.info.radioButton.groupName,
               e.info.radioButton.buttonLabel);
        break;
    case EVENT_UI_TYPE_ACT_TRANS:
        printf(" card type %u status 0x%x", e.info.transaction.cardType, e.info.transaction.status);
        break;
    // Shows only how many data bytes came with the event, not the bytes.
    case EVENT_UI_TYPE_UI_MODULE:
        printf(" event %u deferred %u, %u data bytes", e.info.uiModule.uiEvent, e.info.uiModule.deferred,
               e.info.uiModule.eventDataLength);
        break;
    // A type without a case still gets its line, with the name and id printed above.
    default:
        break;
    }
    printf("\n");
    // Output to a pipe or file is buffered in blocks; flushing per event lets a reader see each
    // one as it arrives.
    fflush(stdout);
}

int eventsCommand(int argc, char **argv)
{
    static const option options[] = {
        {"count", required_argument, nullptr, 'n'},
        {"timeout", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // Zero stands for "no limit" in both, which is why the parser below refuses 0 for either
    // option.
    unsigned long count = 0, timeout = 0;
    ZEL_PARSE_OR_RETURN(parseOptions(
        argc, argv, "+n:t:h", options,
        "usage: zel-ui events [--count N] [--timeout S]\n"
        "Prints events until interrupted, until N have come, or until none\n"
        "came for S seconds (exit status 1, 'timed out').\n",
        [&](int c, const char *arg) {
            if (c == 'n')
                return parseNumber(arg, 1000000, count) && count > 0 ? kExitOk
                                                                    : usage("events: --count takes at least 1");
            return parseNumber(arg, 255, timeout) && timeout > 0 ? kExitOk
                                                                 : usage("events: --timeout takes 1 to 255");
        }));
    if (optind < argc)
        return usage("events: unexpected argument %s", argv[optind]);
    Client c;
    if (Status s = UI_New(&c.ui))
        return uiFailed("UI_New", s);
    /* Without --timeout the waits are short ones, renewed, so that an
     * interrupt ends the command within a second. */
    constexpr UInt8 kSlice = 1;
    // waited counts empty waits in a row, not seconds; the two agree only because kSlice is 1, so
    // changing the slice would change what --timeout means.
    unsigned long seen = 0, waited = 0;
    // An interrupt is noticed between two waits and ends the loop with exit status 0, as does
    // reaching the count.
    while (!stopRequested() && (count == 0 || seen < count)) {
        UI_Event e{};
        Status s = UI_GetEvent(c.ui, &e, kSlice);
        if (s == UI_STATUS_TIMED_OUT) {
            // With --timeout 3, the third empty wait in a row ends the command with the time-out
            // status. Without the option, the counter is never advanced and the loop just waits
            // again.
            if (timeout && ++waited >= timeout)
                return uiFailed("UI_GetEvent", s);
            continue;
        }
        if (s)
            return uiFailed("UI_GetEvent", s);
        // An event restarts the time-out, so it measures silence since the last event and not the
        // total running time.
        waited = 0;
        ++seen;
        printEvent(e);
    }
    return kExitOk;
}

// A new command needs its entry here, its lines in kHelp and its name in the list main passes to
// runCommand.
const Command kCommands[] = {
    {"info", infoCommand}, {"text", textCommand},           {"beep", beepCommand},
    {"led", ledCommand},   {"backlight", backlightCommand}, {"sign", signCommand},
    {"events", eventsCommand},
};

} // namespace

int main(int argc, char **argv)
{
    // Comes first because the error messages print programName().
    setProgramName("zel-ui");
    return runCommand(argc, argv, kHelp, kCommands, sizeof kCommands / sizeof *kCommands,
                      "info, text, beep, led, backlight, sign or events");
}
