/*
 * PiccServer.h - the command queue of the simulated PICC daemon.
 *
 * Reads 548-byte commands from /piccdCmdQ and answers each with exactly one
 * 536-byte response on the queue named in its clientQName, with the
 * response code of the command's name. Commands of the wrong length and
 * unknown codes are logged and, when they carry a usable reply address,
 * answered with ERR_PICC_BYTE_COUNT_ERR or ERR_PICC_UNK_COMMAND, so that
 * a faulty client gets an answer rather than a hang.
 */
#ifndef ZEL_SIM_PICC_PICCSERVER_H
#define ZEL_SIM_PICC_PICCSERVER_H

#include "Backend.h"
#include "ServiceQueue.h"

namespace zel::sim {

/* Serves commands until the queue fails; never returns otherwise. */
void servePicc(ServiceQueue &queue, PiccBackend &reader);

} // namespace zel::sim

#endif
