/*
 * Renders a workspace by appending to one output string from top to bottom, so the order of the
 * calls is the order of the text. render_markdown takes the groups in turn, scans the whole
 * operation list for each one's members, and ends with the shared schemas. Text placed in a table
 * goes through cell, while headings and descriptions are written as they stand. Schemas become
 * fenced JSON whose wide whole numbers take their digits from a record kept on the operation or
 * schema entry. Blocks end with a blank line, which the next block needs to start as a Markdown
 * element of its own.
 */
#include "core/document_exchange/markdown.hpp"

#include "core/document_exchange/conversion.hpp"
#include "core/document_exchange/number_texts.hpp"
#include "core/document_exchange/values.hpp"

namespace vuru::core::document_exchange {
namespace {

constexpr std::string_view kOpenFence = "```json\n";
constexpr std::string_view kCloseFence = "```";

// A bare pipe would start another column and a line break would end the row, so "a|b" gets a
// backslash before the pipe and a line break becomes an HTML break.
std::string cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n') {
      out += "<br>";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The value as indented JSON in a fenced block, then a blank line, with the digits `record` (or
// null) names, `value` being the part of the record's object at pointer `base` (number_texts.hpp).
void write_json_block(std::string& out, const boost::json::value& value, const boost::json::object* record = nullptr,
                      std::string_view base = {}) {
  out += kOpenFence;
  out += pretty_text_with_digits(value, record, base);
  out += "\n";
  out += kCloseFence;
  out += "\n\n";
}

// The item's description as a paragraph of its own, when it has a non-empty one.
void write_description(std::string& out, const boost::json::value& item) {
  const auto* text = string_member(item, "description");
  if (text == nullptr || text->empty()) return;
  out += *text;
  out += "\n\n";
}

const boost::json::array* object_array(const boost::json::value& value, std::string_view key) {
  return array_member(value, key);
}

}  // namespace

void write_markdown_field_table(std::string& out, std::string_view title, const boost::json::value* fields) {
  // Null, a value that is not an array and an empty list all end here, before the title, so no
  // heading is left without a table.
  const auto* list = fields == nullptr ? nullptr : fields->if_array();
  if (list == nullptr || list->empty()) return;
  out += "#### ";
  out += title;
  // The rows below must write five cells in this same order.
  out += "\n\n| 名称 | 类型 | 必填 | 示例 | 说明 |\n|---|---|---:|---|---|\n";
  for (const auto& field : *list) {
    const auto* required = member(field, "required");
    const auto* example = member(field, "example");
    out += "| ";
    out += cell(string_or(field, "name", ""));
    out += " | ";
    out += cell(string_or(field, "type", "string"));
    out += " | ";
    // Only a JSON true counts as required; a missing member, the text "true" or the number 1 does
    // not.
    out += required != nullptr && required->is_bool() && required->get_bool() ? "是" : "否";
    out += " | ";
    out += cell(example != nullptr ? example_text(*example) : std::string());
    out += " | ";
    out += cell(string_or(field, "description", ""));
    out += " |\n";
  }
  out += "\n";
}

void write_markdown_schema_block(std::string& out, std::string_view title, const boost::json::value* schema,
                                 const boost::json::object* record, std::string_view base) {
  // An absent schema and a JSON null are dropped together with their heading, unlike a shared
  // schema, which render_markdown prints as null.
  if (schema == nullptr || schema->is_null()) return;
  out += "#### ";
  out += title;
  out += "\n\n";
  write_json_block(out, *schema, record, base);
}

std::string render_markdown(const boost::json::value& workspace) {
  std::string out = "# ";
  std::string_view title = string_or(workspace, "title", "");
  out += title.empty() ? "API 文档" : title;
  out += "\n\n";
  write_description(out, workspace);
  const auto* operations = object_array(workspace, "operations");
  if (const auto* groups = object_array(workspace, "groups")) {
    for (const auto& group : *groups) {
      if (!group.is_object()) continue;
      const std::string_view group_id = string_or(group, "id", kDefaultGroupId);
      out += "## ";
      out += string_or(group, "name", kDefaultGroupName);
      out += "\n\n";
      // Tested after the heading is written, so a group shows even when the workspace has no
      // operation list.
      if (operations == nullptr) continue;
      for (const auto& operation : *operations) {
        if (!operation.is_object()) continue;
        const auto* operation_group = string_member(operation, "group_id");
        // Ids are compared as exact text. An operation without a text group_id, or naming a group
        // that is not listed, is not printed.
        if (operation_group == nullptr || *operation_group != group_id) continue;
        out += "### ";
        out += string_or(operation, "method", "GET");
        out += " ";
        out += string_or(operation, "path", "/");
        out += " — ";
        out += string_or(operation, "name", "未命名接口");
        out += "\n\n";
        write_description(out, operation);
        write_markdown_field_table(out, "Path 参数", member(operation, "path_fields"));
        write_markdown_field_table(out, "Query 参数", member(operation, "query_fields"));
        write_markdown_field_table(out, "请求 Header", member(operation, "header_fields"));
        // The record's pointers start at the operation, so each schema passes its member name as
        // base: "/request_schema/maximum" is then "/maximum" within the request schema.
        const auto* record = object_member(operation, kNumberTextsMember);
        write_markdown_schema_block(out, "请求 Schema", member(operation, "request_schema"), record, "/request_schema");
        write_markdown_schema_block(out, "响应 Schema", member(operation, "response_schema"), record, "/response_schema");
      }
    }
  }
  if (const auto* schemas = object_array(workspace, "schemas"); schemas != nullptr && !schemas->empty()) {
    out += "## 数据模型\n\n";
    for (const auto& schema : *schemas) {
      if (!schema.is_object()) continue;
      out += "### ";
      out += string_or(schema, "name", "Model");
      out += "\n\n";
      write_description(out, schema);
      // Here the record sits on the schema entry itself, hence the base "/schema".
      const auto* value = member(schema, "schema");
      write_json_block(out, value != nullptr ? *value : boost::json::value(nullptr), object_member(schema, kNumberTextsMember),
                       "/schema");
    }
  }
  return out;
}

}  // namespace vuru::core::document_exchange
