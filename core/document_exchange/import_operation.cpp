/*
 * Builds the document model's object for one operation from the source operation and the parts an
 * importer has already converted, and words the warnings about names it had to change. The state
 * that ties the calls together is OperationNameNotes: operation_object only adds to it, and
 * operation_name_warnings turns the totals into text, so one instance has to span a document's
 * operations and be read after the last of them.
 */
#include "core/document_exchange/import_operation.hpp"

#include "base/utf8.hpp"
#include "core/common/ascii.hpp"
#include "core/common/text.hpp"
#include "core/document_exchange/values.hpp"

namespace vuru::core::document_exchange {
namespace {

constexpr std::size_t kMaxCutNameWarnings = 20;

// The bytes of the first `count` scalar values of valid UTF-8 text.
std::string_view first_scalar_values(std::string_view text, std::size_t count) {
  // Only lead bytes are counted, so the cut never splits a character. With count 1 and the bytes
  // C3 A9 61, the loop passes C3 (seen becomes 1) and A9, then stops at 61 and returns two bytes.
  // Text with no more than `count` scalar values comes back whole.
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size(); ++end) {
    if (!is_utf8_continuation_byte(text[end]) && seen++ == count) break;
  }
  return text.substr(0, end);
}

}  // namespace

std::string_view operation_tag(const boost::json::value& operation) {
  // The result is a view into `operation`, which must outlive it. An empty first tag is returned
  // as it stands, not replaced by the default.
  if (const auto* tags = array_member(operation, "tags"); tags != nullptr && !tags->empty() && tags->front().is_string()) {
    return tags->front().get_string();
  }
  return kDefaultGroupName;
}

boost::json::array combined_parameters(const boost::json::array* common, const boost::json::value& operation) {
  boost::json::array parameters;
  // The path item's array is copied because the same one may serve several operations; a parameter
  // declared at both levels appears twice in the result.
  if (common != nullptr) parameters = *common;
  if (const auto* own = array_member(operation, "parameters")) {
    for (const auto& p : *own) parameters.push_back(p);
  }
  return parameters;
}

CoreResult<boost::json::object> operation_object(const boost::json::value& operation, ImportedOperation parts,
                                                 OperationNameNotes& notes) {
  std::string id;
  if (const auto* operation_id = string_member(operation, "operationId"); operation_id != nullptr && !is_blank(*operation_id)) {
    id = std::string(*operation_id);
  } else {
    VURU_TRY(drawn, new_id());
    id = std::move(drawn);
  }
  // `name` is a view that may point into `operation`, `parts.path`, `method_and_path` or
  // `cut_name`. The two strings are therefore declared outside the branches that fill them, so
  // that they still exist when the name is stored below.
  std::string_view name = parts.path;
  const auto* summary = string_member(operation, "summary");
  const auto* operation_id = string_member(operation, "operationId");
  std::string method_and_path;
  if (summary != nullptr && !is_blank(*summary)) {
    name = *summary;
  } else if (operation_id != nullptr && !is_blank(*operation_id)) {
    name = *operation_id;
    // An absent summary is ordinary and not counted; only one that is present but blank is.
    if (summary != nullptr) ++notes.blank_named;
  } else if (summary != nullptr || operation_id != nullptr) {
    // Reached when neither text is usable but at least one is present. With both absent, the plain
    // path stays the name and nothing is counted.
    method_and_path = ascii_upper(parts.method_key) + " " + std::string(parts.path);
    name = method_and_path;
    ++notes.blank_named;
  }
  std::string cut_name;
  std::string description(string_or(operation, "description", ""));
  if (const auto full = trim_unicode_whitespace(name); count_scalar_values(full) > kMaxOperationNameCharacters) {
    // Trimmed a second time because the cut can end in white space: 127 letters, a space and more
    // text give a name of 127 characters, not 128.
    cut_name = std::string(trim_unicode_whitespace(first_scalar_values(full, kMaxOperationNameCharacters)));
    description = is_blank(description) ? std::string(full) : std::string(full) + "\n\n" + description;
    name = cut_name;
    notes.cut_names.push_back(ascii_upper(parts.method_key) + " " + std::string(parts.path));
  }
  const auto* deprecated = member(operation, "deprecated");
  const bool is_deprecated = deprecated != nullptr && deprecated->is_bool() && deprecated->get_bool();

  boost::json::object out;
  // 17 members are written for each operation; the two separate content types bring them to 19.
  out.reserve(19);
  out["body_fields"] = boost::json::array();
  out["content_type"] = std::move(parts.content_type);
  out["description"] = std::move(description);
  out["examples"] = std::move(parts.examples);
  out["group_id"] = parts.group_id;
  out["header_fields"] = std::move(parts.fields.header);
  out["id"] = id;
  out["method"] = ascii_upper(parts.method_key);
  out["name"] = name;
  out["path"] = parts.path;
  out["path_fields"] = std::move(parts.fields.path);
  out["query_fields"] = std::move(parts.fields.query);
  // Moving `request` out leaves the optional engaged, so the same test still holds for `response`
  // below.
  if (parts.separate_content_types) out["request_content_type"] = std::move(parts.separate_content_types->request);
  out["request_schema"] = std::move(parts.request_schema);
  if (parts.separate_content_types) out["response_content_type"] = std::move(parts.separate_content_types->response);
  out["response_fields"] = boost::json::array();
  out["response_schema"] = std::move(parts.response_schema);
  out["response_status_code"] = std::move(parts.response_status_code);
  out["status"] = is_deprecated ? "deprecated" : "published";
  return out;
}

std::vector<std::string> operation_name_warnings(const OperationNameNotes& notes) {
  std::vector<std::string> warnings;
  if (notes.blank_named > 0) {
    warnings.push_back(std::to_string(notes.blank_named) +
                       " 个接口的摘要（summary）为空，已改用 operationId 作为接口名称，没有 operationId 的改用“方法 路径”。");
  }
  const auto& cut_names = notes.cut_names;
  // With 25 cut names, this loop words the first 20 and the line after it reports the other 5, so
  // a document adds at most 22 warnings here.
  for (std::size_t i = 0; i < cut_names.size() && i < kMaxCutNameWarnings; ++i) {
    warnings.push_back("接口 " + cut_names[i] + " 的名称超过 " + std::to_string(kMaxOperationNameCharacters) +
                       " 个字符，已截取前 " + std::to_string(kMaxOperationNameCharacters) +
                       " 个字符，完整名称已写入接口描述。");
  }
  if (cut_names.size() > kMaxCutNameWarnings) {
    warnings.push_back("另有 " + std::to_string(cut_names.size() - kMaxCutNameWarnings) + " 个接口的名称超过 " +
                       std::to_string(kMaxOperationNameCharacters) + " 个字符，已同样截取。");
  }
  return warnings;
}

}  // namespace vuru::core::document_exchange
