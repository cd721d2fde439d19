/*
 * answer_limits_table.h - a table of the lengths in a daemon's answers and
 * the walk over it that both libraries' tests share.
 *
 * A row names one length or count of one answer, its limit, how to build
 * an answer with that field at a given value and how to call the
 * operation. The walk sends the answer with the field at its limit (it
 * must be accepted without a line), one above it and at the largest value
 * of the field's type (both refused with the row's status and lines, the
 * outputs exactly as the operation leaves them before it sends).
 *
 * Outputs is the test's record of everything the operations may write:
 * made from the row's room (the size of each caller buffer), not
 * copyable, and compared through its state() bytes.
 */
#ifndef ZEL_TEST_ANSWER_LIMITS_TABLE_H
#define ZEL_TEST_ANSWER_LIMITS_TABLE_H

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "BaseTypes.h"
#include "FakeDaemon.h"
#include "LogCapture.h"

namespace zel::test {

template <class Client, class Outputs>
struct LimitCase {
    const char *field;
    UInt32 limit;     /* the largest value accepted */
    UInt32 largest;   /* the largest value the field's type holds */
    std::function<Reply(UInt32 value)> reply;
    std::function<Status(Client *, Outputs &)> call;
    Status refused;
    std::vector<std::string> lines;       /* at LOG_ERR */
    void (*before)(Outputs &) = nullptr;  /* what the operation writes before it sends */
    UInt32 room = Outputs::kRoom;
};

inline std::vector<std::string> linesWithPriority(const LogCapture &log)
{
    std::vector<std::string> out;
    for (const LogLine &l : log.lines(LogChannel::Syslog))
        out.push_back(std::to_string(l.priority) + " " + l.text);
    return out;
}

template <class Client, class Outputs>
void expectHeldToLimits(FakeDaemon &daemon, LogCapture &log, Client *client,
                        const std::vector<LimitCase<Client, Outputs>> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);

        log.clear();
        daemon.script(c.reply(c.limit));
        Outputs atLimit(c.room);
        EXPECT_EQ(c.call(client, atLimit), 0u) << "refused at its limit";
        EXPECT_NO_LOG(log);

        std::vector<std::string> lines;
        for (const std::string &l : c.lines)
            lines.push_back(std::to_string(LOG_ERR) + " " + l);
        std::vector<UInt32> beyond = {c.limit + 1};
        if (c.largest != c.limit + 1)
            beyond.push_back(c.largest);
        for (UInt32 value : beyond) {
            SCOPED_TRACE(value);
            log.clear();
            daemon.script(c.reply(value));
            Outputs out(c.room), expected(c.room);
            if (c.before)
                c.before(expected);

            EXPECT_EQ(c.call(client, out), c.refused);
            EXPECT_EQ(linesWithPriority(log), lines);
            EXPECT_EQ(out.state(), expected.state()) << "outputs written on a refusal";
        }
    }
}

} // namespace zel::test

#endif /* ZEL_TEST_ANSWER_LIMITS_TABLE_H */
