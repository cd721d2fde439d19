/*
 * CardRoutes.cpp - card files loaded, switched and edited from the page.
 */
#include "CardRoutes.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <json-c/json.h>

namespace zel::sim {

namespace {

constexpr const char *kKeepable[] = {"uid", "apdu", "frames", "mifare"};

/* A json-c value that frees itself. */
class Owned {
public:
    explicit Owned(json_object *value = nullptr) : o(value) {}
    ~Owned() { json_object_put(o); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    json_object *get() const { return o; }
    json_object *release()
    {
        json_object *r = o;
        o = nullptr;
        return r;
    }

private:
    json_object *o;
};

json_object *member(json_object *obj, const char *key)
{
    json_object *v = nullptr;
    return obj && json_object_is_type(obj, json_type_object) && json_object_object_get_ex(obj, key, &v) ? v : nullptr;
}

const char *text(json_object *obj, const char *key)
{
    json_object *v = member(obj, key);
    return v && json_object_is_type(v, json_type_string) ? json_object_get_string(v) : nullptr;
}

/* A file's own name, never a path: the files live in memory only. */
bool goodFileName(const std::string &name)
{
    if (name.empty() || name.size() > 100 || name[0] == '.')
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    return true;
}

CardRoutes::Reply refused(int status, const std::string &reason)
{
    return {status, reason};
}

std::string baseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char *typeName(std::uint8_t type)
{
    switch (type) {
    case kCardTypeA: return "type A";
    case kCardTypeB: return "type B";
    case kCardMifareClassic: return "MIFARE Classic 1K";
    default: return nullptr;
    }
}

} // namespace

std::string CardRoutes::maskedId(const ByteString &uid)
{
    /* The last byte tells cards apart; of a short identifier it would be
     * too much of it. */
    bool showLast = uid.size() >= kShownFrom;
    std::string shown;
    for (size_t i = 0; i < uid.size() - (showLast ? 1 : 0); ++i)
        shown += "\u2022\u2022";
    return showLast ? shown + toHex(&uid.back(), 1) : shown;
}

bool CardRoutes::start(const std::string &path, std::string &why)
{
    std::string text;
    if (!readCardFile(path, text, why))
        return false;
    std::lock_guard<std::mutex> guard(lock);
    files.push_back({baseName(path), std::move(text)});
    current = 0;
    return true;
}

std::string CardRoutes::cardsJson() const
{
    std::lock_guard<std::mutex> guard(lock);
    return cardsJsonLocked();
}

std::string CardRoutes::cardsJsonLocked() const
{
    Owned o(json_object_new_object());
    Owned names(json_object_new_array());
    for (const File &f : files)
        json_object_array_add(names.get(), json_object_new_string(f.name.c_str()));
    Owned cards(json_object_new_array());
    ReaderConfig config;
    std::string why;
    if (current >= 0 && loadCardText(files[static_cast<size_t>(current)].text, files[static_cast<size_t>(current)].name,
                                     config, why)) {
        for (const Card &c : config.cards) {
            json_object *card = json_object_new_object();
            json_object_object_add(card, "name", json_object_new_string(c.name.c_str()));
            json_object_object_add(card, "type", json_object_new_int(c.type));
            const char *type = typeName(c.type);
            json_object_object_add(card, "typeName", json_object_new_string(type ? type : ("type " + std::to_string(c.type)).c_str()));
            json_object_object_add(card, "uid", json_object_new_string(maskedId(c.uid).c_str()));
            json_object_object_add(card, "uidLength", json_object_new_int(static_cast<int>(c.uid.size())));
            json_object *parts = json_object_new_array();
            if (c.apdu)
                json_object_array_add(parts, json_object_new_string("apdu"));
            if (c.frames)
                json_object_array_add(parts, json_object_new_string("frames"));
            if (c.mifare)
                json_object_array_add(parts, json_object_new_string("mifare"));
            json_object_object_add(card, "parts", parts);
            json_object_array_add(cards.get(), card);
        }
    }
    json_object_object_add(o.get(), "file",
                           current >= 0 ? json_object_new_string(files[static_cast<size_t>(current)].name.c_str())
                                        : nullptr);
    json_object_object_add(o.get(), "files", names.release());
    json_object_object_add(o.get(), "cards", cards.release());
    return json_object_to_json_string_ext(o.get(), JSON_C_TO_STRING_PLAIN);
}

bool CardRoutes::post(const std::string &action, const std::string &body, Reply &reply)
{
    if (action == "card") {
        reply = putCard(body);
        return true;
    }
    if (action != "card-file")
        return false;
    Owned b(json_tokener_parse(body.c_str()));
    const char *name = text(b.get(), "name");
    json_object *content = member(b.get(), "text");
    if (!name || !goodFileName(name) || (content && !json_object_is_type(content, json_type_string))) {
        reply = refused(400, "card-file wants {\"name\": FILE, \"text\": CONTENT} to load a file, or {\"name\": FILE} "
                             "to switch to one loaded before (a file name, no path)");
        return true;
    }
    std::string loaded = content ? std::string(json_object_get_string(content),
                                               static_cast<size_t>(json_object_get_string_len(content)))
                                 : "";
    reply = loadFile(name, content ? &loaded : nullptr);
    return true;
}

CardRoutes::Reply CardRoutes::loadFile(const std::string &name, const std::string *content)
{
    std::lock_guard<std::mutex> guard(lock);
    size_t at = 0;
    while (at < files.size() && files[at].name != name)
        ++at;
    if (!content && at == files.size())
        return refused(404, "no card file '" + name + "' was loaded; load it from a file first");
    if (content && at == files.size() && files.size() >= kMaxFiles)
        return refused(409, "at most 16 card files are kept; load this one in the place of one with its name");
    const std::string &candidate = content ? *content : files[at].text;
    ReaderConfig config;
    std::string why;
    if (!loadCardText(candidate, name, config, why))
        return refused(400, why);
    if (at == files.size())
        files.push_back({name, candidate});
    else if (content)
        files[at].text = candidate;
    current = static_cast<int>(at);
    reader.reload(std::move(config));
    return {200, cardsJsonLocked()};
}

CardRoutes::Reply CardRoutes::putCard(const std::string &body)
{
    Owned b(json_tokener_parse(body.c_str()));
    json_object *card = member(b.get(), "card");
    json_object *replaceValue = member(b.get(), "replace"), *keep = member(b.get(), "keep");
    const char *replace = text(b.get(), "replace");
    bool shaped = card && json_object_is_type(card, json_type_object) && (!replaceValue || replace) &&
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
    const char *newName = text(card, "name");

    std::lock_guard<std::mutex> guard(lock);
    /* A terminal started without cards gets a file for the first one. */
    if (current < 0) {
        files.push_back({"cards.json", "{\"cards\": []}\n"});
        current = static_cast<int>(files.size() - 1);
    }
    File &file = files[static_cast<size_t>(current)];
    Owned root(json_tokener_parse(file.text.c_str()));
    if (!json_object_is_type(root.get(), json_type_object))
        return refused(500, "the card file " + file.name + " cannot be read back");
    json_object *cards = member(root.get(), "cards");
    if (!cards) {
        cards = json_object_new_array();
        json_object_object_add(root.get(), "cards", cards);
    }
    size_t place = json_object_array_length(cards);
    if (replace) {
        for (place = 0; place < json_object_array_length(cards); ++place)
            if (const char *n = text(json_object_array_get_idx(cards, place), "name"); n && !strcmp(n, replace))
                break;
        if (place == json_object_array_length(cards))
            return refused(404, std::string("no card named '") + replace + "' in " + file.name);
    }
    json_object *made = nullptr;
    if (json_object_deep_copy(card, &made, nullptr) != 0)
        return refused(500, "out of memory");
    if (replace && keep) {
        json_object *old = json_object_array_get_idx(cards, place);
        for (size_t i = 0; i < json_object_array_length(keep); ++i) {
            const char *part = json_object_get_string(json_object_array_get_idx(keep, i));
            if (json_object *v = member(old, part))
                json_object_object_add(made, part, json_object_get(v));
        }
    }
    if (replace)
        json_object_array_put_idx(cards, place, made);
    else
        json_object_array_add(cards, made);

    std::string next = json_object_to_json_string_ext(root.get(), JSON_C_TO_STRING_PRETTY |
                                                                      JSON_C_TO_STRING_SPACED |
                                                                      JSON_C_TO_STRING_NOSLASHESCAPE);
    next += "\n";
    ReaderConfig config;
    std::string why;
    if (!loadCardText(next, file.name, config, why))
        return refused(400, why);
    auto it = std::find_if(config.cards.begin(), config.cards.end(),
                           [newName](const Card &c) { return newName && c.name == newName; });
    if (it == config.cards.end())
        return refused(400, "the card needs a \"name\"");
    ControlResult r = reader.putCard(replace ? replace : "", std::move(*it));
    if (!r.ok)
        return refused(409, r.text);
    file.text = std::move(next);
    return {200, cardsJsonLocked()};
}

} // namespace zel::sim
