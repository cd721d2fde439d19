/*
 * Control.cpp - parsing and serving control lines.
 */
#include "Control.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "Lifecycle.h"
#include "Log.h"

namespace zel::sim {

// Every input source, be it socket connections, standard input or a script, feeds single lines to
// execute, which splits them into words, runs a built-in or a table command, and returns the
// answer lines for the source to pass on. Each source runs on a detached thread that keeps a
// pointer to the channel, so the channel must outlive them all. No lock is held around a command:
// a table entry's run function may be called from several threads at once. The command table
// itself is only read after construction; the connection count is the one value the threads share
// and change, and it is atomic.
bool splitWords(const std::string &line, Words &words, std::string &why)
{
    words.clear();
    /* A tab and a carriage return are blanks; any other control character
     * is the mark of a quoting fault in the peer, and no word holds one. */
    for (unsigned char c : line)
        if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7f) {
            char text[48];
            snprintf(text, sizeof text, "a control character (0x%02x) in the line", c);
            why = text;
            return false;
        }
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i >= line.size())
            break;
        // A quote counts only at the start of a word: a"b stays one word with the quote in it,
        // while "a"b gives the two words a and b. There is no escape for a quote inside quotes. An
        // empty pair of quotes yields an empty word, so callers must expect one.
        std::string word;
        if (line[i] == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos) {
                why = "unterminated quote";
                return false;
            }
            word = line.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            while (i < line.size() && !isspace(static_cast<unsigned char>(line[i])))
                word += line[i++];
        }
        words.push_back(word);
    }
    return true;
}

// strtod reads the number and leaves end at the unit, which must then match exactly: "1.5s" gives
// 1.5 and "s", hence 1500, while "2m" is refused. Fractions of a millisecond are cut off, so "0.9"
// becomes 0. On failure milliseconds is left as it was.
bool parseDuration(const std::string &text, long &milliseconds)
{
    char *end = nullptr;
    double value = strtod(text.c_str(), &end);
    if (end == text.c_str() || value < 0)
        return false;
    std::string unit(end);
    if (unit.empty() || unit == "ms")
        milliseconds = static_cast<long>(value);
    else if (unit == "s")
        milliseconds = static_cast<long>(value * 1000.0);
    else
        return false;
    return true;
}

ControlChannel::ControlChannel(CommandTable table) : commands(std::move(table))
{
}

std::string ControlChannel::help() const
{
    std::string out = "sleep DURATION  wait (250, 250ms, 1.5s)\nhelp  this list\nquit  stop the simulator\n";
    for (const ControlCommand &c : commands) {
        out += c.name;
        if (*c.usage) {
            out += ' ';
            out += c.usage;
        }
        out += "  ";
        out += c.summary;
        out += '\n';
    }
    // The last newline goes, or execute would split the text into one empty line too many. The
    // built-in commands come first, so the text is never empty here.
    out.pop_back();
    return out;
}

// A command runs on the caller's thread, so a sleep holds up only the source that sent it. The
// built-in words are tested before the table, and a table entry of the same name is never reached.
std::vector<std::string> ControlChannel::execute(const std::string &line, bool *readable)
{
    Words words;
    std::string why;
    ControlResult result;
    bool split = splitWords(line, words, why);
    if (readable)
        *readable = split;
    if (!split) {
        // Blank lines and comments return no lines at all, not even "ok"; a line holding just ""
        // has one empty word and ends as an unknown command instead.
        result = ControlResult::failure(why);
    } else if (words.empty() || words[0][0] == '#') {
        return {};
    } else if (words[0] == "sleep") {
        long ms = 0;
        if (words.size() != 2 || !parseDuration(words[1], ms))
            result = ControlResult::failure("usage: sleep DURATION");
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else if (words[0] == "help") {
        result = ControlResult::success(help());
    } else if (words[0] == "quit") {
        // stopProgram does not return, so the peer that sent quit gets no answer line.
        stopProgram(0);
    } else {
        const ControlCommand *found = nullptr;
        // The search runs to the end of the table, so of two entries with one name the later is
        // used.
        for (const ControlCommand &c : commands)
            if (words[0] == c.name)
                found = &c;
        if (!found) {
            result = ControlResult::failure("unknown command '" + words[0] + "' (try help)");
        } else {
            // For a secret command just its name is logged, since the full line would carry its
            // arguments.
            SIM_DEBUG("control: %s", found->secret ? (words[0] + " ...").c_str() : line.c_str());
            Words args(words.begin() + 1, words.end());
            result = found->run(args);
        }
    }

    std::vector<std::string> out;
    std::string text = result.text;
    bool multiLine = text.find('\n') != std::string::npos;
    // Text of several lines goes out ahead of the verdict, which then stands bare: "a\nb" becomes
    // "a", "b", "ok". A failure with such text likewise ends in "error: " with nothing after it.
    if (multiLine) {
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        text.clear();
    }
    if (result.ok)
        out.push_back(text.empty() ? "ok" : "ok " + text);
    else
        out.push_back("error: " + text);
    return out;
}

bool ControlChannel::listen(const std::string &path, std::string &why)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero as well, hence >= and the one byte more in the
    // copy.
    if (path.size() >= sizeof addr.sun_path) {
        why = "control socket path too long: " + path;
        return false;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    /* A socket file that nobody answers on is a leftover; one that answers
     * belongs to a running simulator. */
    int probe = socket(AF_UNIX, SOCK_STREAM, 0);
    if (probe >= 0) {
        bool live = connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        close(probe);
        if (live) {
            why = "another simulator is listening on " + path;
            return false;
        }
    }
    // bind fails when the path already exists, so the leftover must go first. The probe has to
    // come before this, or a running simulator would lose its socket file.
    unlink(path.c_str());

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 8) != 0) {
        why = "cannot listen on " + path + ": " + strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    // Registered only once the socket is ours, so a failed start never removes a file at this path
    // when the program stops.
    onStop([path] { unlink(path.c_str()); });
    std::thread([this, fd] {
        for (;;) {
            int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                SIM_ERROR("control socket: %s", strerror(errno));
                return;
            }
            /* Each connection holds a thread while it is open; beyond the
             * bound a connection is told so and closed, so idle peers cannot
             * pile up threads. */
            if (connections.fetch_add(1) >= kMaxConnections) {
                connections.fetch_sub(1);
                static const char refusal[] = "error: 16 control connections are open already\n";
                static_assert(kMaxConnections == 16, "the refusal names the bound");
                // This runs on the accepting thread, so it must not block on a peer that does not
                // read; without MSG_NOSIGNAL a peer already gone would raise SIGPIPE.
                send(client, refusal, sizeof refusal - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                close(client);
                continue;
            }
            std::thread([this, client] {
                serveConnection(client);
                connections.fetch_sub(1);
            }).detach();
        }
    }).detach();
    SIM_INFO("control socket %s", path.c_str());
    return true;
}

