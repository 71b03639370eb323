// A small TypeScript subset to JSON Schema: one interface body of "name: type" members, with
// primitive names, arrays, string-keyed records, unions, string-literal unions and inline objects.

#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tool_parts.hpp"

namespace vuru::core::toolbox {
namespace {

// Turns the text of one TypeScript interface into a JSON Schema object.
// typescript_interface_to_schema cuts out the body between the braces, splits it into members and
// hands each type to typescript_type_to_schema, which strips one layer of the type and calls
// itself on the rest. An inline object goes back to the interface function, so the two recurse
// into each other until a primitive, a literal union or a bare name is left. A refusal at any
// depth ends the whole conversion through VURU_TRY.
constexpr std::string_view kRefused = "当前第一版不支持泛型、Mapped Type、条件类型、keyof 或函数类型";
constexpr std::string_view kDefinitions = "#/definitions/";

// Strips every leading and trailing c, not just one pair, and may leave an empty view.
std::string_view trim_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// The name goes in as written: "User" gives {"$ref": "#/definitions/User"}. The schema of that
// name itself is not produced here.
boost::json::value reference(std::string_view name) {
  boost::json::object schema;
  schema["$ref"] = std::string(kDefinitions) + std::string(name);
  return schema;
}

boost::json::value typed(std::string_view type) {
  boost::json::object schema;
  schema["type"] = type;
  return schema;
}

// The schema of an array of `item_type` ("T[]" and "Array<T>" alike).
CoreResult<boost::json::value> array_of(std::string_view item_type) {
  // Only the outermost layer is gone at this point: for "string[][]" the item type is "string[]",
  // which comes back here once more.
  VURU_TRY(items, typescript_type_to_schema(item_type));
  boost::json::object schema;
  schema["items"] = std::move(items);
  schema["type"] = "array";
  return boost::json::value(std::move(schema));
}

bool is_quoted(std::string_view part) {
  // Both ends must be the same kind of quote, so a text that opens with ' and closes with " is no
  // literal.
  return !part.empty() && (part.front() == '"' || part.front() == '\'') && part.back() == part.front();
}

}  // namespace

CoreResult<boost::json::value> typescript_interface_to_schema(std::string_view text, std::vector<std::string>& notes) {
  // A plain text search over the whole input, header included, so "interface A extends B {" is
  // refused before any member is read. It runs again for each inline object.
  for (std::string_view construct : {" keyof ", " extends ", " in ", "=>", "<T"})
    if (text.find(construct) != std::string_view::npos) return detail::fail(kRefused);
  const std::size_t open = text.find('{');
  if (open == std::string_view::npos) return detail::fail("TypeScript Interface 缺少对象起始符号");
  // The last brace closes the body, so the braces of an inline object stay inside it.
  const std::size_t close = text.rfind('}');
  if (close == std::string_view::npos) return detail::fail("TypeScript Interface 缺少对象结束符号");
  // For "} {" the last closing brace lies before the opening one, and the length computed below
  // would wrap around.
  if (close <= open) return detail::fail("TypeScript Interface 对象结构无效");
  const std::string_view body = text.substr(open + 1, close - open - 1);

  boost::json::object properties;
  boost::json::array required;
  std::size_t start = 0;
  // Each pass moves start past the separator. For "a: string;" the last pass starts at
  // body.size(), finds an empty segment and ends the loop.
  while (start <= body.size()) {
    std::size_t end = body.find_first_of(";\n", start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view segment = detail::trim(body.substr(start, end - start));
    start = end + 1;
    if (segment.empty()) continue;
    // Only the first colon separates name and type; later ones, as in "a: { b: string }", belong
    // to the type.
    const std::size_t colon = segment.find(':');
    if (colon == std::string_view::npos) {
      notes.push_back("已忽略无法识别的字段：" + std::string(segment));
      continue;
    }
    std::string_view name = detail::trim(segment.substr(0, colon));
    // Must be read before the marks are stripped: "age?" becomes the name "age" and stays out of
    // required.
    const bool optional = name.ends_with('?');
    while (name.ends_with('?')) name.remove_suffix(1);
    name = trim_char(trim_char(name, '"'), '\'');
    if (name.empty()) continue;
    VURU_TRY(schema, typescript_type_to_schema(segment.substr(colon + 1)));
    properties[name] = std::move(schema);
    if (!optional) required.emplace_back(name);
  }
  boost::json::object schema;
  // Closes the object: a property that the interface does not list makes a document invalid.
  schema["additionalProperties"] = false;
  schema["properties"] = std::move(properties);
  schema["required"] = std::move(required);
  schema["type"] = "object";
  return detail::sorted(schema);
}

CoreResult<boost::json::value> typescript_type_to_schema(std::string_view type_text) {
  const std::string_view t = detail::trim(type_text);
  if (t.empty()) return reference("");
  if (t.ends_with("[]")) return array_of(t.substr(0, t.size() - 2));
  constexpr std::string_view kArray = "Array<";
  // For "Array<string>", 13 characters long, this takes 6 characters from position 6: "string".
  if (t.starts_with(kArray) && t.ends_with('>')) return array_of(t.substr(kArray.size(), t.size() - kArray.size() - 1));
  constexpr std::string_view kRecord = "Record<string,";
  // The prefix must match exactly, so a space before the comma sends the text on to the later
  // cases. A space after it is trimmed by the recursive call.
  if (t.starts_with(kRecord) && t.ends_with('>')) {
    VURU_TRY(values, typescript_type_to_schema(t.substr(kRecord.size(), t.size() - kRecord.size() - 1)));
    boost::json::object schema;
    schema["additionalProperties"] = std::move(values);
    schema["type"] = "object";
    return boost::json::value(std::move(schema));
  }
  if (t.find('|') != std::string_view::npos) {
    std::vector<std::string_view> parts = detail::split_on(t, '|');
    for (auto& part : parts) part = detail::trim(part);
    bool literals = true;
    // One unquoted part is enough to leave the enum form. 'a' | 'b' gives the enum ["a","b"] of
    // type string, while string | null gives an anyOf of two schemas.
    for (std::string_view part : parts) literals = literals && is_quoted(part);
    boost::json::object schema;
    boost::json::array members;
    if (literals) {
      for (std::string_view part : parts) members.emplace_back(trim_char(trim_char(part, '"'), '\''));
      schema["enum"] = std::move(members);
      schema["type"] = "string";
    } else {
      for (std::string_view part : parts) {
        VURU_TRY(member, typescript_type_to_schema(part));
        members.push_back(std::move(member));
      }
      schema["anyOf"] = std::move(members);
    }
    return boost::json::value(std::move(schema));
  }
  // The empty schema accepts every value.
  if (t == "any" || t == "unknown") return boost::json::value(boost::json::object{});
  if (t == "null" || t == "string" || t == "number" || t == "boolean") return typed(t);
  if (t.starts_with('{') && t.ends_with('}')) {
    // Notes on members ignored inside an inline object end here; the caller's list receives only
    // those of the outermost body.
    std::vector<std::string> dropped;
    return typescript_interface_to_schema(t, dropped);
  }
  return reference(t);
}

}  // namespace vuru::core::toolbox
