/*
 * picc_events_e2e_test.cpp - a whole poll and a whole removal watch, with
 * the real event library and the daemon in a process of its own.
 *
 * The daemon answers the start by hand and then posts the event to the
 * process id the start carried, as the real daemon does when the poll
 * ends or the card leaves. Nothing in this process delivers the event:
 * it arrives only if the command named this process and the library's
 * registration took it.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "CEvent.h"
#include "FakeDaemon.h"
#include "LogCapture.h"
#include "PICC.h"
#include "PICCD.h"
#include "Queues.h"

namespace zel::test {
namespace {

/* A fake daemon in a forked process. It holds @p script before the
 * parent may send anything; @p body then runs there and returns the
 * child's exit code (0: everything as expected). The daemon stays until
 * the parent calls finish(). */
class ForkedDaemon {
public:
    ForkedDaemon(std::vector<Reply> script, std::function<int(FakeDaemon &)> body)
    {
        int ready[2], done[2];
        if (pipe(ready) != 0 || pipe(done) != 0)
            return;
        child = fork();
        if (child == 0) {
            close(ready[0]);
            close(done[1]);
            int rc;
            {
                FakeDaemon daemon = FakeDaemon::picc();
                daemon.script(std::move(script));
                char up = 1;
                (void)!write(ready[1], &up, 1);
                rc = body(daemon);
                char ignored;
                (void)!read(done[0], &ignored, 1);  /* until the parent is through */
            }
            _exit(rc);
        }
        close(ready[1]);
        close(done[0]);
        doneFd = done[1];
        char up = 0;
        started = child > 0 && read(ready[0], &up, 1) == 1;
        close(ready[0]);
    }

    ~ForkedDaemon()
    {
        if (child > 0 && doneFd >= 0)
            finish();
    }

    bool running() const { return started; }

    /* Lets the daemon go and returns its exit code; -1 if it died. */
    int finish()
    {
        close(doneFd);
        doneFd = -1;
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

private:
    pid_t child = -1;
    int doneFd = -1;
    bool started = false;
};

/* Answers the first command, which must be @p start, by hand and posts
 * @p event to the process id it carried; then lets @p more commands come. */
int answerThenPost(FakeDaemon &daemon, int32_t start, UInt32 event, std::size_t more)
{
    if (!daemon.waitForCommands(1))
        return 10;
    Bytes first = daemon.commands()[0];
    auto cmd = recordOf<PICCD_CmdMsg>(first);
    if (cmd.mtype != start)
        return 11;
    /* Every start carries the process id at the same place. */
    int32_t pid = start == PICCD_CMD_START_POLLING ? cmd.cmd.StartPolling.Pid
                                                   : cmd.cmd.RemoveCard.Pid;
    daemon.answer(first, Reply::ok());
    if (CEvent_Send(pid, event) != 0)
        return 12;
    return daemon.waitForCommands(1 + more) ? 0 : 13;
}

template <class Pred>
bool eventually(Pred done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::atomic<int> polls{0};
std::atomic<UInt32> pollEvent{0};
std::atomic<int> removals{0};
std::atomic<Status> removalStatus{~0u};

TEST(PiccEventsEndToEnd, PollRunsFromStartThroughCallbackToResult)
{
    raiseQueueLimit();
    PICCD_Rsp_GetPollResult found{};
    found.result.status = 0;
    found.result.cardType = 3;
    found.result.cardIdLen = 4;
    found.result.cardId[0] = 0xde;
    found.result.cardId[3] = 0xef;

    ForkedDaemon daemon({Reply::none(), Reply::ok(bytesOf(found))}, [](FakeDaemon &d) {
        int rc = answerThenPost(d, PICCD_CMD_START_POLLING, EVENT_PICC_POLL_COMPLETE, 1);
        if (rc == 0 && FakeDaemon::mtypeOf(d.commands()[1]) != PICCD_CMD_GET_POLL_RESULT)
            rc = 20;
        return rc;
    });
    ASSERT_TRUE(daemon.running());

    PICC_Client *client = nullptr;
    ASSERT_EQ(PICC_New(&client), 0u);
    LogCapture log;
    ASSERT_EQ(PICC_StartPolling(client, 5, [](UInt32 e) {
                  pollEvent = e;
                  polls++;
              }),
              0u);
    ASSERT_TRUE(eventually([] { return polls > 0; }));
    EXPECT_EQ(pollEvent.load(), EVENT_PICC_POLL_COMPLETE);

    PICCD_PollInfo result{};
    EXPECT_EQ(PICC_GetPollResult(client, &result), 0u);
    EXPECT_EQ(bytesOf(result), bytesOf(found.result));
    EXPECT_NO_LOG(log);
    PICC_Free(client);
    EXPECT_EQ(daemon.finish(), 0);
    EXPECT_EQ(polls.load(), 1);
}

TEST(PiccEventsEndToEnd, RemovalWatchCallsBackWhenTheCardLeaves)
{
    raiseQueueLimit();
    ForkedDaemon daemon({Reply::none()}, [](FakeDaemon &d) {
        return answerThenPost(d, PICCD_CMD_REMOVE_CARD, EVENT_PICC_CARD_REMOVED, 0);
    });
    ASSERT_TRUE(daemon.running());

    PICC_Client *client = nullptr;
    ASSERT_EQ(PICC_New(&client), 0u);
    LogCapture log;
    ASSERT_EQ(PICC_RemoveCard(client, [](Status s) {
                  removalStatus = s;
                  removals++;
              }),
              0u);
    ASSERT_TRUE(eventually([] { return removals > 0; }));
    EXPECT_EQ(removalStatus.load(), 0u);
    EXPECT_NO_LOG(log);
    PICC_Free(client);
    EXPECT_EQ(daemon.finish(), 0);
    EXPECT_EQ(removals.load(), 1);
}

} // namespace
} // namespace zel::test
