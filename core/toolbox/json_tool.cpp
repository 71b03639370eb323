// The JSON tool: format, sort, tree, compact and validate one document.

#include <algorithm>

#include "core/json/json.hpp"
#include "core/json/relayout.hpp"
#include "core/toolbox/tool_helpers.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {

// Sorts in place at every depth. Arrays keep the order of their elements, but objects inside them
// are sorted; scalars are left alone. Keys compare byte by byte, so "Z" comes before "a" and "10"
// before "9".
void sort_json_keys(boost::json::value& value) {
  if (auto* array = value.if_array()) {
    for (auto& element : *array) sort_json_keys(element);
    return;
  }
  auto* object = value.if_object();
  if (object == nullptr) return;
  // The keys are copied out because the object that owns them is replaced at the end.
  std::vector<std::pair<std::string, boost::json::value>> members;
  members.reserve(object->size());
  for (auto& member : *object) {
    // Children are sorted before the move, which leaves member.value() without its content.
    sort_json_keys(member.value());
    members.emplace_back(std::string(member.key()), std::move(member.value()));
  }
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  boost::json::object rebuilt;
  rebuilt.reserve(members.size());
  // A boost::json object iterates in insertion order, so filling a fresh one in key order is what
  // fixes the result.
  for (auto& [key, member] : members) rebuilt.insert_or_assign(key, std::move(member));
  *object = std::move(rebuilt);
}

namespace detail {

// "JSON 第 L 行，第 C 列：<reason at line L column C>"
CoreError json_parse_failure(const json::Error& error) {
  return fail("JSON 第 " + std::to_string(error.line) + " 行，第 " + std::to_string(error.column) + " 列：" +
              error.text());
}

}  // namespace detail

// Every operation parses the input first, so a syntax error is reported ahead of an unknown
// operation. The parsed document is used only for the summary in data; the output text comes from
// the input itself.
CoreResult<ToolOutput> transform_json(std::string_view operation, const ToolboxExecuteRequest& request) {
  auto parsed = json::parse_value(request.input);
  if (!parsed) return detail::json_parse_failure(parsed.error());
  boost::json::value document = std::move(parsed).value();

  // The output is laid out from the text itself: members stay in the order typed unless sorting is
  // asked for, and every number keeps its text (1.50, 1e3, -0, integers of any length).
  const auto relaid = [&](json::Spacing spacing, json::KeyOrder order) -> CoreResult<std::string> {
    auto text = json::relaid_text(request.input, spacing, order);
    if (!text) return detail::json_parse_failure(text.error());
    return std::move(*text);
  };
  std::string output;
  // An empty operation counts as "format", and "tree" returns the same text.
  if (operation.empty() || operation == "format" || operation == "tree") {
    VURU_TRY(text, relaid(json::Spacing::indented, json::KeyOrder::as_written));
    output = std::move(text);
  } else if (operation == "sort") {
    VURU_TRY(text, relaid(json::Spacing::indented, json::KeyOrder::by_key));
    output = std::move(text);
  } else if (operation == "compact") {
    VURU_TRY(text, relaid(json::Spacing::compact, json::KeyOrder::as_written));
    output = std::move(text);
  } else if (operation == "validate") {
    // Nothing is left to check, since broken input has already returned above.
    output = "JSON 有效";
  } else {
    return detail::fail("JSON 操作无效");
  }

  boost::json::object data;
  data["valid"] = true;
  // Both counts start as null so that the keys are present for every root; the switch fills in the
  // one that fits.
  data["object_fields"] = nullptr;
  data["array_length"] = nullptr;
  switch (document.kind()) {
    case boost::json::kind::null: data["root_type"] = "null"; break;
    case boost::json::kind::bool_: data["root_type"] = "boolean"; break;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: data["root_type"] = "number"; break;
    case boost::json::kind::string: data["root_type"] = "string"; break;
    case boost::json::kind::array:
      data["root_type"] = "array";
      // Counts the top level only: [1,[2,3]] gives array_length 2 and leaves object_fields null.
      data["array_length"] = document.get_array().size();
      break;
    case boost::json::kind::object:
      data["root_type"] = "object";
      data["object_fields"] = document.get_object().size();
      break;
  }
  return detail::make_output(std::move(output), std::move(data));
}

}  // namespace vuru::core::toolbox
