/*
 * EchoDaemon.h - a daemon for load: answers every command at once with an
 * answer computed from the command, and records nothing.
 *
 * The recording fake daemon of the harness keeps every command it gets;
 * at a hundred thousand commands of four kilobytes that is more memory
 * than a test may take. This one only computes: the answer to each
 * command carries values taken from that command, so the caller can tell
 * its own answer from anyone else's.
 */
#ifndef ZEL_TEST_ECHODAEMON_H
#define ZEL_TEST_ECHODAEMON_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mqueue.h>
#include <string>
#include <thread>
#include <vector>

namespace zel::test {

class EchoDaemon {
public:
    using Message = std::vector<std::uint8_t>;
    /* Fills @p answers with the messages to send back for @p command (the
     * response first, then whatever follows it). */
    using Answer = std::function<void(const Message &command, std::vector<Message> &answers)>;

    /* Creates @p queueName for commands of @p commandSize bytes (a stale
     * queue of that name is removed first) and starts answering. The reply
     * address is the text at byte 4 of each command. */
    EchoDaemon(std::string queueName, std::size_t commandSize, Answer answer);
    ~EchoDaemon();
    EchoDaemon(const EchoDaemon &) = delete;
    EchoDaemon &operator=(const EchoDaemon &) = delete;

    std::uint64_t answered() const { return count.load(); }
    /* Failures of the daemon itself (a reply queue it could not open or
     * send to); 0 in a good run. */
    std::uint64_t failures() const { return failed.load(); }

private:
    void run();
    mqd_t replyQueue(const std::string &name);

    std::string name;
    std::size_t commandSize;
    Answer answer;
    mqd_t queue = (mqd_t)-1;
    std::map<std::string, mqd_t> replies;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> failed{0};
    std::thread worker;
};

/* How many exchanges a stress test makes: ZEL_STRESS_EXCHANGES when set,
 * else @p fallback (kept small so the test command stays quick; the
 * documented figures come from full runs). */
std::uint64_t stressExchanges(std::uint64_t fallback);

} // namespace zel::test

#endif /* ZEL_TEST_ECHODAEMON_H */
