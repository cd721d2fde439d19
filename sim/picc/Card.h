/*
 * Card.h - a virtual card and the reader's configuration, as the card file
 * describes them.
 */
#ifndef ZEL_SIM_PICC_CARD_H
#define ZEL_SIM_PICC_CARD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "CardTypes.h"
#include "Mifare.h"
#include "Responder.h"

struct json_object;

namespace zel::sim {

struct Card {
    std::string name; /* 1 to kMaxCardName letters, digits and - _ . + */
    std::uint8_t type = kCardTypeA;        /* a code of CardTypes.h */
    ByteString uid;                        /* at most 16 bytes */
    std::optional<Responder> apdu;         /* answers APDU exchanges */
    std::optional<Responder> frames;       /* answers raw frames */
    std::optional<MifareClassic1K> mifare; /* MIFARE block and value operations */
};

struct ReaderConfig {
    std::vector<Card> cards;
    std::array<std::uint8_t, 64> registers{};
    std::map<std::uint8_t, std::uint32_t> variables;
    std::map<std::uint8_t, std::string> analog;  /* answer text per test step */
    std::string driverVersion = "zel-piccsim RFID driver 1.0";
    std::string parameterName = "piccsim-default.par";
    std::string parameterVersion = "1.0";
    std::string parameterPath = "/etc/zel/piccsim-default.par";
    std::uint8_t idleAmplitude = 200;  /* amplitude with an empty field */
    std::uint8_t cardAmplitude = 140;  /* ... with a card in it */
};

/* A card file's size bound (100,000 cards of a name and an identifier
 * fit), and the length bound of a card's name. */
constexpr std::size_t kMaxCardFileBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxCardName = 32;

/* The text of the card file at @p path: a regular file of at most
 * kMaxCardFileBytes. False with the reason naming the file. */
bool readCardFile(const std::string &path, std::string &text, std::string &why);
/* Reads a card file (JSON; its format is in docs/SIMULATOR.md). False with
 * a reason naming the file and the place of the fault. */
bool loadCardFile(const std::string &path, ReaderConfig &config, std::string &why);
/* The same for the text of a card file; @p path names it in the reasons. */
bool loadCardText(const std::string &text, const std::string &path, ReaderConfig &config, std::string &why);
/* One card, a member of a card file's "cards" already parsed; @p where
 * names it in the reason ("cards.json: cards[3]"). */
bool loadCard(json_object *card, const std::string &where, Card &out, std::string &why);

} // namespace zel::sim

#endif
