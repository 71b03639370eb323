#pragma once
// Helpers shared by the toolbox's tools (here and in core/toolbox_extended): option reading, the
// indented JSON form, key-sorted data objects, Base64 and small text utilities.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.hpp"
#include "core/toolbox/toolbox.hpp"

namespace vuru::core::toolbox::detail {

// ---- options: used only when `options` is an object holding the expected JSON type ----

// The member `key` of `options`, when it is an object that has one.
const boost::json::value* option(const boost::json::value& options, std::string_view key);

// A JSON string under `key`, else `fallback`.
std::string option_text(const boost::json::value& options, std::string_view key, std::string_view fallback);
// A non-negative JSON integer under `key` (one that fits u64), else nothing.
std::optional<std::uint64_t> option_whole(const boost::json::value& options, std::string_view key);
// JSON true or false under `key`, else `fallback`.
bool option_flag(const boost::json::value& options, std::string_view key, bool fallback);

// ---- JSON ----

// Deep copy with every object's members in ascending byte order of their keys.
boost::json::value sorted(const boost::json::value& value);
// Two spaces per level, one member or element per line, "key": value, {} and [] when empty.
std::string pretty_json(const boost::json::value& value);
// No white space at all.
std::string compact_json(const boost::json::value& value);
// A JSON string literal with the writer's escapes.
std::string json_string_literal(std::string_view text);

// A ToolOutput whose data objects are key-sorted.
ToolOutput make_output(std::string output, boost::json::value data, std::vector<std::string> warnings = {});

// ---- Base64 (RFC 4648) ----

enum class Base64Alphabet { standard, url };
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool pad);
// Padded: the length a multiple of four with exactly the "=" the last group needs. Unpadded: no "="
// and no dangling single character. Both: only alphabet characters, unused low bits zero.
std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet, bool padded);

// ---- text ----

inline CoreError fail(std::string_view message) { return CoreError::toolbox(message); }
std::string_view trim(std::string_view text);  // Unicode white space at both ends
std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);
bool is_valid_utf8(std::string_view text);
// Splits at '\n'; the pieces keep nothing of the separator.
std::vector<std::string_view> split_lines(std::string_view text);
// Maximal runs of characters that are not Unicode white space.
std::vector<std::string_view> split_fields(std::string_view text);

}  // namespace vuru::core::toolbox::detail

namespace vuru::core::json {
struct Error;
}

namespace vuru::core::toolbox::detail {
// The JSON tools' parse failure: "JSON 第 L 行，第 C 列：" and the reader's text with its position.
CoreError json_parse_failure(const json::Error& error);
}  // namespace vuru::core::toolbox::detail
