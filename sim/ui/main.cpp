/*
 * main.cpp - zel-uisim, the simulated UI daemon.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <mqueue.h>
#include <thread>

#include "Control.h"
#include "Lifecycle.h"
#include "Log.h"
#include "Options.h"
#include "Render.h"
#include "UiServer.h"

using namespace zel::sim;

namespace {

// Starts the simulated daemon and then serves its commands on the main thread. The options are
// gathered into a screen model and a few locals, the command and event queues are created, and the
// daemon takes the model over. Two detached threads then run its ticker and read posted events,
// and the control channel starts last, when there is a daemon to steer. Bad usage ends with status
// 2, a failed start with 1.
void usage(FILE *to)
{
    fprintf(to,
            "usage: zel-uisim [options]\n"
            "Simulated UI daemon: creates /uidCmdQ and /UIEventQ, answers the commands of\n"
            "libzel_ui with a model of the screen, and draws that screen to PNG.\n"
            "\n"
            "  -g, --geometry WxH     screen size (default 320x240)\n"
            "  -s, --control PATH     listen for control commands on a Unix socket\n"
            "  -i, --stdin            read control commands from standard input\n"
            "  -x, --script FILE      run a control script (sleep and wait pace it)\n"
            "  -o, --screenshot FILE  write the screen here on \"shot\" and when stopping\n"
            "  -d, --images DIR       where relative image file names are looked up\n"
            "  -t, --timeout-unit MS  length of one time-out unit of a command (default 1000)\n"
            "      --allow-overlap    let areas overlap instead of answering the overlap status\n"
            "      --no-touchscreen   answer touch reads with ERR_UI_TOUCHSCREEN_UNAVAILABLE\n"
            "  -v, --verbose          log more (twice: payload details)\n"
            "  -q, --quiet            log errors only\n"
            "  -f, --force            remove queues no running simulator holds, instead of\n"
            "                         refusing to start\n"
            "  -V, --version          the version\n"
            "  -h, --help             this text\n"
            "\n"
            "Control commands: tap X Y, press CAPTION, key KEY..., type TEXT, pick LIST INDEX,\n"
            "sign [WxH] [FILE], card PAN [EXPIRY [CSC]] | card cancel, wait WHAT [TIMEOUT],\n"
            "shot [FILE], screen, events, sleep, quit. See docs/SIMULATOR.md.\n");
}

} // namespace

int main(int argc, char **argv)
{
    // Comes before the other threads main starts: a thread inherits its creator's signal mask, so
    // a mask set up here holds for them too.
    startSignalThread();

    Screen initial;
    const char *shot = nullptr, *images = nullptr;
    CommonOptions common;
    long timeoutUnit = 1000;
    // Options without a short letter start at 256, above any character value, so they cannot
    // collide with a letter in the switch.
    enum { kAllowOverlap = 256, kNoTouch };
    static const option longOptions[] = {
        {"geometry", required_argument, nullptr, 'g'},     {"screenshot", required_argument, nullptr, 'o'},
        {"images", required_argument, nullptr, 'd'},       {"timeout-unit", required_argument, nullptr, 't'},
        {"allow-overlap", no_argument, nullptr, kAllowOverlap}, {"no-touchscreen", no_argument, nullptr, kNoTouch},
        {"help", no_argument, nullptr, 'h'},               ZEL_SIM_COMMON_LONG,
        {nullptr, 0, nullptr, 0}};
    int opt;
    while ((opt = getopt_long(argc, argv, "g:o:d:t:h" ZEL_SIM_COMMON_SHORT, longOptions, nullptr)) != -1) {
        // The shared options are tried first; the switch sees only what this call declines.
        if (takeCommonOption(opt, common))
            continue;
        switch (opt) {
        case 'g':
            if (!parseGeometry(optarg, initial.width, initial.height)) {
                fprintf(stderr, "zel-uisim: --geometry wants WxH from 64x48 to 4096x4096\n");
                return 2;
            }
            break;
        case 'o': shot = optarg; break;
        case 'd': images = optarg; break;
        case 't':
            // atol gives 0 for text without leading digits, so "abc" is refused by the same test
            // as 0 and negative numbers, while "250ms" counts as 250.
            timeoutUnit = atol(optarg);
            if (timeoutUnit < 1) {
                fprintf(stderr, "zel-uisim: --timeout-unit wants a number of milliseconds\n");
                return 2;
            }
            break;
        case kAllowOverlap: initial.allowOverlap = true; break;
        case kNoTouch: initial.touchscreen = false; break;
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return 2;
        }
    }
    // Looked at only after the whole command line is parsed, so a bad option behind --version
    // still ends with 2, whereas --help answers on the spot.
    if (common.version)
        return showVersion("zel-uisim");
    if (!noArgumentsLeft("zel-uisim", argc, argv))
        return 2;
    // The verbosity is known only now, which is why the option errors above go straight to stderr.
    logSetup("zel-uisim", common.verbosity);
    if (images)
        setImageDirectory(images);

    std::string why;
    ServiceQueue commands = ServiceQueue::create(UID_CMD_QUEUE_NAME, kUiCommandQueue.maxMessages,
                                                 kUiCommandQueue.messageSize, common.force, why);
    if (!commands.valid()) {
        SIM_ERROR("cannot start: %s", why.c_str());
        return 1;
    }
    ServiceQueue events = ServiceQueue::create(UI_EVENT_QUEUE_NAME, kUiEventQueueDepth, sizeof(UI_Event), common.force, why);
    if (!events.valid()) {
        SIM_ERROR("cannot start: %s", why.c_str());
        // The command queue already exists at this point; from here on main ends through
        // stopProgram and no longer by a return.
        stopProgram(1);
    }

    // Copied out because the next line moves the screen into the daemon, and the start message
    // still needs the size.
    int width = initial.width, height = initial.height;
    // Static, so the lambdas below can use it without capturing it and it does not go away with
    // main's frame while the detached threads run.
    static UiDaemon daemon(std::move(initial), timeoutUnit);
    if (shot) {
        std::string path = shot;
        daemon.setScreenshotPath(path);
        // The hook runs when the program stops, so it holds its own copy of the path.
        onStop([path] {
            std::string err;
            if (daemon.screenshot(path, err))
                SIM_INFO("screen written to %s", path.c_str());
            else
                SIM_ERROR("%s", err.c_str());
        });
    }
    std::thread([] { daemon.runTicker(); }).detach();
    // The queue is a local of main, taken by reference in a detached thread: main must not return
    // while that thread runs.
    std::thread([&events] { readPostedEvents(events, daemon); }).detach();

    static ControlChannel channel(daemon.controlCommands());
    // Started after the queues and the daemon, so the first command of a script already finds a
    // screen to act on.
    if (!channel.start(common.control, common.useStdin, common.script, why)) {
        SIM_ERROR("cannot start: %s", why.c_str());
        stopProgram(1);
    }

    SIM_INFO("serving %s and %s, screen %dx%d", UID_CMD_QUEUE_NAME, UI_EVENT_QUEUE_NAME, width, height);
    serveUi(commands, daemon);
    // Reached only if serving commands comes to an end by itself, which counts as a failure, hence
    // status 1.
    stopProgram(1);
}
