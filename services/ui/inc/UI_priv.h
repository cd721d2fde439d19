/*
 * UI_priv.h - the record behind a UI_Client handle.
 *
 * The public header names the handle `struct UI_Client` and leaves it
 * incomplete; it is completed here, so the handle an application holds and
 * the record the library works on are one type and need no casts. Its
 * queues to the daemon and the exchange live in the transport core
 * (services/core/transport_core.h), shared with the PICC library.
 */
#ifndef ZEL_UI_PRIV_H
#define ZEL_UI_PRIV_H

#ifndef __cplusplus
#error "UI_priv.h is private to the C++ library"
#endif

#include <mqueue.h>
#include <pthread.h>

#include "BaseTypes.h"
#include "UI.h"
#include "UID.h"
#include "transport_core.h"

/* clientQName, clientQDes, daemonQDes and clientMsg come from the link. */
struct UI_Client : zel::core::Link {
    mqd_t           eventQDes;  /* the UI event queue, write only; may stay -1 */
    zel::core::QueueId eventQId;
    pthread_mutex_t eventLock;  /* UI_PostEvent follows the event queue under it */
    pthread_mutex_t uiMutex;    /* one exchange at a time on this client */
};

typedef UI_Client UI_ClientClass;

static_assert(sizeof(UID_CmdMsg::clientQName) <= sizeof(zel::core::Link::clientQName),
              "the reply address must fit the client's name");

#endif /* ZEL_UI_PRIV_H */
