/*
 * raw_client.h - the floor every benchmark is measured against: a client
 * without the library.
 *
 * It has a queue of its own, of the message size a library client makes,
 * and one command record built once that names that queue. An exchange is one
 * mq_send of the whole command and one mq_receive of the answer, nothing
 * else: no zeroing, no lock, no copy, no checks but the length. The same
 * fast daemon answers it and the library, so what the library costs on
 * top is the difference of the two.
 *
 * Made with Calls::Library it makes the system calls an unbounded library
 * exchange makes and nothing else: the look at its own queue (mq_getattr),
 * the send on a non-blocking descriptor, and one receive that blocks until
 * a second from now on the coarse wall clock. Against it, what remains of
 * the library's cost is its own code. Made with Calls::Polling it makes
 * the calls of a bounded exchange (the waits of every exchange before):
 * the look, the send, a receive that returns at once, and a ppoll with a
 * one-second span and a second receive when the answer is not there yet.
 * Calls::PollFirst waits with ppoll before its one receive, without the
 * try. Such a client only exchanges; a capture needs Calls::Raw.
 */
#ifndef ZEL_BENCH_RAW_CLIENT_H
#define ZEL_BENCH_RAW_CLIENT_H

#include <cstdint>
#include <mqueue.h>

#include "fast_daemon.h"

namespace zelbench {

/* Which system calls a raw exchange makes (see above). */
enum class Calls : unsigned char { Raw, Library, Polling, PollFirst };

template <class Wire>
class RawClient {
public:
    using Cmd = typename Wire::Cmd;
    using Rsp = typename Wire::Rsp;

    /* Makes the queue "/zRU<pid>_<index>" (UI) or "/zRP..." (PICC), of
     * the library's message size and @p depth messages, and opens the
     * daemon's command queue, which must exist.
     *
     * A client that only exchanges may have a queue one message deep: a
     * round trip never holds more than one message in it, and the depth
     * costs nothing per message. It only reserves memory of the user's
     * queue budget (RLIMIT_MSGQUEUE, 800 KiB unless raised with
     * privilege), of which 8 library clients and 8 raw clients of the UI,
     * 40 KiB each at the library's depth of 10, would leave too little
     * for anything else. A client that receives a signature stream needs
     * the library's depth, which the stream fills. */
    RawClient(int index, long depth, Calls calls = Calls::Raw);
    ~RawClient();
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool ok() const { return own != (mqd_t)-1 && daemon != (mqd_t)-1; }

    /* The command code sent from now on. */
    void setCode(int32_t code) { cmd.mtype = code; }

    /* One command, one response of the response's length. */
    bool exchange();

    /* UI only: a signature command with @p size bytes of room, its answer,
     * and the stream received straight into @p data. @p size is a multiple
     * of the stream's message size, so no message needs a bounce. */
    bool capture(uint8_t *data, uint32_t size);

private:
    bool lookAndSend();
    bool libraryExchange();
    bool pollingExchange();
    bool pollFirstExchange();

    Calls pattern;
    Cmd cmd{};
    union {
        Rsp rsp;
        char bytes[Wire::kClientMessage];
    } answer;
    char name[sizeof(Cmd::clientQName)] = {};
    mqd_t own = (mqd_t)-1;
    mqd_t daemon = (mqd_t)-1;
};

using RawUiClient = RawClient<UiWire>;
using RawPiccClient = RawClient<PiccWire>;

/* The most a library exchange may cost over the raw one against a daemon
 * that works on each command, in us. */
constexpr double kOverTargetUs = 0.5;

/* The depths of the two kinds of raw client (see the constructor). */
constexpr long kExchangeDepth = 1;
constexpr long kStreamDepth = UI_CLIENT_QUEUE_MAXMSG;

extern template class RawClient<UiWire>;
extern template class RawClient<PiccWire>;

} // namespace zelbench

#endif /* ZEL_BENCH_RAW_CLIENT_H */
