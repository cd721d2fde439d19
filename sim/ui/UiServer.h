/*
 * UiServer.h - the command queue of the simulated UI daemon, and the
 * reader of the UI event queue.
 *
 * Every 4068-byte command on /uidCmdQ is answered with exactly one
 * 4088-byte response on the queue its clientQName names, with mtype the
 * command code plus 0x20000; the signature commands follow a response of
 * status 0 with the signature stream when it fits the client's buffer.
 * A command of the wrong length, or with a code the daemon does not know
 * (the reserved 7 and 41 included), is logged and answered with status 3
 * when its reply address can be read.
 */
#ifndef ZEL_SIM_UI_UISERVER_H
#define ZEL_SIM_UI_UISERVER_H

#include "ServiceQueue.h"
#include "UiDaemon.h"

namespace zel::sim {

/* Serves commands until the queue fails. */
void serveUi(ServiceQueue &queue, UiDaemon &daemon);

/* Reads the events applications post to the UI event queue. */
void readPostedEvents(ServiceQueue &queue, UiDaemon &daemon);

} // namespace zel::sim

#endif
