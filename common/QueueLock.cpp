/*
 * QueueLock.cpp - lock files of the daemon queues, in a directory of
 * their owner's own.
 */
#include "QueueLock.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zel::common {

namespace {

std::string bareName(const std::string &queue)
{
    return !queue.empty() && queue[0] == '/' ? queue.substr(1) : queue;
}

std::string directoryOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string baseOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/*
 * Opens the lock directory @p dir of user @p owner, not through a link;
 * with @p create it is made first. A directory that is not the owner's,
 * or that others may enter, is refused: their files could be anyone's, and
 * anyone able to open one could hold its lock. -1 with the reason in
 * @p why (empty when the directory is simply not there).
 */
int openLockDirectory(const std::string &dir, uid_t owner, bool create, std::string &why)
{
    if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "cannot make " + dir + ": " + strerror(errno);
        return -1;
    }
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT)
            why.clear();
        else if (err == ELOOP || err == ENOTDIR)
            why = dir + " is not a directory (a link?): remove it";
        else
            why = "cannot look into " + dir + ": " + strerror(err);
        return -1;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || st.st_uid != owner || (st.st_mode & 077) != 0) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = dir + " is not the lock directory of uid " + std::to_string(owner) + " (it is uid " +
              std::to_string(st.st_uid) + "'s, mode " + mode + "; it must be uid " + std::to_string(owner) +
              "'s, mode 0700): remove it";
        close(fd);
        return -1;
    }
    return fd;
}

