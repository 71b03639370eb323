#include "core/json/pretty.hpp"

#include "core/json/writer.hpp"

namespace vuru::core::json {
namespace {

void indent(std::string& out, std::size_t level) { out.append(level * 2, ' '); }

void write_json_scalar(std::string& out, const boost::json::value& scalar) {
  Writer writer(out);
  writer.any(scalar);
}

// `open`, then each item on a line of its own one level deeper, then `close` on a line at `level`;
// an empty container stays on one line.
template <class Items, class WriteItem>
void append_block(std::string& out, const Items& items, char open, char close, std::size_t level,
                  WriteItem write_item) {
  out.push_back(open);
  if (items.empty()) {
    out.push_back(close);
    return;
  }
  out.push_back('\n');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ",\n";
    first = false;
    indent(out, level + 1);
    write_item(item);
  }
  out.push_back('\n');
  indent(out, level);
  out.push_back(close);
}

// `WriteScalar` is a plain function or a ScalarWriter: the plain layout pays for no indirection.
template <class WriteScalar>
void append_pretty(std::string& out, const boost::json::value& value, std::size_t level,
                   const WriteScalar& write_scalar) {
  if (const auto* object = value.if_object()) {
    append_block(out, *object, '{', '}', level, [&](const boost::json::key_value_pair& member) {
      append_json_string(out, member.key());
      out += ": ";
      append_pretty(out, member.value(), level + 1, write_scalar);
    });
  } else if (const auto* array = value.if_array()) {
    append_block(out, *array, '[', ']', level,
                 [&](const boost::json::value& element) { append_pretty(out, element, level + 1, write_scalar); });
  } else {
    write_scalar(out, value);
  }
}

}  // namespace

std::string pretty_text(const boost::json::value& value) {
  std::string out;
  append_pretty(out, value, 0, write_json_scalar);
  return out;
}

std::string pretty_text(const boost::json::value& value, const ScalarWriter& write_scalar) {
  std::string out;
  append_pretty(out, value, 0, write_scalar);
  return out;
}

}  // namespace vuru::core::json
