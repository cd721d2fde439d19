/*
 * main.cpp - zel-terminal: the simulated UI and PICC daemons in one
 * process, worked from a page in a web browser.
 */
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <libgen.h>
#include <malloc.h>
#include <mqueue.h>
#include <thread>
#include <unistd.h>

#include "Activity.h"
#include "CardRoutes.h"
#include "CEvent.h"
#include "Control.h"
#include "Feed.h"
#include "Lifecycle.h"
#include "Log.h"
#include "Options.h"
#include "PiccServer.h"
#include "Recorder.h"
#include "Render.h"
#include "UiServer.h"
#include "VirtualCard.h"
#include "WebServer.h"

using namespace zel::sim;

namespace {

void usage(FILE *to)
{
    fprintf(to,
            "usage: zel-terminal [options]\n"
            "The simulated terminal in a web browser: runs the simulated UI and PICC daemons\n"
            "(/uidCmdQ, /UIEventQ, /piccdCmdQ) and serves a page that shows the screen live\n"
            "and plays the user: touch, keys, signatures, card data and a tray of cards.\n"
            "\n"
            "  -l, --listen ADDR:PORT  where the page is served (default 127.0.0.1:8480;\n"
            "                          port 0: any free port)\n"
            "      --allow-host NAME   also accept this host name in requests (besides\n"
            "                          localhost and addresses)\n"
            "      --page DIR          the page's files (default: share/zel/terminal beside\n"
            "                          the program)\n"
            "  -c, --cards FILE        card file (JSON) of the tray\n"
            "      --vpcd HOST:PORT    be the virtual card of vpcd (pcscd's virtual reader,\n"
            "                          127.0.0.1:35963) while one card is in the field\n"
            "  -g, --geometry WxH      screen size (default 320x240)\n"
            "  -o, --screenshot FILE   write the screen here when stopping\n"
            "  -d, --images DIR        where relative image file names are looked up\n"
            "  -t, --timeout-unit MS   length of one time-out unit of a command (default 1000)\n"
            "      --allow-overlap     let areas overlap instead of answering the overlap status\n"
            "      --no-touchscreen    answer touch reads with ERR_UI_TOUCHSCREEN_UNAVAILABLE\n"
            "      --ui-control PATH   also take UI control lines on a Unix socket\n"
            "      --picc-control PATH also take PICC control lines on a Unix socket\n"
            "      --python PATH       the python3 that turns a recording into a test (default:\n"
            "                          $ZEL_PYTHON, else %s, the one zel's Python\n"
            "                          package was installed for)\n"
            "  -v, --verbose           log more (twice: payload details)\n"
            "  -q, --quiet             log errors only\n"
            "  -f, --force             remove stale queues instead of refusing to start\n"
            "  -V, --version           the version\n"
            "  -h, --help              this text\n"
            "\n"
            "See docs/SIMULATOR.md.\n",
            Recorder::kDefaultPython);
}

/* share/zel/terminal beside the program's bin directory: the same in the
 * build tree (build/sim/../share) and under any install prefix. */
std::string defaultPageDir()
{
    // readlink() does not terminate what it writes. Asking for one byte less than the array holds
    // leaves exe[n] inside it for the terminator, even when the path fills the buffer.
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // Without a readable /proc the program cannot tell where it lies, so the page is looked for
    // relative to the working directory.
    if (n <= 0)
        return "share/zel/terminal";
    exe[n] = '\0';
    // dirname() may alter its argument and return a pointer into it, so it gets the local array,
    // and the std::string copies the result before that array goes away. /opt/zel/bin/zel-terminal
    // gives /opt/zel/bin/../share/zel/terminal.
    return std::string(dirname(exe)) + "/../share/zel/terminal";
}

struct Settings {
    Screen initial;
    CommonOptions common;
    WebOptions web;
    const char *cards = nullptr, *shot = nullptr, *images = nullptr;
    const char *uiControl = nullptr, *piccControl = nullptr;
    std::string vpcdHost;
    std::string python;
    int vpcdPort = 0;
    long timeoutUnit = 1000;
};

/* 0 to go on, else the exit status. */
int parseOptions(int argc, char **argv, Settings &s)
{
    enum { kAllowOverlap = 256, kNoTouch, kAllowHost, kPage, kUiControl, kPiccControl, kVpcd, kPython };
    static const option longOptions[] = {
        {"listen", required_argument, nullptr, 'l'},       {"allow-host", required_argument, nullptr, kAllowHost},
        {"page", required_argument, nullptr, kPage},       {"cards", required_argument, nullptr, 'c'},
        {"geometry", required_argument, nullptr, 'g'},     {"screenshot", required_argument, nullptr, 'o'},
        {"images", required_argument, nullptr, 'd'},       {"timeout-unit", required_argument, nullptr, 't'},
        {"allow-overlap", no_argument, nullptr, kAllowOverlap}, {"no-touchscreen", no_argument, nullptr, kNoTouch},
        {"ui-control", required_argument, nullptr, kUiControl},
        {"picc-control", required_argument, nullptr, kPiccControl},
        {"vpcd", required_argument, nullptr, kVpcd},        {"python", required_argument, nullptr, kPython},
        {"help", no_argument, nullptr, 'h'},
        {"verbose", no_argument, nullptr, 'v'},            {"quiet", no_argument, nullptr, 'q'},
        {"force", no_argument, nullptr, 'f'},              {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0}};
    int opt;
    while ((opt = getopt_long(argc, argv, "l:c:g:o:d:t:hvqfV", longOptions, nullptr)) != -1) {
        if (opt != 's' && opt != 'x' && opt != 'i' && takeCommonOption(opt, s.common))
            continue;
        switch (opt) {
        case 'l':
            if (!parseListen(optarg, s.web.host, s.web.port)) {
                fprintf(stderr, "zel-terminal: --listen wants ADDR:PORT (an address, or localhost)\n");
                return 2;
            }
            break;
        case kAllowHost: s.web.allowedHosts.push_back(optarg); break;
        case kPage: s.web.pageDir = optarg; break;
        case 'c': s.cards = optarg; break;
        case 'g':
            if (!parseGeometry(optarg, s.initial.width, s.initial.height)) {
                fprintf(stderr, "zel-terminal: --geometry wants WxH from 64x48 to 4096x4096\n");
                return 2;
            }
            break;
        case 'o': s.shot = optarg; break;
        case 'd': s.images = optarg; break;
        case 't':
            s.timeoutUnit = atol(optarg);
            if (s.timeoutUnit < 1) {
                fprintf(stderr, "zel-terminal: --timeout-unit wants a number of milliseconds\n");
                return 2;
            }
            break;
        case kAllowOverlap: s.initial.allowOverlap = true; break;
        case kNoTouch: s.initial.touchscreen = false; break;
        case kUiControl: s.uiControl = optarg; break;
        case kPiccControl: s.piccControl = optarg; break;
        case kPython: s.python = optarg; break;
        case kVpcd: {
            std::string why;
            if (!parseVpcdAddress(optarg, s.vpcdHost, s.vpcdPort, why)) {
                fprintf(stderr, "zel-terminal: %s\n", why.c_str());
                return 2;
            }
            break;
        }
        case 'h': usage(stdout); return -1;
        default: usage(stderr); return 2;
        }
    }
    if (s.common.version) {
        showVersion("zel-terminal");
        return -1;
    }
    if (!noArgumentsLeft("zel-terminal", argc, argv))
        return 2;
    if (s.web.pageDir.empty())
        s.web.pageDir = defaultPageDir();
    if (s.python.empty())
        s.python = getenv("ZEL_PYTHON") && *getenv("ZEL_PYTHON") ? getenv("ZEL_PYTHON") : Recorder::kDefaultPython;
    if (s.python[0] != '/') {
        fprintf(stderr, "zel-terminal: --python and ZEL_PYTHON want the interpreter's whole path\n");
        return 2;
    }
    return 0;
}

ServiceQueue createQueue(const char *name, QueueShape shape, bool force)
{
    std::string why;
    ServiceQueue q = ServiceQueue::create(name, shape.maxMessages, shape.messageSize, force, why);
    if (!q.valid()) {
        SIM_ERROR("cannot start: %s", why.c_str());
        stopProgram(1);
    }
    return q;
}

} // namespace

