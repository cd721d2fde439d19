/*
 * ReaderView.h - what a person at the reader sees: its cards and what it
 * is doing. It is all the page is told of a card, and it holds no secret:
 * the identifier masked, and of the responders and the MIFARE memory
 * (keys, blocks, APDU answers) only that they are there.
 */
#ifndef ZEL_SIM_PICC_READERVIEW_H
#define ZEL_SIM_PICC_READERVIEW_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Card.h"

namespace zel::sim {

struct ReaderView {
    struct CardView {
        std::string name;
        std::uint8_t type = kCardTypeA;
        std::string uid;            /* masked (CardMasks.h) */
        std::size_t uidLength = 0;  /* bytes */
        bool apdu = false, frames = false, mifare = false; /* the parts it has */
        bool inField = false, active = false;

        static CardView of(const Card &card, bool inField, bool active);
    };
    std::vector<CardView> cards;
    bool polling = false, prePolling = false, watchingRemoval = false;
};

} // namespace zel::sim

#endif
