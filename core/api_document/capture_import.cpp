/*
 * Builds documentation entries from a captured HTTP exchange and adds them to a project's stored
 * workspace. ApiDocumentService::import_capture_operation drives it: it checks the request, loads
 * the workspace, makes sure the group exists, has captured_operation assemble the new entry, and
 * saves last. The helpers below turn parameters, headers and bodies into fields, schemas and
 * snapshots, filtering or redacting values by name on the way. Changes are made to the loaded
 * copy, so an error before the save leaves the stored workspace untouched.
 */
#include "core/api_document/capture_import.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "core/api_document/errors.hpp"
#include "core/api_document/model.hpp"
#include "core/api_document/service.hpp"
#include "core/common/ascii.hpp"
#include "core/common/random_unavailable.hpp"
#include "core/common/text.hpp"
#include "core/common/uuid_v7.hpp"
#include "core/json/optional_text.hpp"
#include "core/json/schema_inference.hpp"

namespace vuru::core::api_document {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// True for an optional sign followed by ASCII digits whose value fits in 64 signed bits. "+-5"
// fails because only one sign is removed before the digit check.
bool fits_int64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_ascii_digit)) return false;
  // std::from_chars accepts a leading minus but not a plus, so the plus is cut off: "+42" is
  // parsed as "42". Reading text.front() is valid here because empty text has already returned.
  std::string normalized(text.front() == '+' ? text.substr(1) : text);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(normalized.data(), normalized.data() + normalized.size(), value);
  // "9223372036854775808" is one above the maximum and gives a range error, so infer_text_type
  // goes on to its number test.
  return ec == std::errc{} && end == normalized.data() + normalized.size();
}

boost::json::value optional_status_value(std::optional<std::uint16_t> status) {
  if (!status) return nullptr;
  return static_cast<std::uint64_t>(*status);
}

// A secret-looking query parameter keeps its name, never its value.
std::string stored_query_value(const capture::CaptureFormField& parameter) {
  return is_sensitive_key(parameter.name) ? std::string(kRedacted) : parameter.value;
}

// Empty when the body is truncated, has no content, is not marked as JSON or does not parse. The
// error code overload is used so that malformed captured text gives an empty result and not an
// exception.
std::optional<boost::json::value> parsed_json_body(const capture::CaptureBodyView& body) {
  if (body.truncated || body.content.empty() || body.kind != capture::CaptureBodyKind::json) return std::nullopt;
  boost::system::error_code ec;
  auto parsed = boost::json::parse(body.content, ec);
  if (ec) return std::nullopt;
  return parsed;
}

boost::json::object name_value(std::string_view name, std::string_view value) {
  boost::json::object entry;
  entry["name"] = name;
  entry["value"] = value;
  return entry;
}

// "/users?id=3" becomes "/users" and "?id=3" becomes "/". Without a question mark, find returns
// npos and substr keeps the whole text.
std::string capture_operation_path(std::string_view path_and_query) {
  const auto path = path_and_query.substr(0, path_and_query.find('?'));
  return path.empty() ? std::string("/") : std::string(path);
}

// The text of a fresh id for a new operation, field or example.
CoreResult<std::string> new_object_id() {
  const auto id = new_uuid_v7();
  if (!id) return client_error(random_unavailable_message<"无法生成接口标识">);
  return id->to_string();
}

}  // namespace

// An existing group with this id is left as it is, name and order included. Elements that are not
// objects are skipped in the search, not treated as errors.
CoreResult<void> ensure_group(boost::json::object& root, std::string_view id) {
  auto* groups = root.if_contains("groups");
  if (groups == nullptr || !groups->is_array()) return client_error("文档工作区 groups 字段无效");
  auto& list = groups->get_array();
  for (const auto& group : list) {
    if (!group.is_object()) continue;
    const auto* existing = group.get_object().if_contains("id");
    if (existing != nullptr && existing->is_string() && existing->get_string() == id) return {};
  }
  boost::json::object group;
  group["id"] = id;
  group["name"] = id == kDefaultGroupId ? kDefaultGroupName : id;
  // Counts the elements before the append, so a list of three gives the new group sort_order 3.
  // Elements that are not objects count too.
  group["sort_order"] = static_cast<std::uint64_t>(list.size());
  list.push_back(std::move(group));
  return {};
}

