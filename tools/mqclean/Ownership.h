/*
 * Ownership.h - whose queue a message-queue name is, and whether that
 * owner can be proven gone.
 *
 * The names say which queues are this system's:
 *   /uiQ<pid: 8 hex digits><counter>  a UI client
 *   /PICCQ<pid><counter>, both hex    a PICC client
 *   /cev<pid hex>                     an event channel
 *   /harnessQ<pid hex>                a test's queue
 *   /uidCmdQ /UIEventQ /piccdCmdQ     a daemon queue
 * but not who holds them: the process id in a name is that of the PID
 * namespace the client ran in, and a client may have the library loaded
 * under any file name. What proves a client alive is that it holds its
 * queue open, as every client does from creating it to freeing it (queue
 * descriptors do not survive exec, so only the process and its forks can
 * hold it). A client queue is stale only when no process holds it open
 * and every process that could hold it was looked at: all processes that
 * may share the IPC namespace are in sight, and none of the queue owner's
 * user has descriptors this cleaner cannot read.
 *
 * A daemon queue is stale only when a simulator or a test program locked
 * its name once (the lock file is in the queue owner's lock directory,
 * QueueLock.h), nobody holds that lock now, and no process holds the
 * queue open for reading, as its daemon would; without a lock file it
 * belongs to the terminal's own daemon. Whatever cannot be proven is
 * kept, with the reason.
 */
#ifndef ZEL_TOOLS_MQCLEAN_OWNERSHIP_H
#define ZEL_TOOLS_MQCLEAN_OWNERSHIP_H

#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "QueueLock.h"

namespace zel::tools {

using zel::common::LockState;

/* What the cleaner may learn about the machine; the real one opens the
 * queues and reads /proc and the lock files, a test gives its own. */
class World {
public:
    struct Holders {
        std::vector<pid_t> readers; /* hold the queue open with read access */
        std::vector<pid_t> writers; /* hold it open for writing only */
        /* Why a holder may have been missed; empty when every process
         * that could hold the queue was looked at. */
        std::string blind;
    };

    virtual ~World() = default;
    /* The user that owns queue @p name; false, with the reason in @p why,
     * when the queue cannot be looked at. */
    virtual bool owner(const std::string &name, uid_t &uid, std::string &why) const;
    /* The processes that hold queue @p name (of user @p owner) open. */
    virtual Holders holders(const std::string &name, uid_t owner) const;
    virtual LockState lock(const std::string &path, uid_t owner) const;

private:
    struct Process {
        pid_t pid;
        uid_t uids[4];  /* real, effective, saved, file system */
        bool readable;  /* its descriptors could be read */
        std::vector<std::pair<std::pair<dev_t, ino_t>, bool>> queues; /* file, read access */
    };
    void scan(dev_t queues) const;
    mutable bool scanned = false;
    mutable std::string sight; /* why not every process is in sight, or empty */
    mutable std::vector<Process> processes;
};

struct Verdict {
    enum class State {
        Stale,    /* its owner is proven gone: may be removed */
        InUse,    /* its owner is alive */
        Unknown,  /* its owner cannot be proven gone: kept */
        Foreign,  /* not a name of this system, or a daemon's own queue */
    };
    State state;
    std::string reason;  /* "no process holds it open; process 1234 is gone" */
};

/* Judges the queue @p name ("/uiQ..." or "uiQ..."). */
Verdict judge(const std::string &name, const World &world);

/* True for a daemon's queue (@p name with its leading slash). */
bool isDaemonQueue(std::string_view name);

} // namespace zel::tools

#endif
