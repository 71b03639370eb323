/*
 * Reads typed values out of a JSON options value, turns JSON and numbers into text, and splits,
 * scans and compares text for the tools. The typed option readers share one lookup and treat a
 * wrong type like a missing member, so a malformed option never raises an error here. Results for
 * the caller go through make_output, which puts the data in key order. The splitting functions
 * return views into the text they are given, so that text must outlive the pieces. Nothing is
 * remembered between calls.
 */
#include "core/toolbox/tool_support.hpp"

#include <array>
#include <cstdlib>
#include <limits>

#include "core/common/ascii.hpp"
#include "core/common/text.hpp"
#include "core/common/utf8.hpp"
#include "core/json/number_text.hpp"
#include "core/json/pretty.hpp"
#include "core/json/value_source.hpp"
#include "core/json/writer.hpp"

namespace vuru::core::toolbox::detail {

// The pointer refers into `options` and is valid only while that value lives unchanged. A member
// holding JSON null is found, and it is the readers' type checks that turn it into the fallback.
const boost::json::value* option(const boost::json::value& options, std::string_view key) {
  const auto* object = options.if_object();
  if (object == nullptr) return nullptr;
  return object->if_contains(key);
}

// An empty string counts as given and is returned as it is, not replaced by the fallback.
std::string option_text(const boost::json::value& options, std::string_view key, std::string_view fallback) {
  const auto* v = option(options, key);
  if (v == nullptr || !v->is_string()) return std::string(fallback);
  return std::string(v->get_string());
}

std::optional<std::uint64_t> option_whole(const boost::json::value& options, std::string_view key) {
  const auto* v = option(options, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  // Boost.JSON parses integers that fit a signed 64-bit value as int64, so ordinary positive
  // numbers arrive here. A number stored as a double, such as 3.0, gives nothing.
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

std::optional<std::string> option_text_if_given(const boost::json::value& options, std::string_view key) {
  const auto* v = option(options, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

bool option_flag(const boost::json::value& options, std::string_view key, bool fallback) {
  const auto* v = option(options, key);
  if (v == nullptr || !v->is_bool()) return fallback;
  return v->get_bool();
}

boost::json::value sorted(const boost::json::value& value) { return json::sorted_by_key(value); }

std::string pretty_json(const boost::json::value& value) { return json::pretty_text(value); }

std::string compact_json(const boost::json::value& value) {
  std::string out;
  json::Writer writer(out);
  writer.any(value);
  return out;
}

// Callers may fill `data` in any order, since the members are sorted here.
ToolOutput make_output(std::string output, boost::json::value data, std::vector<std::string> warnings) {
  return ToolOutput{std::move(output), sorted(data), std::move(warnings)};
}

std::optional<double> parse_decimal_double(std::string_view text) {
  // Has to run first: it rules out empty text before body[0] is read, and the hexadecimal forms
  // that strtod would accept.
  if (!is_decimal_float_text(text)) return std::nullopt;
  std::string_view body = text;
  if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
  const bool negative = text[0] == '-';
  if (ascii_iequals(body, "nan")) {
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  }
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // A decimal float's text is a subset of what strtod reads, so it reads the whole text.
  const std::string copy(text);
  // The copy supplies the terminating zero that strtod needs and a view lacks. Overflow such as
  // "1e999" comes back as infinity, not as a failure.
  return std::strtod(copy.c_str(), nullptr);
}

std::string double_text(double value) {
  std::string out;
  json::append_json_double(out, value);
  return out;
}

std::string_view trim(std::string_view text) { return trim_unicode_whitespace(text); }

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// After a final separator `start` equals the size, which substr accepts and returns as empty.
std::vector<std::string_view> split_on(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::vector<std::string_view> split_lines(std::string_view text) { return split_on(text, '\n'); }

// `start` is npos between fields and otherwise marks the open field's first byte. For " ab c" it
// opens at 1, closes at 3 with "ab", and reopens at 4.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    const auto [c, len] = utf8_shape_at(text, i);
    if (is_unicode_white_space(c)) {
      if (start != std::string_view::npos) fields.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    // Stepping by whole characters keeps the inner bytes of a multi-byte character from being
    // tested as white space of their own.
    i += len;
  }
  // A field that runs to the end of the text has no white space to close it.
  if (start != std::string_view::npos) fields.push_back(text.substr(start));
  return fields;
}

// Texts of different length return at once. For equal lengths every differing bit is collected,
// and the result is judged only after the last byte.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// `i` must be below the text's size, as the fallback reads that byte. Its length of 1 keeps a
// scanner moving over malformed input.
Utf8Character utf8_shape_at(std::string_view text, std::size_t i) {
  if (auto character = decode_utf8_shape(text.substr(i))) return *character;
  return Utf8Character{static_cast<unsigned char>(text[i]), 1};
}

// The range ending at 0x200A leaves out the zero-width space 0x200B, which therefore stays part of
// a field.
bool is_unicode_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace vuru::core::toolbox::detail
