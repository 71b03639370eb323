// The JSON Schema tool: a draft-07 schema inferred from a JSON sample or converted from a TypeScript
// interface, and the strict-output check on it.

#include "core/json/json.hpp"
#include "core/json/schema_inference.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tool_parts.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

constexpr std::string_view kDraft07 = "http://json-schema.org/draft-07/schema#";

}  // namespace

boost::json::value infer_json_schema(const boost::json::value& sample, bool strict) {
  const auto extra = strict ? json::ExtraMembers::refused : json::ExtraMembers::unstated;
  return detail::sorted(json::infer_schema(sample, extra));
}

// Walks the schema depth first and returns one message per breach, each starting with the path of
// its node. A property adds "." and its key, array items add "[]", so an object inside the list
// "tags" of the root is reported as "$.tags[]". A node that is not a JSON object yields no issues,
// which also ends the recursion.
std::vector<std::string> collect_strict_issues(const boost::json::value& schema, std::string_view path) {
  std::vector<std::string> issues;
  const auto* node = schema.if_object();
  if (node == nullptr) return issues;
  const auto* type = node->if_contains("type");
  if (type != nullptr && type->is_string() && type->get_string() == "object") {
    const auto* additional = node->if_contains("additionalProperties");
    // Only a literal false satisfies the check; a missing member, true, or a schema in this place
    // is reported.
    if (additional == nullptr || !additional->is_bool() || additional->get_bool())
      issues.push_back(std::string(path) + " 缺少 additionalProperties: false");
    const auto* properties = node->if_contains("properties");
    if (properties != nullptr && properties->is_object()) {
      // These views point into the schema, which stays unchanged for the whole call.
      std::vector<std::string_view> required;
      if (const auto* listed = node->if_contains("required"); listed != nullptr && listed->is_array())
        for (const auto& entry : listed->get_array())
          if (entry.is_string()) required.emplace_back(entry.get_string());
      // The issues follow the member order of this copy, which must outlive the loop because the
      // loop refers to its members.
      const boost::json::value ordered = detail::sorted(*properties);
      for (const auto& member : ordered.get_object()) {
        const std::string member_path = std::string(path) + "." + std::string(member.key());
        if (std::find(required.begin(), required.end(), member.key()) == required.end())
          issues.push_back(member_path + " 未加入 required");
        // The nested schema is checked even when the property itself was just reported, so one
        // pass finds the issues at every depth.
        auto nested = collect_strict_issues(member.value(), member_path);
        issues.insert(issues.end(), nested.begin(), nested.end());
      }
    }
  }
  // This stands outside the object branch, because arrays carry their element schema in a node
  // whose type is not "object".
  if (const auto* items = node->if_contains("items")) {
    auto nested = collect_strict_issues(*items, std::string(path) + "[]");
    issues.insert(issues.end(), nested.begin(), nested.end());
  }
  return issues;
}

// Builds the schema from TypeScript for one operation name and treats every other name as
// inference from a JSON sample. The strict option shapes only the inferred schema; the check
// further down runs in either case.
CoreResult<ToolOutput> json_schema_llm(std::string_view operation, const ToolboxExecuteRequest& request) {
  const bool strict = detail::option_flag(request.options, "strict_mode", true);
  const std::string title = detail::option_text(request.options, "schema_title", "GeneratedSchema");

  std::vector<std::string> warnings;
  boost::json::value root;
  if (operation == "typescript_to_schema") {
    VURU_TRY(schema, typescript_interface_to_schema(request.input, warnings));
    root = std::move(schema);
  } else {
    auto sample = json::parse_value(request.input);
    if (!sample) {
      const auto& error = sample.error();
      return detail::fail("JSON 第 " + std::to_string(error.line) + " 行，第 " + std::to_string(error.column) + " 列：" +
                          error.text());
    }
    root = infer_json_schema(*sample, strict);
  }
  // The two members below can only be set on an object, so any other result is replaced by an
  // empty one.
  if (!root.is_object()) root = boost::json::object{};
  root.get_object()["$schema"] = kDraft07;
  root.get_object()["title"] = title;
  // Sorting comes after the two additions so that they are ordered along with the rest.
  root = detail::sorted(root);

  const std::vector<std::string> issues = collect_strict_issues(root, "$");
  warnings.insert(warnings.end(), issues.begin(), issues.end());
  boost::json::array issue_values;
  for (const auto& issue : issues) issue_values.emplace_back(issue);
  // The text has to be made before root is moved into data below.
  std::string output = detail::pretty_json(root);
  boost::json::object data;
  data["draft"] = "draft-07";
  data["schema"] = std::move(root);
  data["strict_issues"] = std::move(issue_values);
  data["strict_mode"] = strict;
  // Still valid here, as the issues were copied, not moved, into the warnings and the array.
  data["strict_valid"] = issues.empty();
  return detail::make_output(std::move(output), std::move(data), std::move(warnings));
}

}  // namespace vuru::core::toolbox
