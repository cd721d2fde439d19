/*
 * card_file_test.cpp - the card file reader refuses each kind of bad file
 * with the exact reason a person fixing it needs: a syntax fault with its
 * line and column, a field's fault with its path and the real fault.
 */
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Card.h"

namespace zel::sim {
namespace {

class CardFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/zel-card-file-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        path = std::string(dir) + "/cards.json";
    }
    void TearDown() override
    {
        unlink(path.c_str());
        rmdir(path.substr(0, path.rfind('/')).c_str());
    }

    /* Loads @p json from a file; the reason with the file's path cut off. */
    bool load(const std::string &json, std::string &why)
    {
        std::ofstream(path, std::ios::binary) << json;
        config = ReaderConfig();
        bool ok = loadCardFile(path, config, why);
        if (why.compare(0, path.size(), path) == 0)
            why.erase(0, path.size());
        return ok;
    }

    std::string path;
    ReaderConfig config;
};

/* A card around @p fields, for the cases that fault one field. */
std::string card(const std::string &fields)
{
    return R"({"cards": [{"name": "a", "uid": "01")" + fields + "}]}";
}

const std::string kNameRule = "a card name is 1 to 32 ASCII letters, digits and - _ . +";

TEST_F(CardFile, EachBadFileIsRefusedWithItsPlaceAndItsFault)
{
    struct Case {
        std::string json;
        std::string why; /* after the file's path */
    };
    const Case cases[] = {
        /* Syntax, with line and column. */
        {"", ": the file is empty; a card file is a JSON object"},
        {R"({"cards": [{"name": "a", "uid": "01"},]})", ":1:39: a comma before ']': JSON has no trailing commas"},
        {"{\n  \"cards\": [],\n}", ":3:1: a comma before '}': JSON has no trailing commas"},
        {"{\n  // the desk cards\n  \"cards\": []\n}", ":2:3: JSON has no comments"},
        {"{\"cards\": [", ":1:12: the file ends before the JSON does (a '}' or ']' missing?)"},
        {R"({"cards": []} {"cards": []})", ":1:15: more after the end of the JSON"},
        {R"({"cards": [] "reader": {}})", ":1:14: object value separator ',' expected at '\"'"},
        /* What json-c's strict mode would take. */
        {R"({'cards': []})", ":1:2: strings are in double quotes, not single"},
        {R"({"reader": {"amplitude": {"idle": NaN}}})", ":1:35: 'NaN' is not a JSON value"},
        {R"({"reader": {"amplitude": {"idle": -Infinity}}})", ":1:36: 'Infinity' is not a JSON value"},
        {R"({"reader": {"amplitude": {"idle": 1.}}})", ":1:36: a decimal point needs a digit after it"},
        {R"({"cards": [], "cards": []})", ":1:15: the key \"cards\" is given twice in this object"},
        {"{\"reader\": {\"driverVersion\": \"a\tb\"}}", ":1:32: a control character inside a string (write \\n, \\t or \\u00XX)"},
        {"{\"reader\": {\"driverVersion\": \"caf\xe9\"}}", ":1:34: not UTF-8 text (a card file is UTF-8)"},
        /* A surrogate in CESU-8, an overlong form, a character past U+10FFFF. */
        {"{\"reader\": {\"driverVersion\": \"a\xed\xa0\x80\"}}", ":1:32: not UTF-8 text (a card file is UTF-8)"},
        {"{\"reader\": {\"driverVersion\": \"a\xe0\x80\xaf\"}}", ":1:32: not UTF-8 text (a card file is UTF-8)"},
        {"{\"reader\": {\"driverVersion\": \"a\xf4\x90\x80\x80\"}}", ":1:32: not UTF-8 text (a card file is UTF-8)"},
        /* Escapes that stand for no character, or for one the name would end at. */
        {R"({"cards": [{"name": "a\ud800", "uid": "01"}]})",
         ":1:23: a high surrogate (\\ud800) without its low half: not a character"},
        {R"({"cards": [{"name": "a\ud800\u0041", "uid": "01"}]})",
         ":1:23: a high surrogate (\\ud800) without its low half: not a character"},
        {R"({"cards": [{"name": "a\uDC00", "uid": "01"}]})", ":1:23: a lone low surrogate (\\uDC00): not a character"},
        {R"({"cards": [{"name": "a", "uid": "01"}, {"name": "a\u0000b", "uid": "02"}]})",
         ":1:51: \\u0000 inside a string: the simulator's strings end at their first 0"},
        /* Names outside the safe set, at the place of their first bad
         * character: a line break, a quote, a tab or a '#' would make a
         * control line or a recording of their own. */
        {R"({"cards": [{"name": "nl\nq", "uid": "01"}]})", ":1:24: cards[0].name: " + kNameRule + " (this one holds U+000A)"},
        {R"({"cards": [{"name": "a\"b", "uid": "01"}]})", ":1:23: cards[0].name: " + kNameRule + " (this one holds U+0022)"},
        {R"({"cards": [{"name": "a\tb", "uid": "01"}]})", ":1:23: cards[0].name: " + kNameRule + " (this one holds U+0009)"},
        {R"({"cards": [{"name": "a#b", "uid": "01"}]})", ":1:23: cards[0].name: " + kNameRule + " (this one holds U+0023)"},
        {R"({"cards": [{"name": "a b", "uid": "01"}]})", ":1:23: cards[0].name: " + kNameRule + " (this one holds U+0020)"},
        {R"({"cards": [{"name": "a\u2028b", "uid": "01"}]})", ":1:23: cards[0].name: " + kNameRule + " (this one holds U+2028)"},
        {"{\"cards\": [{\"name\": \"a\xe2\x80\xa8" "b\", \"uid\": \"01\"}]}", ":1:23: cards[0].name: " + kNameRule + " (this one holds U+2028)"},
        {"{\"cards\": [\n  {\"name\": \"ok\", \"uid\": \"01\"},\n  {\"name\": \"caf\\u00e9\", \"uid\": \"02\"}]}",
         ":3:16: cards[1].name: " + kNameRule + " (this one holds U+00E9)"},
        {R"({"cards": [{"name": "", "uid": "01"}]})", ":1:21: cards[0].name: " + kNameRule},
        {card("").replace(21, 1, std::string(33, 'x')), ":1:21: cards[0].name: " + kNameRule},
        /* Fields, with their path and the real fault. */
        {R"({"cards": {}})", ": cards: expected an array"},
        {card(R"(, "respone": "9000")"), ": cards[0]: unknown key \"respone\""},
        {R"({"cards": [{"uid": "01"}]})", ": cards[0]: a card needs a \"name\""},
        {R"({"cards": [{"name": "a", "uid": "01"}, {"name": "a", "uid": "02"}]})", ": cards[1].name: \"a\" is used twice"},
        {R"({"cards": [{"name": "a", "uid": "01F"}]})", ": cards[0].uid: \"01F\": an odd number of hexadecimal digits (3): a byte is two"},
        {R"({"cards": [{"name": "a", "uid": "01G2"}]})", ": cards[0].uid: \"01G2\": 'G' is not a hexadecimal digit"},
        {R"({"cards": [{"name": "a", "uid": "0 1"}]})",
         ": cards[0].uid: \"0 1\": a blank or colon inside a byte, after character 1: a byte's two digits go together"},
        {card(R"(, "apdu": {"rules": [{"command": "00A4*04", "response": "9000"}]})"),
         ": cards[0].apdu.rules[0].command: '00A4*04': '*' must be last (it stands for any further bytes)"},
        {card(R"(, "apdu": {"rules": [{"command": "00A", "response": "9000"}]})"),
         ": cards[0].apdu.rules[0].command: '00A': an odd number of digits (3): a byte is two hexadecimal digits or ??"},
        {card(R"(, "frames": {"rules": [{"command": "0?", "response": "9000"}]})"),
         ": cards[0].frames.rules[0].command: '0?': '0?' is neither a hexadecimal byte nor ??"},
        {card(R"(, "apdu": {"rules": [{"command": "00"}]})"),
         ": cards[0].apdu.rules[0]: expected {\"command\": ..., \"response\": ...}"},
        {card(R"(, "mifare": {"sectors": {"1": {"keyA": "A0A1A2"}}})"), ": cards[0].mifare.sectors.1.keyA: a key is 6 bytes"},
        {card(R"(, "mifare": {"blocks": {"64": "00"}})"),
         ": cards[0].mifare.blocks.64: key \"64\" must be a number from 0 to 63"},
        {card(R"(, "mifare": {"blocks": {"4": {"value": 2147483648}}})"),
         ": cards[0].mifare.blocks.4.value: must be from -2147483648 to 2147483647"},
        {R"({"reader": {"registers": {"0x01": "3f"}}})",
         ": reader.registers.0x01: \"3f\" is not a whole number (decimal, or hexadecimal as \"0x1F\")"},
        {R"({"reader": {"registers": {"010": "0x3f"}}})", ""}, /* decimal 10, not octal 8 */
        {R"({"reader": {"amplitude": {"idle": 1.5}}})", ": reader.amplitude.idle: expected a whole number, not 1.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        std::string why;
        bool ok = load(c.json, why);
        EXPECT_EQ(ok, c.why.empty());
        EXPECT_EQ(why, c.why);
    }
    std::string why;
    ASSERT_TRUE(load(R"({"reader": {"registers": {"010": "0x3f"}}})", why)) << why;
    EXPECT_EQ(config.registers[10], 0x3f);
}

