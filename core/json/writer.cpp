/*
 * Turns a sequence of calls into compact JSON text appended to out_. Values and keys first pass
 * through separate, which decides whether a comma is due, using one flag per open container and a
 * flag for a key still waiting for its value. Nesting is not checked, so the caller must pair
 * begin and end calls and write a key before each member's value.
 */
#include "core/json/writer.hpp"

#include <charconv>
#include <cmath>

#include "base/hex_digits.hpp"
#include "core/json/number_text.hpp"

namespace vuru::core::json {
namespace {

template <class I>
void append_integer(std::string& out, I value) {
  // The longest 64-bit integers take 20 characters, sign included, so the conversion cannot run
  // out of room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  // start marks the first byte not yet copied, so plain runs are appended whole. For a"b, the
  // quote at index 1 flushes a, writes the escape and sets start to 2; b follows after the loop.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and pass for control
    // characters; as it is, UTF-8 text goes through unchanged.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(start, i - start));
    start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        append_hex_byte(out, c);
    }
  }
  out.append(text.substr(start));
  out.push_back('"');
}

void Writer::separate() {
  // The comma was settled when the key was written, so its value needs none.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  // In [1,2] the flag is false before 1, which sets it, and true before 2, which gets the comma.
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
}

void Writer::begin_object() {
  // Must run before the push, because the comma belongs to the enclosing container and not to the
  // new one.
  separate();
  out_.push_back('{');
  has_items_.push_back(false);
}

void Writer::key(std::string_view key) {
  separate();
  append_json_string(out_, key);
  out_.push_back(':');
  after_key_ = true;
}

void Writer::end_object() {
  has_items_.pop_back();
  out_.push_back('}');
}

void Writer::begin_array() {
  separate();
  out_.push_back('[');
  has_items_.push_back(false);
}

void Writer::end_array() {
  has_items_.pop_back();
  out_.push_back(']');
}

void Writer::null() {
  separate();
  out_ += "null";
}

void Writer::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

void Writer::string(std::string_view text) {
  separate();
  append_json_string(out_, text);
}

void Writer::unsigned_integer(std::uint64_t value) {
  separate();
  append_integer(out_, value);
}

void Writer::signed_integer(std::int64_t value) {
  separate();
  append_integer(out_, value);
}

void Writer::floating(double value) {
  separate();
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  append_json_double(out_, value);
}

void Writer::any(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: null(); return;
    case boost::json::kind::bool_: boolean(value.get_bool()); return;
    case boost::json::kind::int64: signed_integer(value.get_int64()); return;
    case boost::json::kind::uint64: unsigned_integer(value.get_uint64()); return;
    case boost::json::kind::double_: floating(value.get_double()); return;
    case boost::json::kind::string: string(value.get_string()); return;
    case boost::json::kind::array:
      begin_array();
      for (const auto& element : value.get_array()) any(element);
      end_array();
      return;
    case boost::json::kind::object:
      begin_object();
      for (const auto& member : value.get_object()) {
        key(member.key());
        any(member.value());
      }
      end_object();
      return;
  }
}

}  // namespace vuru::core::json
