/*
 * answer_limits.h - the one refusal of an answer whose lengths break their
 * limits.
 *
 * The daemon keeps every length and count of an answer within the field
 * that carries it, and a text within the room it was told the caller has.
 * An answer that does not is refused whole rather than cut, since nothing
 * else in it can be trusted either: the operation returns
 * ERR_PICC_BAD_RESPONSE, reads no byte beyond the field and leaves the
 * caller's outputs as they were. The line names the operation only; no
 * length taken from the answer reaches the log.
 */
#ifndef ZEL_PICC_ANSWER_LIMITS_H
#define ZEL_PICC_ANSWER_LIMITS_H

#include <syslog.h>

#include "PICC.h"
#include "PICCD.h"

namespace picc {

/* How the refusal is worded. */
enum class LimitLog : unsigned char {
    Field,   /* "%s: Response length beyond its field" */
    Limits,  /* "%s: Response beyond its limits", where the room sent counts too */
};

inline Status beyondLimit(const char *name, LimitLog how = LimitLog::Field)
{
    switch (how) {
    case LimitLog::Field:
        syslog(LOG_ERR, "%s: Response length beyond its field", name);
        break;
    case LimitLog::Limits:
        syslog(LOG_ERR, "%s: Response beyond its limits", name);
        break;
    }
    return ERR_PICC_BAD_RESPONSE;
}

/* A poll result and the card information carry the same record. */
inline bool cardIdBeyondField(const PICCD_PollInfo &card)
{
    return card.cardIdLen > sizeof card.cardId;
}

} // namespace picc

#endif /* ZEL_PICC_ANSWER_LIMITS_H */
