/*
 * trace_probe.cpp - a program for zel-trace to trace, which checks that
 * the shim changes nothing it sees.
 *
 * It plays both sides of the UI daemon's queues in its own IPC namespace:
 * a daemon thread answers BUZZ commands, and several client threads each
 * make their exchanges at once on queues of their own. Then it checks what
 * the shim must pass through untouched: a timed receive that times out
 * fails with ETIMEDOUT, a successful call leaves errno as it was, a failed
 * one sets it as glibc does. Exit status 0 when everything held.
 *
 *   trace_probe             4 clients of 50 exchanges each
 *   trace_probe many N      4 clients of N exchanges each
 *   trace_probe reuse       first closes the trace's socket and takes its
 *                           number for a socket pair of its own, whose
 *                           other end must receive nothing
 *   trace_probe reuse-raw   the same with system calls of its own
 *   trace_probe reuse-exec  the same as reuse, and then runs a traced copy
 *                           of itself that inherits that number
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "UID.h"

namespace {

constexpr int kClients = 4;
int exchanges = 50;

int failures = 0;

void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "trace_probe: %s (errno %d)\n", what, errno);
        __atomic_add_fetch(&failures, 1, __ATOMIC_RELAXED);
    }
}

/* As few messages as the exchanges need (a client waits for each answer
 * before its next command): the user's queue budget is shared with every
 * other program of the machine. */
mq_attr attributes(long size, long messages)
{
    mq_attr a{};
    a.mq_maxmsg = messages;
    a.mq_msgsize = size;
    return a;
}

void *serveCommands(void *)
{
    mqd_t commands = mq_open(UID_CMD_QUEUE_NAME, O_RDONLY);
    for (int i = 0; i < kClients * exchanges; ++i) {
        static UID_CmdMsg c;
        static UID_RspMsg r;
        /* A client that failed sends no more: the daemon does not wait
         * for it for ever. */
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 5;
        if (mq_timedreceive(commands, reinterpret_cast<char *>(&c), sizeof c, nullptr, &deadline) != sizeof c)
            break;
        memset(&r, 0, sizeof r);
        r.mtype = UID_RSP_TYPE_OFFSET + c.mtype;
        mqd_t reply = mq_open(c.clientQName, O_WRONLY);
        mq_send(reply, reinterpret_cast<const char *>(&r), sizeof r, 1);
        mq_close(reply);
    }
    mq_close(commands);
    return nullptr;
}

void *client(void *arg)
{
    int number = static_cast<int>(reinterpret_cast<long>(arg));
    char name[24];
    snprintf(name, sizeof name, "/uiQprobe%d", number);
    mq_attr a = attributes(UI_CLIENT_QUEUE_MSGSIZE, 1);
    mqd_t own = mq_open(name, O_RDWR | O_CREAT | O_EXCL, 0600, &a);
    mqd_t commands = mq_open(UID_CMD_QUEUE_NAME, O_WRONLY);
    check(own != (mqd_t)-1 && commands != (mqd_t)-1, "client queues");
    if (own == (mqd_t)-1 || commands == (mqd_t)-1)
        return nullptr;
    static thread_local char answer[UI_CLIENT_QUEUE_MSGSIZE];
    for (int i = 0; i < exchanges; ++i) {
        UID_CmdMsg c{};
        c.mtype = UID_CMD_TYPE_BUZZ;
        snprintf(c.clientQName, sizeof c.clientQName, "%s", name);
        c.cmd.buzz.duration = static_cast<UInt32>(number * 1000 + i);
        errno = EDOM;
        check(mq_send(commands, reinterpret_cast<const char *>(&c), sizeof c, 1) == 0, "send");
        check(errno == EDOM, "a successful send changed errno");
        ssize_t n = mq_receive(own, answer, sizeof answer, nullptr);
        check(n == static_cast<ssize_t>(sizeof(UID_RspMsg)), "answer size");
        if (n != static_cast<ssize_t>(sizeof(UID_RspMsg)))
            break;
    }
    /* Nothing is coming: the time-out must reach the program as it is. */
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += 20 * 1000 * 1000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    errno = 0;
    check(mq_timedreceive(own, answer, sizeof answer, nullptr, &deadline) == -1 && errno == ETIMEDOUT,
          "a timed receive did not time out as itself");
    mq_close(commands);
    mq_close(own);
    mq_unlink(name);
    return nullptr;
}

