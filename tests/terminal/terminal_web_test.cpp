/*
 * terminal_web_test.cpp - the rules of zel-terminal's server that a
 * browser cannot easily reach: the redaction of card numbers in echoed
 * text, the masking of card identifiers, what a card edit does to the
 * reader's field, and what --listen takes and calls loopback.
 */
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "CardRoutes.h"
#include "Names.h"
#include "WebServer.h"

using namespace zel::sim;

// A single blank or hyphen between digits continues a run, and only the digits are starred, so
// separators keep their place. "1234 5678" counts as 4 + 4 = 8 and is hidden. "123, 456, 789" has
// nine digits, but a comma and a blank between the groups break it into runs of three.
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
    // Two bullets stand for one byte, as its two hexadecimal digits would, so dots(3) is six
    // bullets long.
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "\u2022\u2022";
    return s;
}

// Below four bytes nothing is shown, as one byte would be too large a part of the identifier.
// A1A2A3 gives six bullets, and A1A2A34D gives six bullets and "4D". The length of the identifier
// stays visible in every case.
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

/* A reader of two cards, both in the field, behind the card routes. */
class CardEdits : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkstemp puts the name it chose in place of the X's.
        char name[] = "/tmp/zel-card-routes-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
        // The temporary stream is flushed and closed at the end of this statement, so loadCardFile
        // below reads the complete text.
        std::ofstream(path) << R"({"cards": [{"name": "a", "uid": "A1A2A3A4"}, {"name": "b", "uid": "B1B2B3B4"}]})";
        ReaderConfig config;
        std::string why;
        ASSERT_TRUE(loadCardFile(path, config, why)) << why;
        reader = std::make_unique<Reader>(std::move(config), [](std::int32_t, UInt32) { return Status(0); });
        routes = std::make_unique<CardRoutes>(*reader);
        ASSERT_TRUE(routes->start(path, why)) << why;
        // Both cards start in the field, so a test can tell a card that was taken out from one
        // that was left alone.
        ASSERT_TRUE(reader->present({"a", "b"}).ok);
    }
    void TearDown() override { unlink(path.c_str()); }

    // One line for each card, with "in-field" where it applies, then the reader's polling state;
    // the tests compare this whole text.
    std::string cards() const { return reader->describe({}).text; }
    CardRoutes::Reply post(const char *action, const char *body)
    {
        CardRoutes::Reply r;
        // True means only that the routes know the action; whether it was accepted is in the
        // reply's status.
        EXPECT_TRUE(routes->post(action, body, r)) << action;
        return r;
    }

    std::string path;
    // The routes refer to this reader, so it is declared before them and destroyed after them.
    std::unique_ptr<Reader> reader;
    std::unique_ptr<CardRoutes> routes;
};

// The new card brings a type but no uid, and "keep" carries A1A2A3A4 over from the old one. The
// type goes from 1 to 2 and card a loses its "in-field" mark, while card b stays in the field.
TEST_F(CardEdits, anEditedCardLeavesTheFieldAndKeepsWhatItWasNotGiven)
{
    CardRoutes::Reply r = post("card", R"({"card": {"name": "a", "type": "typeB"}, "replace": "a", "keep": ["uid"]})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(cards(), "card a type 2 uid A1A2A3A4\n"
                       "card b type 1 uid B1B2B3B4 in-field\n"
                       "poll idle, prepoll idle, removal watchers 0");
}

// Reader and listing are compared after each row, so a change that is refused only after part of
// it was applied shows up at the row that caused it. Replacing an unknown card is 404; the other
// refusals are 400.
TEST_F(CardEdits, aRefusedChangeLeavesReaderAndFileAsTheyWere)
{
    std::string before = cards(), listed = routes->cardsJson();
    struct Case {
        const char *action, *body;
        int status;
    };
    const Case cases[] = {
        {"card", R"({"card": {"name": "b", "uid": "01"}})", 400},                 /* a name used twice */
        {"card", R"({"card": {"name": "c", "uid": "01G2"}})", 400},               /* not hexadecimal */
        {"card", R"({"card": {"name": "a"}, "replace": "a"})", 400},              /* no uid, none kept */
        {"card", R"({"card": {"name": "z", "uid": "01"}, "replace": "z"})", 404}, /* nothing to replace */
        {"card-file", R"({"name": "x.json", "text": "{\"cards\": [{}]}"})", 400},
        {"card-file", R"({"name": "sub/x.json", "text": "{}"})", 400},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(post(c.action, c.body).status, c.status) << c.body;
        EXPECT_EQ(cards(), before) << c.body;
        EXPECT_EQ(routes->cardsJson(), listed) << c.body;
    }
}

// With "text" the request brings a new file; with a name alone it selects one already known, here
// the file the routes were started with.
TEST_F(CardEdits, aCardFileLoadedEmptiesTheFieldAndSwitchesBack)
{
    ASSERT_EQ(post("card-file", R"({"name": "c.json", "text": "{\"cards\": [{\"name\": \"c\", \"uid\": \"C1\"}]}"})").status, 200);
    EXPECT_EQ(cards(), "card c type 1 uid C1\npoll idle, prepoll idle, removal watchers 0");
    // The routes know a file by its last path component, so the directory is cut off.
    std::string name = path.substr(path.rfind('/') + 1);
    ASSERT_EQ(post("card-file", ("{\"name\": \"" + name + "\"}").c_str()).status, 200);
    // Cards a and b are back but not in the field, although SetUp had presented both: loading does
    // not restore what was there before.
    EXPECT_EQ(cards(), "card a type 1 uid A1A2A3A4\ncard b type 1 uid B1B2B3B4\n"
                       "poll idle, prepoll idle, removal watchers 0");
}

// The brackets of an IPv6 address are not part of the host that comes back. Ports run from 0 to
// 65535, and the number must reach the end of the text, so "80x" is refused.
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
        // Not a valid port, so the row with port 0 passes only if parseListen really stored it.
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
