/*
 * terminal_web_test.cpp - the rules of zel-terminal's server that a
 * browser cannot easily reach: the redaction of card numbers in echoed
 * text, the masking of card identifiers and what the page's state tells
 * of a card, what a card edit does to the reader's field, the byte bounds
 * of what the page can grow, and what --listen takes and calls loopback.
 */
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "CardMasks.h"
#include "CardRoutes.h"
#include "Feed.h"
#include "Json.h"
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
        EXPECT_EQ(maskedCardId(c.uid.data(), c.uid.size()), c.shown) << toHex(c.uid);
}

/* The page learns of a card from the reader's state alone: its name,
 * type, masked identifier and the parts it has, never a byte more. */
TEST(CardState, tellsThePageTheMaskedIdentifierTypeAndPartsAndNoSecret)
{
    ReaderConfig config;
    std::string why;
    ASSERT_TRUE(loadCardText(R"({"cards": [{"name": "a", "uid": "A1A2A3A4", "apdu": {"default": "CAFE9000"}},
                                           {"name": "m", "uid": "0B0C", "mifare": {"sectors": {"1": {"keyA": "D1D2D3D4D5D6"}}}}]})",
                             "cards.json", config, why))
        << why;
    Reader reader(std::move(config), [](std::int32_t, UInt32) { return Status(0); });
    ASSERT_TRUE(reader.present({"a"}).ok);
    Feed feed;
    reader.watch([&feed](const ReaderView &v) {
        feed.readerChanged(v);
        return false;
    });
    std::string state = feed.stateJson();
    OwnedJson parsed(json_tokener_parse(state.c_str()));
    json_object *cards = member(member(parsed.get(), "reader"), "cards");
    ASSERT_NE(cards, nullptr) << state;
    EXPECT_EQ(json_object_to_json_string_ext(cards, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE),
              R"([{"name":"a","type":1,"uid":")" + dots(3) + R"(A4","uidLength":4,"parts":["apdu"],)"
              R"("inField":true,"active":false},)"
              R"({"name":"m","type":3,"uid":")" + dots(2) + R"(","uidLength":2,"parts":["mifare"],)"
              R"("inField":false,"active":false}])");
    for (const char *secret : {"A1A2A3", "CAFE", "D1D2", "0B0C"})
        EXPECT_EQ(state.find(secret), std::string::npos) << secret;
}

/* A reader of two cards, both in the field, behind the card routes. */
class CardEdits : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/zel-card-routes-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
        std::ofstream(path) << R"({"cards": [{"name": "a", "uid": "A1A2A3A4"}, {"name": "b", "uid": "B1B2B3B4"}]})";
        ReaderConfig config;
        std::string why;
        ASSERT_TRUE(loadCardFile(path, config, why)) << why;
        reader = std::make_unique<Reader>(config, [](std::int32_t, UInt32) { return Status(0); });
        routes = std::make_unique<CardRoutes>(*reader);
        routes->start(path, std::move(config));
        ASSERT_TRUE(reader->present({"a", "b"}).ok);
    }
    void TearDown() override { unlink(path.c_str()); }

    std::string cards() const { return reader->describe({}).text; }
    CardRoutes::Reply post(const std::string &action, const std::string &body)
    {
        OwnedJson b(json_tokener_parse(body.c_str()));
        return action == "card" ? routes->card(b.get()) : routes->cardFile(b.get());
    }
    std::string startedName() const { return path.substr(path.rfind('/') + 1); }

    std::string path;
    // The routes refer to this reader, so it is declared before them and destroyed after them.
    std::unique_ptr<Reader> reader;
    std::unique_ptr<CardRoutes> routes;
};

TEST_F(CardEdits, anEditedCardLeavesTheFieldAndKeepsWhatItWasNotGiven)
{
    CardRoutes::Reply r = post("card", R"({"card": {"name": "a", "type": "typeB"}, "replace": "a", "keep": ["uid"]})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(cards(), "card a type 2 uid A1A2A3A4\n"
                       "card b type 1 uid B1B2B3B4 in-field\n"
                       "poll idle, prepoll idle, removal watchers 0");

    /* A part the old card lacks is the one given, whatever the change keeps. */
    r = post("card", R"({"card": {"name": "b", "apdu": {"default": "9000"}}, "replace": "b",
                         "keep": ["uid", "apdu", "frames", "mifare"]})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(cards(), "card a type 2 uid A1A2A3A4\n"
                       "card b type 1 uid B1B2B3B4 apdu\n"
                       "poll idle, prepoll idle, removal watchers 0");
}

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
        {"card", R"({"card": {"name": "nl\nquit", "uid": "01"}})", 400},         /* a name outside the set */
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

