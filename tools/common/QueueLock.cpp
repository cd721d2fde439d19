/*
 * QueueLock.cpp - lock files of the daemon queues.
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

namespace zel::tools {

namespace {

std::string bareName(const std::string &queue)
{
    return !queue.empty() && queue[0] == '/' ? queue.substr(1) : queue;
}

/* Lock files are shared by every user of the machine, whose queues share
 * one namespace; another user's file may be readable only, which is
 * enough for flock. */
int openLockFile(const std::string &path, bool create)
{
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0 && (errno == EACCES || errno == EPERM))
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

std::string simulatorLockPath(const std::string &queue)
{
    return "/tmp/zel-daemon-" + ipcNamespaceTag() + "-" + bareName(queue) + ".lock";
}

std::string testLockPath(const std::string &queue)
{
    return "/tmp/zel-queue-" + ipcNamespaceTag() + "-" + bareName(queue) + ".lock";
}

LockState probeLock(const std::string &path)
{
    LockState state;
    int fd = openLockFile(path, false);
    if (fd < 0) {
        state.exists = errno != ENOENT;
        /* A file that is there but cannot be opened may be held: say so. */
        state.held = state.exists;
        return state;
    }
    state.exists = true;
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
    } else {
        state.held = true;
        state.holder = holderOf(fd);
    }
    close(fd);
    return state;
}

/* True while @p fd is the file that @p path names: an owner that stops
 * removes its lock file, and a lock taken on the removed file guards
 * nothing. */
static bool stillNamed(int fd, const std::string &path)
{
    struct stat held{}, named{};
    return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

QueueLock QueueLock::take(const std::string &path)
{
    QueueLock lock;
    for (int attempt = 0; attempt < 10; attempt++) {
        int fd = openLockFile(path, true);
        if (fd < 0) {
            lock.why = "cannot open " + path + ": " + strerror(errno);
            return lock;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            lock.otherHolder = err == EWOULDBLOCK ? holderOf(fd) : 0;
            lock.why = err != EWOULDBLOCK ? "cannot lock " + path + ": " + strerror(err)
                       : lock.otherHolder     ? "held by pid " + std::to_string(lock.otherHolder)
                                              : "held by another process";
            close(fd);
            return lock;
        }
        if (!stillNamed(fd, path)) {
            close(fd);
            continue;
        }
        /* Best effort: a file of another user may be read-only to us, and
         * /proc/locks still names the holder then. */
        char pid[32];
        int n = snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(getpid()));
        bool recorded = ftruncate(fd, 0) == 0 && pwrite(fd, pid, static_cast<size_t>(n), 0) == n;
        (void)recorded;
        lock.fd = fd;
        lock.file = path;
        return lock;
    }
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

} // namespace zel::tools
