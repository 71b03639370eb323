#include "core/document_exchange/yaml_writer.hpp"

#include <yaml-cpp/emitter.h>
#include <yaml-cpp/emittermanip.h>
#include <yaml-cpp/null.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hex_digits.hpp"
#include "base/utf8.hpp"
#include "core/common/utf8.hpp"
#include "core/document_exchange/number_texts.hpp"
#include "core/json/number_text.hpp"

namespace vuru::core::document_exchange {
namespace {

// YAML readers (yaml-cpp and PyYAML among them) read an implicit key only when its ":" stands at
// most 1,024 characters after the key's first character: the quotes and escapes count.
constexpr std::size_t kMaxImplicitKeyChars = 1024;
// No escape the emitter writes is longer than six characters per input byte (a lone invalid
// byte becomes \uFFFD), so a key of at most this many bytes always fits.
constexpr std::size_t kSurelyImplicitKeyBytes = (kMaxImplicitKeyChars - 2) / 6;

bool is_noncharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

// yaml-cpp's emitter writes every noncharacter (U+FDD0..U+FDEF and the last two code points of
// each plane) as the escape of U+FFFD, which a reader reads back as U+FFFD. Texts go to the
// emitter with U+FFFD in their place, and the escapes are put right in its output afterwards:
// that output is ASCII (everything else is escaped), so its n-th \ufffd stands for the n-th U+FFFD
// handed to the emitter.
class NoncharacterEscapes {
 public:
  // The text as the emitter is to take it: valid UTF-8, every noncharacter as U+FFFD.
  std::string hand_over(std::string_view text) {
    const std::string valid = decode_utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
      const auto [code, length] = next_code_point(valid, i);
      if (code == kReplacement || is_noncharacter(code)) {
        stand_ins_.push_back(code);
        has_noncharacter_ = has_noncharacter_ || code != kReplacement;
        out.append(kUtf8ReplacementCharacter);
      } else {
        out.append(valid, i, length);
      }
      i += length;
    }
    return out;
  }

  // The emitter's output with the escape of each noncharacter's stand-in made the noncharacter's.
  std::string put_right(std::string text) const {
    if (!has_noncharacter_) return text;
    std::string out;
    out.reserve(text.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size();) {
      if (text[i] != '\\' || i + 1 == text.size()) {
        out.push_back(text[i++]);
      } else if (text.compare(i, kReplacementEscape.size(), kReplacementEscape) == 0 && next < stand_ins_.size()) {
        append_escape(out, stand_ins_[next++]);
        i += kReplacementEscape.size();
      } else {
        // Any other escape, \\ included, is left as it is.
        out.append(text, i, 2);
        i += 2;
      }
    }
    return out;
  }

  // How many characters the right escapes add to the emitter's form of `text`: \U0001fffe is
  // four longer than \ufffd.
  static std::size_t extra_chars(std::string_view text) {
    std::size_t extra = 0;
    for (std::size_t i = 0; i < text.size();) {
      const auto [code, length] = next_code_point(text, i);
      if (code > 0xFFFF && is_noncharacter(code)) extra += 4;
      i += length;
    }
    return extra;
  }

 private:
  static constexpr char32_t kReplacement = 0xFFFD;
  static constexpr std::string_view kReplacementEscape = "\\ufffd";

  // The well-formed character starting at `at` and its length in bytes; a byte that starts none
  // counts as one byte of its own, as the U+FFFD that decode_utf8_lossy makes of it.
  static std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t at) {
    if (const auto character = decode_utf8_character(text.substr(at))) return {character->scalar, character->length};
    return {kReplacement, 1};
  }

  static void append_escape(std::string& out, char32_t code) {
    const int digits = code > 0xFFFF ? 8 : 4;
    out.append(code > 0xFFFF ? "\\U" : "\\u");
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kLowerHexDigits[(code >> shift) & 0xF]);
  }

  std::vector<char32_t> stand_ins_;  // for each U+FFFD handed over, the code point it stands for
  bool has_noncharacter_ = false;
};

