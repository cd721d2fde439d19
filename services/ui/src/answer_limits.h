/*
 * answer_limits.h - the one refusal of an answer whose lengths break their
 * limits.
 *
 * The daemon keeps every length and count of an answer within the field
 * it describes. An answer that does not is refused whole rather than cut,
 * since nothing else in it can be trusted either: the operation returns
 * ERR_UI_BAD_RESPONSE and leaves the caller's outputs as they were. The
 * line names the operation only; no length taken from the answer reaches
 * the log.
 */
#ifndef ZEL_UI_ANSWER_LIMITS_H
#define ZEL_UI_ANSWER_LIMITS_H

#include <syslog.h>

#include "UI.h"

namespace ui {

inline Status beyondLimit(const char *name)
{
    syslog(LOG_ERR, "%s: Response length beyond its field", name);
    return ERR_UI_BAD_RESPONSE;
}

} // namespace ui

#endif /* ZEL_UI_ANSWER_LIMITS_H */
