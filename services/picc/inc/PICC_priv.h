/*
 * PICC_priv.h - the client record behind the public PICC_Client handle.
 *
 * The library's C++ sources only. The public header declares PICC_Client as
 * an opaque struct; it is completed here, so the handle an application holds
 * and the record the library works on are one type and no cast sits between
 * them. Its queues to the daemon and the exchange live in the transport
 * core (services/core/transport_core.h), shared with the UI library.
 */
#ifndef ZEL_PICC_PRIV_H
#define ZEL_PICC_PRIV_H

#ifndef __cplusplus
#error "PICC_priv.h is for the library's C++ sources"
#endif

#include <mqueue.h>

#include "BaseTypes.h"
#include "PICC.h"
#include "PICCD.h"
#include "transport_core.h"

/* clientQName ("/PICCQ%x%x", at most 15 characters), clientQDes,
 * daemonQDes and clientMsg come from the link. */
struct PICC_Client : zel::core::Link {
    bool holdsEventObject;  /* took a share of the process's event object */
};

typedef PICC_Client PICC_ClientClass;

/* The reply address is copied into every command with a bounded copy of
 * the command's field width; the client's name must fit it. */
static_assert(sizeof(PICCD_CmdMsg::clientQName) <= sizeof(PICC_ClientClass::clientQName),
              "client queue name and reply address differ in width");

#endif /* ZEL_PICC_PRIV_H */