// The order of the tests matters: "42" would also pass as a decimal number, so the integer test
// comes first. "TRUE" gives "boolean" because case is ignored.
std::string infer_text_type(std::string_view text) {
  if (ascii_iequals(text, "true") || ascii_iequals(text, "false")) return "boolean";
  if (fits_int64(text)) return "integer";
  if (is_decimal_float_text(text)) return "number";
  return "string";
}

CoreResult<boost::json::object> captured_query_field(const capture::CaptureFormField& parameter) {
  VURU_TRY(id, new_object_id());
  boost::json::object field;
  field["id"] = id;
  field["name"] = parameter.name;
  // The type is inferred from the real value while the example may be redacted, so a sensitive
  // parameter holding 12345 is an "integer" field with the redaction text as its example.
  field["type"] = infer_text_type(parameter.value);
  field["required"] = true;
  field["example"] = stored_query_value(parameter);
  field["description"] = "";
  return field;
}

// Stores the header value unchanged and does no filtering; captured_operation calls it only for
// names that pass is_documented_request_header. The type stays "string" even for a value such as
// "42", unlike query fields.
CoreResult<boost::json::object> captured_header_field(const capture::CaptureHeaderView& header) {
  VURU_TRY(id, new_object_id());
  boost::json::object field;
  field["id"] = id;
  field["name"] = header.name;
  field["type"] = "string";
  field["required"] = true;
  field["example"] = header.value;
  field["description"] = "";
  return field;
}

// Null stands for a body that is truncated, empty or malformed JSON, while a complete body of
// another kind gives the kNonJsonExample text. The size checks come first, so an empty non-JSON
// body is null too.
boost::json::value captured_body_example(const capture::CaptureBodyView& body) {
  if (body.truncated || body.content.empty()) return nullptr;
  if (body.kind != capture::CaptureBodyKind::json) return boost::json::string(kNonJsonExample);
  auto parsed = parsed_json_body(body);
  if (!parsed) return nullptr;
  // Must run before the value is returned, since the snapshots store the result as it is.
  redact_sensitive_values(*parsed);
  return std::move(*parsed);
}

// Inference works on the parsed body before any redaction, so member types come from the captured
// values. Null means that no schema could be inferred, for the same reasons as an empty
// parsed_json_body.
boost::json::value captured_body_schema(const capture::CaptureBodyView& body) {
  auto parsed = parsed_json_body(body);
  if (!parsed) return nullptr;
  return json::infer_schema(*parsed, json::ExtraMembers::allowed);
}

// A status of 404 appends " · HTTP 404" to the base name; without a status the base name stands
// alone.
std::string captured_example_name(std::optional<std::uint16_t> status) {
  if (!status) return std::string(kCapturedExampleName);
  return std::string(kCapturedExampleName) + " · HTTP " + std::to_string(*status);
}

boost::json::object captured_request_snapshot(const capture::CaptureDetailView& detail) {
  boost::json::array query;
  for (const auto& parameter : detail.query_parameters) query.push_back(name_value(parameter.name, stored_query_value(parameter)));
  boost::json::array headers;
  for (const auto& header : detail.request_headers) {
    // The same filter as for header_fields in captured_operation, so the example shows the headers
    // that the operation documents.
    if (is_documented_request_header(header.name)) headers.push_back(name_value(header.name, header.value));
  }
  boost::json::object snapshot;
  snapshot["query"] = std::move(query);
  snapshot["headers"] = std::move(headers);
  snapshot["body"] = captured_body_example(detail.request_body);
  return snapshot;
}

boost::json::object captured_response_snapshot(const capture::CaptureDetailView& detail) {
  boost::json::array headers;
  for (const auto& header : detail.response_headers) {
    // Secret response headers are left out entirely, name included, whereas a sensitive query
    // parameter keeps its name.
    if (!is_secret_header(header.name)) headers.push_back(name_value(header.name, header.value));
  }
  boost::json::object snapshot;
  snapshot["status_code"] = optional_status_value(detail.record.status_code);
  snapshot["headers"] = std::move(headers);
  snapshot["body"] = captured_body_example(detail.response_body);
  return snapshot;
}

