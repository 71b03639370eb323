#include "core/json/pretty.hpp"

#include "core/json/writer.hpp"

namespace vuru::core::json {
namespace {

void indent(std::string& out, std::size_t level) { out.append(level * 2, ' '); }

void write_json_scalar(std::string& out, const boost::json::value& scalar) {
  Writer writer(out);
  writer.any(scalar);
}

void append_pretty(std::string& out, const boost::json::value& value, std::size_t level, ScalarWriter write_scalar) {
  if (value.is_object()) {
    const auto& object = value.get_object();
    if (object.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& member : object) {
      if (!first) out += ",\n";
      first = false;
      indent(out, level + 1);
      append_json_string(out, member.key());
      out += ": ";
      append_pretty(out, member.value(), level + 1, write_scalar);
    }
    out += "\n";
    indent(out, level);
    out += "}";
    return;
  }
  if (value.is_array()) {
    const auto& array = value.get_array();
    if (array.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& element : array) {
      if (!first) out += ",\n";
      first = false;
      indent(out, level + 1);
      append_pretty(out, element, level + 1, write_scalar);
    }
    out += "\n";
    indent(out, level);
    out += "]";
    return;
  }
  write_scalar(out, value);
}

}  // namespace

std::string pretty_text(const boost::json::value& value) { return pretty_text(value, write_json_scalar); }

std::string pretty_text(const boost::json::value& value, ScalarWriter write_scalar) {
  std::string out;
  append_pretty(out, value, 0, write_scalar);
  return out;
}

}  // namespace vuru::core::json
