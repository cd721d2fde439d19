/*
 * request_core.h - what the request patterns of both client libraries
 * share: the command and answer records of a request, the order in which
 * an answer is judged, and the refusal of a NULL argument that most
 * operations write.
 *
 * Each library's Request keeps its own steps (its log wordings, its
 * response codes); the order of the steps and the refusal's text are the
 * same in both and are written here once.
 */
#ifndef ZEL_CORE_REQUEST_CORE_H
#define ZEL_CORE_REQUEST_CORE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <syslog.h>

#include "BaseTypes.h"
#include "transport_core.h"

namespace zel::core {

/* One command and its answer, both in the operation's own storage: the
 * command zeroed with its code set when the request is made (the reply
 * address is left zero: the core writes it under the lock, as the client
 * queue of that moment), the answer received straight into the request,
 * so it is as large as a message of the client queue can be. */
template <class Client, class CmdMsg, class RspMsg, size_t kMessageSize, Status kBadArgument>
class RequestRecords {
public:
    /* Each library makes its Request out of line: every operation makes
     * one, and the zeroing written into each of them would grow the
     * library by a page. */
    RequestRecords(Client *c, int32_t code) : client(c)
    {
        memset(&cmdMsg, 0, sizeof cmdMsg);
        cmdMsg.mtype = code;
    }

    auto &cmd() { return cmdMsg.cmd; }
    const auto &rsp() const { return answer.rspMsg.rsp; }
    Status status() const { return answer.rspMsg.status; }

    /* Overwrites this request's copy of the answer, with a wipe the
     * compiler cannot drop as a dead store. */
    void wipeAnswer() { wipe(&answer, sizeof answer); }

    RequestRecords(const RequestRecords &) = delete;
    RequestRecords &operator=(const RequestRecords &) = delete;

protected:
    /* The locked exchange of the two records; a NULL handle that the
     * operation did not check sends nothing. */
    Status exchangeRecords(AfterAnswer then = nullptr, void *context = nullptr)
    {
        if (!client)
            return kBadArgument;
        return exchange(*client, &cmdMsg, &answer, then, context);
    }

    Client *client;
    CmdMsg cmdMsg;
    union Answer {
        RspMsg rspMsg;
        UInt8 message[kMessageSize];
    } answer;
};

/* The exchange, then the response type, then the daemon's status: the
 * first that fails decides. 0 when the answer's payload may be copied
 * out. @p Request provides transport, checkType and checkStatus. */
template <class Request, class Checks>
Status exchangeAndJudge(Request &request, const Checks &checks)
{
    if (Status s = request.transport(checks))
        return s;
    if (Status s = request.checkType(checks))
        return s;
    return request.checkStatus(checks);
}

/* "%s: Bad Parameter (NULL)" at LOG_ERR, with the operation's name; the
 * result is the library's bad-argument status. Out of line: nearly every
 * operation calls it. (Not marked cold: the compiler would then split
 * each caller into a hot and a cold part, with unwind entries for both,
 * and the libraries would grow by a page for no gain.) */
template <Status kBadArgument>
[[gnu::noinline]] Status badParameter(const char *name)
{
    syslog(LOG_ERR, "%s: Bad Parameter (NULL)", name);
    return kBadArgument;
}

} // namespace zel::core

#endif /* ZEL_CORE_REQUEST_CORE_H */
