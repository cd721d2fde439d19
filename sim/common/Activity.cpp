/*
 * Activity.cpp - the one watcher of what the daemons do.
 */
#include "Activity.h"

namespace zel::sim {

namespace {
/* Written before any serving thread starts and only read afterwards, so
 * it needs no lock. */
ActivityWatcher current;
} // namespace

void watchActivity(ActivityWatcher watcher)
{
    current = std::move(watcher);
}

void reportActivity(const Activity &activity)
{
    if (current)
        current(activity);
}

} // namespace zel::sim