// Any failure to make an id ends the build with that error, and the partly built object is
// dropped. Repeated query parameters are not merged: each occurrence gets its own field and id.
CoreResult<boost::json::object> captured_operation(const capture::CaptureDetailView& detail, std::string_view group_id,
                                                   std::string_view name, bool include_snapshot) {
  const auto& record = detail.record;
  const std::string capture_id = record.capture_id.to_string();
  boost::json::array query_fields;
  for (const auto& parameter : detail.query_parameters) {
    VURU_TRY(field, captured_query_field(parameter));
    query_fields.push_back(std::move(field));
  }
  boost::json::array header_fields;
  for (const auto& header : detail.request_headers) {
    if (!is_documented_request_header(header.name)) continue;
    VURU_TRY(field, captured_header_field(header));
    header_fields.push_back(std::move(field));
  }
  boost::json::array examples;
  // Without a snapshot, `examples` is still written, as an empty array.
  if (include_snapshot) {
    VURU_TRY(example_id, new_object_id());
    boost::json::object example;
    example["id"] = example_id;
    example["name"] = captured_example_name(record.status_code);
    example["source"] = "captured";
    example["origin_capture_id"] = capture_id;
    example["request_content_type"] = json::text_or_null(detail.request_body.content_type);
    example["response_content_type"] = json::text_or_null(detail.response_body.content_type);
    example["request"] = captured_request_snapshot(detail);
    example["response"] = captured_response_snapshot(detail);
    example["status_code"] = optional_status_value(record.status_code);
    examples.push_back(std::move(example));
  }
  VURU_TRY(operation_id, new_object_id());
  boost::json::object operation;
  operation["id"] = operation_id;
  operation["group_id"] = group_id;
  operation["name"] = name;
  operation["method"] = record.method;
  // The query part is cut off here; its parameters are documented through query_fields.
  operation["path"] = capture_operation_path(record.public_path_and_query);
  operation["status"] = "developing";
  operation["description"] = "";
  operation["source"] = "captured";
  operation["origin_capture_id"] = capture_id;
  operation["query_fields"] = std::move(query_fields);
  operation["header_fields"] = std::move(header_fields);
  operation["request_schema"] = captured_body_schema(detail.request_body);
  operation["response_schema"] = captured_body_schema(detail.response_body);
  operation["response_status_code"] = optional_status_value(record.status_code);
  // Holds the same value as request_content_type; a change to one of them should keep the two
  // equal.
  operation["content_type"] = json::text_or_null(detail.request_body.content_type);
  operation["request_content_type"] = json::text_or_null(detail.request_body.content_type);
  operation["response_content_type"] = json::text_or_null(detail.response_body.content_type);
  operation["examples"] = std::move(examples);
  return operation;
}

CoreResult<CaptureImportResult> ApiDocumentService::import_capture_operation(const Uuid& account_id,
                                                                             const Uuid& project_id,
                                                                             const capture::CaptureDetailView& detail,
                                                                             const CaptureImportRequest& request) const {
  // Checked before the workspace is loaded, so a capture of another project has no effect on this
  // one.
  if (detail.record.project_id != project_id) return client_error("Capture 不属于当前项目");
  const std::string_view name = trim_unicode_whitespace(request.interface_name);
  // The limit counts Unicode characters after trimming, not bytes: 128 Chinese characters pass
  // although they take 384 bytes in UTF-8.
  if (name.empty() || count_scalar_values(name) > kMaxInterfaceNameCharacters) {
    return client_error("接口名称长度必须在 1 到 128 个字符之间");
  }
  const std::string_view group_id = trim_unicode_whitespace(request.group_id);
  if (group_id.empty() || count_scalar_values(group_id) > kMaxGroupIdCharacters) return client_error("接口分组标识无效");

  VURU_TRY(loaded, load_workspace(account_id, project_id));
  if (!loaded.content.is_object()) return client_error("文档工作区根节点不是对象");
  // A reference into loaded.content, so it must not be used after the move in the save call below.
  auto& root = loaded.content.get_object();
  if (auto r = ensure_group(root, group_id); !r) return std::move(r).error();
  VURU_TRY(operation, captured_operation(detail, group_id, name, request.include_snapshot));
  // Copied out now because the operation is moved into the list before the result is built.
  std::string operation_id(operation.at("id").get_string());
  auto* operations = root.if_contains("operations");
  if (operations == nullptr || !operations->is_array()) return client_error("文档工作区 operations 字段无效");
  operations->get_array().push_back(std::move(operation));
  VURU_TRY(saved, save_workspace(account_id, project_id, std::move(loaded.content)));
  return CaptureImportResult{std::move(operation_id), std::move(saved)};
}

}  // namespace vuru::core::api_document
