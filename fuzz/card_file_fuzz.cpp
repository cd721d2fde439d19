/*
 * card_file_fuzz.cpp - the card file's reader against any text: the
 * simulators' --cards and every file the page loads go through it. A file
 * it takes holds only cards of a good name and identifier; a file it
 * refuses is refused with a reason that names the file.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Card.h"

using namespace zel::sim;

namespace {

void check(bool holds, const char *what)
{
    if (!holds) {
        fprintf(stderr, "check failed: %s\n", what);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size), why;
    ReaderConfig config;
    if (!loadCardText(text, "f.json", config, why)) {
        check(why.rfind("f.json", 0) == 0, "a refusal names the file");
        return 0;
    }
    check(why.empty(), "a file taken has no reason");
    for (const Card &c : config.cards) {
        check(!c.name.empty() && c.name.size() <= kMaxCardName, "a name's length");
        for (char ch : c.name)
            check(isalnum(static_cast<unsigned char>(ch)) || strchr("-_.+", ch), "a name's characters");
        check(!c.uid.empty() && c.uid.size() <= 16, "an identifier's length");
    }
    return 0;
}
