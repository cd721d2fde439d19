/*
 * Ownership.cpp - the rules of Ownership.h, and the machine they are
 * asked about.
 */
#include "Ownership.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mqueue.h>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "PICCD.h"
#include "UID.h"

namespace zel::tools {

namespace {

/* The kernel never hands out a process id above this (PID_MAX_LIMIT). */
constexpr unsigned long kPidLimit = 4194304;

// Upper-case digits are refused because "%x" prints lower case. An empty string is refused too,
// which lets pidOf look at hex[0] after this check.
bool allHex(std::string_view s)
{
    return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Expects digits already checked by the caller. The limit is 0x400000, so "400000" is taken, while
// "400001" and zero give 0, meaning no process id.
pid_t pidInRange(std::string_view hex)
{
    unsigned long pid = std::strtoul(std::string(hex).c_str(), nullptr, 16);
    return pid > 0 && pid <= kPidLimit ? static_cast<pid_t>(pid) : 0;
}

/* A process id as "%x" prints it: no leading zero; 0 when it is none. */
pid_t pidOf(std::string_view hex)
{
    // Six digits are enough, as the highest id, 0x400000, has six.
    if (!allHex(hex) || hex[0] == '0' || hex.size() > 6)
        return 0;
    return pidInRange(hex);
}

/* A process id as "%8.8x" prints it. */
pid_t paddedPidOf(std::string_view hex)
{
    return hex.size() == 8 && allHex(hex) ? pidInRange(hex) : 0;
}

// substr shortens its count to what is there, so a name shorter than the prefix compares unequal
// and does not throw.
bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

// Names at most four processes to keep the message short: five give "processes 1, 2, 3, 4, ...".
// Callers pass a list that is not empty.
std::string processList(const std::vector<pid_t> &pids)
{
    std::string list = pids.size() == 1 ? "process " : "processes ";
    for (size_t i = 0; i < pids.size() && i < 4; i++)
        list += (i ? ", " : "") + std::to_string(pids[i]);
    return list + (pids.size() > 4 ? ", ..." : "");
}

/* A client queue: alive while held, gone when nobody holds it and every
 * process that could was seen. @p pid is the process its name gives, or 0. */
Verdict clientQueue(const std::string &name, pid_t pid, const World &world)
{
    uid_t owner = 0;
    std::string why;
    if (!world.owner(name, owner, why))
        return {Verdict::State::Unknown, "cannot tell whether its owner is gone: " + why};
    World::Holders h = world.holders(name, owner);
    std::vector<pid_t> all = h.readers;
    all.insert(all.end(), h.writers.begin(), h.writers.end());
    if (!all.empty())
        return {Verdict::State::InUse, processList(all) + " holds it open"};
    // Looked at only after the holders: one holder seen proves the queue is in use, whatever is
    // out of sight, but seeing none proves nothing unless every possible holder could be seen.
    if (!h.blind.empty())
        return {Verdict::State::Unknown, "no process in sight holds it open, but " + h.blind};
    std::string reason = "no process holds it open";
    if (pid)
        reason += " (process " + std::to_string(pid) + " made it)";
    return {Verdict::State::Stale, reason};
}

// Asks the lock files first, then the open descriptors. Only readers count as use here, unlike in
// clientQueue: a process that merely has the queue open for writing does not keep it from being
// stale.
Verdict daemonQueue(const std::string &name, const World &world)
{
    uid_t owner = 0;
    std::string why;
    if (!world.owner(name, owner, why))
        return {Verdict::State::Unknown, "cannot tell whether its daemon is gone: " + why};
    LockState simulator = world.lock(zel::common::simulatorLockPath(name, owner), owner);
    LockState test = world.lock(zel::common::testLockPath(name, owner), owner);
    for (const LockState *l : {&simulator, &test}) {
        // Tested before held, so a lock file that cannot be relied on gives Unknown even when it
        // appears to be locked.
        if (!l->untrusted.empty())
            return {Verdict::State::Unknown, "its lock file proves nothing: " + l->untrusted};
        if (l->held)
            return {Verdict::State::InUse,
                    l->holder ? "held by pid " + std::to_string(l->holder) : std::string("held by another process")};
    }
    // A lock file left behind, though unheld, is the sign that a simulator or test used this
    // queue. Without one the queue is never called stale, even when nobody reads it.
    if (!simulator.exists && !test.exists)
        return {Verdict::State::Foreign, "no simulator or test locked it: the daemon's own"};
    World::Holders h = world.holders(name, owner);
    if (!h.readers.empty())
        return {Verdict::State::InUse, "no simulator or test holds it, but " + processList(h.readers) + " reads it"};
    if (!h.blind.empty())
        return {Verdict::State::Unknown, "no simulator or test holds it, but " + h.blind};
    return {Verdict::State::Stale, "no simulator or test holds it any more"};
}

} // namespace

/* ---- The machine as it is -------------------------------------------- */

namespace {

/* The queue @p name opened only to be looked at: for reading, else (a
 * client queue another user may only write) for writing. */
int openToLook(const std::string &name)
{
    // Without O_CREAT, looking at a queue that has gone fails and does not make a new one. On
    // Linux the descriptor returned is a file descriptor, which is why callers can use fstat on
    // it.
    mqd_t q = mq_open(name.c_str(), O_RDONLY | O_NONBLOCK);
    if (q == (mqd_t)-1 && errno == EACCES)
        q = mq_open(name.c_str(), O_WRONLY | O_NONBLOCK);
    return static_cast<int>(q);
}

std::string link(const std::string &path)
{
    char text[128];
    ssize_t n = readlink(path.c_str(), text, sizeof text - 1);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

/*
 * Why some process that may share this IPC namespace could be out of
 * sight, or empty when none can be. In the machine's first PID namespace
 * every process is in sight. In another one, an IPC namespace that is not
 * that of its init was made inside it, and only its processes and those
 * of the namespaces below it, all in sight, share it.
 */
std::string outOfSight()
{
    // /proc/self names the caller by its id in the namespace /proc was mounted for. If that
    // differs from getpid, the ids and descriptors listed there are not those of this namespace.
    if (link("/proc/self") != std::to_string(getpid()))
        return "/proc is not this PID namespace's";
    if (link("/proc/self/ns/pid") == "pid:[4026531836]")
        return {};
    std::string ours = link("/proc/self/ns/ipc"), init = link("/proc/1/ns/ipc");
    // Must come before the comparison: an unreadable link is empty, would differ from ours, and
    // would pass for proof that every process is in sight.
    if (init.empty())
        return "the IPC namespace of this PID namespace's init cannot be read (run as root)";
    if (init != ours)
        return {};
    return "processes of other PID namespaces may share this IPC namespace";
}

} // namespace

// The uid means something only when this returns true; on failure the reason is in why.
bool World::owner(const std::string &name, uid_t &uid, std::string &why) const
{
    int q = openToLook(name);
    if (q < 0) {
        why = std::string("cannot open it: ") + strerror(errno);
        return false;
    }
    struct stat st{};
    bool ok = fstat(q, &st) == 0;
    mq_close(q);
    uid = st.st_uid;
    if (!ok)
        why = "cannot look at it";
    return ok;
}

void World::scan(dev_t queues) const
{
    scanned = true;
    sight = outOfSight();
    DIR *proc = opendir("/proc");
    if (!proc) {
        sight = "/proc cannot be read";
        return;
    }
    while (dirent *e = readdir(proc)) {
        char *end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (*end || pid <= 0 || pid == getpid())
            continue;
        std::string dir = "/proc/" + std::to_string(pid);
        Process p{static_cast<pid_t>(pid), {}, false, {}};
        std::ifstream status(dir + "/status");
        bool uidsKnown = false;
        for (std::string line; std::getline(status, line);) {
            if (line.compare(0, 4, "Uid:") == 0) {
                std::istringstream fields(line.substr(4));
                fields >> p.uids[0] >> p.uids[1] >> p.uids[2] >> p.uids[3];
                uidsKnown = static_cast<bool>(fields);
                break;
            }
        }
        if (!uidsKnown)
            continue; /* gone meanwhile */
        DIR *fds = opendir((dir + "/fd").c_str());
        if (!fds && (errno == ENOENT || errno == ESRCH))
            continue; /* gone between its status and its descriptors */
        if (fds) {
            p.readable = true;
            while (dirent *f = readdir(fds)) {
                if (f->d_name[0] == '.')
                    continue;
                struct stat st{};
                if (stat((dir + "/fd/" + f->d_name).c_str(), &st) != 0 || st.st_dev != queues)
                    continue;
                /* The access mode, from the flags in octal. */
                std::ifstream info(dir + "/fdinfo/" + f->d_name);
                bool reads = true;
                for (std::string line; std::getline(info, line);) {
                    if (line.compare(0, 6, "flags:") == 0) {
                        reads = (std::strtoul(line.c_str() + 6, nullptr, 8) & O_ACCMODE) != O_WRONLY;
                        break;
                    }
                }
                p.queues.push_back({{st.st_dev, st.st_ino}, reads});
            }
            closedir(fds);
        }
        processes.push_back(std::move(p));
    }
    closedir(proc);
}

// Finds the queue by device and inode, not by name, among the descriptors scan recorded. An empty
// blind means that the lists can be taken as complete.
World::Holders World::holders(const std::string &name, uid_t owner) const
{
    Holders h;
    int q = openToLook(name);
    struct stat st{};
    bool known = q >= 0 && fstat(q, &st) == 0;
    if (q >= 0)
        mq_close(q);
    if (!known) {
        h.blind = "it cannot be looked at";
        return h;
    }
    if (!scanned)
        scan(st.st_dev);
    h.blind = sight;
    std::vector<pid_t> unreadable;
    for (const Process &p : processes) {
        if (!p.readable) {
            /* Only the owner's user, or root, can have opened it. */
            for (uid_t u : p.uids)
                if (u == owner || u == 0) {
                    unreadable.push_back(p.pid);
                    break;
                }
            continue;
        }
        for (const auto &[file, reads] : p.queues) {
            if (file.first != st.st_dev || file.second != st.st_ino)
                continue;
            (reads ? h.readers : h.writers).push_back(p.pid);
            break;
        }
    }
    // A reason that applies to the whole machine goes before the list of single processes.
    if (h.blind.empty() && !unreadable.empty())
        h.blind = "the descriptors of " + processList(unreadable) + " cannot be read (run as root)";
    return h;
}

LockState World::lock(const std::string &path, uid_t owner) const
{
    return zel::common::probeLock(path, owner);
}

// The name must carry its leading slash, as judge makes sure.
bool isDaemonQueue(std::string_view name)
{
    return name == UID_CMD_QUEUE_NAME || name == UI_EVENT_QUEUE_NAME || name == PICCD_CMD_QUEUE_NAME;
}

// Takes the name with or without its slash. Names that fit no known pattern are Foreign without
// the world being asked, so only recognised queues can come out as stale.
Verdict judge(const std::string &fullName, const World &world)
{
    std::string_view name = fullName;
    if (startsWith(name, "/"))
        name.remove_prefix(1);
    std::string queue(1, '/');
    queue.append(name);
    if (isDaemonQueue(queue))
        return daemonQueue(queue, world);
    if (std::string_view digits = queue; startsWith(digits, UI_CLIENT_QUEUE_PREFIX)) {
        // sizeof counts the closing null of the literal, hence the minus one.
        digits.remove_prefix(sizeof UI_CLIENT_QUEUE_PREFIX - 1);
        // Eight padded digits give the process, and at least one more hex digit must follow:
        // "000004d21" after the prefix is process 0x4d2, 1234.
        if (pid_t pid = digits.size() > 8 && allHex(digits) ? paddedPidOf(digits.substr(0, 8)) : 0)
            return clientQueue(queue, pid, world);
        return {Verdict::State::Foreign, "not a UI client name"};
    }
    if (std::string_view digits = queue; startsWith(digits, PICCD_CLIENT_Q_PREFIX)) {
        digits.remove_prefix(sizeof PICCD_CLIENT_Q_PREFIX - 1);
        // No process id is read from these digits, so 0 is passed on and the reason names no
        // maker.
        if (digits.size() < 2 || !allHex(digits))
            return {Verdict::State::Foreign, "not a PICC client name"};
        return clientQueue(queue, 0, world);
    }
    for (std::string_view prefix : {"cev", "harnessQ"}) {
        if (startsWith(name, prefix)) {
            // The whole rest must be the id: "cev4d2" is process 1234, but "cev04d2" has a leading
            // zero and ends up Foreign.
            if (pid_t pid = pidOf(name.substr(prefix.size())))
                return clientQueue(queue, pid, world);
            break;
        }
    }
    return {Verdict::State::Foreign, "not a queue of the terminal's libraries"};
}

} // namespace zel::tools
