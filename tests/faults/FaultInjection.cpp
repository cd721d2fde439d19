/*
 * FaultInjection.cpp - the test executable's own platform functions.
 *
 * Each definition here interposes the function of the same name for the
 * shipped libraries (the executable comes first in the lookup order) and
 * forwards to the next definition, found once with dlsym(RTLD_NEXT). A call
 * whose return address lies in a shipped library is counted and may be
 * failed; every other call passes straight through.
 *
 * The allocation functions need care. They run before anything else is
 * set up (dlsym itself may allocate while it resolves them), so a small
 * static arena serves the calls made during resolution; those blocks are
 * never handed to the real free. Under gcc's AddressSanitizer the next
 * malloc is the sanitizer's own (libasan comes right after the
 * executable), so every block still lives in the sanitizer's heap and
 * LeakSanitizer sees all of them. Under clang's sanitizers, whose runtime
 * is linked into the executable and defines malloc there, the layer
 * leaves allocation alone.
 */
#include "FaultInjection.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <mqueue.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>

#include "CEvent.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ZEL_FAULTS_NO_ALLOCATION 1
#endif
#endif

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace zel::faults {
namespace {

/* ---- which calls are the libraries' ---- */

struct Range {
    std::uintptr_t begin;
    std::uintptr_t end;
};
constexpr std::size_t kMaxRanges = 8;
Range codeRanges[kMaxRanges];
std::atomic<std::size_t> rangeCount{0};

int noteLibraryCode(dl_phdr_info *info, size_t, void *)
{
    const char *name = info->dlpi_name ? info->dlpi_name : "";
    if (!strstr(name, "libzel_ui.so") && !strstr(name, "libzel_picc.so"))
        return 0;
    std::size_t n = rangeCount.load(std::memory_order_relaxed);
    for (int i = 0; i < info->dlpi_phnum && n < kMaxRanges; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X))
            continue;
        std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
        codeRanges[n++] = {begin, begin + ph.p_memsz};
    }
    rangeCount.store(n, std::memory_order_release);
    return 0;
}

/* The shipped libraries are needed libraries of the test executable, so
 * they are mapped before any constructor of the executable runs. */
__attribute__((constructor)) void findLibraryCode()
{
    dl_iterate_phdr(noteLibraryCode, nullptr);
}

bool fromLibrary(const void *returnAddress)
{
    auto a = reinterpret_cast<std::uintptr_t>(returnAddress);
    std::size_t n = rangeCount.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; i++)
        if (a >= codeRanges[i].begin && a < codeRanges[i].end)
            return true;
    return false;
}

/* ---- counting and the armed fault ---- */

pthread_mutex_t stateLock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> counting{false};
bool armed;
Fault fault;
unsigned firedCount;
unsigned siteCounts[kSites];
constexpr std::size_t kMaxTrace = 4096;
Call trace[kMaxTrace];
std::size_t traceLength;
char createdQueue[64];

/* What an interposed function does with the call at hand. */
struct Decision {
    bool fail = false;
    Kind kind = Kind::Fail;
    int error = 0;
};

Decision decide(Site site)
{
    Decision d;
    if (!counting.load(std::memory_order_acquire))
        return d;
    pthread_mutex_lock(&stateLock);
    if (counting.load(std::memory_order_relaxed)) {
        unsigned nth = ++siteCounts[static_cast<std::size_t>(site)];
        if (traceLength < kMaxTrace)
            trace[traceLength++] = {site, nth};
        if (armed && fault.site == site && nth >= fault.nth && nth - fault.nth < fault.times) {
            d.fail = true;
            d.kind = fault.kind;
            d.error = fault.error;
            firedCount++;
        }
    }
    pthread_mutex_unlock(&stateLock);
    return d;
}

void start(bool arming, const Fault &f)
{
    pthread_mutex_lock(&stateLock);
    armed = arming;
    fault = f;
    firedCount = 0;
    memset(siteCounts, 0, sizeof siteCounts);
    traceLength = 0;
    counting.store(true, std::memory_order_release);
    pthread_mutex_unlock(&stateLock);
}

/* ---- the blocks the libraries hold ---- */

constexpr std::size_t kMaxLive = 256;
std::atomic<void *> live[kMaxLive];
std::atomic<std::size_t> liveCount{0};

void noteAllocated(void *p)
{
    if (!p)
        return;
    for (auto &slot : live) {
        void *expected = nullptr;
        if (slot.compare_exchange_strong(expected, p)) {
            liveCount.fetch_add(1);
            return;
        }
    }
}

void noteFreed(void *p)
{
    if (!p || liveCount.load(std::memory_order_relaxed) == 0)
        return;
    for (auto &slot : live) {
        void *expected = p;
        if (slot.compare_exchange_strong(expected, nullptr)) {
            liveCount.fetch_sub(1);
            return;
        }
    }
}

