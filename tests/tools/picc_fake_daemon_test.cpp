/*
 * picc_fake_daemon_test.cpp - zel-picc against daemons the simulator
 * cannot play.
 *
 * A stop (SIGINT, SIGTERM) ends it promptly whatever the daemon does:
 * inside a call to a daemon that never answers it dies of the signal with
 * its client queue removed; waiting for a card, with a daemon that
 * answers, it ends its scan by itself. Against a reader that knows only
 * some of the commands, info shows every item it can and names the rest.
 */
#include <cerrno>
#include <chrono>
#include <fstream>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "FakeDaemon.h"
#include "PICC.h"
#include "PICCD.h"
#include "Queues.h"

using namespace std::chrono_literals;
using zel::test::Bytes;
using zel::test::FakeDaemon;
using zel::test::Reply;

namespace {

/* zel-picc with @p args, under the build's emulator when it has one
 * (its words separated by '|'); standard output goes to @p out, standard
 * error to @p err (nowhere by default). */
pid_t startTool(std::vector<std::string> args, const std::string &out = "/dev/null",
                const std::string &err = "/dev/null")
{
    std::vector<std::string> words;
    std::stringstream emulator(ZEL_EMULATOR);
    for (std::string w; std::getline(emulator, w, '|');)
        if (!w.empty())
            words.push_back(w);
    words.push_back(ZEL_PICC_TOOL);
    words.insert(words.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr))
            _exit(126);
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

/* How the tool ended, or nothing (it is killed) when it is still running
 * after @p limit. */
struct Ending {
    bool ended = false;
    int status = 0;
    std::chrono::milliseconds took{};
};

Ending waitForEnd(pid_t pid, std::chrono::milliseconds limit)
{
    auto start = std::chrono::steady_clock::now();
    Ending e;
    while (std::chrono::steady_clock::now() - start < limit) {
        pid_t done = waitpid(pid, &e.status, WNOHANG);
        if (done == pid) {
            e.ended = true;
            e.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            return e;
        }
        std::this_thread::sleep_for(5ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &e.status, 0);
    return e;
}

bool clientQueueLeft(pid_t pid)
{
    for (unsigned n = 0; n < 4; ++n)
        if (zel::test::queueExists(zel::test::piccClientQueueName(pid, n)))
            return true;
    return false;
}

/* A stop is prompt when it ends the tool well within the library's own
 * slices (a second) and far from the daemon's 5-second bounds. */
constexpr auto kPrompt = 1500ms;

struct StopCase {
    const char *name;
    std::vector<std::string> args;
    int signal;
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class SilentDaemon : public testing::TestWithParam<StopCase> {};

TEST_P(SilentDaemon, aStopEndsTheToolByItsSignalAndRemovesItsQueue)
{
    const StopCase &c = GetParam();
    FakeDaemon daemon = FakeDaemon::picc();
    daemon.onCommand([](const Bytes &) { return Reply::none(); });
    pid_t pid = startTool(c.args);
    ASSERT_TRUE(daemon.waitForCommands(1)) << "the tool sent no command";
    kill(pid, c.signal);
    Ending e = waitForEnd(pid, kPrompt);
    ASSERT_TRUE(e.ended) << "still running " << kPrompt.count() << " ms after the signal";
    ASSERT_TRUE(WIFSIGNALED(e.status)) << "exit status " << WEXITSTATUS(e.status);
    EXPECT_EQ(WTERMSIG(e.status), c.signal);
    EXPECT_FALSE(clientQueueLeft(pid)) << "the client queue was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SilentDaemon,
    testing::Values(StopCase{"infoTerm", {"info"}, SIGTERM}, StopCase{"infoInt", {"info"}, SIGINT},
                    StopCase{"scanTerm", {"scan", "--poll", "30"}, SIGTERM},
                    StopCase{"apduInt", {"apdu", "--wait", "30", "00A4040000"}, SIGINT}),
    [](const testing::TestParamInfo<StopCase> &param) { return std::string(param.param.name); });

TEST(AnsweringDaemon, aStopWhileWaitingForACardEndsTheScanByItself)
{
    FakeDaemon daemon = FakeDaemon::picc();
    pid_t pid = startTool({"scan", "--poll", "30"});
    ASSERT_TRUE(daemon.waitForCommands(1));
    /* The poll is started; the tool is in its own wait for the card. */
    std::this_thread::sleep_for(300ms);
    kill(pid, SIGINT);
    Ending e = waitForEnd(pid, kPrompt);
    ASSERT_TRUE(e.ended);
    ASSERT_TRUE(WIFEXITED(e.status)) << "ended by signal " << WTERMSIG(e.status);
    EXPECT_EQ(WEXITSTATUS(e.status), 0);
    /* It stopped the poll it had started before it went. */
    EXPECT_TRUE(daemon.waitForCommands(2, 1s));
    EXPECT_FALSE(clientQueueLeft(pid));
}

std::string contentsOf(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PartialReader, infoShowsEveryItemItCanAndNamesTheOthers)
{
    FakeDaemon daemon = FakeDaemon::picc();
    daemon.onCommand([](const Bytes &command) {
        switch (FakeDaemon::mtypeOf(command)) {
        case PICCD_CMD_GET_RFID_DRIVER_VERSION: {
            /* A text that fills the field to its last byte. */
            PICCD_Rsp_GetRfidDriverVersion v{};
            const char text[] = "reader with a 32-byte long name";
            static_assert(sizeof text == sizeof v.VersionData);
            memcpy(v.VersionData, text, sizeof v.VersionData);
            v.VersionLength = sizeof v.VersionData;
            return Reply::ok(zel::test::bytesOf(v));
        }
        case PICCD_CMD_GET_VARIABLE: {
            PICCD_Rsp_GetVar v{};
            v.varValue = 7;
            return Reply::ok(zel::test::bytesOf(v));
        }
        default:
            return Reply::status(ERR_PICC_UNK_COMMAND);
        }
    });
    std::string out = testing::TempDir() + "picc_info.out", err = testing::TempDir() + "picc_info.err";
    pid_t pid = startTool({"info", "--variable", "1", "--registers", "0x11", "--variable", "2"}, out, err);
    Ending e = waitForEnd(pid, 20s);
    ASSERT_TRUE(e.ended);
    ASSERT_TRUE(WIFEXITED(e.status));
    EXPECT_EQ(WEXITSTATUS(e.status), 0) << contentsOf(err);
    EXPECT_EQ(contentsOf(out), "driver version: reader with a 32-byte long name\n"
                               "parameter file: not available from this reader (PICC-Unknown Command)\n"
                               "variable 1: 7 (0x7)\n"
                               "variable 2: 7 (0x7)\n"
                               "registers: not available from this reader (PICC-Unknown Command)\n");
    EXPECT_EQ(contentsOf(err), "");
}

TEST(PartialReader, aFailedItemFailsTheCommandButTheOthersAreStillShown)
{
    FakeDaemon daemon = FakeDaemon::picc();
    daemon.onCommand([](const Bytes &command) {
        return FakeDaemon::mtypeOf(command) == PICCD_CMD_GET_RFID_DRIVER_VERSION ? Reply::status(ERR_PICC_READ_ERR)
                                                                                 : Reply::ok();
    });
    std::string out = testing::TempDir() + "picc_info.out", err = testing::TempDir() + "picc_info.err";
    Ending e = waitForEnd(startTool({"info", "--variable", "3"}, out, err), 20s);
    ASSERT_TRUE(e.ended && WIFEXITED(e.status));
    EXPECT_EQ(WEXITSTATUS(e.status), 1);
    EXPECT_EQ(contentsOf(err), "zel-picc: PICC_GetRfidDriverVersion: PICC-Read Error (0x40010)\n");
    EXPECT_NE(contentsOf(out).find("parameter file path: \nvariable 3: 0 (0x0)\n"), std::string::npos)
        << contentsOf(out);
}

} // namespace
