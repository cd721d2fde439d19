/*
 * Simulator.cpp - starting, driving and stopping a simulated daemon.
 */
#include "Simulator.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zel::test {

namespace {

// Forks and runs the program with both of its output streams going to logPath. The parent gets the
// child's pid, or -1 if the fork failed, and must reap the child itself, as waitFor does.
pid_t spawn(const std::string &program, const std::vector<std::string> &args, const std::string &logPath)
{
    /* Everything the child needs is made before the fork: only
     * async-signal-safe calls may follow it in a threaded process. */
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    sigset_t none;
    sigemptyset(&none);
    pid_t child = fork();
    if (child != 0)
        return child;
    // If the log cannot be opened, the child keeps the output streams it inherited and still runs.
    int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        dup2(fd, STDERR_FILENO);
        dup2(fd, STDOUT_FILENO);
    }
    /* The test process may block signals in its threads; the daemon must
     * see SIGTERM and SIGINT. */
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, and 127 is the shell's status for a command that could not be run.
    _exit(127);
}

// Polls every 10 ms instead of blocking, so that a child that hangs can be killed at the limit.
// Such a child is reported with exitStatus -1 and signal SIGKILL. The log is left empty for the
// caller to fill.
Finished waitFor(pid_t pid, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Finished f{-1, 0, {}};
    if (WIFEXITED(status))
        f.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        f.signal = WTERMSIG(status);
    return f;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int connectTo(const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // At most one byte less than the array is copied, so the zero from the initialisation still
    // ends the path.
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string temporaryDirectory()
{
    const char *base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zel-sim-XXXXXX";
    // mkdtemp writes the generated name over the X's, so it needs a writable, null-terminated
    // copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data()))
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    return name.data();
}

Simulator::Simulator(const std::string &program, std::vector<std::string> args)
    : dir(temporaryDirectory()), socketPath(dir + "/control.sock"), logPath(dir + "/daemon.log")
{
    args.insert(args.end(), {"--force", "--control", socketPath});
    pid = spawn(program, args, logPath);
    // 1000 tries with 10 ms pauses make up the 10 s limit.
    for (int i = 0; i < 1000; ++i) {
        // This connection is only a probe and carries no command; control() opens a new one for
        // each line.
        int fd = connectTo(socketPath);
        if (fd >= 0) {
            close(fd);
            return;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            // The child has been reaped, so its pid may be reused. -1 keeps stop() and the
            // destructor from signalling a stranger.
            pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << program << " did not come up:\n" << log();
}

Simulator::~Simulator()
{
    if (pid > 0)
        stop(SIGTERM);
}

std::string Simulator::control(const std::string &line)
{
    int fd = connectTo(socketPath);
    if (fd < 0)
        return "error: no control socket";
    std::string out = line + "\n";
    (void)!send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    std::string reply, pending;
    char chunk[512];
    for (;;) {
        size_t eol;
        // A read may end in the middle of a line or bring several. Whole lines are taken from
        // pending and the rest waits for the next read: "a\nok 8" yields "a", and "ok 8" stays
        // until its newline arrives.
        while ((eol = pending.find('\n')) != std::string::npos) {
            std::string l = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            reply += (reply.empty() ? "" : "\n") + l;
            // rfind from position 0 tests only for a prefix; such a line ends the answer.
            if (l.rfind("ok", 0) == 0 || l.rfind("error", 0) == 0) {
                close(fd);
                return reply;
            }
        }
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        pending.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return reply + "\nerror: connection closed";
}

Finished Simulator::stop(int signal)
{
    // Already stopped, or never came up: nothing is signalled and only the log is returned.
    if (pid <= 0)
        return Finished{-1, 0, log()};
    kill(pid, signal);
    Finished f = waitFor(pid, std::chrono::seconds(10));
    pid = -1;
    // Read after the daemon has ended, so that its last lines are included.
    f.log = log();
    return f;
}

std::string Simulator::log() const
{
    return readFile(logPath);
}

Finished runToEnd(const std::string &program, const std::vector<std::string> &args)
{
    std::string logPath = temporaryDirectory() + "/run.log";
    pid_t child = spawn(program, args, logPath);
    Finished f = waitFor(child, std::chrono::seconds(20));
    f.log = readFile(logPath);
    return f;
}

Finished runBuilt(const std::string &emulator, const std::string &program, std::vector<std::string> args)
{
    if (emulator.empty())
        return runToEnd(program, args);
    std::vector<std::string> words;
    std::istringstream parts(emulator);
    // "emu|-L|/lib" gives the words emu, -L and /lib. The first becomes the runner; the program
    // and its own arguments follow the rest.
    for (std::string w; std::getline(parts, w, '|');)
        words.push_back(w);
    std::string runner = words.front();
    words.erase(words.begin());
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    return runToEnd(runner, words);
}

RawQueue::RawQueue(std::string name, long depth, long messageSize) : queueName(std::move(name)), size(messageSize)
{
    // A queue left under this name would make the O_EXCL open below fail.
    mq_unlink(queueName.c_str());
    mq_attr attr{};
    attr.mq_maxmsg = depth;
    attr.mq_msgsize = messageSize;
    descriptor = mq_open(queueName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, 0620, &attr);
    EXPECT_NE(descriptor, -1) << queueName << ": " << strerror(errno);
}

RawQueue::~RawQueue()
{
    if (descriptor != -1)
        mq_close(descriptor);
    mq_unlink(queueName.c_str());
}

void RawQueue::fill()
{
    std::vector<char> message(static_cast<size_t>(size), 0);
    // The queue is non-blocking, so the send that finds it full fails with EAGAIN instead of
    // waiting. With depth 1 that is the second send.
    while (mq_send(descriptor, message.data(), message.size(), 1) == 0) {
    }
    EXPECT_EQ(errno, EAGAIN);
}

std::vector<char> RawQueue::receive(long milliseconds)
{
    pollfd p{.fd = descriptor, .events = POLLIN, .revents = 0};
    // mq_receive fails with EMSGSIZE if the buffer is smaller than the queue's message size.
    std::vector<char> message(static_cast<size_t>(size));
    if (poll(&p, 1, static_cast<int>(milliseconds)) != 1)
        return {};
    ssize_t n = mq_receive(descriptor, message.data(), message.size(), nullptr);
    message.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return message;
}

std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    // Advancing by one character counts overlapping matches too: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

void sendRaw(const char *daemonQueue, std::int32_t code, const std::string &replyTo, std::size_t length)
{
    // The buffer has room for the code, the name and a zero even when length is shorter, so the
    // copies below stay inside it. Only length bytes are sent, which lets a test send a command
    // that is cut short.
    std::vector<char> message(std::max<std::size_t>(length, sizeof code + replyTo.size() + 1), 0);
    memcpy(message.data(), &code, sizeof code);
    memcpy(message.data() + sizeof code, replyTo.data(), replyTo.size());
    mqd_t daemon = mq_open(daemonQueue, O_WRONLY);
    ASSERT_NE(daemon, (mqd_t)-1) << daemonQueue << ": " << strerror(errno);
    EXPECT_EQ(mq_send(daemon, message.data(), length, 1), 0) << strerror(errno);
    mq_close(daemon);
}

} // namespace zel::test
