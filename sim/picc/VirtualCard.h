/*
 * VirtualCard.h - the simulated reader's card as vpcd's virtual card, so
 * that PC/SC programs (pcsc_scan, opensc-tool, pyscard) see the card that
 * lies in the simulator's field.
 *
 * vpcd, a pcscd reader driver, listens on TCP (127.0.0.1:35963 by
 * default) for one virtual card. A frame is a 2-byte big-endian length and
 * its bytes: one byte is a control code (0 power off, 1 power on, 2 reset,
 * 4 send the ATR), anything longer a command APDU, answered with one frame
 * holding the response APDU. The card is in vpcd's reader while the
 * connection stands: this side connects when exactly one card is in the
 * simulator's field and closes when it leaves (two cards in the field are
 * a collision, which no PC/SC reader shows: the reader stays empty).
 */
#ifndef ZEL_SIM_PICC_VIRTUALCARD_H
#define ZEL_SIM_PICC_VIRTUALCARD_H

#include <string>

#include "Reader.h"

namespace zel::sim {

/* Reads "HOST:PORT" (HOST a numeric IPv4 address). */
bool parseVpcdAddress(const std::string &text, std::string &host, int &port, std::string &why);

/* Starts the threads that follow the field and serve vpcd; they run until
 * the program stops. */
void startVirtualCard(Reader &reader, const std::string &host, int port);

} // namespace zel::sim

#endif
