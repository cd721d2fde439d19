/*
 * main.cpp - zel-piccsim, the simulated PICC daemon.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <mqueue.h>
#include <thread>

#include "CEvent.h"
#include "Control.h"
#include "Lifecycle.h"
#include "Log.h"
#include "Options.h"
#include "PiccServer.h"
#include "VirtualCard.h"

using namespace zel::sim;

namespace {

void usage(FILE *to)
{
    fprintf(to,
            "usage: zel-piccsim [options]\n"
            "Simulated PICC daemon: creates /piccdCmdQ and answers the contactless card\n"
            "commands of libzel_picc with the virtual cards of a card file.\n"
            "\n"
            "  -c, --cards FILE     card file (JSON); without one the reader knows no card\n"
            "      --vpcd HOST:PORT be the virtual card of vpcd (pcscd's virtual reader,\n"
            "                       127.0.0.1:35963) while one card is in the field\n"
            "  -s, --control PATH   listen for control commands on a Unix socket\n"
            "  -i, --stdin          read control commands from standard input\n"
            "  -x, --script FILE    run a control script (sleep and wait pace it)\n"
            "  -v, --verbose        log more (twice: payload details)\n"
            "  -q, --quiet          log errors only\n"
            "  -f, --force          remove a /piccdCmdQ no running simulator holds, instead\n"
            "                       of refusing to start\n"
            "  -V, --version        the version\n"
            "  -h, --help           this text\n"
            "\n"
            "Control commands: present CARD..., remove [CARD...|all], tap CARD [DURATION],\n"
            "wait poll|removal|prepoll|idle [TIMEOUT], cards, value CARD BLOCK, sleep, quit.\n"
            "See docs/SIMULATOR.md.\n");
}

} // namespace

int main(int argc, char **argv)
{
    // Comes before main starts any thread of its own: a new thread inherits the signal mask of the
    // thread that creates it, so what is set up here holds for the later ones.
    startSignalThread();

    const char *cards = nullptr;
    const char *vpcd = nullptr;
    // Lies above every character value, so what getopt_long returns for the long-only --vpcd can
    // never be mistaken for a short option letter.
    enum { kVpcdOption = 1000 };
    CommonOptions common;
    static const option longOptions[] = {
        {"cards", required_argument, nullptr, 'c'}, {"help", no_argument, nullptr, 'h'},
        {"vpcd", required_argument, nullptr, kVpcdOption}, ZEL_SIM_COMMON_LONG,
        {nullptr, 0, nullptr, 0}};
    int opt;
    // The shared options are tried first; the switch sees just those that takeCommonOption did not
    // take. The two option strings are joined as literals at compile time.
    while ((opt = getopt_long(argc, argv, "c:h" ZEL_SIM_COMMON_SHORT, longOptions, nullptr)) != -1) {
        if (takeCommonOption(opt, common))
            continue;
        switch (opt) {
        case 'c': cards = optarg; break;
        case kVpcdOption: vpcd = optarg; break;
        case 'h': usage(stdout); return 0;
        // getopt_long has already printed its own message for an unknown option or a missing
        // argument. The usage text goes to stderr with status 2 here, but to stdout with status 0
        // when it was asked for.
        default: usage(stderr); return 2;
        }
    }
    if (common.version)
        return showVersion("zel-piccsim");
    if (!noArgumentsLeft("zel-piccsim", argc, argv))
        return 2;
    logSetup("zel-piccsim", common.verbosity);

    ReaderConfig config;
    std::string why, vpcdHost;
    int vpcdPort = 0;
    // The address and the card file are checked before the queue is created, so a mistake in
    // either ends the program with nothing left to undo.
    if (vpcd && !parseVpcdAddress(vpcd, vpcdHost, vpcdPort, why)) {
        fprintf(stderr, "zel-piccsim: %s\n", why.c_str());
        return 2;
    }
    if (cards && !loadCardFile(cards, config, why)) {
        SIM_ERROR("%s", why.c_str());
        return 1;
    }

    ServiceQueue queue = ServiceQueue::create(PICCD_CMD_QUEUE_NAME, kPiccCommandQueue.maxMessages,
                                              kPiccCommandQueue.messageSize, common.force, why);
    if (!queue.valid()) {
        SIM_ERROR("cannot start: %s", why.c_str());
        return 1;
    }

    // Read now, because the next statement moves config into the reader and the log line further
    // down still needs the number.
    size_t cardCount = config.cards.size();
    // Static, because the detached timer thread and the control channel refer to it for as long as
    // the program runs. The callback is how the reader sends an event code to a client process.
    static Reader reader(std::move(config), [](std::int32_t pid, UInt32 code) {
        return CEvent_Send(static_cast<pid_t>(pid), code);
    });
    std::thread([] { reader.runTimers(); }).detach();
    if (vpcd)
        startVirtualCard(reader, vpcdHost, vpcdPort);

    static ControlChannel channel(reader.controlCommands());
    if (!channel.start(common.control, common.useStdin, common.script, why)) {
        SIM_ERROR("cannot start: %s", why.c_str());
        // Threads are running by now. A return from main would destroy the static reader while the
        // detached timer thread may still be using it, so from here on the program ends through
        // stopProgram.
        stopProgram(1);
    }

    SIM_INFO("serving %s with %zu card(s)%s%s", PICCD_CMD_QUEUE_NAME, cardCount,
             cards ? " from " : "", cards ? cards : "");
    // Serves on the main thread; coming back from it counts as a failure, hence the status 1 that
    // follows.
    servePicc(queue, reader);
    stopProgram(1);
}
