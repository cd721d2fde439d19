/*
 * QueueLock.h - who holds the name of a daemon queue.
 *
 * A daemon queue (/uidCmdQ, /UIEventQ, /piccdCmdQ) outlives the process
 * that made it, so its existence says nothing about its owner. A
 * simulator therefore takes an exclusive flock on a lock file named after
 * the queue before it creates the queue, writes its process id into the
 * file, and holds the lock until it ends; the kernel lets go of the lock
 * however the process ends. A simulator that stops in order removes its
 * queue and then the lock file; one that is killed leaves both. Test
 * programs take a lock file of their own for each daemon queue they use
 * (tests/harness/Queues.cpp). A queue whose lock file exists but is held
 * by nobody was left by a process that is gone; a queue without any lock
 * file is not a simulator's or a test's (on a terminal: the real
 * daemon's) and is never touched.
 *
 * A lock file proves something only when nobody but the queue's owner
 * can have made it or can hold it, so the files live in a directory of
 * the owner's own, mode 0700: /run/user/UID/zel where the user's session
 * directory exists, else /tmp/zel-UID, UID being the real user's id also
 * in a user namespace that maps it to another. The directory and the file are
 * opened without following links, and a directory that is not its
 * user's own (another user made it first, or it is open to others) is
 * refused, never used.
 *
 * Queue names belong to an IPC namespace, so the lock files carry its
 * identity: runs in different namespaces (under "unshare -i") do not meet.
 *
 *   DIR/zel-daemon-<namespace>-<queue>.lock   held by a simulator
 *   DIR/zel-queue-<namespace>-<queue>.lock    held by a test program
 */
#ifndef ZEL_COMMON_QUEUELOCK_H
#define ZEL_COMMON_QUEUELOCK_H

#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace zel::common {

/* The IPC namespace of this process, as a file-name part ("ipc--4026531839-"). */
std::string ipcNamespaceTag();

/* User @p uid of this user namespace as the machine knows it: the id
 * outside, through /proc/self/uid_map (itself outside any namespace). */
uid_t realUid(uid_t uid);

/* The directory that holds the lock files of user @p owner's queues,
 * named after the real user (realUid), so that every namespace of one
 * user meets the same files and two users never do. */
std::string lockDirectory(uid_t owner);

/* The lock files of @p queue ("/uidCmdQ" or "uidCmdQ") of user @p owner. */
std::string simulatorLockPath(const std::string &queue, uid_t owner = geteuid());
std::string testLockPath(const std::string &queue, uid_t owner = geteuid());

/* What a lock file says about its queue. */
struct LockState {
    bool exists = false;  /* the lock file is there */
    bool held = false;    /* some live process holds the lock */
    pid_t holder = 0;     /* that process, when known; else 0 */
    /* Why the file proves nothing (it or its directory is not the
     * owner's, or cannot be looked at); empty when it can be trusted. */
    std::string untrusted;
};

/* Looks at the lock file @p path of a queue of user @p owner without
 * taking it for longer than the look. */
LockState probeLock(const std::string &path, uid_t owner);

/* An exclusive lock on one lock file, held until the object goes or the
 * process ends. */
class QueueLock {
public:
    QueueLock() = default;
    /* Takes the lock without waiting and records this process in it; the
     * directory, which must be user @p owner's, is made if it is missing
     * and it is this user's. On failure the object holds nothing;
     * holder() names the process that has the lock (0 when unknown) and
     * error() says why in words. */
    static QueueLock take(const std::string &path, uid_t owner = geteuid());

    /* Removes the lock file while the lock is still held, then lets go.
     * For the owner of a queue that is gone. */
    void removeFile();

    QueueLock(QueueLock &&other) noexcept;
    QueueLock &operator=(QueueLock &&other) noexcept;
    QueueLock(const QueueLock &) = delete;
    QueueLock &operator=(const QueueLock &) = delete;
    ~QueueLock();

    bool held() const { return fd >= 0; }
    pid_t holder() const { return otherHolder; }
    const std::string &error() const { return why; }

    const std::string &path() const { return file; }

private:
    int fd = -1;
    std::string file;
    pid_t otherHolder = 0;
    std::string why;
};

} // namespace zel::common

#endif
