/*
 * SEvent.h - the listener record of the platform's event service.
 *
 * It travels in the PICC daemon's AddListener command (12 bytes), which the
 * client library never sends; it is declared so the wire format is complete.
 */
#ifndef ZEL_SEVENT_H
#define ZEL_SEVENT_H

#include "BaseTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SEvent_Listener {
    UInt32 pid;   /* the listening process */
    UInt32 min;   /* lowest event code it listens to */
    UInt32 max;   /* highest event code it listens to */
} SEvent_Listener;

#ifdef __cplusplus
}
#endif

#endif /* ZEL_SEVENT_H */