/* ---- the next definitions ---- */

template <typename Fn> Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

#define ZEL_NEXT(fn) \
    static auto real = zel::faults::next<decltype(&::fn)>(#fn)

/* The calls that take a timespec have a second entry point on a 32-bit
 * system built with a 64-bit time_t, and the header maps the name to it:
 * the definitions below are then that entry point, and forward to the
 * next one of the same time model, never to the 32-bit one (which would
 * misread the timespec). */
#ifdef __USE_TIME_BITS64
#define ZEL_NEXT_TIMED(fn, time64) \
    static auto real = zel::faults::next<decltype(&::fn)>(time64)
#else
#define ZEL_NEXT_TIMED(fn, time64) ZEL_NEXT(fn)
#endif

#ifndef ZEL_FAULTS_NO_ALLOCATION

/* Serves the allocations made while dlsym resolves the real allocator. */
alignas(16) char arena[64 * 1024];
std::atomic<std::size_t> arenaUsed{0};
thread_local bool resolving;

void *arenaAllocate(std::size_t n)
{
    std::size_t rounded = (n + 15) & ~std::size_t(15);
    std::size_t at = arenaUsed.fetch_add(rounded);
    if (at + rounded > sizeof arena)
        return nullptr;
    return arena + at;
}

bool inArena(const void *p)
{
    auto *c = static_cast<const char *>(p);
    return c >= arena && c < arena + sizeof arena;
}

/* Set by the first call that reaches this malloc. A tool that replaces
 * the allocator everywhere (valgrind) sends the libraries' calls past it,
 * and allocation faults cannot be made then. */
std::atomic<bool> mallocReached{false};

using MallocFn = void *(*)(std::size_t);
using CallocFn = void *(*)(std::size_t, std::size_t);
using FreeFn = void (*)(void *);
std::atomic<MallocFn> realMalloc{nullptr};
std::atomic<CallocFn> realCalloc{nullptr};
std::atomic<FreeFn> realFree{nullptr};

template <typename Fn> Fn resolve(std::atomic<Fn> &slot, const char *name)
{
    Fn fn = slot.load(std::memory_order_acquire);
    if (fn || resolving)
        return fn;
    resolving = true;
    fn = next<Fn>(name);
    resolving = false;
    slot.store(fn, std::memory_order_release);
    return fn;
}

#endif

} // namespace

const char *nameOf(Site site)
{
    static const char *const names[kSites] = {
        "malloc", "calloc", "setrlimit", "mq_open", "mq_getattr", "mq_send",
        "mq_receive", "mq_close", "mq_unlink", "mq_timedsend", "mq_timedreceive", "ppoll",
        "CEvent_New", "CEvent_RegisterForEvents",
        "CEvent_BlockEvents", "CEvent_UnblockEvents", "CEvent_UnregisterEventHandler",
        "CEvent_Free",
    };
    return names[static_cast<std::size_t>(site)];
}

const char *nameOf(Kind kind)
{
    switch (kind) {
    case Kind::Fail: return "fails";
    case Kind::Interrupt: return "is interrupted";
    case Kind::WrongLength: return "reports a wrong length";
    case Kind::Expire: return "expires";
    }
    return "?";
}

void record() { start(false, Fault{Site::Malloc, 0}); }
void arm(const Fault &f) { start(true, f); }

std::vector<Call> stop()
{
    pthread_mutex_lock(&stateLock);
    counting.store(false, std::memory_order_release);
    armed = false;
    std::vector<Call> calls(trace, trace + traceLength);
    pthread_mutex_unlock(&stateLock);
    return calls;
}

unsigned fired()
{
    pthread_mutex_lock(&stateLock);
    unsigned n = firedCount;
    pthread_mutex_unlock(&stateLock);
    return n;
}

std::string lastCreatedQueue()
{
    pthread_mutex_lock(&stateLock);
    std::string name(createdQueue);
    pthread_mutex_unlock(&stateLock);
    return name;
}

std::size_t outstandingAllocations() { return liveCount.load(); }

bool allocationFaultsAvailable()
{
#ifdef ZEL_FAULTS_NO_ALLOCATION
    return false;
#else
    return rangeCount.load() > 0 && mallocReached.load();
#endif
}

int leakCheck()
{
    return __lsan_do_recoverable_leak_check ? __lsan_do_recoverable_leak_check() : 0;
}

} // namespace zel::faults

using zel::faults::Decision;
using zel::faults::Kind;
using zel::faults::Site;

