/*
 * VirtualCard.cpp - the connection to vpcd: follow the field, connect,
 * answer frames, close when the card leaves, and pause before the next
 * attempt when the peer did not work.
 */
#include "VirtualCard.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Log.h"

namespace zel::sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLargestFrame = 4096; /* an extended APDU with room */
constexpr int kLookEveryMs = 100;           /* how often a wait looks whether the card is still wanted */

enum Control : std::uint8_t { kPowerOff = 0, kPowerOn = 1, kReset = 2, kGetAtr = 4 };

/* Milliseconds from now to @p deadline, at least 0 and at most a look's. */
int slice(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, kLookEveryMs));
}

} // namespace

class VirtualCard::Link {
public:
    Link(Reader &simulated, std::string vpcdHost, int vpcdPort)
        : reader(simulated), host(std::move(vpcdHost)), port(vpcdPort)
    {
    }

    /* Called by Reader::watch, with the reader's lock held; false ends
     * the watch once the card is stopped. */
    bool seen(const ReaderView &view)
    {
        std::string sole;
        int inField = 0;
        for (const ReaderView::CardView &c : view.cards)
            if (c.inField && ++inField == 1)
                sole = c.name;
        std::lock_guard<std::mutex> guard(lock);
        wanted = inField == 1 ? sole : std::string();
        changed.notify_all();
        return !stopping;
    }

    void stop()
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        changed.notify_all();
    }

    void serve()
    {
        auto pause = kFirstPause;
        while (std::optional<std::string> card = nextCard()) {
            Session s = attend(*card);
            if (s.end == End::Stopped)
                return;
            /* A peer that closes at once, sends a bad frame or reads no
             * answer did not work, whatever it answered before. */
            bool worked = s.answered > 0 && (s.end == End::CardLeft || (s.end == End::Closed && s.lasted >= kSettled));
            if (worked) {
                if (failing)
                    SIM_INFO("vpcd at %s:%d works again", host.c_str(), port);
                failing = false;
                pause = kFirstPause;
            }
            if (worked || s.end == End::CardLeft)
                continue;
            if (!failing)
                SIM_ERROR("vpcd at %s:%d: %s (trying again after pauses growing to %lld ms; said once until it works)",
                          host.c_str(), port, s.fault.c_str(), static_cast<long long>(kLastPause.count()));
            failing = true;
            if (!rest(pause))
                return;
            pause = std::min(pause * 2, kLastPause);
        }
    }

