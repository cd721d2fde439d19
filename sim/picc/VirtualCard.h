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
 *
 * A peer that refuses, closes, sends a bad frame or stops reading costs a
 * bounded wait: a connect and a frame's send each have kIoBound, and the
 * next attempt waits a pause that doubles from kFirstPause to kLastPause,
 * back to the first after a connection that worked (it answered a frame
 * and stood until the card left, or for kSettled before vpcd closed it). A fault is logged once
 * until a connection works again.
 */
#ifndef ZEL_SIM_PICC_VIRTUALCARD_H
#define ZEL_SIM_PICC_VIRTUALCARD_H

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Reader.h"

namespace zel::sim {

/* Reads "HOST:PORT" (HOST a numeric IPv4 address). */
bool parseVpcdAddress(const std::string &text, std::string &host, int &port, std::string &why);

class VirtualCard {
public:
    static constexpr std::chrono::milliseconds kFirstPause{250}, kLastPause{4000};
    static constexpr std::chrono::milliseconds kIoBound{2000}, kSettled{1000};

    /* Follows @p reader's field and serves vpcd at @p host:@p port on
     * threads of its own; @p reader outlives this. */
    VirtualCard(Reader &reader, const std::string &host, int port);
    /* Closes the connection and waits for its thread (at most kIoBound). */
    ~VirtualCard();
    VirtualCard(const VirtualCard &) = delete;
    VirtualCard &operator=(const VirtualCard &) = delete;

private:
    class Link;
    std::shared_ptr<Link> link;
    std::thread server;
};

/* A VirtualCard for the rest of the program's life. */
void startVirtualCard(Reader &reader, const std::string &host, int port);

} // namespace zel::sim

#endif