namespace {

Decision decideFor(Site site, const void *returnAddress)
{
    if (!zel::faults::fromLibrary(returnAddress))
        return Decision{};
    return zel::faults::decide(site);
}

void noteCreate(const char *name, int oflag, const void *returnAddress)
{
    if (!(oflag & O_CREAT) || !zel::faults::fromLibrary(returnAddress))
        return;
    pthread_mutex_lock(&zel::faults::stateLock);
    strncpy(zel::faults::createdQueue, name ? name : "", sizeof zel::faults::createdQueue - 1);
    pthread_mutex_unlock(&zel::faults::stateLock);
}

#define ZEL_CALLER __builtin_return_address(0)

/* One body for mq_open and its checked variant __mq_open_2, which a
 * fortified build calls for the two-argument form. */
mqd_t openQueue(const char *name, int oflag, mode_t mode, mq_attr *attr, const void *caller)
{
    ZEL_NEXT(mq_open);
    noteCreate(name, oflag, caller);
    Decision d = decideFor(Site::MqOpen, caller);
    if (d.fail) {
        errno = d.kind == Kind::Interrupt ? EINTR : d.error;
        return (mqd_t)-1;
    }
    return (oflag & O_CREAT) ? real(name, oflag, mode, attr) : real(name, oflag);
}

/* -1 with the decision's errno, for the acquiring calls; @p expired is
 * the errno of an Expire. */
template <typename T> T refuse(const Decision &d, T failed, int expired = ETIMEDOUT)
{
    errno = d.kind == Kind::Interrupt ? EINTR : d.kind == Kind::Expire ? expired : d.error;
    return failed;
}

/* A library's receive that returns at once on an empty queue (a
 * non-blocking descriptor, or a deadline long past), while counting: waits
 * up to kPromptMs for a message (see FaultInjection.h). The layer's own
 * calls count for no library. */
void awaitPrompt(mqd_t q, const void *caller, const struct timespec *until = nullptr)
{
    if (!zel::faults::counting.load(std::memory_order_acquire) ||
        !zel::faults::fromLibrary(caller))
        return;
    bool passed = until && until->tv_sec == 0 && until->tv_nsec == 0;
    mq_attr attr{};
    if (mq_getattr(q, &attr) != 0 || !(passed || (attr.mq_flags & O_NONBLOCK)) ||
        attr.mq_curmsgs > 0)
        return;
    pollfd fd{q, POLLIN, 0};
    (void)poll(&fd, 1, zel::faults::kPromptMs);
}

} // namespace