int main(int argc, char **argv)
{
    /* One allocator arena for every thread: what a request's parse freed
     * goes back to the system when the server trims, instead of staying
     * in the arena of whichever thread parsed it. */
    mallopt(M_ARENA_MAX, 1);
    startSignalThread();
    static Settings s;
    if (int status = parseOptions(argc, argv, s))
        return status < 0 ? 0 : status;
    logSetup("zel-terminal", s.common.verbosity);
    if (s.images)
        setImageDirectory(s.images);

    ReaderConfig config;
    std::string why;
    if (s.cards && !loadCardFile(s.cards, config, why)) {
        SIM_ERROR("%s", why.c_str());
        return 1;
    }

    size_t cardCount = config.cards.size();
    static Feed feed;
    watchActivity([](const Activity &a) { feed.activity(a); });
    static UiDaemon ui(s.initial, s.timeoutUnit);
    static Reader reader(config, [](std::int32_t pid, UInt32 code) {
        return CEvent_Send(static_cast<pid_t>(pid), code);
    });
    if (s.vpcdPort)
        startVirtualCard(reader, s.vpcdHost, s.vpcdPort);
    static CardRoutes cardFiles(reader);
    if (s.cards)
        cardFiles.start(s.cards, std::move(config));
    s.web.cards = &cardFiles;
    /* zel-terminal runs no application itself: a recording names the sample sale unless told otherwise. */
    static Recorder recorder(feed, &cardFiles, s.cards ? s.cards : "",
                             {"zel-sale", "--amount", "12.50", "--currency", "EUR"}, s.python);
    s.web.recorder = &recorder;
    static WebServer web(s.web, feed, ui, ui.controlCommands(), reader.controlCommands());
    if (!web.start(why)) {
        SIM_ERROR("cannot start: %s", why.c_str());
        return 1;
    }

    /* Room above the command sizes, so that an over-long command arrives
     * and is reported instead of being refused by the queue. */
    static ServiceQueue uiCommands = createQueue(UID_CMD_QUEUE_NAME, kUiCommandQueue, s.common.force);
    static ServiceQueue uiEvents = createQueue(UI_EVENT_QUEUE_NAME, {kUiEventQueueDepth, sizeof(UI_Event)}, s.common.force);
    static ServiceQueue piccCommands = createQueue(PICCD_CMD_QUEUE_NAME, kPiccCommandQueue, s.common.force);
    if (s.shot)
        onStop([] {
            std::string err;
            if (ui.screenshot(s.shot, err))
                SIM_INFO("screen written to %s", s.shot);
            else
                SIM_ERROR("%s", err.c_str());
        });
    onStop([] {
        feed.close();
        web.stop();
    });

    static ControlChannel uiChannel(ui.controlCommands()), piccChannel(reader.controlCommands());
    if ((s.uiControl && !uiChannel.listen(s.uiControl, why)) ||
        (s.piccControl && !piccChannel.listen(s.piccControl, why))) {
        SIM_ERROR("cannot start: %s", why.c_str());
        stopProgram(1);
    }

    std::thread([] { ui.runTicker(); }).detach();
    std::thread([] { readPostedEvents(uiEvents, ui); }).detach();
    std::thread([] { reader.runTimers(); }).detach();
    std::thread([] { feed.runRenderer(); }).detach();
    std::thread([] { feed.runDrawer(); }).detach();
    std::thread([] {
        ui.watch([](const Screen &screen, const UiDaemon::Waits &waits) {
            feed.screenChanged(screen, waits);
            return true;
        });
    }).detach();
    std::thread([] {
        reader.watch([](const ReaderView &view) {
            feed.readerChanged(view);
            return true;
        });
    }).detach();
    std::thread([] { servePicc(piccCommands, reader); }).detach();
    std::thread([] { serveUi(uiCommands, ui); }).detach();

    std::string where = s.web.host.find(':') != std::string::npos ? "[" + s.web.host + "]" : s.web.host;
    if (!isLoopback(s.web.host))
        fprintf(stderr,
                "zel-terminal: warning: listening on %s:%d, beyond this computer: anyone who can reach it "
                "can work the terminal (touch, keys, card data, cards)\n",
                where.c_str(), web.port());
    /* Every address of the computer: this one is sure to reach it. */
    if (s.web.host == "0.0.0.0" || s.web.host == "::")
        where = s.web.host == "::" ? "[::1]" : "127.0.0.1";
    SIM_INFO("serving %s, %s and %s, screen %dx%d, %zu card(s)", UID_CMD_QUEUE_NAME, UI_EVENT_QUEUE_NAME,
             PICCD_CMD_QUEUE_NAME, s.initial.width, s.initial.height, cardCount);
    printf("zel-terminal: open http://%s:%d/\n", where.c_str(), web.port());
    fflush(stdout);
    web.serve();
    stopProgram(1);
}