TEST_F(CardFile, StrictnessLeavesStringsAndNumbersThatLookLikeFaultsAlone)
{
    std::string why;
    const std::string json = "{\n"
                             R"(  "reader": {"driverVersion": "it's \"NaN\", 1. // not /* a comment */ ,]",)"
                             "\n"
                             R"(              "analog": {"1": "caf\u00e9 \u0022 \ud83d\ude00 \\u0000"}, "variables": {"1": -0, "2": "0x10"}},)"
                             "\n"
                             R"(  "cards": [{"name": "Visa-2.0_debit+x123456789012345", "uid": "01:02 03", "apdu": {"default": "6D00", "rules": []}}])"
                             "\n}\n";
    ASSERT_TRUE(load(json, why)) << why;
    EXPECT_EQ(config.driverVersion, R"(it's "NaN", 1. // not /* a comment */ ,])");
    EXPECT_EQ(config.analog.at(1), "caf\xc3\xa9 \" \xf0\x9f\x98\x80 \\u0000");
    ASSERT_EQ(config.cards.size(), 1u);
    EXPECT_EQ(config.cards[0].uid.size(), 3u);
}

TEST_F(CardFile, OnlyARegularFileWithinTheBoundIsRead)
{
    std::string fifo = path + ".fifo", big = path + ".big", why;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        std::ofstream(big, std::ios::binary) << "{}";
    }
    ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(kMaxCardFileBytes + 1)), 0);
    struct Case {
        std::string file, why;
    };
    const Case cases[] = {
        {"/dev/zero", "/dev/zero: not a regular file; a card file is one"},
        {fifo, fifo + ": not a regular file; a card file is one"}, /* and no wait for a writer */
        {"/tmp", "/tmp: not a regular file; a card file is one"},
        {big, big + ": larger than 8192 KiB; a card file is at most that"},
    };
    for (const Case &c : cases) {
        ReaderConfig loaded;
        EXPECT_FALSE(loadCardFile(c.file, loaded, why)) << c.file;
        EXPECT_EQ(why, c.why);
    }
    unlink(fifo.c_str());
    unlink(big.c_str());
}

/* The names are checked against a set, not against every card before:
 * 100,000 cards took over a minute when the check was a walk. Ten times
 * the cards must take about ten times as long, not a hundred times, on
 * whatever machine (an emulated board is twenty times slower than a PC). */
TEST_F(CardFile, ManyCardsLoadInTimeInStepWithTheirNumber)
{
    auto secondsFor = [this](int cards) {
        std::string json = R"({"cards": [)";
        for (int i = 0; i < cards; ++i)
            json += (i ? ", " : "") + std::string(R"({"name": "card)") + std::to_string(i) +
                    R"(", "uid": "0102030405060708"})";
        json += "]}";
        auto start = std::chrono::steady_clock::now();
        std::string why;
        EXPECT_TRUE(load(json, why)) << why;
        EXPECT_EQ(config.cards.size(), static_cast<size_t>(cards));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double tenThousand = secondsFor(10000);
    double hundredThousand = secondsFor(100000);
    EXPECT_LT(hundredThousand, 30 * tenThousand)
        << tenThousand << " s for 10,000 cards, " << hundredThousand << " s for 100,000";
}

} // namespace
} // namespace zel::sim
