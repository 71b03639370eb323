#pragma once
// Helpers shared by the toolbox's tools (private to this folder): option reading, the JSON text
// forms, key-sorted data objects, Base64, number grammars and small text utilities.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "core/common/ascii.hpp"
#include "core/common/base64.hpp"
#include "core/common/utf8.hpp"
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
// A JSON string under `key`, else nothing.
std::optional<std::string> option_text_if_given(const boost::json::value& options, std::string_view key);
// JSON true or false under `key`, else `fallback`.
bool option_flag(const boost::json::value& options, std::string_view key, bool fallback);

// ---- JSON ----

// Deep copy with every object's members in ascending byte order of their keys.
boost::json::value sorted(const boost::json::value& value);
// Two spaces per level, one member or element per line, "key": value, {} and [] when empty.
std::string pretty_json(const boost::json::value& value);
// No white space at all.
std::string compact_json(const boost::json::value& value);

// A ToolOutput whose data objects are key-sorted.
ToolOutput make_output(std::string output, boost::json::value data, std::vector<std::string> warnings = {});

// ---- numbers ----

// A decimal floating-point text: optional sign, then digits with an optional point and fraction (or
// a point and digits), then an optional exponent; or the words inf, infinity, nan in any case.
// Nothing else (no white space, no hexadecimal). Out-of-range values read as infinities.
std::optional<double> parse_decimal_double(std::string_view text);
// The shortest decimal that reads back as the same double, as the JSON writer writes it.
std::string double_text(double value);

// ---- text ----

inline CoreError fail(std::string_view message) { return CoreError::toolbox(message); }
std::string_view trim(std::string_view text);  // Unicode white space at both ends
// Splits at every `separator`; the pieces keep nothing of it, and n separators give n + 1 pieces.
std::vector<std::string_view> split_on(std::string_view text, char separator);
// split_on(text, '\n').
std::vector<std::string_view> split_lines(std::string_view text);
// Maximal runs of characters that are not Unicode white space.
std::vector<std::string_view> split_fields(std::string_view text);
// Byte-wise comparison of equal-length texts that does not stop at the first difference.
bool constant_time_equal(std::string_view a, std::string_view b);
// The character at `i` by its shape (decode_utf8_shape), for scanners that step over characters;
// a byte that starts no character stands alone, as its own value.
Utf8Character utf8_shape_at(std::string_view text, std::size_t i);
bool is_unicode_white_space(char32_t c) noexcept;

}  // namespace vuru::core::toolbox::detail

namespace vuru::core::json {
struct Error;
}

namespace vuru::core::toolbox::detail {
// The JSON tools' parse failure: "JSON 第 L 行，第 C 列：" and the reader's text with its position.
CoreError json_parse_failure(const json::Error& error);
}  // namespace vuru::core::toolbox::detail
