/*
 * FakeDaemon.h - a service daemon that a test runs in its own process.
 *
 * It owns a daemon command queue on a real POSIX queue, records every
 * command byte for byte and answers each one on the queue named by the
 * command's reply address, from a script the test writes. A library under
 * test cannot tell it from the real daemon, so what it recorded is the
 * evidence of what the library sent.
 *
 *     auto daemon = FakeDaemon::ui();
 *     daemon.script(Reply::status(ERR_UI_BAD_RESPONSE));
 *     ... call the library ...
 *     EXPECT_EQ(FakeDaemon::mtypeOf(daemon.commands().at(0)), UID_CMD_TYPE_BUZZ);
 *
 * Answers are chosen in this order: the next script entry; else the hook,
 * if one is set; else the default answer (the response type that belongs
 * to the command, status 0, zero payload).
 */
#ifndef ZEL_TEST_FAKEDAEMON_H
#define ZEL_TEST_FAKEDAEMON_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mqueue.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zel::test {

using Bytes = std::vector<std::uint8_t>;

/* The bytes of a record, for payloads built from the wire structures. */
template <class T>
Bytes bytesOf(const T &record)
{
    Bytes out(sizeof record);
    std::memcpy(out.data(), &record, sizeof record);
    return out;
}

/* A record read from the start of a message (or from @p offset). Bytes the
 * message does not have read as zero. */
template <class T>
T recordOf(const Bytes &message, std::size_t offset = 0)
{
    T record;
    std::memset(&record, 0, sizeof record);
    if (offset < message.size())
        std::memcpy(&record, message.data() + offset,
                    std::min(sizeof record, message.size() - offset));
    return record;
}

/* One answer of the daemon. */
class Reply {
public:
    /* A full response: mtype and status at bytes 0 and 4, the payload at
     * byte 8, zero up to the response size. */
    static Reply response(std::int32_t mtype, std::uint32_t status = 0, Bytes payload = {});
    /* A response of the type that belongs to the command. */
    static Reply status(std::uint32_t status, Bytes payload = {});
    static Reply ok(Bytes payload = {}) { return status(0, std::move(payload)); }
    /* A message sent as it is, of any length (0 included). */
    static Reply raw(Bytes message);
    /* No answer: the client waits until the test answers by hand
     * (FakeDaemon::answer) or the daemon is destroyed. */
    static Reply none();

    /* Waits before answering. */
    Reply &after(std::chrono::milliseconds delay);
    /* Raw messages sent after the answer, in order (a signature stream). */
    Reply &followedBy(std::vector<Bytes> messages);

private:
    friend class FakeDaemon;
    enum class Kind { Response, Raw, None };
    Kind kind = Kind::None;
    std::optional<std::int32_t> mtype;  /* empty: the command's own type */
    std::uint32_t statusWord = 0;
    Bytes bytes;                        /* payload, or the raw message */
    std::chrono::milliseconds delay{0};
    std::vector<Bytes> trailer;
};

struct DaemonConfig {
    std::string queueName;
    std::size_t commandSize;
    std::size_t responseSize;
    long maxMessages;
    /* The reply address: a char field at byte 4 of each command. */
    std::size_t replyAddressWidth;
    /* The default response type is the command's plus this ... */
    std::int32_t responseTypeOffset;
    /* ... except for the commands listed here. */
    std::map<std::int32_t, std::int32_t> responseTypes;
};

class FakeDaemon {
public:
    /* Computes the answer to a command when the script is used up. */
    using Hook = std::function<Reply(const Bytes &command)>;

    /* Creates the command queue (removing a stale one first) and starts
     * answering. Throws std::system_error when the queue cannot be made. */
    explicit FakeDaemon(DaemonConfig config);
    /* Stops the thread, closes and removes the queue; also while a test
     * is failing. A client still waiting for an answer gets none. */
    ~FakeDaemon();
    FakeDaemon(const FakeDaemon &) = delete;
    FakeDaemon &operator=(const FakeDaemon &) = delete;

    /* The UI daemon: "/uidCmdQ", commands of 4068 bytes, responses of 4088,
     * 24-byte reply address, response type = command + 0x20000. */
    static DaemonConfig uiConfig(long maxMessages = 10);
    /* The PICC daemon: "/piccdCmdQ", 548 and 536 bytes, 16-byte reply
     * address, response type = command + 0x10000 (35 and 36 swapped). */
    static DaemonConfig piccConfig(long maxMessages = 10);
    static FakeDaemon ui(long maxMessages = 10) { return FakeDaemon(uiConfig(maxMessages)); }
    static FakeDaemon picc(long maxMessages = 10) { return FakeDaemon(piccConfig(maxMessages)); }

    /* A client whose bound ended before its answer has moved to a fresh
     * queue: with this, an answer for a queue that is gone is dropped
     * instead of failing the test. */
    void letClientsLeave() { clientsMayLeave = true; }

    /* Appends answers to the script; each command takes the first. */
    void script(Reply reply);
    void script(std::vector<Reply> replies);
    void onCommand(Hook hook);

    /* Every command received so far, in order, as received. */
    std::vector<Bytes> commands() const;
    std::size_t commandCount() const;
    /* Waits until at least @p count commands have arrived. */
    bool waitForCommands(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    /* Sends @p reply now, from the calling thread, to the reply address of
     * @p command (after a Reply::none(), say). */
    void answer(const Bytes &command, const Reply &reply);
    /* The same to a queue named by the test. */
    void answerTo(const std::string &clientQueue, const Bytes &command, const Reply &reply);

    const DaemonConfig &config() const { return cfg; }
    /* The reply address of a command: the field's text up to its first 0. */
    std::string replyAddressOf(const Bytes &command) const;
    std::int32_t defaultResponseType(std::int32_t commandType) const;
    static std::int32_t mtypeOf(const Bytes &message);

private:
    void run();
    Reply nextReply(const Bytes &command);
    bool sleepUnlessStopping(std::chrono::milliseconds delay);
    void deliver(const std::string &clientQueue, const Bytes &command, const Reply &reply);
    Bytes materialise(const Bytes &command, const Reply &reply) const;
    bool sendTo(mqd_t queue, const Bytes &message);
    void fail(const std::string &what);

    DaemonConfig cfg;
    std::atomic<bool> clientsMayLeave{false};
    mqd_t queue = (mqd_t)-1;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::vector<Bytes> received;
    std::deque<Reply> pending;
    Hook hook;

    std::thread worker;
};

/* The UI event queue "/UIEventQ", made by the test in the place of the
 * process outside the library that owns it. Removed again when destroyed. */
class UiEventQueue {
public:
    static constexpr const char *kName = "/UIEventQ";
    static constexpr std::size_t kEventSize = 1124;

    struct Posted {
        Bytes bytes;
        unsigned priority;
    };

    explicit UiEventQueue(long maxMessages = 10);
    ~UiEventQueue();
    UiEventQueue(const UiEventQueue &) = delete;
    UiEventQueue &operator=(const UiEventQueue &) = delete;

    /* Takes every message posted so far, in queue order; never waits. */
    std::vector<Posted> drain();
    /* Messages in the queue now. */
    long pending() const;
    /* Posts filler records until the queue is full. */
    void fill();

private:
    mqd_t queue = (mqd_t)-1;
    long capacity;
};

} // namespace zel::test

#endif /* ZEL_TEST_FAKEDAEMON_H */