// Whether the key, written as the emitter writes it (double-quoted, non-ASCII escaped), is too
// long to be an implicit key. `handed_over` is `key` as the emitter takes it.
bool needs_explicit_key(const std::string& key, const std::string& handed_over) {
  if (key.size() <= kSurelyImplicitKeyBytes) return false;
  YAML::Emitter probe;
  probe.SetOutputCharset(YAML::EscapeNonAscii);
  probe << YAML::DoubleQuoted << handed_over;
  return !probe.good() || probe.size() + NoncharacterEscapes::extra_chars(key) > kMaxImplicitKeyChars;
}

// Floating-point text both YAML 1.1 (a "." and a signed exponent required) and 1.2 read as the
// same double: the shortest round-trip digits, with ".0" added and the exponent signed.
std::string yaml_float(double value) {
  std::string digits;
  json::append_json_double(digits, value);
  std::string mantissa = digits;
  std::string exponent;
  if (const auto e = digits.find_first_of("eE"); e != std::string::npos) {
    mantissa = digits.substr(0, e);
    exponent = digits.substr(e + 1);
  }
  if (mantissa.find('.') == std::string::npos) mantissa += ".0";
  if (exponent.empty()) return mantissa;
  if (exponent[0] != '-' && exponent[0] != '+') exponent.insert(exponent.begin(), '+');
  return mantissa + "e" + exponent;
}

void emit(YAML::Emitter& out, NoncharacterEscapes& escapes, const boost::json::value& value, std::string_view marker) {
  switch (value.kind()) {
    case boost::json::kind::null: out << YAML::Null; return;
    case boost::json::kind::bool_: out << value.get_bool(); return;
    case boost::json::kind::uint64: out << std::to_string(value.get_uint64()); return;
    case boost::json::kind::int64: out << std::to_string(value.get_int64()); return;
    case boost::json::kind::double_: out << yaml_float(value.get_double()); return;
    case boost::json::kind::string:
      if (const auto digits = marked_number_text(value.get_string(), marker); !digits.empty()) {
        out << std::string(digits);
        return;
      }
      out << YAML::DoubleQuoted << escapes.hand_over(value.get_string());
      return;
    case boost::json::kind::array:
      if (value.get_array().empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        return;
      }
      out << YAML::Block << YAML::BeginSeq;
      for (const auto& element : value.get_array()) emit(out, escapes, element, marker);
      out << YAML::EndSeq;
      return;
    case boost::json::kind::object:
      if (value.get_object().empty()) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        return;
      }
      out << YAML::Block << YAML::BeginMap;
      for (const auto& m : value.get_object()) {
        const std::string key(m.key());
        std::string handed_over = escapes.hand_over(key);
        // A long key is written in the explicit "? key" form, which has no length limit.
        if (needs_explicit_key(key, handed_over)) out << YAML::LongKey;
        out << YAML::Key << YAML::DoubleQuoted << handed_over;
        out << YAML::Value;
        emit(out, escapes, m.value(), marker);
      }
      out << YAML::EndMap;
      return;
  }
}

}  // namespace

Result<std::string, YamlWriteError> yaml_text(const boost::json::value& value) { return yaml_text(value, {}); }

Result<std::string, YamlWriteError> yaml_text(const boost::json::value& value, std::string_view number_marker) {
  try {
    YAML::Emitter out;
    out.SetIndent(2);
    out.SetBoolFormat(YAML::TrueFalseBool);
    out.SetBoolFormat(YAML::LowerCase);
    out.SetOutputCharset(YAML::EscapeNonAscii);
    NoncharacterEscapes escapes;
    emit(out, escapes, value, number_marker);
    if (!out.good()) return YamlWriteError{out.GetLastError()};
    std::string text = escapes.put_right(std::string(out.c_str(), out.size()));
    text.push_back('\n');
    return text;
  } catch (const std::exception& e) {
    return YamlWriteError{e.what()};
  }
}

}  // namespace vuru::core::document_exchange
