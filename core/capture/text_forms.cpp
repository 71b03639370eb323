#include "core/capture/text_forms.hpp"

#include <array>

#include "core/json/json.hpp"
#include "core/json/utf8.hpp"
#include "core/json/writer.hpp"
#include "core/json/number_text.hpp"

namespace vuru::core::capture::detail {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kUpperHex = "0123456789ABCDEF";
constexpr std::string_view kLowerHex = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence at `i`, or 0; `subpart` gets the length of the maximal
// subpart of an ill-formed one (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& subpart, char32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  subpart = 1;
  if (b0 < 0x80) {
    code = b0;
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  char32_t value = b0 & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char b = byte(i + k);
    const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) return 0;
    value = (value << 6) | (b & 0x3F);
    subpart = k + 1;
  }
  code = value;
  return length;
}

void append_hex_byte(std::string& out, unsigned char byte, std::string_view digits) {
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0x0F]);
}

void indent(std::string& out, std::size_t level) { out.append(level * 2, ' '); }

void write_indented(std::string& out, const boost::json::value& v, std::size_t level) {
  switch (v.kind()) {
    case boost::json::kind::object: {
      const auto& object = v.get_object();
      if (object.empty()) {
        out.append("{}");
        return;
      }
      out.append("{\n");
      bool first = true;
      for (const auto& member : object) {
        if (!first) out.append(",\n");
        first = false;
        indent(out, level + 1);
        json::append_json_string(out, member.key());
        out.append(": ");
        write_indented(out, member.value(), level + 1);
      }
      out.push_back('\n');
      indent(out, level);
      out.push_back('}');
      return;
    }
    case boost::json::kind::array: {
      const auto& array = v.get_array();
      if (array.empty()) {
        out.append("[]");
        return;
      }
      out.append("[\n");
      bool first = true;
      for (const auto& element : array) {
        if (!first) out.append(",\n");
        first = false;
        indent(out, level + 1);
        write_indented(out, element, level + 1);
      }
      out.push_back('\n');
      indent(out, level);
      out.push_back(']');
      return;
    }
    case boost::json::kind::string: json::append_json_string(out, v.get_string()); return;
    case boost::json::kind::int64: out.append(std::to_string(v.get_int64())); return;
    case boost::json::kind::uint64: out.append(std::to_string(v.get_uint64())); return;
    case boost::json::kind::double_: json::append_json_double(out, v.get_double()); return;
    case boost::json::kind::bool_: out.append(v.get_bool() ? "true" : "false"); return;
    case boost::json::kind::null: out.append("null"); return;
  }
}

bool is_form_unreserved(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return decode_utf8_lossy(bytes);
}

void serialize_form_part(std::string& out, std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_form_unreserved(c)) out.push_back(ch);
    else if (c == ' ') out.push_back('+');
    else {
      out.push_back('%');
      append_hex_byte(out, c, kUpperHex);
    }
  }
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes, bool* replaced) {
  if (replaced != nullptr) *replaced = false;
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t subpart = 1;
    char32_t code = 0;
    const std::size_t length = sequence_at(bytes, i, subpart, code);
    if (length == 0) {
      out.append(kReplacement);
      if (replaced != nullptr) *replaced = true;
      i += subpart;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

FormPairs parse_form_urlencoded(std::string_view input) {
  FormPairs pairs;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view piece = input.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      const std::string_view name = piece.substr(0, equals);
      const std::string_view value = equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1);
      pairs.emplace_back(form_decode(name), form_decode(value));
    }
    start = end + 1;
  }
  return pairs;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out.push_back('&');
    serialize_form_part(out, pairs[i].first);
    out.push_back('=');
    serialize_form_part(out, pairs[i].second);
  }
  return out;
}

std::string escape_header_bytes(std::string_view bytes, HexCase hex_case, bool* escaped) {
  bool any = false;
  std::string out;
  out.reserve(bytes.size());
  if (json::is_valid_utf8(bytes)) {
    const std::string_view digits = hex_case == HexCase::upper ? kUpperHex : kLowerHex;
    std::size_t i = 0;
    while (i < bytes.size()) {
      std::size_t subpart = 1;
      char32_t code = 0;
      const std::size_t length = sequence_at(bytes, i, subpart, code);
      if (code == '\t') out.append("\\t");
      else if (code == '\n') out.append("\\n");
      else if (code == '\r') out.append("\\r");
      else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
        out.append("\\u{00");
        append_hex_byte(out, static_cast<unsigned char>(code), digits);
        out.push_back('}');
      } else {
        out.append(bytes.substr(i, length));
        i += length;
        continue;
      }
      any = true;
      i += length;
    }
  } else {
    any = true;
    for (const char ch : bytes) {
      const auto c = static_cast<unsigned char>(ch);
      if (c >= 0x20 && c <= 0x7E) {
        out.push_back(ch);
      } else {
        out.append("\\x");
        append_hex_byte(out, c, kUpperHex);
      }
    }
  }
  if (escaped != nullptr) *escaped = any;
  return out;
}

std::string hex_dump(std::string_view bytes) {
  constexpr std::size_t kBytesPerLine = 16;
  constexpr std::size_t kHexColumn = 47;
  std::string out;
  for (std::size_t offset = 0; offset < bytes.size(); offset += kBytesPerLine) {
    if (offset > 0) out.push_back('\n');
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kUpperHex[(offset >> shift) & 0x0F]);
    out.append("  ");
    const std::string_view line = bytes.substr(offset, kBytesPerLine);
    const std::size_t hex_start = out.size();
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (i > 0) out.push_back(' ');
      append_hex_byte(out, static_cast<unsigned char>(line[i]), kUpperHex);
    }
    out.append(kHexColumn - (out.size() - hex_start), ' ');
    out.append("  ");
    for (const char ch : line) {
      const auto c = static_cast<unsigned char>(ch);
      out.push_back(c >= 0x20 && c <= 0x7E ? ch : '.');
    }
  }
  return out;
}

bool is_plain_text(std::string_view bytes) {
  if (!json::is_valid_utf8(bytes)) return false;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t subpart = 1;
    char32_t code = 0;
    const std::size_t length = sequence_at(bytes, i, subpart, code);
    if (code < 0x20 && code != '\t' && code != '\n' && code != '\r') return false;
    if (code >= 0x7F && code <= 0x9F) return false;
    i += length;
  }
  return true;
}

std::string indented_json(const boost::json::value& value) {
  std::string out;
  write_indented(out, value, 0);
  return out;
}

std::optional<boost::json::value> parse_json_document(std::string_view text) {
  auto parsed = json::parse_value(text, json::MemberOrder::by_key);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace vuru::core::capture::detail
