/*
 * terminal_web_test.cpp - the rules of zel-terminal's server that a
 * browser cannot easily reach: the redaction of card numbers in echoed
 * text, the masking of card identifiers, and what --listen takes and
 * calls loopback.
 */
#include <gtest/gtest.h>

#include "CardRoutes.h"
#include "Names.h"
#include "WebServer.h"

using namespace zel::sim;

TEST(Redaction, runsOfEightDigitsOrMoreAreStarredOutWhereverTheyStand)
{
    struct Case {
        const char *echoed, *logged;
    };
    const Case cases[] = {
        {"EUR 12.50", "EUR 12.50"},
        {"card 4761739001010010 ok", "card **************** ok"},
        {"4761 7390 0101 0010", "**** **** **** ****"},
        {"4761-7390-0101-0010", "****-****-****-****"},
        {"1234567", "1234567"},            /* seven digits: a phone number, an amount */
        {"12345678", "********"},
        {"1234 5678", "**** ****"},
        {"1234  5678", "1234  5678"},       /* two blanks end the run */
        {"ref 123, 456, 789", "ref 123, 456, 789"},
        {"x 4761739001010010", "x ****************"},
        {"4761739001010010-", "****************-"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(redactCardNumbers(c.echoed), c.logged) << c.echoed;
}

/* n masked bytes */
static std::string dots(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "\u2022\u2022";
    return s;
}

TEST(CardIdentifiers, showTheLastByteOnlyOfFourBytesOrMore)
{
    struct Case {
        ByteString uid;
        std::string shown;
    };
    const Case cases[] = {
        {{}, ""},
        {{0xA1}, dots(1)},
        {{0xA1, 0xA2, 0xA3}, dots(3)},
        {{0xA1, 0xA2, 0xA3, 0x4D}, dots(3) + "4D"},
        {ByteString(16, 0x0F), dots(15) + "0F"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CardRoutes::maskedId(c.uid), c.shown) << toHex(c.uid);
}

TEST(Listen, takesAnAddressOrLocalhostWithAPort)
{
    struct Case {
        const char *text;
        bool ok;
        const char *host;
        int port;
    };
    const Case cases[] = {
        {"127.0.0.1:8480", true, "127.0.0.1", 8480},
        {"0.0.0.0:0", true, "0.0.0.0", 0},
        {"[::1]:9000", true, "::1", 9000},
        {"localhost:80", true, "localhost", 80},
        {"127.0.0.1", false, "", 0},             /* no port */
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:80x", false, "", 0},
        {"example.com:80", false, "", 0},        /* a name resolves elsewhere tomorrow */
        {"[::1:80", false, "", 0},
        {":8480", false, "", 0},
    };
    for (const Case &c : cases) {
        std::string host;
        int port = -1;
        ASSERT_EQ(parseListen(c.text, host, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(Listen, loopbackIsTheLocalNetworkOnly)
{
    for (const char *host : {"127.0.0.1", "127.1.2.3", "::1", "localhost"})
        EXPECT_TRUE(isLoopback(host)) << host;
    for (const char *host : {"0.0.0.0", "::", "192.168.1.5", "128.0.0.1", "10.0.0.1"})
        EXPECT_FALSE(isLoopback(host)) << host;
}
