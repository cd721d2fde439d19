/*
 * VirtualCard.cpp - the connection to vpcd: follow the field, connect,
 * answer frames, close when the card leaves.
 */
#include "VirtualCard.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Log.h"

namespace zel::sim {

namespace {

constexpr std::size_t kLargestFrame = 4096; /* an extended APDU with room */
constexpr int kRetryMs = 500;

enum Control : std::uint8_t { kPowerOff = 0, kPowerOn = 1, kReset = 2, kGetAtr = 4 };

class Link {
public:
    Link(Reader &simulated, std::string vpcdHost, int vpcdPort)
        : reader(simulated), host(std::move(vpcdHost)), port(vpcdPort)
    {
    }

    /* Called by Reader::watch, with the reader's lock held. */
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
        return true;
    }

    void serve()
    {
        for (;;) {
            std::string card = nextCard();
            int fd = connectTo();
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
                continue;
            }
            SIM_INFO("card %s is in vpcd's reader at %s:%d", card.c_str(), host.c_str(), port);
            answerFrames(fd, card);
            close(fd);
            reader.contactlessPowerOff(card);
            SIM_INFO("card %s leaves vpcd's reader", card.c_str());
        }
    }

private:
    std::string nextCard()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return !wanted.empty(); });
        return wanted;
    }

    bool stillWanted(const std::string &card)
    {
        std::lock_guard<std::mutex> guard(lock);
        return wanted == card;
    }

    int connectTo()
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &at.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
            if (!refusedBefore)
                SIM_ERROR("vpcd at %s:%d: %s (trying again every %d ms)", host.c_str(), port, strerror(errno),
                          kRetryMs);
            refusedBefore = true;
            close(fd);
            return -1;
        }
        refusedBefore = false;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }

    /* Reads exactly @p n bytes, looking every 100 ms whether the card is
     * still wanted; false when it left or the connection ended. */
    bool readAll(int fd, const std::string &card, std::uint8_t *into, std::size_t n)
    {
        while (n) {
            pollfd p{fd, POLLIN, 0};
            int ready = poll(&p, 1, 100);
            if (ready < 0 && errno != EINTR)
                return false;
            if (!stillWanted(card))
                return false;
            if (ready <= 0)
                continue;
            ssize_t got = read(fd, into, n);
            if (got <= 0)
                return false;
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

    static bool sendFrame(int fd, const ByteString &bytes)
    {
        std::uint8_t frame[2 + kLargestFrame];
        std::size_t n = std::min(bytes.size(), kLargestFrame);
        frame[0] = static_cast<std::uint8_t>(n >> 8);
        frame[1] = static_cast<std::uint8_t>(n);
        memcpy(frame + 2, bytes.data(), n);
        bool ok = send(fd, frame, n + 2, MSG_NOSIGNAL) == static_cast<ssize_t>(n + 2);
        explicit_bzero(frame, n + 2); /* a response may carry card data */
        return ok;
    }

    void answerFrames(int fd, const std::string &card)
    {
        std::uint8_t header[2], body[kLargestFrame];
        while (readAll(fd, card, header, 2)) {
            std::size_t n = static_cast<std::size_t>(header[0] << 8 | header[1]);
            if (n == 0 || n > kLargestFrame) {
                SIM_ERROR("vpcd sent a frame of %zu bytes: connection closed", n);
                return;
            }
            if (!readAll(fd, card, body, n))
                return;
            std::optional<ByteString> answer;
            if (n == 1) {
                if (body[0] == kGetAtr)
                    answer = reader.contactlessAtr(card);
                else if (body[0] == kPowerOff || body[0] == kReset)
                    reader.contactlessPowerOff(card);
                if (!answer)
                    continue; /* power on, off and reset have no answer */
            } else {
                answer = reader.answerContactless(card, ByteString(body, body + n));
                explicit_bzero(body, n); /* a command may carry a key */
                if (!answer)
                    return; /* the card left, or stays silent: vpcd sees it go */
            }
            if (!sendFrame(fd, *answer))
                return;
            std::fill(answer->begin(), answer->end(), 0);
        }
    }

    Reader &reader;
    const std::string host;
    const int port;
    std::mutex lock;
    std::condition_variable changed;
    std::string wanted;
    bool refusedBefore = false;
};

} // namespace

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
    static Link link(reader, host, port);
    std::thread([&reader] { reader.watch([](const ReaderView &v) { return link.seen(v); }); }).detach();
    std::thread([] { link.serve(); }).detach();
}

} // namespace zel::sim