private:
    enum class End { Stopped, CardLeft, Refused, Closed, BadFrame, Unsent };
    struct Session {
        End end = End::Closed;
        int answered = 0; /* frames answered */
        Clock::duration lasted{};
        std::string fault; /* what went wrong, for the log */
    };

    /* The card to put in vpcd's reader, once one is wanted; nothing when
     * stopped. */
    std::optional<std::string> nextCard()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return stopping || !wanted.empty(); });
        return stopping ? std::nullopt : std::optional<std::string>(wanted);
    }

    /* Waits @p pause; false when stopped meanwhile. */
    bool rest(std::chrono::milliseconds pause)
    {
        std::unique_lock<std::mutex> guard(lock);
        return !changed.wait_for(guard, pause, [this] { return stopping; });
    }

    /* Stopped, or the card is no longer the one wanted. */
    std::optional<End> leaving(const std::string &card)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopping)
            return End::Stopped;
        if (wanted != card)
            return End::CardLeft;
        return std::nullopt;
    }

    Session attend(const std::string &card)
    {
        Session s;
        auto began = Clock::now();
        int fd = connectTo(card, s);
        if (fd < 0)
            return s;
        answerFrames(fd, card, s);
        close(fd);
        s.lasted = Clock::now() - began;
        if (s.answered > 0) {
            reader.contactlessPowerOff(card);
            SIM_INFO("card %s leaves vpcd's reader", card.c_str());
        }
        return s;
    }

    /* A connection within kIoBound, non-blocking from then on; -1 with
     * the session's end set when there is none. */
    int connectTo(const std::string &card, Session &s)
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            s.end = End::Refused;
            s.fault = strerror(errno);
            return -1;
        }
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &at.sin_addr);
        int error = connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 ? 0 : errno;
        for (auto deadline = Clock::now() + kIoBound; error == EINPROGRESS;) {
            if (std::optional<End> end = leaving(card)) {
                s.end = *end;
                close(fd);
                return -1;
            }
            if (Clock::now() >= deadline) {
                error = ETIMEDOUT;
                break;
            }
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, slice(deadline)) > 0) {
                socklen_t length = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            }
        }
        if (error) {
            s.end = End::Refused;
            s.fault = strerror(error);
            close(fd);
            return -1;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }

    /* Reads exactly @p n bytes, looking every 100 ms whether the card is
     * still wanted; false with the session's end set otherwise. */
    bool readAll(int fd, const std::string &card, std::uint8_t *into, std::size_t n, Session &s)
    {
        while (n) {
            if (std::optional<End> end = leaving(card)) {
                s.end = *end;
                return false;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kLookEveryMs) <= 0)
                continue;
            ssize_t got = read(fd, into, n);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (got <= 0) {
                s.end = End::Closed;
                s.fault = s.answered ? "it closed the connection" : "it closed the connection before a frame";
                return false;
            }
            /* vpcd writes a frame's length and its bytes apart and waits
             * for the first write's ACK before the second (Nagle): an ACK
             * at once, not after the delayed-ACK time, saves 40 ms a frame.
             * The kernel forgets the setting after a while: set it anew. */
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            into += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

    /* Sends a frame within kIoBound: a peer that stops reading loses its
     * connection, not the thread that serves the card. */
    static bool sendFrame(int fd, const ByteString &bytes)
    {
        std::uint8_t frame[2 + kLargestFrame];
        std::size_t n = std::min(bytes.size(), kLargestFrame), sent = 0;
        frame[0] = static_cast<std::uint8_t>(n >> 8);
        frame[1] = static_cast<std::uint8_t>(n);
        memcpy(frame + 2, bytes.data(), n);
        for (auto deadline = Clock::now() + kIoBound; sent < n + 2 && Clock::now() < deadline;) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, slice(deadline)) <= 0)
                continue;
            ssize_t k = send(fd, frame + sent, n + 2 - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (k < 0 && errno != EAGAIN && errno != EINTR)
                break;
            sent += k > 0 ? static_cast<std::size_t>(k) : 0;
        }
        explicit_bzero(frame, n + 2); /* a response may carry card data */
        return sent == n + 2;
    }

    void answerFrames(int fd, const std::string &card, Session &s)
    {
        std::uint8_t header[2], body[kLargestFrame];
        while (readAll(fd, card, header, 2, s)) {
            std::size_t n = static_cast<std::size_t>(header[0] << 8 | header[1]);
            if (n == 0 || n > kLargestFrame) {
                s.end = End::BadFrame;
                s.fault = "it sent a frame of " + std::to_string(n) + " bytes, closed";
                return;
            }
            if (!readAll(fd, card, body, n, s))
                return;
            std::optional<ByteString> answer;
            if (n == 1) {
                if (body[0] == kGetAtr)
                    answer = reader.contactlessAtr(card);
                else if (body[0] == kPowerOff || body[0] == kReset)
                    reader.contactlessPowerOff(card);
            } else {
                answer = reader.answerContactless(card, ByteString(body, body + n));
                explicit_bzero(body, n); /* a command may carry a key */
                if (!answer) {
                    s.end = End::CardLeft; /* the card left, or stays silent: vpcd sees it go */
                    return;
                }
            }
            if (s.answered++ == 0)
                SIM_INFO("card %s is in vpcd's reader at %s:%d", card.c_str(), host.c_str(), port);
            if (!answer)
                continue; /* power on, off and reset have no answer */
            bool sent = sendFrame(fd, *answer);
            explicit_bzero(answer->data(), answer->size());
            if (!sent) {
                s.end = End::Unsent;
                s.fault = "it read no answer for " + std::to_string(kIoBound.count()) + " ms, closed";
                return;
            }
        }
    }

    Reader &reader;
    const std::string host;
    const int port;
    std::mutex lock;
    std::condition_variable changed;
    std::string wanted;
    bool stopping = false;
    bool failing = false; /* a fault was logged and no connection has worked since */
};

VirtualCard::VirtualCard(Reader &reader, const std::string &host, int port)
    : link(std::make_shared<Link>(reader, host, port))
{
    /* The watch ends at the reader's first change after the stop: it holds
     * its share of the link until then. */
    std::thread([&reader, watched = link] { reader.watch([&watched](const ReaderView &v) { return watched->seen(v); }); })
        .detach();
    server = std::thread([this] { link->serve(); });
}

VirtualCard::~VirtualCard()
{
    link->stop();
    server.join();
}

namespace {
VirtualCard *programCard;
}

bool parseVpcdAddress(const std::string &text, std::string &host, int &port, std::string &why)
{
    std::size_t colon = text.rfind(':');
    in_addr probe{};
    if (colon == std::string::npos || inet_pton(AF_INET, text.substr(0, colon).c_str(), &probe) != 1) {
        why = "--vpcd wants HOST:PORT with a numeric IPv4 address, not '" + text + "'";
        return false;
    }
    char *end = nullptr;
    long p = strtol(text.c_str() + colon + 1, &end, 10);
    if (*end || p < 1 || p > 65535) {
        why = "--vpcd: '" + text.substr(colon + 1) + "' is not a port from 1 to 65535";
        return false;
    }
    host = text.substr(0, colon);
    port = static_cast<int>(p);
    return true;
}

void startVirtualCard(Reader &reader, const std::string &host, int port)
{
    /* Never destroyed, so that no exit waits for its thread; the pointer
     * keeps it reachable for the leak checker. */
    programCard = new VirtualCard(reader, host, port);
}

} // namespace zel::sim
