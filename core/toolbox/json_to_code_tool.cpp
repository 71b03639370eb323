// JSON to code: one flat type declaration from a JSON sample, in five target forms.

#include <array>

#include "core/json/json.hpp"
#include "core/toolbox/tool_helpers.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

// The values serve as indexes into the type tables below. A new or moved value needs the same
// change in all four tables, and a new one also a larger array size in TypeNames.
enum class Kind { null, boolean, integer, number, string, array, object };

// Signed and unsigned integers fall together, while a number held as a double counts as number
// even if its value is whole.
Kind kind_of(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return Kind::null;
    case boost::json::kind::bool_: return Kind::boolean;
    case boost::json::kind::int64:
    case boost::json::kind::uint64: return Kind::integer;
    case boost::json::kind::double_: return Kind::number;
    case boost::json::kind::string: return Kind::string;
    case boost::json::kind::array: return Kind::array;
    case boost::json::kind::object: return Kind::object;
  }
  // Reached by no listed kind; it gives the function a result on every path.
  return Kind::null;
}

// A target's type for each Kind, in the enum's order.
using TypeNames = std::array<std::string_view, 7>;

constexpr TypeNames kTypeScriptTypes = {"unknown | null", "boolean", "number", "number",
                                        "string", "unknown[]", "Record<string, unknown>"};
constexpr TypeNames kPythonTypes = {"Any | None", "bool", "int", "float", "str", "list[Any]", "dict[str, Any]"};
constexpr TypeNames kJavaTypes = {"Object", "boolean", "long", "double",
                                  "String", "java.util.List<Object>", "java.util.Map<String, Object>"};
constexpr TypeNames kPhpTypes = {"mixed", "bool", "int", "float", "string", "array", "array"};

using Fields = std::vector<std::pair<std::string, boost::json::value>>;

// Drops every byte other than ASCII letters, digits and "_", so "9 user-info" becomes "9userinfo"
// and then "T9userinfo", because a type name may not start with a digit.
std::string clean_type_name(std::string_view raw) {
  std::string name;
  for (char c : raw)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') name += c;
  // Has to precede the look at name[0]; a name made only of dropped characters ends up here as
  // well.
  if (name.empty()) return "ApiResponse";
  if (name[0] >= '0' && name[0] <= '9') name = "T" + name;
  return name;
}

// This and the three writers below share one signature so that field_lines can take any of them as
// a function pointer.
std::string typescript_field(const std::string& name, std::string_view type) {
  return "  " + name + ": " + std::string(type) + ";";
}
std::string python_field(const std::string& name, std::string_view type) { return "    " + name + ": " + std::string(type); }
// Has no comma of its own: Java allows none after the last record component, so the separator
// supplies it between the lines.
std::string java_field(const std::string& name, std::string_view type) { return "    " + std::string(type) + " " + name; }
// Ends each line with its comma, the last one included, which PHP accepts in a parameter list.
std::string php_field(const std::string& name, std::string_view type) {
  return "        public readonly " + std::string(type) + " $" + name + ",";
}

// The fields' declarations, each written by `line` with its type from `types`, joined by `separator`.
std::string field_lines(const Fields& fields, const TypeNames& types,
                        std::string (*line)(const std::string& name, std::string_view type), std::string_view separator) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Empty only before the first field, since every writer returns some text; the separator
    // therefore stands between lines and never at the ends.
    if (!out.empty()) out += separator;
    out += line(name, types[static_cast<std::size_t>(kind_of(value))]);
  }
  return out;
}

}  // namespace

// Turns a JSON key into a name usable as a field: "first name" becomes "first_name" and "2fa"
// becomes "_2fa". An empty key becomes "value".
std::string field_identifier(std::string_view name) {
  std::string out;
  // One "_" per character, by its shape, that is not an ASCII letter or digit.
  for (std::size_t i = 0; i < name.size();) {
    const auto [c, length] = detail::utf8_shape_at(name, i);
    const bool is_alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // The cast loses nothing, because only ASCII values get that far.
    out += is_alnum ? static_cast<char>(c) : '_';
    i += length;
  }
  if (out.empty()) return "value";
  if (out[0] >= '0' && out[0] <= '9') out = "_" + out;
  return out;
}

// Gives one field per top-level member, or a single field "value" when the root is an array or a
// scalar. An empty object gives no fields.
Fields sample_fields(const boost::json::value& root) {
  Fields fields;
  if (root.is_object()) {
    const boost::json::value ordered = detail::sorted(root);
    // The values are copied because ordered is gone when the function returns.
    for (const auto& member : ordered.get_object()) fields.emplace_back(field_identifier(member.key()), member.value());
  } else {
    fields.emplace_back("value", root);
  }
  return fields;
}

// Parses the sample, flattens it to fields, and wraps their lines in the declaration of the chosen
// language. Nested objects and arrays get no declaration of their own: each field is typed by the
// kind of its value alone.
CoreResult<ToolOutput> json_to_code(const ToolboxExecuteRequest& request) {
  auto parsed = json::parse_value(request.input);
  if (!parsed) return detail::json_parse_failure(parsed.error());
  const std::string language = detail::option_text(request.options, "target_language", "typescript");
  const std::string name = clean_type_name(detail::option_text(request.options, "type_name", "ApiResponse"));
  const Fields fields = sample_fields(*parsed);

  std::string code;
  if (language == "typescript") {
    code = "export interface " + name + " {\n" + field_lines(fields, kTypeScriptTypes, typescript_field, "\n") + "\n}";
  } else if (language == "python_pydantic") {
    code = "from typing import Any\nfrom pydantic import BaseModel, ConfigDict\n\n\nclass " + name +
           "(BaseModel):\n    model_config = ConfigDict(frozen=True)\n\n" + field_lines(fields, kPythonTypes, python_field, "\n");
  } else if (language == "python_dataclass") {
    code = "from dataclasses import dataclass\nfrom typing import Any\n\n\n@dataclass(frozen=True, slots=True)\nclass " +
           name + ":\n" + field_lines(fields, kPythonTypes, python_field, "\n");
  } else if (language == "java") {
    // For {"id":1,"tags":[]} the two lines between the brackets are "long id," and
    // "java.util.List<Object> tags".
    code = "public record " + name + "(\n" + field_lines(fields, kJavaTypes, java_field, ",\n") + "\n) {}";
  } else if (language == "php") {
    code = "<?php\n\ndeclare(strict_types=1);\n\nfinal readonly class " + name + "\n{\n    public function __construct(\n" +
           field_lines(fields, kPhpTypes, php_field, "\n") + "\n    ) {}\n}";
  } else {
    // Reached only after the sample has parsed, so broken JSON is reported ahead of an unknown
    // language.
    return detail::fail("不支持的代码生成语言");
  }
  boost::json::object data;
  data["language"] = language;
  // The cleaned name, as it stands in the code, not the option's text.
  data["type_name"] = name;
  return detail::make_output(std::move(code), std::move(data));
}

}  // namespace vuru::core::toolbox
