/*
 * Ownership.cpp - the rules of Ownership.h.
 */
#include "Ownership.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace zel::tools {

namespace {

/* The kernel never hands out a process id above this (PID_MAX_LIMIT). */
constexpr unsigned long kPidLimit = 4194304;

bool allHex(std::string_view s)
{
    return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

pid_t pidInRange(std::string_view hex)
{
    unsigned long pid = std::strtoul(std::string(hex).c_str(), nullptr, 16);
    return pid > 0 && pid <= kPidLimit ? static_cast<pid_t>(pid) : 0;
}

/* A process id as "%x" prints it: no leading zero; 0 when it is none. */
pid_t pidOf(std::string_view hex)
{
    if (!allHex(hex) || hex[0] == '0' || hex.size() > 6)
        return 0;
    return pidInRange(hex);
}

/* A process id as "%8.8x" prints it. */
pid_t paddedPidOf(std::string_view hex)
{
    return hex.size() == 8 && allHex(hex) ? pidInRange(hex) : 0;
}

Verdict byProcess(pid_t pid, const World &world)
{
    if (world.processRunning(pid))
        return {Verdict::State::InUse, "process " + std::to_string(pid) + " is running"};
    return {Verdict::State::Stale, "process " + std::to_string(pid) + " is gone"};
}

/* Every split of the digits into a process id and a counter that "%x%x"
 * could have printed; the first process that may own the name keeps it. */
Verdict piccClient(std::string_view digits, const World &world)
{
    if (!allHex(digits) || digits.size() < 2)
        return {Verdict::State::Foreign, "not a PICC client name"};
    std::string candidates;
    for (size_t k = 1; k < digits.size(); k++) {
        std::string_view counter = digits.substr(k);
        if (counter.size() > 1 && counter[0] == '0')
            continue;
        pid_t pid = pidOf(digits.substr(0, k));
        if (!pid)
            continue;
        if (!world.processRunning(pid))
            continue;
        switch (world.libraryLoaded(pid, "libzel_picc")) {
        case World::Library::Loaded:
            return {Verdict::State::InUse, "process " + std::to_string(pid) + " has libzel_picc loaded"};
        case World::Library::Unknown:
            return {Verdict::State::InUse, "process " + std::to_string(pid) + " is running and may own it"};
        case World::Library::Absent:
            candidates += (candidates.empty() ? "" : ", ") + std::to_string(pid);
            break;
        }
    }
    if (candidates.empty())
        return {Verdict::State::Stale, "no process its name can stand for is running"};
    return {Verdict::State::Stale, "processes " + candidates + " are running without libzel_picc"};
}

Verdict daemonQueue(const std::string &queue, const World &world)
{
    LockState simulator = world.lock(simulatorLockPath(queue));
    LockState test = world.lock(testLockPath(queue));
    for (const LockState *l : {&simulator, &test}) {
        if (l->held)
            return {Verdict::State::InUse,
                    l->holder ? "held by pid " + std::to_string(l->holder) : std::string("held by another process")};
    }
    if (!simulator.exists && !test.exists)
        return {Verdict::State::Foreign, "no simulator or test locked it: the daemon's own"};
    return {Verdict::State::Stale, "no simulator or test holds it any more"};
}

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

} // namespace

bool World::processRunning(pid_t pid) const
{
    /* EPERM: it runs, as another user. */
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

World::Library World::libraryLoaded(pid_t pid, const char *name) const
{
    /* The map of another user's process cannot be opened without the
     * right to trace it; then nothing can be told. A kernel thread's map
     * opens and is empty. */
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    if (!maps)
        return Library::Unknown;
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos)
            return Library::Loaded;
    return Library::Absent;
}

LockState World::lock(const std::string &path) const
{
    return probeLock(path);
}

Verdict judge(const std::string &fullName, const World &world)
{
    std::string_view name = fullName;
    if (startsWith(name, "/"))
        name.remove_prefix(1);
    if (name == "uidCmdQ" || name == "UIEventQ" || name == "piccdCmdQ")
        return daemonQueue(std::string(name), world);
    if (startsWith(name, "uiQ")) {
        std::string_view digits = name.substr(3);
        if (pid_t pid = digits.size() > 8 && allHex(digits) ? paddedPidOf(digits.substr(0, 8)) : 0)
            return byProcess(pid, world);
        return {Verdict::State::Foreign, "not a UI client name"};
    }
    if (startsWith(name, "PICCQ"))
        return piccClient(name.substr(5), world);
    for (std::string_view prefix : {"cev", "harnessQ"}) {
        if (startsWith(name, prefix)) {
            if (pid_t pid = pidOf(name.substr(prefix.size())))
                return byProcess(pid, world);
            break;
        }
    }
    return {Verdict::State::Foreign, "not a queue of the terminal's libraries"};
}

} // namespace zel::tools
