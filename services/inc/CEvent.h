/*
 * CEvent.h - the platform's event library, as the PICC client uses it.
 *
 * A service process posts a numbered event to a process id; inside that
 * process the event object hands it to every handler registered for a
 * range that holds the code. The client library only consumes this
 * interface: the functions are resolved from the host application.
 */
#ifndef ZEL_CEVENT_H
#define ZEL_CEVENT_H

#include <sys/types.h>
#include "BaseTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Opaque per-process event object. */
typedef struct CEvent CEvent;

/** A handler receives the code of each event it registered for. */
typedef void (*CEvent_HandlerFn)(UInt32 event);

/** Result of CEvent_RegisterForEvents when the same handler already
 *  holds a registration for the same range: the existing handle is
 *  stored again and the call counts as a success. */
#define CEVENT_ALREADY_REGISTERED 6

/** Creates the process's event object and stores it in *obj. 0 on success. */
Status CEvent_New(CEvent **obj);

/** Registers @p handler for codes @p min to @p max (inclusive) and stores a
 *  non-zero handle in *handle. 0, or CEVENT_ALREADY_REGISTERED, on success. */
Status CEvent_RegisterForEvents(CEvent *obj, UInt32 min, UInt32 max,
                                CEvent_HandlerFn handler, UInt32 *handle);

/** Holds events back until the next CEvent_UnblockEvents; none is lost. */
Status CEvent_BlockEvents(CEvent *obj);

/** Delivers the events held back, in the order they arrived. */
Status CEvent_UnblockEvents(CEvent *obj);

/** Stops delivery for @p handle. An unknown handle is harmless. */
Status CEvent_UnregisterEventHandler(CEvent *obj, UInt32 handle);

/** Releases the object and everything registered on it. */
Status CEvent_Free(CEvent *obj);

/** Posts @p event to process @p pid (used by service processes). */
Status CEvent_Send(pid_t pid, UInt32 event);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_CEVENT_H */
