/*
 * Lifecycle.cpp - signal thread, stop hooks and queue removal.
 */
#include "Lifecycle.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mqueue.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Log.h"

namespace zel::sim {

namespace {

std::mutex stopLock;
struct Owned {
    std::string queue;
    std::string lockFile;
};
std::vector<Owned> queues;
std::vector<std::function<void()>> hooks;

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

void startSignalThread()
{
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    /* A client that closes its socket mid-reply must not kill the daemon. */
    signal(SIGPIPE, SIG_IGN);
    std::thread([set] {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        SIM_INFO("stopping on %s", sig == SIGINT ? "SIGINT" : "SIGTERM");
        stopProgram(0);
    }).detach();
}

void removeAtExit(const std::string &queueName, const std::string &lockFile)
{
    std::lock_guard<std::mutex> guard(stopLock);
    queues.push_back({queueName, lockFile});
}

void onStop(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(stopLock);
    hooks.push_back(std::move(hook));
}

void stopProgram(int status)
{
    /* Held until the exit: a second caller never returns either. */
    stopLock.lock();
    for (auto &hook : hooks)
        hook();
    for (const Owned &o : queues) {
        bool removed = mq_unlink(o.queue.c_str()) == 0;
        if (removed)
            SIM_INFO("removed %s", o.queue.c_str());
        /* The lock file goes with the queue, while this process still holds
         * it; a lock taken on the file meanwhile finds it gone and is taken
         * again on a new one (QueueLock::take). A queue that stays keeps
         * its lock file, so that zel-mqclean knows it for a simulator's. */
        if (removed || errno == ENOENT)
            unlink(o.lockFile.c_str());
    }
    /* Worker threads may be blocked in queue calls; nothing of theirs
     * needs to run, so the process ends without joining them. */
    _exit(status);
}

} // namespace zel::sim
