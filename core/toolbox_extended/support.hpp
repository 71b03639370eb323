#pragma once
// Helpers shared by the tools of this folder (private to it): option reading, the JSON text forms,
// Base64, number grammars and small text utilities.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.hpp"
#include "core/toolbox/toolbox.hpp"

namespace vuru::core::toolbox_extended::detail {

// ---- options: a member counts only when `options` is an object and it has the expected type ----

const boost::json::value* option(const boost::json::value& options, std::string_view key);
std::string option_text(const boost::json::value& options, std::string_view key, std::string_view fallback);
std::optional<std::string> option_text_if_given(const boost::json::value& options, std::string_view key);
// A non-negative JSON integer (one that fits u64), else nothing.
std::optional<std::uint64_t> option_whole(const boost::json::value& options, std::string_view key);
bool option_flag(const boost::json::value& options, std::string_view key, bool fallback);

// ---- JSON text ----

// Two spaces per level, one member or element per line, "key": value, {} and [] when empty.
std::string pretty_json(const boost::json::value& value);
// No white space at all.
std::string compact_json(const boost::json::value& value);
// Deep copy with every object's members in ascending byte order of the keys.
boost::json::value sorted(const boost::json::value& value);
// A ToolOutput whose data objects are key-sorted.
toolbox::ToolOutput make_output(std::string output, boost::json::value data, std::vector<std::string> warnings = {});

// ---- Base64 (RFC 4648) ----

enum class Base64Alphabet { standard, url };
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::standard, bool pad = true);
// Padded: the length a multiple of four with exactly the "=" needed. Unpadded: no "=". Both: only
// alphabet characters and the unused low bits of the last character zero.
std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet, bool padded);
// Standard alphabet, canonically padded first, then unpadded.
std::optional<std::string> base64_decode_lenient(std::string_view text);

// ---- numbers ----

// A decimal floating-point text: optional sign, then digits with an optional point and fraction (or
// a point and digits), then an optional exponent; or the words inf, infinity, nan in any case.
// Nothing else (no white space, no hexadecimal). Out-of-range values read as infinities.
std::optional<double> parse_decimal_double(std::string_view text);
// The shortest decimal that reads back as the same double, as the JSON writer writes it.
std::string double_text(double value);

// ---- text ----

inline CoreError fail(std::string_view message) { return CoreError::toolbox(message); }
std::string_view trim(std::string_view text);  // Unicode White_Space at both ends
bool is_valid_utf8(std::string_view text);
// Unicode scalar values of valid UTF-8 text.
std::size_t count_characters(std::string_view text);
std::string ascii_upper(std::string_view text);
std::string lower_hex(std::string_view bytes);
std::string upper_hex(std::string_view bytes);
// Byte-wise comparison of equal-length texts that does not stop at the first difference.
bool constant_time_equal(std::string_view a, std::string_view b);
// The Unicode scalar value at `i` of valid UTF-8 and its length in bytes.
char32_t decode_utf8_at(std::string_view text, std::size_t i, std::size_t& length);
bool is_unicode_white_space(char32_t c) noexcept;

}  // namespace vuru::core::toolbox_extended::detail