// The sources start in this order and a failure ends the sequence: without the socket nothing else
// starts, but an unreadable script is reported while the socket and standard input are already
// being served.
bool ControlChannel::start(const char *socketPath, bool fromStdin, const char *scriptPath, std::string &why)
{
    if (socketPath && !listen(socketPath, why))
        return false;
    if (fromStdin)
        serveStdin();
    return !scriptPath || runScript(scriptPath, why);
}

void ControlChannel::serveConnection(int fd)
{
    std::string pending;
    char chunk[512];
    /* Where the search for the next newline goes on: the bytes before it
     * hold none, so a long line is looked through once, not per read. */
    size_t scanned = 0;
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        pending.append(chunk, static_cast<size_t>(n));
        size_t eol;
        // One read may bring several lines or a part of one. With "abc" pending the search resumes
        // at 3; when "d\n" arrives the newline is found at 4 and "abcd" is run. After the erase
        // the remaining bytes are unsearched, so scanned returns to 0.
        while ((eol = pending.find('\n', scanned)) != std::string::npos) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            scanned = 0;
            std::string reply;
            bool readable = true;
            for (const std::string &l : execute(line, &readable))
                reply += l + "\n";
            /* After a line that cannot be split, what follows may be the
             * rest of a badly quoted argument ("nl\nquit"), not commands:
             * none of it is run. */
            if ((!reply.empty() && send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) || !readable) {
                close(fd);
                return;
            }
        }
        scanned = pending.size();
        // All complete lines have been taken out by now, so what is measured is one unfinished
        // line.
        if (pending.size() > kMaxLine) {
            /* No command is this long: the peer is not speaking the line
             * language, and what it sends is not kept. */
            static const char refusal[] = "error: a line longer than 65536 bytes; the connection is closed\n";
            static_assert(kMaxLine == 65536, "the refusal names the bound");
            send(fd, refusal, sizeof refusal - 1, MSG_NOSIGNAL);
            SIM_ERROR("control socket: a line longer than %zu bytes; the connection is closed", kMaxLine);
            break;
        }
    }
    close(fd);
}

void ControlChannel::serveStdin()
{
    std::thread([this] {
        std::string line;
        while (std::getline(std::cin, line)) {
            for (const std::string &l : execute(line))
                std::cout << l << '\n';
            // Standard output is buffered when it is a pipe; without the flush a program driving
            // the simulator would wait for its answer.
            std::cout.flush();
        }
    }).detach();
}

bool ControlChannel::runScript(const std::string &path, std::string &why)
{
    // The file is opened on the caller's thread so that a failure can be returned; the shared
    // pointer then keeps the stream alive for the detached thread.
    auto in = std::make_shared<std::ifstream>(path);
    if (!*in) {
        why = "cannot read the script " + path;
        return false;
    }
    std::thread([this, in, path] {
        std::string line;
        int number = 0;
        while (std::getline(*in, line)) {
            ++number;
            std::vector<std::string> reply = execute(line);
            // The last answer line is the verdict. A failed command is logged with its line number
            // and the script goes on with the next line; successful answers are dropped.
            if (!reply.empty() && reply.back().rfind("error", 0) == 0)
                SIM_ERROR("script %s:%d: %s", path.c_str(), number, reply.back().c_str());
        }
        SIM_INFO("script %s done", path.c_str());
    }).detach();
    return true;
}

} // namespace zel::sim
