#include "core/json/pretty.hpp"

#include "core/json/writer.hpp"

namespace vuru::core::json {
namespace {

void indent(std::string& out, std::size_t level) { out.append(level * 2, ' '); }

void append_pretty(std::string& out, const boost::json::value& value, std::size_t level) {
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
      append_pretty(out, member.value(), level + 1);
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
      append_pretty(out, element, level + 1);
    }
    out += "\n";
    indent(out, level);
    out += "]";
    return;
  }
  Writer writer(out);
  writer.any(value);
}

}  // namespace

std::string pretty_text(const boost::json::value& value) {
  std::string out;
  append_pretty(out, value, 0);
  return out;
}

}  // namespace vuru::core::json
