/*
 * Json.h - the simulators' one json-c helper: a value that frees itself,
 * the reading of an object's members, and a builder for the JSON the
 * page is sent.
 */
#ifndef ZEL_SIM_JSON_H
#define ZEL_SIM_JSON_H

#include <cstdint>
#include <json-c/json.h>
#include <memory>
#include <string>

namespace zel::sim {

struct JsonPut {
    void operator()(json_object *o) const { json_object_put(o); }
};
/* A json-c value that frees itself (json-c counts references: a value
 * added to an object or array is that container's). */
using OwnedJson = std::unique_ptr<json_object, JsonPut>;

/* The member @p key of @p obj, or null when @p obj is no object or has
 * none. */
inline json_object *member(json_object *obj, const char *key)
{
    json_object *v = nullptr;
    return obj && json_object_is_type(obj, json_type_object) && json_object_object_get_ex(obj, key, &v) ? v : nullptr;
}

/* The string member @p key of @p obj, or null when it is none. */
inline const char *stringMember(json_object *obj, const char *key)
{
    json_object *v = member(obj, key);
    return v && json_object_is_type(v, json_type_string) ? json_object_get_string(v) : nullptr;
}

/* A deep copy of @p v, or null (out of memory, or @p v null). */
inline json_object *copyJson(json_object *v)
{
    json_object *out = nullptr;
    return v && json_object_deep_copy(v, &out, nullptr) == 0 ? out : nullptr;
}

/* An object or array under construction, written out plain. */
class Json {
public:
    Json() : o(json_object_new_object()) {}
    static Json array() { return Json(json_object_new_array()); }

    Json &set(const char *key, const std::string &v) { return put(key, json_object_new_string(v.c_str())); }
    Json &set(const char *key, const char *v) { return put(key, json_object_new_string(v)); }
    Json &set(const char *key, std::int64_t v) { return put(key, json_object_new_int64(v)); }
    Json &set(const char *key, bool v) { return put(key, json_object_new_boolean(v)); }
    Json &set(const char *key, Json &&v) { return put(key, v.o.release()); }
    Json &setNull(const char *key) { return put(key, nullptr); }
    void push(Json &&v) { json_object_array_add(o.get(), v.o.release()); }
    void push(const std::string &v) { json_object_array_add(o.get(), json_object_new_string(v.c_str())); }
    std::string text() const { return json_object_to_json_string_ext(o.get(), JSON_C_TO_STRING_PLAIN); }

private:
    explicit Json(json_object *obj) : o(obj) {}
    Json &put(const char *key, json_object *v)
    {
        json_object_object_add(o.get(), key, v);
        return *this;
    }
    OwnedJson o;
};

} // namespace zel::sim

#endif
