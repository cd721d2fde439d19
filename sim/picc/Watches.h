/*
 * Watches.h - what the clients of a PICC daemon wait for: the poll and
 * its result, the removal of the card, the pre-poll detection, and the
 * listeners of card events.
 *
 * Both readers, the simulator's and zel-piccd-pcsc's, keep one under
 * their own lock and tell it what the field does; it decides which event
 * goes to which process (the one that asked, and every listener whose
 * range holds the code) and never touches a card.
 */
#ifndef ZEL_SIM_PICC_WATCHES_H
#define ZEL_SIM_PICC_WATCHES_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "Backend.h"

namespace zel::sim {

class CardWatches {
public:
    using Clock = std::chrono::steady_clock;

    bool polling() const { return pollRunning; }
    bool prePolling() const { return prePollRunning; }
    bool watchingRemoval() const { return !removalWatchers.empty(); }
    std::size_t removalWatchCount() const { return removalWatchers.size(); }

    /* ERR_PICC_ALREADY_POLLING while a poll runs; else one starts, to be
     * ended by endPoll (a card, a collision, its time-out). */
    Status startPoll(const PICCD_Cmd_StartPolling &p);
    void endPoll(const PICCD_PollInfo &result, Outbox &outbox);
    void cancelPoll(Outbox &outbox);
    void pollResult(PICCD_PollInfo &out) const;

    /* A removal watch fires at once when no card is there. */
    void watchRemoval(std::int32_t pid, bool cardThere, Outbox &outbox);
    void cardGone(Outbox &outbox);

    Status startPrePoll(std::int32_t pid);
    void stopPrePoll() { prePollRunning = false; }
    /* A card is there: a running pre-poll detection ends. */
    void cardDetected(Outbox &outbox);

    Status addListener(const SEvent_Listener &listener);

    /* The owner's timer thread: waits on @p changed with @p guard (the
     * owner's lock, held) and calls @p expire, lock held, when a poll's
     * time is up, then @p post with the lock released. Never returns. */
    void runTimers(std::unique_lock<std::mutex> &guard, std::condition_variable &changed,
                   const std::function<void(Outbox &)> &expire, const std::function<void(const Outbox &)> &post);

private:
    void emit(std::int32_t pid, UInt32 code, Outbox &outbox) const;

    bool pollRunning = false;
    std::int32_t pollPid = 0;
    Clock::time_point pollDeadline;
    std::optional<PICCD_PollInfo> lastPoll;
    bool prePollRunning = false;
    std::int32_t prePollPid = 0;
    std::vector<std::int32_t> removalWatchers;
    std::vector<SEvent_Listener> listeners;
};

} // namespace zel::sim

#endif
