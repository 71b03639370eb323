#include "core/document_exchange/yaml_writer.hpp"

#include <yaml-cpp/emitter.h>
#include <yaml-cpp/emittermanip.h>
#include <yaml-cpp/null.h>

#include <cstddef>
#include <string>

#include "core/json/number_text.hpp"

namespace vuru::core::document_exchange {
namespace {

// YAML readers (yaml-cpp and PyYAML among them) read an implicit key only when its ":" stands at
// most 1,024 characters after the key's first character: the quotes and escapes count.
constexpr std::size_t kMaxImplicitKeyChars = 1024;
// No escape the emitter writes is longer than six characters per input byte (a lone invalid
// byte becomes \uFFFD), so a key of at most this many bytes always fits.
constexpr std::size_t kSurelyImplicitKeyBytes = (kMaxImplicitKeyChars - 2) / 6;

// Whether the key, written as the emitter writes it (double-quoted, non-ASCII escaped), is too
// long to be an implicit key.
bool needs_explicit_key(const std::string& key) {
  if (key.size() <= kSurelyImplicitKeyBytes) return false;
  YAML::Emitter probe;
  probe.SetOutputCharset(YAML::EscapeNonAscii);
  probe << YAML::DoubleQuoted << key;
  return !probe.good() || probe.size() > kMaxImplicitKeyChars;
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

void emit(YAML::Emitter& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: out << YAML::Null; return;
    case boost::json::kind::bool_: out << value.get_bool(); return;
    case boost::json::kind::uint64: out << std::to_string(value.get_uint64()); return;
    case boost::json::kind::int64: out << std::to_string(value.get_int64()); return;
    case boost::json::kind::double_: out << yaml_float(value.get_double()); return;
    case boost::json::kind::string:
      out << YAML::DoubleQuoted << std::string(value.get_string());
      return;
    case boost::json::kind::array:
      if (value.get_array().empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        return;
      }
      out << YAML::Block << YAML::BeginSeq;
      for (const auto& element : value.get_array()) emit(out, element);
      out << YAML::EndSeq;
      return;
    case boost::json::kind::object:
      if (value.get_object().empty()) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        return;
      }
      out << YAML::Block << YAML::BeginMap;
      for (const auto& m : value.get_object()) {
        std::string key(m.key());
        // A long key is written in the explicit "? key" form, which has no length limit.
        if (needs_explicit_key(key)) out << YAML::LongKey;
        out << YAML::Key << YAML::DoubleQuoted << key;
        out << YAML::Value;
        emit(out, m.value());
      }
      out << YAML::EndMap;
      return;
  }
}

}  // namespace

Result<std::string, YamlWriteError> yaml_text(const boost::json::value& value) {
  try {
    YAML::Emitter out;
    out.SetIndent(2);
    out.SetBoolFormat(YAML::TrueFalseBool);
    out.SetBoolFormat(YAML::LowerCase);
    out.SetOutputCharset(YAML::EscapeNonAscii);
    emit(out, value);
    if (!out.good()) return YamlWriteError{out.GetLastError()};
    std::string text(out.c_str(), out.size());
    text.push_back('\n');
    return text;
  } catch (const std::exception& e) {
    return YamlWriteError{e.what()};
  }
}

}  // namespace vuru::core::document_exchange
