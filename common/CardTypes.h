/*
 * CardTypes.h - the card type codes of a poll result, with the word a
 * card file gives each (where it can make one) and the name a person
 * reads. The card file's loader, the PC/SC daemon, zel-picc and the page's
 * tray (served the table by zel-terminal) all read them here.
 */
#ifndef ZEL_COMMON_CARDTYPES_H
#define ZEL_COMMON_CARDTYPES_H

#include <cstdint>
#include <string_view>

namespace zel {

enum CardType : std::uint8_t {
    kCardTypeA = 1,           /* ISO/IEC 14443-4 type A */
    kCardTypeB = 2,           /* ISO/IEC 14443-4 type B */
    kCardMifareClassic = 3,   /* MIFARE Classic 1K */
    kCardMifareClassic4K = 4, /* MIFARE Classic 4K */
    kCardMifareUltralight = 5 /* MIFARE Ultralight */
};

struct CardTypeInfo {
    std::uint8_t code;
    const char *word; /* in a card file; null for a type only a real reader reports */
    const char *name;
};

inline constexpr CardTypeInfo kCardTypes[] = {
    {kCardTypeA, "typeA", "ISO 14443-4 type A"},
    {kCardTypeB, "typeB", "ISO 14443-4 type B"},
    {kCardMifareClassic, "mifare", "MIFARE Classic 1K"},
    {kCardMifareClassic4K, nullptr, "MIFARE Classic 4K"},
    {kCardMifareUltralight, nullptr, "MIFARE Ultralight"},
};

/* The row of @p code, or null. */
inline const CardTypeInfo *cardType(std::uint8_t code)
{
    for (const CardTypeInfo &t : kCardTypes)
        if (t.code == code)
            return &t;
    return nullptr;
}

/* The row whose card-file word is @p word, or null. */
inline const CardTypeInfo *cardTypeOfWord(std::string_view word)
{
    for (const CardTypeInfo &t : kCardTypes)
        if (t.word && word == t.word)
            return &t;
    return nullptr;
}

} // namespace zel

#endif
