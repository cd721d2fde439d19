/*
 * UI_priv.h - the record behind a UI_Client handle, and the transport that
 * every operation of the library goes through.
 *
 * The public header names the handle `struct UI_Client` and leaves it
 * incomplete; it is completed here, so the handle an application holds and
 * the record the library works on are one type and need no casts.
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

struct UI_Client {
    char            clientQName[24]; /* the reply queue, 0-terminated; sent in every command */
    mqd_t           clientQDes;      /* reply queue, read and write; -1 while not open */
    mqd_t           daemonQDes;      /* the daemon's command queue, write only; -1 while not open */
    mqd_t           eventQDes;       /* the UI event queue, write only; may stay -1 */
    Buffer          clientMsg;       /* receive buffer: size is the reply queue's message size */
    pthread_mutex_t uiMutex;         /* one exchange at a time on this client */
};

typedef UI_Client UI_ClientClass;

/* The transport stays inside the library. */
#define ZEL_UI_LOCAL __attribute__((visibility("hidden")))

/* Sends one whole command on the daemon's queue; a send interrupted by a
 * signal is repeated. 0 or ERR_UI_SERVICE_UNAVAILABLE. */
ZEL_UI_LOCAL Status UI_SendMsg(UI_ClientClass *uiObj, UID_CmdMsg *cmdMsg);

/* Receives one response into the client's buffer and points *rspMsg at it;
 * the pointer is good until the next receive on this client. A message of
 * any length but a response's is dropped. 0 or ERR_UI_BAD_RESPONSE. */
ZEL_UI_LOCAL Status UI_ReceiveMsg(UI_ClientClass *uiObj, UID_RspMsg **rspMsg);

/* One exchange under the client's lock. *rspMsg points at the caller's own
 * record, into which the response is copied before the lock is released,
 * so no other thread's exchange can overwrite it. 3 for a NULL client (no
 * log, nothing sent), else the status of the send or the receive. */
ZEL_UI_LOCAL Status UI_SendAndReceiveMsg(UI_ClientClass *uiObj, UID_CmdMsg *cmdMsg,
                                         UID_RspMsg **rspMsg);

#endif /* ZEL_UI_PRIV_H */
