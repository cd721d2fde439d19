/*
 * main.cpp - zel-piccd-pcsc, a PICC daemon for a PC that serves the
 * libraries from a real contactless reader through pcsc-lite.
 */
#include <cstdio>
#include <getopt.h>
#include <thread>

#include "CEvent.h"
#include "Lifecycle.h"
#include "Log.h"
#include "Options.h"
#include "PcscReader.h"
#include "PiccServer.h"

using namespace zel::sim;

namespace {

// Serves both ways out of the option loop: on stdout with exit status 0 when asked for, on stderr
// with status 2 when the command line is wrong.
void usage(FILE *to)
{
    fprintf(to,
            "usage: zel-piccd-pcsc [options]\n"
            "PICC daemon for a PC: creates /piccdCmdQ and answers the contactless card\n"
            "commands of libzel_picc with a PC/SC reader (pcscd).\n"
            "\n"
            "  -r, --reader TEXT    the first reader whose name holds TEXT (case ignored);\n"
            "                       default: the first contactless reader, else the first\n"
            "  -v, --verbose        log more (twice: payload details)\n"
            "  -q, --quiet          log errors only\n"
            "  -f, --force          remove a /piccdCmdQ no running daemon holds, instead\n"
            "                       of refusing to start\n"
            "  -V, --version        the version\n"
            "  -h, --help           this text\n"
            "\n"
            "See zel-piccd-pcsc(1) and docs/SIMULATOR.md.\n");
}

} // namespace

int main(int argc, char **argv)
{
    startSignalThread();

    const char *pattern = "";
    CommonOptions common;
    static const option longOptions[] = {{"reader", required_argument, nullptr, 'r'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {"verbose", no_argument, nullptr, 'v'},
                                         {"quiet", no_argument, nullptr, 'q'},
                                         {"force", no_argument, nullptr, 'f'},
                                         {"version", no_argument, nullptr, 'V'},
                                         {nullptr, 0, nullptr, 0}};
    int opt;
    while ((opt = getopt_long(argc, argv, "r:hvqfV", longOptions, nullptr)) != -1) {
        if (opt != 'r' && opt != 'h' && takeCommonOption(opt, common))
            continue;
        switch (opt) {
        case 'r': pattern = optarg; break;
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return 2;
        }
    }
    if (!noArgumentsLeft("zel-piccd-pcsc", argc, argv))
        return 2;
    if (common.version)
        return showVersion("zel-piccd-pcsc");
    logSetup("zel-piccd-pcsc", common.verbosity);

    std::string why;
    ServiceQueue queue = ServiceQueue::create(PICCD_CMD_QUEUE_NAME, kPiccCommandQueue.maxMessages,
                                              kPiccCommandQueue.messageSize, common.force, why);
    if (!queue.valid()) {
        SIM_ERROR("cannot start: %s", why.c_str());
        return 1;
    }
    static PcscReader reader(pattern, [](std::int32_t pid, UInt32 code) {
        return CEvent_Send(static_cast<pid_t>(pid), code);
    });
    std::thread([] { reader.runMonitor(); }).detach();
    std::thread([] { reader.runCardLine(); }).detach();
    std::thread([] { reader.runTimers(); }).detach();

    SIM_INFO("serving %s from PC/SC", PICCD_CMD_QUEUE_NAME);
    /* Two threads take commands, so that one waiting for the card leaves
     * the commands that need none to the other. */
    std::thread([&queue] { servePicc(queue, reader); }).detach();
    servePicc(queue, reader);
    stopProgram(1);
}
