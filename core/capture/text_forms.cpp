#include "core/capture/text_forms.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>

#include "base/utf8.hpp"
#include "core/common/utf8.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "core/json/number_text.hpp"
#include "core/json/pretty.hpp"
#include "core/json/text_source.hpp"

namespace vuru::core::capture::detail {

namespace {

constexpr std::string_view kUpperHex = "0123456789ABCDEF";
constexpr std::string_view kLowerHex = "0123456789abcdef";

void append_hex_byte(std::string& out, unsigned char byte, std::string_view digits) {
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0x0F]);
}

void indent(std::string& out, std::size_t level) { out.append(level * 2, ' '); }

template <class Integer>
void append_integer_text(std::string& out, Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Reads JSON text with the readers' rules and writes it indented as it goes. Each object's members
// are written in input order and, unless their keys already ascend, re-ordered in place afterwards
// (sorted by key bytes, of a repeated key the last one kept).
class IndentedJsonWriter {
 public:
  explicit IndentedJsonWriter(std::string_view text) : source_(text) {
    out_.reserve(text.size() * 2);
    members_.resize(static_cast<std::size_t>(json::TextSource::kMaxNestingDepth) + 1);
  }

  std::optional<std::string> run() {
    if (!write_value(0) || !source_.finish()) return std::nullopt;
    return std::move(out_);
  }

 private:
  struct Member {
    std::string key;
    std::size_t begin = 0;  // the member's text in out_: indent, key, ": ", value
    std::size_t end = 0;
  };

  bool write_value(std::size_t level) {
    auto kind = source_.peek_kind();
    if (!kind) return false;
    switch (*kind) {
      case json::ValueKind::null:
        if (!source_.read_unit("null")) return false;
        out_.append("null");
        return true;
      case json::ValueKind::boolean: {
        auto value = source_.read_bool("a boolean");
        if (!value) return false;
        out_.append(*value ? "true" : "false");
        return true;
      }
      case json::ValueKind::number: {
        auto number = source_.read_number("a number");
        if (!number) return false;
        switch (number->kind) {
          case json::Number::Kind::unsigned_integer: append_integer_text(out_, number->u); break;
          case json::Number::Kind::signed_integer: append_integer_text(out_, number->i); break;
          case json::Number::Kind::floating_point: json::append_json_double(out_, number->f); break;
        }
        return true;
      }
      case json::ValueKind::string: {
        auto text = source_.read_string("a string");
        if (!text) return false;
        json::append_json_string(out_, *text);
        return true;
      }
      case json::ValueKind::array: return write_array(level);
      case json::ValueKind::object: return write_object(level);
    }
    return false;
  }

  bool write_array(std::size_t level) {
    if (!source_.begin_array("an array")) return false;
    bool first = true;
    for (;;) {
      auto more = source_.next_element();
      if (!more) return false;
      if (!*more) break;
      out_.append(first ? "[\n" : ",\n");
      first = false;
      indent(out_, level + 1);
      if (!write_value(level + 1)) return false;
    }
    if (!source_.end_array()) return false;
    if (first) {
      out_.append("[]");
      return true;
    }
    out_.push_back('\n');
    indent(out_, level);
    out_.push_back(']');
    return true;
  }

  bool write_object(std::size_t level) {
    if (!source_.begin_object("an object")) return false;
    // Nesting is bounded by the source, so every level has its slot.
    std::vector<Member>& members = members_[level];
    std::size_t count = 0;
    for (;;) {
      auto key = source_.next_key();
      if (!key) return false;
      if (!*key) break;
      out_.append(count == 0 ? "{\n" : ",\n");
      if (members.size() == count) members.emplace_back();
      Member& member = members[count];
      member.key.assign(**key);
      member.begin = out_.size();
      indent(out_, level + 1);
      json::append_json_string(out_, member.key);
      out_.append(": ");
      if (!write_value(level + 1)) return false;
      member.end = out_.size();
      ++count;
    }
    if (!source_.end_object()) return false;
    if (count == 0) {
      out_.append("{}");
      return true;
    }
    reorder(members, count);
    out_.push_back('\n');
    indent(out_, level);
    out_.push_back('}');
    return true;
  }

  void reorder(const std::vector<Member>& members, std::size_t count) {
    bool ascending = true;
    for (std::size_t i = 1; i < count && ascending; ++i) ascending = members[i - 1].key < members[i].key;
    if (ascending) return;
    order_.resize(count);
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].key < members[b].key; });
    reordered_.clear();
    for (std::size_t k = 0; k < count; ++k) {
      const Member& member = members[order_[k]];
      if (k + 1 < count && members[order_[k + 1]].key == member.key) continue;
      if (!reordered_.empty()) reordered_.append(",\n");
      reordered_.append(out_, member.begin, member.end - member.begin);
    }
    out_.resize(members[0].begin);
    out_.append(reordered_);
  }

  json::TextSource source_;
  std::string out_;
  std::vector<std::vector<Member>> members_;  // one list per nesting level, reused
  std::vector<std::size_t> order_;
  std::string reordered_;
};

}  // namespace

std::string escape_header_bytes(std::string_view bytes, HexCase hex_case, bool* escaped) {
  bool any = false;
  std::string out;
  out.reserve(bytes.size());
  if (core::is_valid_utf8(bytes)) {
    const std::string_view digits = hex_case == HexCase::upper ? kUpperHex : kLowerHex;
    std::size_t i = 0;
    while (i < bytes.size()) {
      // The text is well-formed, so every position starts a character.
      const auto [code, length] = *decode_utf8_character(bytes.substr(i));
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
  out.reserve((bytes.size() / kBytesPerLine + 1) * (8 + 2 + kHexColumn + 2 + kBytesPerLine + 1));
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
  if (!core::is_valid_utf8(bytes)) return false;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto [code, length] = *decode_utf8_character(bytes.substr(i));
    if (code < 0x20 && code != '\t' && code != '\n' && code != '\r') return false;
    if (code >= 0x7F && code <= 0x9F) return false;
    i += length;
  }
  return true;
}

std::string indented_json(const boost::json::value& value) { return json::pretty_text(value); }

std::optional<boost::json::value> parse_json_document(std::string_view text) {
  auto parsed = json::parse_value(text, json::MemberOrder::by_key);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> indented_json_text(std::string_view text) {
  return IndentedJsonWriter(text).run();
}

}  // namespace vuru::core::capture::detail