/* The process that holds a flock on @p fd's file, from /proc/locks, or 0. */
pid_t lockHolderOf(int fd)
{
    struct stat st{};
    if (fstat(fd, &st) != 0)
        return 0;
    std::ifstream locks("/proc/locks");
    std::string line;
    /* The file as /proc/locks names it: device major:minor:inode, in hex, hex, decimal. */
    char file[64];
    snprintf(file, sizeof file, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
             static_cast<unsigned long>(st.st_ino));
    while (std::getline(locks, line)) {
        /* "1: FLOCK  ADVISORY  WRITE 1234 00:2e:5678 0 EOF"; "->" marks a waiter. */
        if (line.find(file) == std::string::npos || line.find("->") != std::string::npos ||
            line.find("FLOCK") == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string number, type, mode, access;
        long pid = 0;
        fields >> number >> type >> mode >> access >> pid;
        return static_cast<pid_t>(pid);
    }
    return 0;
}

/* The process id a simulator wrote into its lock file, or 0. */
pid_t recordedHolder(int fd)
{
    char text[32] = "";
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    text[n] = 0;
    long pid = strtol(text, nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

pid_t holderOf(int fd)
{
    pid_t pid = lockHolderOf(fd);
    return pid ? pid : recordedHolder(fd);
}

} // namespace

std::string ipcNamespaceTag()
{
    char link[64] = "";
    ssize_t n = readlink("/proc/self/ns/ipc", link, sizeof link - 1);
    std::string id = n > 0 ? std::string(link, static_cast<size_t>(n)) : "ipc";
    for (char &ch : id)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '-';
    return id;
}

uid_t realUid(uid_t uid)
{
    /* Each line of the map: the first id here, the first id outside, how many. */
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 0, outside = 0, count = 0;
    while (map >> inside >> outside >> count)
        if (uid >= inside && uid - inside < count)
            return static_cast<uid_t>(outside + (uid - inside));
    return uid;
}

std::string lockDirectory(uid_t owner)
{
    /* Named after the user outside any user namespace: a process that a
     * user namespace maps to uid 0 is still its real user, and must meet
     * that user's lock files, never root's or another mapped user's. The
     * ownership checks compare ids as this namespace sees them. The
     * session directory is made by the system for its user alone; /tmp
     * is every user's, where the directory is checked before use. */
    std::string real = std::to_string(realUid(owner));
    std::string session = "/run/user/" + real;
    struct stat st{};
    if (lstat(session.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == owner)
        return session + "/zel";
    return "/tmp/zel-" + real;
}

std::string simulatorLockPath(const std::string &queue, uid_t owner)
{
    return lockDirectory(owner) + "/zel-daemon-" + ipcNamespaceTag() + "-" + bareName(queue) + ".lock";
}

std::string testLockPath(const std::string &queue, uid_t owner)
{
    return lockDirectory(owner) + "/zel-queue-" + ipcNamespaceTag() + "-" + bareName(queue) + ".lock";
}

LockState probeLock(const std::string &path, uid_t owner)
{
    LockState state;
    int dir = openLockDirectory(directoryOf(path), owner, false, state.untrusted);
    if (dir < 0) {
        /* A directory that cannot be trusted may hold anything. */
        state.exists = !state.untrusted.empty();
        return state;
    }
    int fd = openat(dir, baseOf(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    close(dir);
    if (fd < 0) {
        state.exists = err != ENOENT;
        if (state.exists)
            state.untrusted = "cannot open " + path + ": " + strerror(err);
        return state;
    }
    state.exists = true;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != owner && st.st_uid != 0)) {
        state.untrusted = path + " is not a lock file of uid " + std::to_string(owner);
        close(fd);
        return state;
    }
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
    } else {
        state.held = true;
        state.holder = holderOf(fd);
    }
    close(fd);
    return state;
}

/* True while @p fd is the file named @p name in @p dir: an owner that
 * stops removes its lock file, and a lock taken on the removed file
 * guards nothing. */
static bool stillNamed(int fd, int dir, const std::string &name)
{
    struct stat held{}, named{};
    return fstat(fd, &held) == 0 && fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

QueueLock QueueLock::take(const std::string &path, uid_t owner)
{
    QueueLock lock;
    int dir = openLockDirectory(directoryOf(path), owner, owner == geteuid(), lock.why);
    if (dir < 0) {
        if (lock.why.empty())
            lock.why = "cannot open " + directoryOf(path) + ": " + strerror(ENOENT);
        return lock;
    }
    std::string name = baseOf(path);
    for (int attempt = 0; attempt < 10; attempt++) {
        int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            lock.why = "cannot open " + path + ": " + strerror(errno);
            close(dir);
            return lock;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            lock.otherHolder = err == EWOULDBLOCK ? holderOf(fd) : 0;
            lock.why = err != EWOULDBLOCK ? "cannot lock " + path + ": " + strerror(err)
                       : lock.otherHolder     ? "held by pid " + std::to_string(lock.otherHolder)
                                              : "held by another process";
            close(fd);
            close(dir);
            return lock;
        }
        if (!stillNamed(fd, dir, name)) {
            close(fd);
            continue;
        }
        char pid[32];
        int n = snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(getpid()));
        bool recorded = ftruncate(fd, 0) == 0 && pwrite(fd, pid, static_cast<size_t>(n), 0) == n;
        (void)recorded; /* /proc/locks names the holder all the same */
        close(dir);
        lock.fd = fd;
        lock.file = path;
        return lock;
    }
    close(dir);
    lock.why = path + " keeps being replaced";
    return lock;
}

void QueueLock::removeFile()
{
    if (fd < 0)
        return;
    unlink(file.c_str());
    close(fd);
    fd = -1;
}

QueueLock::QueueLock(QueueLock &&other) noexcept
    : fd(other.fd), file(std::move(other.file)), otherHolder(other.otherHolder), why(std::move(other.why))
{
    other.fd = -1;
}

QueueLock &QueueLock::operator=(QueueLock &&other) noexcept
{
    if (this != &other) {
        if (fd >= 0)
            close(fd);
        fd = other.fd;
        file = std::move(other.file);
        otherHolder = other.otherHolder;
        why = std::move(other.why);
        other.fd = -1;
    }
    return *this;
}

QueueLock::~QueueLock()
{
    if (fd >= 0)
        close(fd);
}

} // namespace zel::common
