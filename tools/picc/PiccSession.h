/*
 * PiccSession.h - zel-picc's session with the PICC daemon: its client and
 * the waits every command shares: a poll that ends in a card (or not), and the card leaving the
 * field.
 *
 * The library calls back from the event library's context, so the
 * callbacks only post a semaphore; the waits run on the main thread and
 * give up early when SIGINT or SIGTERM arrives (stopRequested).
 */
#ifndef ZEL_TOOLS_PICC_PICCSESSION_H
#define ZEL_TOOLS_PICC_PICCSESSION_H

#include <cstdint>

#include "PICC.h"

namespace zel::tools {

/* Sleeps @p milliseconds, less when a stop is asked for. */
void rest(unsigned milliseconds);

/* The name of a card type code of the daemon's poll result ("ISO 14443-4
 * type A"), or null for a code it does not give. */
const char *cardTypeName(std::uint8_t type);

struct PolledCard {
    std::uint8_t type = 0;
    std::uint8_t idLength = 0;
    std::uint8_t id[16] = {};
};

class PiccSession {
public:
    PiccSession() = default;
    PiccSession(const PiccSession &) = delete;
    PiccSession &operator=(const PiccSession &) = delete;
    ~PiccSession();

    /* PICC_New; a failure is reported by the caller with its status. */
    Status open();
    PICC_Client *client() const { return picc_; }

    /*
     * Polls for up to @p seconds. Returns 0 with @p found true and @p card
     * filled when a card answered, 0 with @p found false when none came
     * (or a stop was asked for), or the failing call's status, named in
     * @p what.
     */
    Status poll(unsigned seconds, PolledCard &card, bool &found, const char *&what);

    /* Watches for the card's removal for up to @p seconds; @p gone tells
     * whether it left. */
    Status waitForRemoval(unsigned seconds, bool &gone, const char *&what);

private:
    PICC_Client *picc_ = nullptr;
};

/* A card is needed for the command: polls up to @p seconds and prints the
 * failure itself. Returns the tool's exit code (kExitOk with a card). */
int needCard(PiccSession &session, unsigned seconds, PolledCard &card);

} // namespace zel::tools

#endif
