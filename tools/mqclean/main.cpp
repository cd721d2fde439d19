/*
 * main.cpp - zel-mqclean: lists, and with --remove removes, the message
 * queues of the terminal's libraries and simulators whose owner is gone.
 *
 * Queues outlive their processes: an application that is killed leaves
 * its client and event queues behind, a killed simulator its daemon
 * queues, and every queue of a user counts against one per-user budget
 * (RLIMIT_MSGQUEUE) until UI_New and PICC_New fail. Who owns a name is
 * decided in Ownership.cpp; a queue whose owner is, or may be, alive is
 * never removed.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <mqueue.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "Ownership.h"
#include "QueueLock.h"
#include "ToolSupport.h"

using namespace zel::tools;
using zel::common::QueueLock;
using zel::common::simulatorLockPath;
using zel::common::testLockPath;

namespace {

constexpr const char *kHelp =
    "usage: zel-mqclean [--remove] [--all] [QUEUE...]\n"
    "Lists the message queues of the terminal's libraries and simulators whose\n"
    "owner is gone: client and event queues of applications that ended without\n"
    "freeing their clients, daemon queues of a simulator that was killed. A queue\n"
    "whose owner cannot be proven gone is never removed, and is shown with the\n"
    "reason.\n"
    "\n"
    "  -r, --remove   remove the stale queues: the QUEUEs named, or all found\n"
    "  -a, --all      list every queue, also those in use and those not ours\n"
    "  -h, --help     this text\n"
    "  -V, --version  the version\n"
    "\n"
    "QUEUE is a name such as /uiQ0000123a0 or /uidCmdQ; with names, only those are\n"
    "judged. Without names the queues are listed from a private mount of the\n"
    "mqueue file system (which needs root), else from /dev/mqueue where it is\n"
    "mounted. Exit status: 0 done, also when nothing was stale; 1 the queues\n"
    "could not be listed, a queue could not be removed, or a named queue is\n"
    "missing or in use; 2 a wrong command line.\n";

constexpr long kMqueueMagic = 0x19800202;

struct Options {
    bool remove = false;
    bool all = false;
};

std::string errnoText(int err)
{
    const char *name = strerrorname_np(err);
    return std::string(name ? name : "errno " + std::to_string(err)) + " (" + strerror(err) + ")";
}

bool readQueueDirectory(const char *dir, std::vector<std::string> &names)
{
    DIR *d = opendir(dir);
    if (!d)
        return false;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(std::string("/") + e->d_name);
    closedir(d);
    return true;
}

/* True when a queue of this name exists in this process's namespace. */
bool queueExists(const std::string &name)
{
    mqd_t q = mq_open(name.c_str(), O_RDONLY | O_NONBLOCK);
    if (q != (mqd_t)-1) {
        mq_close(q);
        return true;
    }
    return errno != ENOENT;
}

/*
 * The queues of this IPC namespace. A mount of the mqueue file system
 * shows the namespace of the process that mounted it, so a fresh mount in
 * a private mount namespace is the true list; /dev/mqueue may have been
 * mounted from another namespace, so what it shows is checked here.
 */
bool listQueues(std::vector<std::string> &names, std::string &why)
{
    int mountError = 0;
    if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        char dir[] = "/tmp/zel-mqclean-XXXXXX";
        if (mkdtemp(dir)) {
            bool listed = mount("mqueue", dir, "mqueue", 0, nullptr) == 0;
            mountError = listed ? 0 : errno;
            listed = listed && readQueueDirectory(dir, names);
            umount(dir);
            rmdir(dir);
            if (listed)
                return true;
        }
    } else {
        mountError = errno;
    }
    struct statfs fs{};
    if (statfs("/dev/mqueue", &fs) == 0 && fs.f_type == kMqueueMagic) {
        std::vector<std::string> seen;
        if (readQueueDirectory("/dev/mqueue", seen)) {
            for (const std::string &n : seen)
                if (queueExists(n))
                    names.push_back(n);
            return true;
        }
    }
    why = "cannot list the queues: " + errnoText(mountError ? mountError : EPERM) +
          ": a private mount needs root, and /dev/mqueue is not mounted; name the queues instead";
    return false;
}

