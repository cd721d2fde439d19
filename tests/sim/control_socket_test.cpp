/*
 * control_socket_test.cpp - a simulator's control socket stays bounded
 * whatever its peers send: a line that never ends closes its connection
 * with a reason, a line that cannot be split ends its connection before
 * the lines after it run, and connections beyond the bound are refused
 * while the open ones are still served.
 */
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "Control.h"

namespace zel::sim {
namespace {

/* The channel serves its connections on detached threads for the life of
 * the process, as in a simulator: one for every test of this program. */
class ControlSocket : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char dir[] = "/tmp/zel-control-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        directory = dir;
        path = directory + "/control";
        channel = new ControlChannel(CommandTable{{"echo", "WORD", "says WORD", [](const Words &a) {
                                                       return ControlResult::success(a.empty() ? "" : a[0]);
                                                   }}});
        std::string why;
        ASSERT_TRUE(channel->listen(path, why)) << why;
    }
    static void TearDownTestSuite()
    {
        unlink(path.c_str());
        rmdir(directory.c_str());
    }
    void TearDown() override
    {
        for (int fd : open)
            close(fd);
    }

    int connectOne()
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << strerror(errno);
        open.push_back(fd);
        return fd;
    }

    /* What the peer reads within 5 s, up to its end or a newline when
     * @p oneLine; "<closed>" is added when the channel closed it. */
    static std::string readAnswer(int fd, bool oneLine)
    {
        std::string got;
        char c;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                return got + "<silent>";
            ssize_t n = read(fd, &c, 1);
            if (n <= 0)
                return got + "<closed>";
            got += c;
            if (oneLine && c == '\n')
                return got;
        }
    }

    static inline ControlChannel *channel;
    static inline std::string directory, path;
    std::vector<int> open;
};

TEST_F(ControlSocket, ALineThatNeverEndsClosesItsConnectionWithTheBound)
{
    int fd = connectOne();
    std::string flood(ControlChannel::kMaxLine + 1024, 'x');
    ASSERT_EQ(send(fd, flood.data(), flood.size(), MSG_NOSIGNAL), static_cast<ssize_t>(flood.size()));
    EXPECT_EQ(readAnswer(fd, false), "error: a line longer than 65536 bytes; the connection is closed\n<closed>");

    /* A line just under the bound is a line like any other. */
    int other = connectOne();
    std::string line = "echo " + std::string(ControlChannel::kMaxLine - 10, 'y') + "\n";
    ASSERT_EQ(send(other, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    EXPECT_EQ(readAnswer(other, true), "ok " + std::string(ControlChannel::kMaxLine - 10, 'y') + "\n");
}

/* A card name holding a line break and a quote, quoted badly by a client,
 * made its second line a command of its own ("quit"). */
TEST_F(ControlSocket, ALineThatCannotBeSplitEndsItsConnectionBeforeTheNextLineRuns)
{
    struct Case {
        std::string sent, answer;
    };
    const Case cases[] = {
        {"echo \"nl\necho injected\n\"\n", "error: unterminated quote\n<closed>"},
        {"echo a\x01" "b\necho injected\n", "error: a control character (0x01) in the line\n<closed>"},
        {"echo \"a\x7f\"\necho injected\n", "error: a control character (0x7f) in the line\n<closed>"},
        {"echo\tword\r\n", "ok word\n"}, /* a tab and a carriage return are blanks */
    };
    for (const Case &c : cases) {
        int fd = connectOne();
        ASSERT_EQ(send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.sent.size()));
        EXPECT_EQ(readAnswer(fd, c.answer.back() == '\n'), c.answer) << c.sent;
        close(fd);
        open.pop_back();
    }
}

TEST_F(ControlSocket, ConnectionsBeyondTheBoundAreRefusedAndTheOpenOnesServed)
{
    /* Each is served before the next one comes. A connection that went
     * before may hold its thread a moment longer: then the new one is
     * refused, and tried again. */
    auto served = [this](const char *word) {
        std::string line = std::string("echo ") + word + "\n", answer;
        for (int attempt = 0; attempt < 50; ++attempt, usleep(20000)) {
            int fd = connectOne();
            send(fd, line.data(), line.size(), MSG_NOSIGNAL);
            if ((answer = readAnswer(fd, true)) == "ok " + std::string(word) + "\n")
                return true;
            close(fd);
            open.pop_back();
        }
        ADD_FAILURE() << answer;
        return false;
    };
    for (int i = 0; i < ControlChannel::kMaxConnections; ++i)
        ASSERT_TRUE(served("a"));
    EXPECT_EQ(readAnswer(connectOne(), false), "error: 16 control connections are open already\n<closed>");

    /* One that goes makes room for another. */
    close(open[0]);
    open.erase(open.begin());
    EXPECT_TRUE(served("b"));
}

} // namespace
} // namespace zel::sim
