/*
 * simctl.cpp - zel-simctl, a client of a simulator's control socket.
 *
 *   zel-simctl SOCKET COMMAND [ARGS...]   one command; prints the answer
 *   zel-simctl SOCKET 'COMMAND ARGS'      the same, as one quoted line
 *   zel-simctl SOCKET                     commands from standard input
 *
 * Exits 0 when every command was answered "ok", 1 when one was refused,
 * 2 when the simulator cannot be reached.
 */
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "ToolSupport.h"

namespace {

int connectTo(const char *path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof addr.sun_path)
        return -1;
    strcpy(addr.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/*
 * The control line of the arguments after the socket. One argument is the
 * whole line, as a shell user quotes it ('wait poll 20s'); several are its
 * words, each one that holds a space quoted so that it stays one word
 * (press "Pay now").
 */
std::string lineOf(int count, char **words)
{
    if (count == 1)
        return words[0];
    std::string line;
    for (int i = 0; i < count; ++i) {
        std::string word = words[i];
        bool quote = word.find_first_of(" \t") != std::string::npos || word.empty();
        /* Appended piece by piece: GCC 12 at -O3 warns falsely
         * (-Wrestrict) about "literal" + std::string temporaries. */
        if (i > 0)
            line += ' ';
        if (quote)
            line += '"';
        line += word;
        if (quote)
            line += '"';
    }
    return line;
}

/* Sends one line and prints the answer up to its final line. */
int run(int fd, const std::string &line)
{
    std::string out = line + "\n";
    if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0)
        return 2;
    std::string pending;
    char chunk[512];
    for (;;) {
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            std::string reply = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            puts(reply.c_str());
            if (reply == "ok" || reply.rfind("ok ", 0) == 0)
                return 0;
            if (reply.rfind("error", 0) == 0)
                return 1;
        }
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return 2;
        pending.append(chunk, static_cast<size_t>(n));
    }
}

bool isComment(const std::string &line)
{
    size_t i = line.find_first_not_of(" \t");
    return i == std::string::npos || line[i] == '#';
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (!strcmp(argv[1], "-V") || !strcmp(argv[1], "--version"))) {
        zel::tools::setProgramName("zel-simctl");
        zel::tools::printVersion();
        return 0;
    }
    if (argc < 2 || !strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")) {
        fprintf(argc < 2 ? stderr : stdout,
                "usage: zel-simctl [--version] SOCKET [COMMAND [ARGS...]]\n"
                "Sends control commands to zel-uisim or zel-piccsim. The command may be\n"
                "one quoted argument ('wait poll 20s') or several. Without a command,\n"
                "reads one command per line from standard input.\n");
        return argc < 2 ? 2 : 0;
    }
    int fd = connectTo(argv[1]);
    if (fd < 0) {
        fprintf(stderr, "zel-simctl: no simulator listens on %s\n", argv[1]);
        return 2;
    }
    int status = 0;
    if (argc > 2) {
        status = run(fd, lineOf(argc - 2, argv + 2));
    } else {
        std::string line;
        while (status != 2 && std::getline(std::cin, line))
            if (!isComment(line))
                status = std::max(status, run(fd, line));
    }
    close(fd);
    if (status == 2)
        fprintf(stderr, "zel-simctl: the simulator closed the connection\n");
    return status;
}
