/*
 * Parses JSON text and reads fields out of it by key, turning malformed text, missing required
 * fields and wrong types into a FieldError whose message names the place. Text enters through
 * parse(), which bounds the nesting before the library's parser runs; the readers then look a key
 * up in one object and check the value's type before converting it. `where` is the path of the
 * object being read, extended by path() on the way down and empty at the top. list() and child()
 * hand out pointers into the caller's document, so that document must outlive them. count() and
 * credit_text() are lenient: a missing or mistyped value gives an empty result instead of an
 * error.
 */
#include "api/json_fields.h"

#include <limits>

namespace glintridge::json_fields {

namespace {

// Only numbers are quoted with their value; a string is named by its type alone, so its content
// stays out of the error message.
std::string found(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean";
        case json::value_t::string:
            return "string";
        case json::value_t::array:
            return "array";
        case json::value_t::object:
            return "object";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return "number " + value.dump();
        default:
            return "unknown value";
    }
}

[[noreturn]] void wrong_type(const std::string& at, const char* expected, const json& value) {
    throw FieldError("invalid type at " + at + ": expected " + expected + ", found " +
                     found(value));
}

// The field, or nullptr when it is absent (and allowed to be).
const json* find(const json& object, const char* key, const std::string& where, Need need) {
    // On a value that is not an object, nlohmann's find() gives end(), so this reports a missing
    // field rather than a wrong type. A key present with null counts as found, even for an
    // optional field.
    const auto it = object.find(key);
    if (it != object.end()) {
        return &*it;
    }
    if (need == Need::Required) {
        throw FieldError("missing field `" + std::string(key) + "` in " +
                         (where.empty() ? std::string("the response") : where));
    }
    return nullptr;
}

// `max` is inclusive. With the 32-bit limit, 4294967295 passes, while 4294967296 and -1 are
// invalid values; 3.0 is stored as a float and fails earlier as a wrong type.
std::uint64_t unsigned_number(const json& value, const std::string& at, const char* expected,
                              std::uint64_t max) {
    if (!value.is_number_unsigned() && !value.is_number_integer()) {
        wrong_type(at, expected, value);
    }
    // nlohmann stores non-negative integers as unsigned; a signed one here is negative.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
        throw FieldError("invalid value at " + at + ": " + value.dump() + " is not " + expected);
    }
    return value.get<std::uint64_t>();
}

// Throws when arrays and objects nest deeper than kMaxDepth. Brackets inside strings do not
// count; for well-formed JSON the depth found is exact, anything else the parser refuses anyway.
void check_depth(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // The character after a backslash is skipped, so in "\"[" the escaped quote does not
            // end the string and the bracket stays uncounted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) {
                throw FieldError("syntax error at byte " + std::to_string(i + 1) +
                                 ": arrays and objects nested deeper than " +
                                 std::to_string(kMaxDepth) + " levels");
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth > 0 test above keeps a stray closing bracket from wrapping the unsigned
            // counter round to a huge depth.
            --depth;
        }
    }
}

}  // namespace

json parse(std::string_view text) {
    // Must come before the parser, and outside the try: its FieldError already has its final
    // wording.
    check_depth(text);
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        std::string what = e.what();
        const auto close = what.find("] ");
        throw FieldError(what.front() == '[' && close != std::string::npos ? what.substr(close + 2)
                                                                           : what);
    }
}

const json& object(const json& value, const std::string& where) {
    if (!value.is_object()) {
        wrong_type(where.empty() ? std::string("the response") : where, "an object", value);
    }
    return value;
}

// An absent optional field gives 0, which the caller cannot tell from a 0 that was sent; null
// still throws.
std::uint64_t u64(const json& object, const char* key, const std::string& where, Need need) {
    const json* value = find(object, key, where, need);
    if (value == nullptr) {
        return 0;
    }
    return unsigned_number(*value, path(where, key), "an unsigned 64-bit integer",
                           std::numeric_limits<std::uint64_t>::max());
}

std::uint32_t u32(const json& object, const char* key, const std::string& where, Need need) {
    const json* value = find(object, key, where, need);
    if (value == nullptr) {
        return 0;
    }
    // The cast loses nothing, because unsigned_number() has already refused values above the
    // 32-bit maximum.
    return static_cast<std::uint32_t>(unsigned_number(*value, path(where, key),
                                                      "an unsigned 32-bit integer",
                                                      std::numeric_limits<std::uint32_t>::max()));
}

std::string text(const json& object, const char* key, const std::string& where, Need need) {
    const json* value = find(object, key, where, need);
    if (value == nullptr) {
        return {};
    }
    if (!value->is_string()) {
        wrong_type(path(where, key), "a string", *value);
    }
    return value->get<std::string>();
}

// Absent and null both give nullopt, while an empty string is kept as a value; other types throw.
std::optional<std::string> nullable_text(const json& object, const char* key,
                                         const std::string& where) {
    const json* value = find(object, key, where, Need::Optional);
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrong_type(path(where, key), "a string or null", *value);
    }
    return value->get<std::string>();
}

std::optional<std::uint32_t> count(const json& object, const char* key) {
    const auto it = object.find(key);
    // The type test comes first so that get() runs only on an unsigned integer. "12", -1, 2.5 and
    // 4294967296 all give nullopt.
    if (it == object.end() || !it->is_number_unsigned() ||
        it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

std::string credit_text(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return {};
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    // An unsigned number becomes its decimal text, 42 giving "42"; negative numbers, fractions and
    // null fall through to the empty string.
    if (it->is_number_unsigned()) {
        return std::to_string(it->get<std::uint64_t>());
    }
    return {};
}

std::string credit_text(const json& object, const char* outer, const char* key) {
    const auto it = object.find(outer);
    if (it == object.end() || !it->is_object()) {
        return {};
    }
    return credit_text(*it, key);
}

// nullptr means the optional field was absent; an empty array comes back as a valid pointer.
const json* list(const json& object, const char* key, const std::string& where, Need need) {
    const json* value = find(object, key, where, need);
    if (value != nullptr && !value->is_array()) {
        wrong_type(path(where, key), "an array", *value);
    }
    return value;
}

const json* child(const json& object, const char* key, const std::string& where, Need need) {
    const json* value = find(object, key, where, need);
    if (value != nullptr && !value->is_object()) {
        wrong_type(path(where, key), "an object", *value);
    }
    return value;
}

// With `where` "items[2]" and key "id" this gives "items[2].id"; with an empty `where`, just "id",
// without a leading dot.
std::string path(const std::string& where, std::string_view key) {
    return where.empty() ? std::string(key) : where + "." + std::string(key);
}

std::string path(const std::string& where, std::string_view key, std::size_t index) {
    return path(where, key) + "[" + std::to_string(index) + "]";
}

}  // namespace glintridge::json_fields
