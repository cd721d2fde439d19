/*
 * terminal_web_test.cpp - the rules of zel-terminal's server that a
 * browser cannot easily reach: the redaction of card numbers in echoed
 * text, and what --listen takes and calls loopback.
 */
#include <gtest/gtest.h>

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
