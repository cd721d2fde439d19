/*
 * ReaderView.cpp - a card as the page sees it.
 */
#include "ReaderView.h"

#include "CardMasks.h"

namespace zel::sim {

// Builds the page's record of one card: the field and active flags come from the caller, and the
// length is the identifier's real byte count, not the masked text's.
ReaderView::CardView ReaderView::CardView::of(const Card &card, bool inField, bool active)
{
    CardView v;
    v.name = card.name;
    v.type = card.type;
    v.uid = maskedCardId(card.uid.data(), card.uid.size());
    v.uidLength = card.uid.size();
    v.apdu = card.apdu.has_value();
    v.frames = card.frames.has_value();
    v.mifare = card.mifare.has_value();
    v.inField = inField;
    v.active = active;
    return v;
}

} // namespace zel::sim
