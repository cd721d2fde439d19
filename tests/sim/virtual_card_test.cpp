/*
 * virtual_card_test.cpp - the vpcd virtual card against peers that
 * misbehave: one that closes at once or sends a bad frame is tried again
 * after growing pauses with its fault said once, and one that stops
 * reading loses its connection within the send bound, so that the next
 * card presented connects anew.
 */
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "VirtualCard.h"

namespace zel::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/* Card a answers every APDU with 500 bytes, so that a peer that stops
 * reading fills the buffers soon; card b answers B0B0 9000. */
Reader &tray()
{
    static Reader *reader = [] {
        std::string text = R"({"cards": [{"name": "a", "uid": "A1A2A3A4", "apdu": {"default": ")" +
                           std::string(996, 'A') + R"(9000"}},
                                       {"name": "b", "uid": "B1B2B3B4", "apdu": {"default": "B0B09000"}}]})";
        ReaderConfig config;
        std::string why;
        EXPECT_TRUE(loadCardText(text, "cards.json", config, why)) << why;
        return new Reader(std::move(config), [](std::int32_t, UInt32) { return Status(0); });
    }();
    return *reader;
}

/* A vpcd on a loopback port of its own that serves one connection at a
 * time, as vpcd does, with @p serve. */
class Peer {
public:
    explicit Peer(std::function<void(int)> serveOne) : serve(std::move(serveOne))
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 4096; /* inherited by each connection: the buffers fill soon */
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
        EXPECT_EQ(listen(listener, 4), 0);
        getsockname(listener, reinterpret_cast<sockaddr *>(&at), &length);
        port = ntohs(at.sin_port);
        thread = std::thread([this] {
            for (;;) {
                pollfd p{listener, POLLIN, 0};
                if (stopping)
                    return;
                if (poll(&p, 1, 50) <= 0)
                    continue;
                int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    continue;
                ++connections;
                serve(fd);
                close(fd);
            }
        });
    }
    ~Peer()
    {
        stopping = true;
        thread.join();
        close(listener);
    }

    int port = 0;
    std::atomic<int> connections{0};
    std::atomic<bool> stopping{false};

private:
    std::function<void(int)> serve;
    int listener = -1;
    std::thread thread;
};

/* The bytes of a vpcd frame. */
std::string frame(const std::string &bytes)
{
    return std::string{static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size())} + bytes;
}

/* Standard error into a file while it lives; what was written, on ask. */
class CapturedErrors {
public:
    CapturedErrors()
    {
        fflush(stderr);
        saved = dup(2);
        file = tmpfile();
        dup2(fileno(file), 2);
    }
    ~CapturedErrors()
    {
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        fclose(file);
    }
    int count(const std::string &what)
    {
        fflush(stderr);
        std::string text(static_cast<size_t>(lseek(fileno(file), 0, SEEK_END)), '\0');
        pread(fileno(file), text.data(), text.size(), 0);
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

private:
    int saved;
    FILE *file;
};

TEST(VirtualCard, aPeerThatDoesNotWorkIsTriedAgainAfterGrowingPausesAndItsFaultSaidOnce)
{
    struct Case {
        const char *peer;
        std::function<void(int)> serve;
    };
    const Case cases[] = {
        {"closes at once", [](int) {}},
        {"sends an empty frame", [](int fd) { send(fd, "\0\0", 2, MSG_NOSIGNAL); usleep(20000); }},
        {"sends too long a frame", [](int fd) { send(fd, "\xff\xff", 2, MSG_NOSIGNAL); usleep(20000); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.peer);
        Peer peer(c.serve);
        CapturedErrors errors;
        ASSERT_TRUE(tray().present({"a"}).ok);
        {
            VirtualCard card(tray(), "127.0.0.1", peer.port);
            std::this_thread::sleep_for(2s);
        }
        /* Pauses of 250, 500 and 1000 ms: four attempts in two seconds
         * (the loop without them made over 20,000). */
        EXPECT_GE(peer.connections, 3);
        EXPECT_LE(peer.connections, 5);
        EXPECT_EQ(errors.count("vpcd at 127.0.0.1:"), 1);
        tray().remove({});
    }
}

TEST(VirtualCard, aPeerThatStopsReadingLosesItsConnectionAndTheNextCardConnectsAnew)
{
    std::atomic<bool> dropped{false};
    std::string answer;
    Peer peer([&](int fd) {
        if (peer.connections == 1) {
            /* APDUs without end, and never an answer read. */
            std::string apdus;
            for (int i = 0; i < 64; ++i)
                apdus += frame(std::string("\x00\xb0\x00\x00\x00", 5));
            for (auto until = Clock::now() + 30s; Clock::now() < until;) {
                pollfd p{fd, POLLOUT, 0};
                if (poll(&p, 1, 100) > 0 && (p.revents & (POLLERR | POLLHUP))) {
                    dropped = true;
                    return;
                }
                if (p.revents & POLLOUT)
                    send(fd, apdus.data(), apdus.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            return;
        }
        /* Later ones: which card answers an APDU. */
        std::string select = frame(std::string("\x00\xa4\x04\x00", 4));
        send(fd, select.data(), select.size(), MSG_NOSIGNAL);
        char got[6];
        size_t have = 0;
        for (auto until = Clock::now() + 5s; have < sizeof got && Clock::now() < until;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                ssize_t n = read(fd, got + have, sizeof got - have);
                if (n <= 0)
                    break;
                have += static_cast<size_t>(n);
            }
        }
        answer.assign(got, have);
        while (!peer.stopping && answer.size() == sizeof got)
            usleep(20000); /* holds the card until the test ends */
    });
    ASSERT_TRUE(tray().present({"a"}).ok);
    VirtualCard card(tray(), "127.0.0.1", peer.port);
    auto start = Clock::now();
    while (!dropped && Clock::now() - start < 30s)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(dropped) << "the peer that reads nothing kept its connection";
    /* Filling the buffers takes a moment; the send bound is the rest. */
    EXPECT_LT(Clock::now() - start, 15s);

    tray().remove({});
    ASSERT_TRUE(tray().present({"b"}).ok);
    start = Clock::now();
    while (answer.empty() && Clock::now() - start < VirtualCard::kLastPause + 5s)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(answer, std::string("\x00\x04\xb0\xb0\x90\x00", 6));
    peer.stopping = true;
    tray().remove({});
}

} // namespace
} // namespace zel::sim
