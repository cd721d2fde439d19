/*
 * CardRoutes.cpp - card files loaded, switched and edited from the page.
 */
#include "CardRoutes.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "Json.h"

namespace zel::sim {

namespace {

// The part names a request may list in "keep". card() checks the list against these before keeps()
// looks anything up in it.
constexpr const char *kKeepable[] = {"uid", "apdu", "frames", "mifare"};

/* A file's own name, never a path: the files live in memory only. */
bool goodFileName(const std::string &name)
{
    // Refusing a leading dot also rules out "." and "..".
    if (name.empty() || name.size() > 100 || name[0] == '.')
        return false;
    // The bytes are taken as unsigned so that those of a UTF-8 name, 0x80 and up, do not turn
    // negative and fall below 0x20 as control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    return true;
}

CardRoutes::Reply refused(int status, const std::string &reason)
{
    return {status, reason};
}

// "cards/a.json" gives "a.json"; a path without a slash is returned whole.
std::string baseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A null keep means nothing is kept. The elements go straight to strcmp, so card() must have
// checked first that each one is a string.
bool keeps(json_object *keep, const char *part)
{
    for (size_t i = 0; keep && i < json_object_array_length(keep); ++i)
        if (!strcmp(json_object_get_string(json_object_array_get_idx(keep, i)), part))
            return true;
    return false;
}

} // namespace

// Makes the file entry 0 and the current one, so it has to run before any other file is added. Its
// bytes stay 0: the text it was started with does not count against the page's limits, only cards
// added to it later do. The reader is not told, as it already has this configuration.
void CardRoutes::start(const std::string &path, ReaderConfig config)
{
    std::lock_guard<std::mutex> guard(lock);
    files.push_back({baseName(path), std::move(config), 0, {}, true});
    current = 0;
}

std::string CardRoutes::cardsJson() const
{
    std::lock_guard<std::mutex> guard(lock);
    return cardsJsonLocked();
}

// The caller holds the lock. loadFile() and card() answer through this one, because cardsJson()
// would lock the same non-recursive mutex a second time.
std::string CardRoutes::cardsJsonLocked() const
{
    Json names = Json::array();
    for (const File &f : files)
        names.push(f.name);
    Json o;
    if (current >= 0)
        o.set("file", files[static_cast<size_t>(current)].name);
    else
        o.setNull("file");
    o.set("files", std::move(names));
    /* The page names card types as the rest of the house does. */
    Json types = Json::array();
    for (const CardTypeInfo &t : kCardTypes) {
        Json type;
        type.set("code", static_cast<std::int64_t>(t.code)).set("name", t.name);
        if (t.word)
            type.set("word", t.word);
        types.push(std::move(type));
    }
    o.set("types", std::move(types));
    return o.text();
}

CardRoutes::Tray CardRoutes::tray() const
{
    std::lock_guard<std::mutex> guard(lock);
    if (current < 0)
        return {};
    const File &f = files[static_cast<size_t>(current)];
    return {f.name, f.startedWith};
}

CardRoutes::Reply CardRoutes::cardFile(json_object *body)
{
    const char *name = stringMember(body, "name");
    json_object *content = member(body, "text");
    if (!name || !goodFileName(name) || (content && !json_object_is_type(content, json_type_string)))
        return refused(400, "card-file wants {\"name\": FILE, \"text\": CONTENT} to load a file, or {\"name\": FILE} "
                            "to switch to one loaded before (a file name, no path)");
    if (!content)
        return loadFile(name, nullptr);
    // Built with the explicit length, so a NUL inside the content does not cut the text short and
    // the size checked against the limits is the full one.
    std::string text(json_object_get_string(content), static_cast<size_t>(json_object_get_string_len(content)));
    return loadFile(name, &text);
}

// A null text switches to a file loaded before, otherwise the text is loaded under the name. Each
// refusal returns before reader.reload(), so the reader, the file list and the byte totals change
// together or not at all.
CardRoutes::Reply CardRoutes::loadFile(const std::string &name, const std::string *text)
{
    std::lock_guard<std::mutex> guard(lock);
    auto at = std::find_if(files.begin(), files.end(), [&name](const File &f) { return f.name == name; });
    if (!text) {
        if (at == files.end())
            return refused(404, "no card file '" + name + "' was loaded; load it from a file first");
        // The stored configuration includes the cards that card() added or changed since the file
        // was loaded, so switching back brings those along.
        reader.reload(at->config);
        current = static_cast<int>(at - files.begin());
        return {200, cardsJsonLocked()};
    }
    if (at != files.end() && at->startedWith)
        return refused(409, "'" + name + "' is the card file the terminal started with; load this one under "
                            "another name, so that a recording names the file that holds its cards");
    // Only a new name can hit this bound; with 16 files kept, loading over one of them still
    // works.
    if (at == files.end() && files.size() >= kMaxFiles)
        return refused(409, "at most 16 card files are kept; load this one in the place of one with its name");
    static_assert(kMaxFiles == 16, "the refusal names the bound");
    // The bytes of a file being replaced are given back before the new text is counted. With 900
    // KiB in use, replacing a 200 KiB file by one of 250 KiB makes 700 + 250 = 950 KiB and passes,
    // where 900 + 250 would not.
    size_t others = pageBytes - (at != files.end() ? at->bytes : 0);
    if (text->size() > kMaxFileBytes || others + text->size() > kMaxPageBytes)
        return refused(413, "a card file from the page is at most 256 KiB, and those loaded with the cards added "
                            "1 MiB in all");
    static_assert(kMaxFileBytes == 256 * 1024 && kMaxPageBytes == 1024 * 1024, "the refusal names the bounds");
    ReaderConfig config;
    std::string why;
    if (!loadCardText(*text, name, config, why))
        return refused(400, why);
    // Has to come before the next line, which moves config away. The new entry starts with an
    // empty added map, so the sizes noted for cards of a replaced file go with it.
    reader.reload(config);
    File loaded{name, std::move(config), text->size(), {}, false};
    if (at == files.end())
        at = files.insert(files.end(), std::move(loaded));
    else
        *at = std::move(loaded);
    pageBytes = others + text->size();
    current = static_cast<int>(at - files.begin());
    return {200, cardsJsonLocked()};
}

CardRoutes::Reply CardRoutes::card(json_object *body)
{
    json_object *given = member(body, "card");
    // replaceValue and replace are both needed: a member that is present but no string leaves
    // replace null and must be refused, not taken for a request to add a card.
    json_object *replaceValue = member(body, "replace"), *keep = member(body, "keep");
    const char *replace = stringMember(body, "replace");
    bool shaped = given && json_object_is_type(given, json_type_object) && (!replaceValue || replace) &&
                  (!keep || (replace && json_object_is_type(keep, json_type_array)));
    for (size_t i = 0; shaped && keep && i < json_object_array_length(keep); ++i) {
        json_object *k = json_object_array_get_idx(keep, i);
        shaped = json_object_is_type(k, json_type_string) &&
                 std::any_of(std::begin(kKeepable), std::end(kKeepable),
                             [k](const char *part) { return !strcmp(part, json_object_get_string(k)); });
    }
    if (!shaped)
        return refused(400, "card wants {\"card\": {...}} to add a card, or {\"card\": {...}, \"replace\": NAME, "
                            "\"keep\": [\"uid\", \"apdu\", \"frames\", \"mifare\"]} to change one");
    /* The card's size as JSON; the text json-c keeps for it holds card
     * data, wiped at once. */
    size_t bytes = 0;
    // The returned text belongs to the json-c object, which is why it can be overwritten in place
    // and must not be freed. The plain form has no added spacing, so layout does not count towards
    // the size.
    char *written = const_cast<char *>(json_object_to_json_string_length(given, JSON_C_TO_STRING_PLAIN, &bytes));
    if (written)
        explicit_bzero(written, bytes);

    std::lock_guard<std::mutex> guard(lock);
    /* A terminal started without cards gets a file for the first one. */
    if (current < 0) {
        files.push_back({"cards.json", {}, 0, {}, false});
        // current is negative only while no file exists, as nothing sets it back, so this entry is
        // the first.
        current = static_cast<int>(files.size() - 1);
    }
    File &file = files[static_cast<size_t>(current)];
    std::vector<Card> &cards = file.config.cards;
    // Without replace, old is the end iterator and is not to be dereferenced; each later use sits
    // behind a test of replace.
    auto old = replace ? std::find_if(cards.begin(), cards.end(), [replace](const Card &c) { return c.name == replace; })
                       : cards.end();
    if (replace && old == cards.end())
        return refused(404, std::string("no card named '") + replace + "' in " + file.name);
    auto addedBefore = replace ? file.added.find(replace) : file.added.end();
    // Only a card that came from the page has a size of its own. One that was part of the loaded
    // text frees 0 bytes, and its replacement counts in full.
    size_t freed = addedBefore != file.added.end() ? addedBefore->second : 0;
    // freed is part of both totals, so subtracting it first cannot go below zero. For a file of
    // 1000 bytes, a 300-byte card replaced by one of 350 gives 1000 - 300 + 350 = 1050.
    if (file.bytes - freed + bytes > kMaxFileBytes || pageBytes - freed + bytes > kMaxPageBytes)
        return refused(413, "a card file takes cards from the page up to 256 KiB, and the page's files and cards "
                            "are 1 MiB in all");

    /* The card is read alone, as it would be in the file. A kept
     * identifier goes to the loader (MIFARE memory is made from it); the
     * other parts the old card has and the change keeps are its own. */
    OwnedJson made(copyJson(given));
    if (!made)
        return refused(500, "out of memory");
    // False when the old card has no MIFARE part, and then the one given in the request, if any,
    // is loaded as usual.
    bool keepMifare = replace && keeps(keep, "mifare") && old->mifare;
    // Replaces any uid the request carried, since adding a key that exists overwrites its value.
    if (replace && keeps(keep, "uid"))
        json_object_object_add(made.get(), "uid", json_object_new_string(toHex(old->uid).c_str()));
    // The loader need not build a memory that is overwritten below. With that part gone, a card
    // that names no type is given the MIFARE Classic type explicitly.
    if (keepMifare) {
        json_object_object_del(made.get(), "mifare");
        if (!member(made.get(), "type"))
            json_object_object_add(made.get(), "type", json_object_new_int(kCardMifareClassic));
    }
    // The index the loader's messages name: with three cards in the file, a fault in a new one is
    // reported at cards[3].
    size_t place = replace ? static_cast<size_t>(old - cards.begin()) : cards.size();
    Card c;
    std::string why;
    if (!loadCard(made.get(), file.name + ": cards[" + std::to_string(place) + "]", c, why))
        return refused(400, why);
    if (replace && keeps(keep, "apdu") && old->apdu)
        c.apdu = old->apdu;
    if (replace && keeps(keep, "frames") && old->frames)
        c.frames = old->frames;
    if (keepMifare)
        c.mifare = old->mifare;
    // The card was loaded alone, so the loader could not see a clash with its neighbours. The
    // replaced card's own name is exempt: A may stay A, but may not become B when a B exists.
    for (const Card &other : cards)
        if (other.name == c.name && other.name != (replace ? replace : ""))
            return refused(400, file.name + ": cards[" + std::to_string(place) + "].name: \"" + c.name +
                                    "\" is used twice");
    // The reader is asked before the file is touched, because it can still refuse. After this
    // point nothing fails, and file and reader hold the same card.
    ControlResult r = reader.putCard(replace ? replace : "", c);
    if (!r.ok)
        return refused(409, r.text);
    if (replace) {
        // The size is noted under the old name, which the new card may not share, so that entry
        // goes first. replace points into the request, not into the old card, and stays valid
        // through the assignment.
        file.added.erase(replace);
        *old = std::move(c);
    } else {
        cards.push_back(std::move(c));
    }
    // Uses the index, as push_back may have moved the vector and made iterators stale.
    file.added[cards[place].name] = bytes;
    // When the new card is smaller, bytes - freed wraps around, and the unsigned addition wraps
    // back: 100 bytes in place of 300 lower each total by 200.
    file.bytes += bytes - freed;
    pageBytes += bytes - freed;
    return {200, cardsJsonLocked()};
}

} // namespace zel::sim