const char *stateText(Verdict::State s)
{
    switch (s) {
    case Verdict::State::Stale: return "stale";
    case Verdict::State::InUse: return "in use";
    case Verdict::State::Unknown: return "cannot tell";
    case Verdict::State::Foreign: break;
    }
    return "not ours";
}

/* Removes a stale queue. A daemon queue is removed under its simulator
 * lock, so that a simulator that starts meanwhile cannot lose the queue
 * it is creating. */
bool removeQueue(const std::string &name, const World &world, std::string &why)
{
    QueueLock guard;
    if (isDaemonQueue(name)) {
        uid_t owner = 0;
        if (!world.owner(name, owner, why)) {
            why = "cannot tell, not removed: " + why;
            return false;
        }
        guard = QueueLock::take(simulatorLockPath(name, owner), owner);
        if (!guard.held()) {
            why = "in use, not removed: " + guard.error();
            return false;
        }
        /* The simulator lock is ours now; a test program may still hold its own. */
        LockState test = world.lock(testLockPath(name, owner), owner);
        if (test.held) {
            why = "in use, not removed: held by " +
                  (test.holder ? "pid " + std::to_string(test.holder) : std::string("another process"));
            return false;
        }
    }
    if (mq_unlink(name.c_str()) != 0 && errno != ENOENT) {
        why = "cannot remove: " + errnoText(errno);
        return false;
    }
    /* The queue is gone, and so is the lock file of its simulator. */
    guard.removeFile();
    return true;
}

/* Judges, prints and (with --remove) removes one queue; false on a
 * failure. Counts the stale queues in @p stales. */
bool handle(const std::string &name, bool named, const Options &options, const World &world, int &stales)
{
    Verdict v = judge(name, world);
    bool stale = v.state == Verdict::State::Stale;
    stales += stale;
    if (options.remove && stale) {
        std::string why;
        if (!removeQueue(name, world, why)) {
            fprintf(stderr, "%s: %s: %s\n", programName(), name.c_str(), why.c_str());
            return false;
        }
        printf("%s removed: %s\n", name.c_str(), v.reason.c_str());
        return true;
    }
    if (named && options.remove) {
        fprintf(stderr, "%s: %s: %s, not removed: %s\n", programName(), name.c_str(), stateText(v.state),
                v.reason.c_str());
        return false;
    }
    /* A queue that cannot be judged is shown too: it may be what fills
     * the user's queue budget, and only its user or root can tell. */
    if (stale || named || options.all || v.state == Verdict::State::Unknown)
        printf("%s %s: %s\n", name.c_str(), stateText(v.state), v.reason.c_str());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    setProgramName("zel-mqclean");
    Options options;
    static const option longOptions[] = {{"remove", no_argument, nullptr, 'r'},
                                         {"all", no_argument, nullptr, 'a'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, 'V'},
                                         {nullptr, 0, nullptr, 0}};
    int c;
    opterr = 0;
    while ((c = getopt_long(argc, argv, "rahV", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'r': options.remove = true; break;
        case 'a': options.all = true; break;
        case 'h': fputs(kHelp, stdout); return kExitOk;
        case 'V': printVersion(); return kExitOk;
        default: return usage("unknown option %s", argv[optind - 1]);
        }
    }

    World world;
    std::vector<std::string> names;
    bool named = optind < argc;
    for (int i = optind; i < argc; i++) {
        std::string name = argv[i][0] == '/' ? argv[i] : std::string("/") + argv[i];
        if (name.size() < 2 || name.find('/', 1) != std::string::npos)
            return usage("%s is not a queue name", argv[i]);
        names.push_back(name);
    }
    if (!named) {
        std::string why;
        if (!listQueues(names, why)) {
            fprintf(stderr, "%s: %s\n", programName(), why.c_str());
            return kExitFailed;
        }
    }

    bool ok = true;
    int stales = 0;
    for (const std::string &name : names) {
        if (named && !queueExists(name)) {
            fprintf(stderr, "%s: %s: no such queue: %s\n", programName(), name.c_str(), errnoText(ENOENT).c_str());
            ok = false;
            continue;
        }
        ok = handle(name, named, options, world, stales) && ok;
    }
    if (!named && stales == 0)
        printf("no stale queue among the %zu found%s\n", names.size(), options.remove ? ": nothing removed" : "");
    return ok ? kExitOk : kExitFailed;
}
