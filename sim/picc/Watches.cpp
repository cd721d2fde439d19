/*
 * Watches.cpp - polls, removal watches, pre-poll detection, listeners.
 */
#include "Watches.h"

#include "Log.h"

namespace zel::sim {

// Only appends to the outbox and sends nothing itself, so it can run under the owner's lock. The
// asker comes first if its pid is above 0, then each listener whose inclusive range holds the
// code. A listener with the asker's own pid is passed over: if pid 40 polls and also listens, it
// gets the event once.
void CardWatches::emit(std::int32_t pid, UInt32 code, Outbox &outbox) const
{
    if (pid > 0)
        outbox.push_back({pid, code});
    for (const SEvent_Listener &l : listeners)
        if (code >= l.min && code <= l.max && static_cast<std::int32_t>(l.pid) != pid)
            outbox.push_back({static_cast<std::int32_t>(l.pid), code});
}

// Setting the deadline wakes nobody: runTimers waits without a limit while no poll runs, so the
// owner has to notify its condition variable after a successful start.
Status CardWatches::startPoll(const PICCD_Cmd_StartPolling &p)
{
    if (pollRunning)
        return ERR_PICC_ALREADY_POLLING;
    pollRunning = true;
    pollPid = p.Pid;
    pollDeadline = Clock::now() + std::chrono::seconds(p.timeout);
    SIM_INFO("poll starts for pid %d, %u s", p.Pid, p.timeout);
    return 0;
}

void CardWatches::endPoll(const PICCD_PollInfo &result, Outbox &outbox)
{
    lastPoll = result;
    pollRunning = false;
    emit(pollPid, EVENT_PICC_POLL_COMPLETE, outbox);
}

void CardWatches::cancelPoll(Outbox &outbox)
{
    if (!pollRunning)
        return;
    pollRunning = false;
    PICCD_PollInfo cancelled{};
    cancelled.status = ERR_PICC_CMD_CANCELLED;
    lastPoll = cancelled;
    SIM_INFO("poll cancelled");
    emit(pollPid, EVENT_PICC_POLL_CANCELLED, outbox);
}

void CardWatches::pollResult(PICCD_PollInfo &out) const
{
    out = PICCD_PollInfo{};
    if (pollRunning)
        out.status = ERR_PICC_ALREADY_POLLING;
    else if (lastPoll)
        out = *lastPoll;
    else
        out.status = ERR_PICC_CARD_NOT_FOUND;
}

void CardWatches::watchRemoval(std::int32_t pid, bool cardThere, Outbox &outbox)
{
    if (!cardThere) {
        /* Nothing to wait for: the card is gone already. */
        emit(pid, EVENT_PICC_CARD_REMOVED, outbox);
        return;
    }
    removalWatchers.push_back(pid);
    SIM_INFO("watching for the removal of the card, pid %d", pid);
}

void CardWatches::cardGone(Outbox &outbox)
{
    for (std::int32_t pid : removalWatchers)
        emit(pid, EVENT_PICC_CARD_REMOVED, outbox);
    // Watches are one-shot: a client that wants the next removal has to ask again.
    removalWatchers.clear();
}

Status CardWatches::startPrePoll(std::int32_t pid)
{
    if (prePollRunning)
        return ERR_PICC_ALREADY_PREPOLLING;
    prePollRunning = true;
    prePollPid = pid;
    SIM_INFO("pre-poll detection starts for pid %d", pid);
    return 0;
}

void CardWatches::cardDetected(Outbox &outbox)
{
    if (!prePollRunning)
        return;
    prePollRunning = false;
    emit(prePollPid, EVENT_PICC_CARD_DETECTING, outbox);
    emit(prePollPid, EVENT_PICC_CARD_DETECTED, outbox);
}

Status CardWatches::addListener(const SEvent_Listener &listener)
{
    if (listener.min > listener.max)
        return ERR_PICC_VALUE_ERR;
    listeners.push_back(listener);
    return 0;
}

void CardWatches::runTimers(std::unique_lock<std::mutex> &guard, std::condition_variable &changed,
                            const std::function<void(Outbox &)> &expire,
                            const std::function<void(const Outbox &)> &post)
{
    for (;;) {
        if (!pollRunning) {
            changed.wait(guard);
            continue;
        }
        // A time-out alone is not enough. If a poll due at 10 s is cancelled while the thread
        // sleeps and another due at 20 s starts, the wake at 10 s finds a poll running, and only
        // the comparison with the current deadline keeps it alive.
        if (changed.wait_until(guard, pollDeadline) == std::cv_status::timeout && pollRunning &&
            Clock::now() >= pollDeadline) {
            Outbox outbox;
            // expire has to end the poll through endPoll; with pollRunning still set and the
            // deadline past, the loop would fire again at once.
            expire(outbox);
            guard.unlock();
            post(outbox);
            guard.lock();
        }
    }
}

} // namespace zel::sim