TEST_F(CardEdits, aCardFileLoadedEmptiesTheFieldAndSwitchesBack)
{
    CardRoutes::Reply r = post("card-file", R"({"name": "c.json", "text": "{\"cards\": [{\"name\": \"c\", \"uid\": \"C1\"}]}"})");
    ASSERT_EQ(r.status, 200) << r.body;
    std::string listed = R"({"file":"c.json","files":[")" + startedName() + R"(","c.json"],"types":[)";
    EXPECT_EQ(r.body.substr(0, listed.size()), listed);
    EXPECT_EQ(cards(), "card c type 1 uid C1\npoll idle, prepoll idle, removal watchers 0");
    ASSERT_EQ(post("card-file", "{\"name\": \"" + startedName() + "\"}").status, 200);
    EXPECT_EQ(cards(), "card a type 1 uid A1A2A3A4\ncard b type 1 uid B1B2B3B4\n"
                       "poll idle, prepoll idle, removal watchers 0");
}

/* A recording names the started file by its path: a file from the page
 * under its name would have the test present cards that file lacks. */
TEST_F(CardEdits, aFileFromThePageNeverTakesTheNameOfTheStartedFile)
{
    CardRoutes::Reply r = post("card-file", R"({"name": ")" + startedName() +
                                                R"(", "text": "{\"cards\": [{\"name\": \"z\", \"uid\": \"01\"}]}"})");
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(routes->tray().file, startedName());
    EXPECT_TRUE(routes->tray().startedWith);
    EXPECT_EQ(cards(), "card a type 1 uid A1A2A3A4 in-field\ncard b type 1 uid B1B2B3B4 in-field\n"
                       "poll idle, prepoll idle, removal watchers 0");
    ASSERT_EQ(post("card-file", R"({"name": "other.json", "text": "{}"})").status, 200);
    EXPECT_EQ(routes->tray().file, "other.json");
    EXPECT_FALSE(routes->tray().startedWith);
}

/* A card of about 20 KiB: its name and a responder of 50 rules. */
std::string bigCard(const std::string &name)
{
    std::string rules;
    for (int i = 0; i < 50; ++i)
        rules += std::string(i ? "," : "") + R"({"command": "00B0)" + toHex(ByteString{static_cast<std::uint8_t>(i)}) +
                 R"(*", "response": ")" + std::string(400, 'C') + R"(9000"})";
    return R"({"name": ")" + name + R"(", "uid": "01020304", "apdu": {"rules": [)" + rules + "]}}";
}

TEST_F(CardEdits, whatThePageGrowsIsBoundedInBytesAndARefusalChangesNothing)
{
    /* One file takes cards up to its bound. */
    int added = 0;
    CardRoutes::Reply r;
    std::string before;
    while (before = cards(), (r = post("card", R"({"card": )" + bigCard("big" + std::to_string(added)) + "}")).status == 200)
        ++added;
    EXPECT_EQ(r.status, 413) << r.body;
    EXPECT_EQ(cards(), before);
    EXPECT_EQ(added, static_cast<int>(CardRoutes::kMaxFileBytes / bigCard("big00").size()));

    /* Changing a card added from the page gives its bytes back first. */
    r = post("card", R"({"card": )" + bigCard("big0") + R"(, "replace": "big0"})");
    EXPECT_EQ(r.status, 200) << r.body;

    /* The files from the page hold the rest of the bound in all; loading
     * one again under its name gives its bytes back. */
    std::string file = R"({"cards": [)" + bigCard("f0") + "," + bigCard("f1") + "," + bigCard("f2") + "]}";
    OwnedJson text(json_object_new_string(file.c_str()));
    std::string body = std::string(R"({"text": )") + json_object_to_json_string(text.get()) + ", \"name\": \"";
    int loaded = 0;
    while ((r = post("card-file", body + "p" + std::to_string(loaded) + ".json\"}")).status == 200)
        ++loaded;
    EXPECT_EQ(r.status, 413) << r.body;
    EXPECT_EQ(loaded, static_cast<int>((CardRoutes::kMaxPageBytes - added * bigCard("big00").size()) / file.size()));
    EXPECT_EQ(post("card-file", body + "p0.json\"}").status, 200);
}

/* An add reads the card alone, not the file again: twenty adds to a file
 * of 5,000 cards cost less than reading that file once (each add read
 * and wrote the whole file before). */
TEST_F(CardEdits, anAddCostsTheCardNotTheFile)
{
    using Clock = std::chrono::steady_clock;
    std::string file = R"({"cards": [)";
    for (int i = 0; i < 5000; ++i)
        file += std::string(i ? "," : "") + R"({"name": "c)" + std::to_string(i) + R"(", "uid": "0102030405060708"})";
    file += "]}";
    OwnedJson text(json_object_new_string(file.c_str()));
    std::string body = std::string(R"({"name": "many.json", "text": )") + json_object_to_json_string(text.get()) + "}";
    auto start = Clock::now();
    ASSERT_EQ(post("card-file", body).status, 200);
    auto loaded = Clock::now() - start;
    start = Clock::now();
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(post("card", R"({"card": {"name": "n)" + std::to_string(i) + R"(", "uid": "01"}})").status, 200);
    auto adds = Clock::now() - start;
    EXPECT_LT(adds, loaded) << std::chrono::duration<double>(loaded).count() << " s to load, "
                            << std::chrono::duration<double>(adds).count() << " s for 20 adds";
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
