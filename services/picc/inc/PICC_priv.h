/*
 * PICC_priv.h - the client record behind the public PICC_Client handle.
 *
 * The library's C++ sources only. The public header declares PICC_Client as
 * an opaque struct; it is completed here, so the handle an application holds
 * and the record the library works on are one type and no cast sits between
 * them.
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

struct PICC_Client {
    char   clientQName[PICCD_CLIENT_Q_NAME_SIZE]; /* own queue, "/PICCQ%x%x", 0-terminated */
    mqd_t  clientQDes;  /* own queue, read and write; -1 while not open */
    mqd_t  daemonQDes;  /* the daemon's command queue, write-only; -1 while not open */
    Buffer clientMsg;   /* receive buffer of the queue's message size; data NULL until allocated */
};

typedef PICC_Client PICC_ClientClass;

/* The reply address is copied into every command with a bounded copy of
 * the command's field width; the two must not drift apart. */
static_assert(sizeof(PICC_ClientClass::clientQName) == sizeof(PICCD_CmdMsg::clientQName),
              "client queue name and reply address differ in width");

extern "C" {

/*
 * One locked exchange: sends *cmdMsg to the daemon and copies the 536-byte
 * answer into the caller's record at *rspMsg before the lock is released.
 * Returns 0, ERR_PICC_SERVICE_UNAVAILABLE (nothing was received) or
 * ERR_PICC_BAD_RESPONSE. Not exported.
 */
__attribute__((visibility("hidden")))
Status PICC_SendAndReceiveMsg(PICC_ClientClass *piccObj, PICCD_CmdMsg *cmdMsg,
                              PICCD_RspMsg **rspMsg);

} /* extern "C" */

#endif /* ZEL_PICC_PRIV_H */