/* Takes the trace's descriptor number for a socket of the program's own,
 * as a program that closes every descriptor and then connects would, and
 * returns the other end; -1 when there is no trace to take it from. With
 * @p raw it goes round the C library, as the shim cannot see. */
int takeTraceNumber(bool raw)
{
    const char *trace = getenv("ZEL_TRACE_FD");
    int sockets[2];
    if (!trace || socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0)
        return -1;
    int number = atoi(trace);
    if (raw) {
        syscall(SYS_close, number);
        if (syscall(SYS_dup3, sockets[0], number, 0) != number)
            return -1;
    } else {
        close(number);
        if (dup2(sockets[0], number) != number)
            return -1;
    }
    close(sockets[0]);
    return sockets[1];
}

} // namespace

int main(int argc, char **argv)
{
    int peer = -1;
    if (argc == 3 && strcmp(argv[1], "many") == 0) {
        exchanges = atoi(argv[2]);
    } else if (argc == 2 && strncmp(argv[1], "reuse", 5) == 0) {
        peer = takeTraceNumber(strcmp(argv[1], "reuse-raw") == 0);
        check(peer >= 0, "no trace socket to take the number of");
        if (peer >= 0 && strcmp(argv[1], "reuse-exec") == 0) {
            /* The copy finds the number in its environment, as the trace
             * left it, and the shim in it must see that it is not the
             * trace's socket any more. */
            pid_t copy = fork();
            if (copy == 0) {
                execl(argv[0], argv[0], static_cast<char *>(nullptr));
                _exit(127);
            }
            int status = -1;
            waitpid(copy, &status, 0);
            check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the traced copy failed");
            char got[64];
            errno = 0;
            check(recv(peer, got, sizeof got, MSG_DONTWAIT) < 0 && errno == EAGAIN,
                  "the program's own socket received the copy's trace records");
            return failures == 0 ? 0 : 1;
        }
    }
    /* Every queue of the user counts against one budget, which other
     * programs of the machine share; raised where that is allowed. */
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    (void)setrlimit(RLIMIT_MSGQUEUE, &unlimited);
    mq_unlink(UID_CMD_QUEUE_NAME);
    mq_attr a = attributes(UID_CMD_MSG_SIZE, kClients);
    mqd_t created = mq_open(UID_CMD_QUEUE_NAME, O_RDWR | O_CREAT | O_EXCL, 0600, &a);
    check(created != (mqd_t)-1, "daemon queue");

    pthread_t d, c[kClients];
    pthread_create(&d, nullptr, serveCommands, nullptr);
    for (long i = 0; i < kClients; ++i)
        pthread_create(&c[i], nullptr, client, reinterpret_cast<void *>(i));
    for (pthread_t t : c)
        pthread_join(t, nullptr);
    pthread_join(d, nullptr);

    /* A failed call: errno as glibc sets it, and the result unchanged. */
    errno = 0;
    check(mq_send(static_cast<mqd_t>(999), "x", 1, 1) == -1 && errno == EBADF, "a failed send");
    errno = 0;
    check(mq_open("/zel-probe-missing", O_RDONLY) == (mqd_t)-1 && errno == ENOENT, "a failed open");
    mq_close(created);
    mq_unlink(UID_CMD_QUEUE_NAME);
    if (peer >= 0) {
        char got[64];
        errno = 0;
        ssize_t n = recv(peer, got, sizeof got, MSG_DONTWAIT);
        check(n < 0 && errno == EAGAIN, "the program's own socket received trace records");
    }
    return failures == 0 ? 0 : 1;
}
