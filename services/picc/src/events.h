/*
 * events.h - the library's one event registration and the callback words.
 *
 * Three operations start a watch (a poll, a removal watch, a pre-poll
 * detection); all of them go through the same steps around their exchange:
 * register the handler, hold events back, exchange, release events. The
 * steps live in polling.cpp beside the registration handle; the operations
 * differ only in which failures they log and whether a failed start ends
 * the registration again.
 */
#ifndef ZEL_PICC_EVENTS_H
#define ZEL_PICC_EVENTS_H

#include <atomic>

#include "request.h"

namespace picc {

/*
 * The callback variables are exported plain words. The handler reads them
 * in whatever thread the event library delivers in, while an operation may
 * be writing one; relaxed atomic access makes each read see a whole
 * pointer, and nothing else is published through them.
 */
template <typename T> T loadRelaxed(T &word)
{
    static_assert(std::atomic_ref<T>::is_always_lock_free);
    static_assert(std::atomic_ref<T>::required_alignment == alignof(T));
    return std::atomic_ref<T>(word).load(std::memory_order_relaxed);
}

template <typename T> void storeRelaxed(T &word, T value)
{
    static_assert(std::atomic_ref<T>::is_always_lock_free);
    static_assert(std::atomic_ref<T>::required_alignment == alignof(T));
    std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
}

/* What sets one start operation apart from the other two. */
struct StartRules {
    Checks checks;
    bool logBlocking;          /* a failed hold or release gets its line */
    bool unregisterOnFailure;  /* a start that fails after registering ends it */
};

/*
 * Registers PICC_EventHandler, holds events back, exchanges @p req and
 * releases the events, then judges the answer. Returns the registration's
 * failure (nothing sent), or the status of the exchange and its checks.
 */
Status startWatch(Request &req, const StartRules &rules);

/* Ends the registration if one was ever made; the handle is kept, so a
 * second call unregisters the same handle again. */
void endRegistration();

} // namespace picc

#endif /* ZEL_PICC_EVENTS_H */
