/*
 * request.h - the one request pattern of the PICC library.
 *
 * An operation states its refusals, its payload, the response it expects
 * (taken by name: two codes of the format do not follow command + 0x10000)
 * and which log wordings it uses; the zeroed record and the judgement of
 * the answer live here, the reply address and the exchange under the
 * process-wide lock in the transport core.
 */
#ifndef ZEL_PICC_REQUEST_H
#define ZEL_PICC_REQUEST_H

#include <cstring>
#include <syslog.h>

#include "CEvent.h"
#include "PICC.h"
#include "PICCD.h"
#include "PICC_priv.h"
#include "request_core.h"

namespace picc {

/* How a wrong response type is reported. */
enum class TypeLog : unsigned char {
    Name,    /* "%s: Incorrect message response type: %s", the type's name */
    Number,  /* "%s: Incorrect message response type: %li" */
};

/* How a non-zero service status is reported. */
enum class StatusLog : unsigned char {
    Failed,     /* "%s - Service failed: %s", the status's text */
    FailedHex,  /* "%s - Service failed: 0x%x" */
    Status,     /* "%s - Service status: %s" */
    None,       /* returned without a line */
};

/* How one operation judges the daemon's answer. */
struct Checks {
    const char *name;     /* the exported name, first in every line */
    int32_t expected;     /* PICCD_RSP_* of the command's name */
    TypeLog typeLog;
    StatusLog statusLog;
    bool logTransport;    /* "%s: Err" on a failed exchange */
};

/* The wording most operations use: the received type by its name, a
 * daemon failure as "%s - Service failed: %s". */
constexpr Checks serviceFailed(const char *name, int32_t expected, bool logTransport = false)
{
    return {name, expected, TypeLog::Name, StatusLog::Failed, logTransport};
}

/* "%s: Bad Parameter (NULL)" at LOG_ERR; status 3. */
inline Status badParameter(const char *name)
{
    return zel::core::badParameter<PICC_STATUS_BAD_ARGUMENT>(name);
}

/* The process's event object, shared by all live clients; NULL while no
 * client lives. */
CEvent *eventObject();

/* One command and its answer (zel::core::RequestRecords), judged in the
 * PICC library's words. */
class Request : public zel::core::RequestRecords<PICC_ClientClass, PICCD_CmdMsg, PICCD_RspMsg,
                                                 PICCD_CLIENT_Q_MSG_SIZE, PICC_STATUS_BAD_ARGUMENT> {
public:
    Request(PICC_ClientClass *picc, int32_t code);

    /* Exchange, then type, then status: 0 when the payload may be copied. */
    Status exchange(const Checks &c);

    Status transport(const Checks &c);

    /* True, logged, when the client is one its process inherited at a
     * fork: for operations that touch the event object before their
     * exchange. */
    bool inheritedClient() const { return client && zel::core::refuseInherited(*client); }
    Status checkType(const Checks &c) const;
    Status checkStatus(const Checks &c) const;

    /* Overwrites the command with zeros once it has been sent, for
     * commands that carried a key. */
    void wipeCommand();

    /* The command or its answer carries card data (an APDU, a frame, a
     * card id, block data): both records are wiped when the request
     * ends, whichever way the operation returns. */
    void holdsCardData() { cardData = true; }
    ~Request();

private:
    bool cardData = false;
};

} // namespace picc

#endif /* ZEL_PICC_REQUEST_H */
