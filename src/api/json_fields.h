#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Typed reading of the search services' JSON answers. Absent optional fields give their
// defaults, absent required fields and present fields of the wrong type fail the whole answer.
// Failures are thrown as FieldError inside a client's parse step and turned into its message
// there; nothing here throws past a client.
namespace glintridge::json_fields {

using nlohmann::json;

struct FieldError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Need { Required, Optional };

// Deepest nesting of arrays and objects an answer may have. The services' answers use five
// levels at most; a deeper one is refused before the parser builds anything of it.
inline constexpr std::size_t kMaxDepth = 64;

// Parses `text`; throws FieldError with the parser's description on malformed JSON or on
// nesting deeper than kMaxDepth.
json parse(std::string_view text);

// `value` itself must be an object; `where` names it in a failure ("" for the whole answer).
const json& object(const json& value, const std::string& where);

std::uint64_t u64(const json& object, const char* key, const std::string& where, Need need);
std::uint32_t u32(const json& object, const char* key, const std::string& where, Need need);
std::string text(const json& object, const char* key, const std::string& where, Need need);
// Text that may also be JSON null; absent and null both give nothing.
std::optional<std::string> nullable_text(const json& object, const char* key,
                                         const std::string& where);
// A count that only bounds paging: absent, or anything but an unsigned 32-bit integer, gives
// nothing and never fails the answer.
std::optional<std::uint32_t> count(const json& object, const char* key);
// Text for a credits cell: a string as it is, an unsigned number in decimal, anything else
// (absent, null, another type) empty. Such a field never fails an answer.
std::string credit_text(const json& object, const char* key);
// The credits cell at `outer`.`key` (for instance user.name); empty when either is missing.
std::string credit_text(const json& object, const char* outer, const char* key);

// A list: absent gives nullptr when optional.
const json* list(const json& object, const char* key, const std::string& where, Need need);
// A nested object: absent gives nullptr when optional.
const json* child(const json& object, const char* key, const std::string& where, Need need);

// "where.key", or "key" at the top.
std::string path(const std::string& where, std::string_view key);
std::string path(const std::string& where, std::string_view key, std::size_t index);

}  // namespace glintridge::json_fields