extern "C" {

#ifndef ZEL_FAULTS_NO_ALLOCATION

void *malloc(size_t n)
{
    using namespace zel::faults;
    MallocFn real = resolve(realMalloc, "malloc");
    if (!real)
        return arenaAllocate(n);
    mallocReached.store(true, std::memory_order_relaxed);
    const void *caller = ZEL_CALLER;
    if (!fromLibrary(caller))
        return real(n);
    if (decide(Site::Malloc).fail) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = real(n);
    noteAllocated(p);
    return p;
}

void *calloc(size_t count, size_t size)
{
    using namespace zel::faults;
    CallocFn real = resolve(realCalloc, "calloc");
    if (!real)
        return arenaAllocate(count * size); /* static storage is zero */
    const void *caller = ZEL_CALLER;
    if (!fromLibrary(caller))
        return real(count, size);
    if (decide(Site::Calloc).fail) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = real(count, size);
    noteAllocated(p);
    return p;
}

void free(void *p)
{
    using namespace zel::faults;
    if (!p || inArena(p))
        return;
    noteFreed(p);
    if (FreeFn real = resolve(realFree, "free"))
        real(p);
}

#endif /* ZEL_FAULTS_NO_ALLOCATION */

int setrlimit(__rlimit_resource_t resource, const struct rlimit *limit)
{
    ZEL_NEXT(setrlimit);
    Decision d = decideFor(Site::Setrlimit, ZEL_CALLER);
    if (d.fail)
        return refuse(d, -1);
    return real(resource, limit);
}

mqd_t mq_open(const char *name, int oflag, ...)
{
    mode_t mode = 0;
    mq_attr *attr = nullptr;
    if (oflag & O_CREAT) {
        va_list ap;
        va_start(ap, oflag);
        mode = va_arg(ap, mode_t);
        attr = va_arg(ap, mq_attr *);
        va_end(ap);
    }
    return openQueue(name, oflag, mode, attr, ZEL_CALLER);
}

mqd_t __mq_open_2(const char *name, int oflag)
{
    return openQueue(name, oflag, 0, nullptr, ZEL_CALLER);
}

int mq_getattr(mqd_t q, mq_attr *attr)
{
    ZEL_NEXT(mq_getattr);
    Decision d = decideFor(Site::MqGetattr, ZEL_CALLER);
    if (d.fail)
        return refuse(d, -1);
    return real(q, attr);
}

int mq_send(mqd_t q, const char *message, size_t length, unsigned priority)
{
    ZEL_NEXT(mq_send);
    Decision d = decideFor(Site::MqSend, ZEL_CALLER);
    if (d.fail)
        return refuse(d, -1, EAGAIN);
    return real(q, message, length, priority);
}

ssize_t mq_receive(mqd_t q, char *buffer, size_t capacity, unsigned *priority)
{
    ZEL_NEXT(mq_receive);
    awaitPrompt(q, ZEL_CALLER);
    Decision d = decideFor(Site::MqReceive, ZEL_CALLER);
    if (d.fail && d.kind != Kind::WrongLength)
        return refuse(d, static_cast<ssize_t>(-1), EAGAIN);
    ssize_t n = real(q, buffer, capacity, priority);
    if (d.fail && n >= 0)
        return static_cast<size_t>(n) + 1 <= capacity ? n + 1 : n - 1;
    return n;
}

int mq_timedsend(mqd_t q, const char *message, size_t length, unsigned priority,
                 const struct timespec *until)
{
    ZEL_NEXT_TIMED(mq_timedsend, "__mq_timedsend_time64");
    Decision d = decideFor(Site::MqTimedsend, ZEL_CALLER);
    if (d.fail)
        return refuse(d, -1);
    return real(q, message, length, priority, until);
}

ssize_t mq_timedreceive(mqd_t q, char *buffer, size_t capacity, unsigned *priority,
                        const struct timespec *until)
{
    ZEL_NEXT_TIMED(mq_timedreceive, "__mq_timedreceive_time64");
    awaitPrompt(q, ZEL_CALLER, until);
    Decision d = decideFor(Site::MqTimedreceive, ZEL_CALLER);
    if (d.fail && d.kind != Kind::WrongLength)
        return refuse(d, static_cast<ssize_t>(-1));
    ssize_t n = real(q, buffer, capacity, priority, until);
    if (d.fail && n >= 0)
        return static_cast<size_t>(n) + 1 <= capacity ? n + 1 : n - 1;
    return n;
}

int ppoll(struct pollfd *fds, nfds_t count, const struct timespec *span, const sigset_t *mask)
{
    ZEL_NEXT_TIMED(ppoll, "__ppoll64");
    Decision d = decideFor(Site::Ppoll, ZEL_CALLER);
    if (d.fail)
        return d.kind == Kind::Expire ? 0 : refuse(d, -1);
    return real(fds, count, span, mask);
}

int mq_close(mqd_t q)
{
    ZEL_NEXT(mq_close);
    Decision d = decideFor(Site::MqClose, ZEL_CALLER);
    int r = real(q);
    if (d.fail)
        return refuse(d, -1);
    return r;
}

int mq_unlink(const char *name)
{
    ZEL_NEXT(mq_unlink);
    Decision d = decideFor(Site::MqUnlink, ZEL_CALLER);
    if (d.fail)
        return refuse(d, -1);
    return real(name);
}

/* The event library: the next definition is the platform's (the fault
 * tests link it as a shared library). */

Status CEvent_New(CEvent **obj)
{
    ZEL_NEXT(CEvent_New);
    Decision d = decideFor(Site::CEventNew, ZEL_CALLER);
    if (d.fail)
        return static_cast<Status>(d.error);
    return real(obj);
}

Status CEvent_RegisterForEvents(CEvent *obj, UInt32 min, UInt32 max, CEvent_HandlerFn handler,
                                UInt32 *handle)
{
    ZEL_NEXT(CEvent_RegisterForEvents);
    Decision d = decideFor(Site::CEventRegister, ZEL_CALLER);
    if (d.fail)
        return static_cast<Status>(d.error);
    return real(obj, min, max, handler, handle);
}

Status CEvent_BlockEvents(CEvent *obj)
{
    ZEL_NEXT(CEvent_BlockEvents);
    Decision d = decideFor(Site::CEventBlock, ZEL_CALLER);
    if (d.fail)
        return static_cast<Status>(d.error);
    return real(obj);
}

Status CEvent_UnblockEvents(CEvent *obj)
{
    ZEL_NEXT(CEvent_UnblockEvents);
    Decision d = decideFor(Site::CEventUnblock, ZEL_CALLER);
    Status s = real(obj);
    return d.fail ? static_cast<Status>(d.error) : s;
}

Status CEvent_UnregisterEventHandler(CEvent *obj, UInt32 handle)
{
    ZEL_NEXT(CEvent_UnregisterEventHandler);
    Decision d = decideFor(Site::CEventUnregister, ZEL_CALLER);
    Status s = real(obj, handle);
    return d.fail ? static_cast<Status>(d.error) : s;
}

Status CEvent_Free(CEvent *obj)
{
    ZEL_NEXT(CEvent_Free);
    Decision d = decideFor(Site::CEventFree, ZEL_CALLER);
    Status s = real(obj);
    return d.fail ? static_cast<Status>(d.error) : s;
}

} // extern "C"
