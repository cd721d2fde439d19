/*
 * Ownership.h - whose queue a message-queue name is, and whether that
 * owner may still be alive.
 *
 * The names say who made them:
 *   /uiQ<pid: 8 hex digits><counter>  a UI client       owner: that process
 *   /PICCQ<pid><counter>, both hex    a PICC client     owner: see below
 *   /cev<pid hex>                     an event channel  owner: that process
 *   /harnessQ<pid hex>                a test's queue    owner: that process
 *   /uidCmdQ /UIEventQ /piccdCmdQ     a daemon queue    owner: its lock holder
 * A PICC client name is not padded, so "/PICCQ4d210" is client 0x10 of
 * process 0x4d2 or client 0 of process 0x4d21: it is stale only when no
 * split of its digits names a process that may own it, that is a running
 * process that has libzel_picc loaded or whose memory map cannot be read.
 * A daemon queue is stale only when a simulator or a test program locked
 * its name once (the lock file is there) and nobody holds that lock now;
 * without a lock file it belongs to the terminal's own daemon.
 */
#ifndef ZEL_TOOLS_MQCLEAN_OWNERSHIP_H
#define ZEL_TOOLS_MQCLEAN_OWNERSHIP_H

#include <string>
#include <sys/types.h>

#include "QueueLock.h"

namespace zel::tools {

/* What the cleaner may learn about the machine; the real one reads /proc
 * and the lock files, a test gives its own. */
class World {
public:
    enum class Library { Loaded, Absent, Unknown };

    virtual ~World() = default;
    virtual bool processRunning(pid_t pid) const;
    /* Whether process @p pid has a library named @p name mapped. */
    virtual Library libraryLoaded(pid_t pid, const char *name) const;
    virtual LockState lock(const std::string &path) const;
};

struct Verdict {
    enum class State {
        Stale,    /* its owner is gone: may be removed */
        InUse,    /* its owner is, or may be, alive */
        Foreign,  /* not a name of this system, or a daemon's own queue */
    };
    State state;
    std::string reason;  /* "process 1234 is gone", "held by pid 99" */
};

/* Judges the queue @p name ("/uiQ..." or "uiQ..."). */
Verdict judge(const std::string &name, const World &world);

} // namespace zel::tools

#endif
