/*
 * request_core.h - what the request patterns of both client libraries
 * share: the order in which an answer is judged, and the refusal of a
 * NULL argument that most operations write.
 *
 * Each library's Request keeps its own steps (its log wordings, its
 * response codes); the order of the steps and the refusal's text are the
 * same in both and are written here once.
 */
#ifndef ZEL_CORE_REQUEST_CORE_H
#define ZEL_CORE_REQUEST_CORE_H

#include <syslog.h>

#include "BaseTypes.h"

namespace zel::core {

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
