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
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/toolbox.hpp"

namespace vuru::core::toolbox_extended::detail {

// ---- shared with the core toolbox: options, JSON text, Base64, text ----

using toolbox::detail::ascii_upper;
using toolbox::detail::Base64Alphabet;
using toolbox::detail::base64_decode;
using toolbox::detail::compact_json;
using toolbox::detail::fail;
using toolbox::detail::is_valid_utf8;
using toolbox::detail::make_output;
using toolbox::detail::option;
using toolbox::detail::option_flag;
using toolbox::detail::option_text;
using toolbox::detail::option_whole;
using toolbox::detail::pretty_json;
using toolbox::detail::sorted;
using toolbox::detail::trim;

std::optional<std::string> option_text_if_given(const boost::json::value& options, std::string_view key);
inline std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::standard,
                                 bool pad = true) {
  return toolbox::detail::base64_encode(bytes, alphabet, pad);
}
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

// Unicode scalar values of valid UTF-8 text.
std::size_t count_characters(std::string_view text);
std::string lower_hex(std::string_view bytes);
std::string upper_hex(std::string_view bytes);
// Byte-wise comparison of equal-length texts that does not stop at the first difference.
bool constant_time_equal(std::string_view a, std::string_view b);
// The Unicode scalar value at `i` of valid UTF-8 and its length in bytes.
char32_t decode_utf8_at(std::string_view text, std::size_t i, std::size_t& length);
bool is_unicode_white_space(char32_t c) noexcept;

}  // namespace vuru::core::toolbox_extended::detail
