// JSON to code: one flat type declaration from a JSON sample, in five target forms.

#include "core/json/json.hpp"
#include "core/toolbox/tool_helpers.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

enum class Kind { null, boolean, integer, number, string, array, object };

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
  return Kind::null;
}

std::string_view typescript_type(Kind k) {
  switch (k) {
    case Kind::null: return "unknown | null";
    case Kind::boolean: return "boolean";
    case Kind::integer:
    case Kind::number: return "number";
    case Kind::string: return "string";
    case Kind::array: return "unknown[]";
    case Kind::object: return "Record<string, unknown>";
  }
  return "unknown";
}

std::string_view python_type(Kind k) {
  switch (k) {
    case Kind::null: return "Any | None";
    case Kind::boolean: return "bool";
    case Kind::integer: return "int";
    case Kind::number: return "float";
    case Kind::string: return "str";
    case Kind::array: return "list[Any]";
    case Kind::object: return "dict[str, Any]";
  }
  return "Any";
}

std::string_view java_type(Kind k) {
  switch (k) {
    case Kind::null: return "Object";
    case Kind::boolean: return "boolean";
    case Kind::integer: return "long";
    case Kind::number: return "double";
    case Kind::string: return "String";
    case Kind::array: return "java.util.List<Object>";
    case Kind::object: return "java.util.Map<String, Object>";
  }
  return "Object";
}

std::string_view php_type(Kind k) {
  switch (k) {
    case Kind::null: return "mixed";
    case Kind::boolean: return "bool";
    case Kind::integer: return "int";
    case Kind::number: return "float";
    case Kind::string: return "string";
    case Kind::array:
    case Kind::object: return "array";
  }
  return "mixed";
}

using Fields = std::vector<std::pair<std::string, boost::json::value>>;

std::string join(const std::vector<std::string>& lines, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? std::string(separator) : "") + lines[i];
  return out;
}

std::string clean_type_name(std::string_view raw) {
  std::string name;
  for (char c : raw)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') name += c;
  if (name.empty()) return "ApiResponse";
  if (name[0] >= '0' && name[0] <= '9') name = "T" + name;
  return name;
}

}  // namespace

std::string field_identifier(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {
      const bool alnum = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
      out += alnum ? static_cast<char>(b) : '_';
      ++i;
      continue;
    }
    // One "_" per non-ASCII character, whatever its byte count.
    const std::size_t len = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    out += '_';
    i += len;
  }
  if (out.empty()) return "value";
  if (out[0] >= '0' && out[0] <= '9') out = "_" + out;
  return out;
}

Fields sample_fields(const boost::json::value& root) {
  Fields fields;
  if (root.is_object()) {
    const boost::json::value ordered = detail::sorted(root);
    for (const auto& member : ordered.get_object()) fields.emplace_back(field_identifier(member.key()), member.value());
  } else {
    fields.emplace_back("value", root);
  }
  return fields;
}

std::vector<std::string> typescript_field_lines(const Fields& fields) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : fields) lines.push_back("  " + name + ": " + std::string(typescript_type(kind_of(value))) + ";");
  return lines;
}

std::vector<std::string> python_field_lines(const Fields& fields) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : fields) lines.push_back("    " + name + ": " + std::string(python_type(kind_of(value))));
  return lines;
}

std::vector<std::string> java_field_lines(const Fields& fields) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : fields) lines.push_back("    " + std::string(java_type(kind_of(value))) + " " + name);
  return lines;
}

std::vector<std::string> php_field_lines(const Fields& fields) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : fields)
    lines.push_back("        public readonly " + std::string(php_type(kind_of(value))) + " $" + name + ",");
  return lines;
}

CoreResult<ToolOutput> json_to_code(const ToolboxExecuteRequest& request) {
  auto parsed = json::parse_value(request.input);
  if (!parsed) return detail::json_parse_failure(parsed.error());
  const std::string language = detail::option_text(request.options, "target_language", "typescript");
  const std::string name = clean_type_name(detail::option_text(request.options, "type_name", "ApiResponse"));
  const Fields fields = sample_fields(*parsed);

  std::string code;
  if (language == "typescript") {
    code = "export interface " + name + " {\n" + join(typescript_field_lines(fields), "\n") + "\n}";
  } else if (language == "python_pydantic") {
    code = "from typing import Any\nfrom pydantic import BaseModel, ConfigDict\n\n\nclass " + name +
           "(BaseModel):\n    model_config = ConfigDict(frozen=True)\n\n" + join(python_field_lines(fields), "\n");
  } else if (language == "python_dataclass") {
    code = "from dataclasses import dataclass\nfrom typing import Any\n\n\n@dataclass(frozen=True, slots=True)\nclass " +
           name + ":\n" + join(python_field_lines(fields), "\n");
  } else if (language == "java") {
    code = "public record " + name + "(\n" + join(java_field_lines(fields), ",\n") + "\n) {}";
  } else if (language == "php") {
    code = "<?php\n\ndeclare(strict_types=1);\n\nfinal readonly class " + name + "\n{\n    public function __construct(\n" +
           join(php_field_lines(fields), "\n") + "\n    ) {}\n}";
  } else {
    return detail::fail("不支持的代码生成语言");
  }
  boost::json::object data;
  data["language"] = language;
  data["type_name"] = name;
  return detail::make_output(std::move(code), std::move(data));
}

}  // namespace vuru::core::toolbox
