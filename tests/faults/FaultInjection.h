/*
 * FaultInjection.h - makes the n-th platform call of a shipped library fail.
 *
 * The test executable that links FaultInjection.cpp defines malloc, calloc,
 * free, setrlimit, the mq_* functions and the CEvent_* functions itself.
 * The shared libraries resolve those names at run time, so their calls land
 * here first; each definition forwards to the next one in the lookup order
 * (libc, the sanitizer runtime, the platform's event library) unless a
 * fault is armed for it. Nothing of this is in the shipped code.
 *
 * Only calls made from libzel_ui or libzel_picc count: a call is the
 * library's when its return address lies in one of the two libraries'
 * code. The fake daemon's queue calls, the test's own allocations and the
 * sanitizer's bookkeeping pass through uncounted and never fail.
 *
 *     zel::faults::record();            // dry run: which calls, in order
 *     UI_New(&ui);
 *     auto path = zel::faults::stop();  // {Setrlimit, Calloc, MqOpen, ...}
 *     zel::faults::arm({Site::MqOpen, 2, Kind::Fail, EMFILE});
 *     UI_New(&ui);                      // the daemon queue cannot be opened
 *     zel::faults::stop();
 *
 * While counting, a library's receive that would return at once on an
 * empty queue (a try: a non-blocking descriptor, or a deadline long past)
 * is held (uncounted) for up to kPromptMs until a message arrives,
 * as if the daemon had answered before the try: whether an answer is
 * there at the first try is a matter of scheduling, and a path must be
 * the same in every run. A daemon that takes longer puts the try that
 * finds nothing, and the library's ppoll, on the path.
 */
#ifndef ZEL_TEST_FAULTINJECTION_H
#define ZEL_TEST_FAULTINJECTION_H

#include <cstddef>
#include <string>
#include <vector>

namespace zel::faults {

enum class Site : unsigned char {
    Malloc,
    Calloc,
    Setrlimit,
    MqOpen,
    MqGetattr,
    MqSend,
    MqReceive,
    MqClose,
    MqUnlink,
    MqTimedsend,
    MqTimedreceive,
    Ppoll,
    CEventNew,
    CEventRegister,
    CEventBlock,
    CEventUnblock,
    CEventUnregister,
    CEventFree,
};
constexpr std::size_t kSites = static_cast<std::size_t>(Site::CEventFree) + 1;

/* How long a library's receive on an empty queue is held while counting. */
constexpr int kPromptMs = 250;

/* "malloc", "mq_open", "CEvent_New" and so on. */
const char *nameOf(Site site);

enum class Kind : unsigned char {
    /* The call fails with the fault's error: -1 (or NULL) and errno for
     * libc functions, the error as the result of a CEvent_* function.
     * Calls that acquire something (allocate, open, register, block, send,
     * receive, unlink) then do nothing; calls that release something
     * (close, unblock, unregister, free) release it first and report the
     * failure afterwards, so that a failed release leaks nothing. */
    Fail,
    /* The call returns -1 with EINTR without doing anything, as a signal
     * arriving before the transfer would make it. */
    Interrupt,
    /* mq_receive and mq_timedreceive: the message is taken, and its length is reported
     * one byte longer (one byte shorter when that would pass the buffer). */
    WrongLength,
    /* Nothing happens and the call reports that nothing could: mq_send
     * and mq_receive return -1 with EAGAIN (a full or empty queue at the
     * try), mq_timedsend and mq_timedreceive -1 with ETIMEDOUT, ppoll 0
     * at once, as when a slice of waiting passes in silence. */
    Expire,
};
const char *nameOf(Kind kind);

struct Fault {
    Site site;
    unsigned nth;          /* 1 = the first call of @p site after arming */
    Kind kind = Kind::Fail;
    int error = 0;         /* errno, or the CEvent_* result */
    unsigned times = 1;    /* consecutive calls of @p site that fail */
};

/* One call of a library, as recorded. */
struct Call {
    Site site;
    unsigned nth;          /* its occurrence among the calls of that site */
};

/* Starts counting the libraries' calls, without failing any. */
void record();
/* Starts counting and arms one fault. */
void arm(const Fault &fault);
/* Stops counting and disarms; returns the calls counted since record() or
 * arm(), in order. */
std::vector<Call> stop();
/* How many calls the armed fault has failed so far. */
unsigned fired();

/* The name of the last queue that a library asked to create (O_CREAT),
 * whether or not the creation was let through. Empty before the first. */
std::string lastCreatedQueue();

/* Blocks of memory that the libraries allocated and have not freed. A
 * client holds two; none is left once every client has been freed. */
std::size_t outstandingAllocations();

/* True when malloc and calloc of the libraries can be failed in this
 * build and run. They cannot under a sanitizer whose allocator is linked
 * into the executable itself (clang's static runtime), which the layer
 * would otherwise replace, nor under valgrind, which replaces malloc in
 * every object and so never lets the libraries' calls reach the layer. */
bool allocationFaultsAvailable();

/* Asks LeakSanitizer, where it runs, for a leak report now. Returns the
 * number of leak reports (0 without LeakSanitizer). */
int leakCheck();

} // namespace zel::faults

#endif /* ZEL_TEST_FAULTINJECTION_H */
