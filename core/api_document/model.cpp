/*
 * Holds the rules for workspace documents: what a valid one looks like, its canonical JSON form,
 * and which headers and example values are kept. Validation passes from groups to data models to
 * operations, because the first two stages collect the ids and names that operations refer to. The
 * header predicates build on one another and the retain functions apply them to arrays in place,
 * with example payloads also redacted and limited in size. The last part offers name and id
 * lookups over item lists.
 */
#include "core/api_document/model.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/utf8.hpp"
#include "core/api_document/errors.hpp"
#include "core/api_document/schema.hpp"
#include "core/common/ascii.hpp"
#include "core/common/text.hpp"
#include "core/credentials/json.hpp"
#include "core/credentials/names.hpp"
#include "core/document_exchange/values.hpp"
#include "core/json/writer.hpp"

namespace vuru::core::api_document {
namespace {

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

// A required text member: trimmed, non-empty and within `limit` characters.
CoreResult<std::string> required_text(const boost::json::object& object, std::string_view key, std::string_view label,
                                      std::size_t limit) {
  // A value of the wrong type gets the same message as a missing or blank one. The limit counts
  // characters after trimming, not bytes, so a name of 64 Chinese characters passes a limit of 64
  // although it usually takes 192 bytes.
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_string() || is_blank(value->get_string())) {
    return client_error_owned(std::string(label) + "不能为空");
  }
  const auto trimmed = trim_unicode_whitespace(value->get_string());
  if (count_scalar_values(trimmed) > limit) {
    return client_error_owned(std::string(label) + "长度不能超过 " + std::to_string(limit) + " 个字符");
  }
  return std::string(trimmed);
}

// Both integer kinds are accepted because a parsed 1 is signed while `default_workspace` stores an
// unsigned one; 1.0 is a double and fails.
bool is_unsigned_one(const boost::json::value& value) {
  return (value.is_uint64() && value.get_uint64() == 1) || (value.is_int64() && value.get_int64() == 1);
}

// Fills `group_ids` with trimmed ids for the operation check. Ids are compared with case and names
// without, so "Orders" and "orders" clash as names but not as ids.
CoreResult<void> validate_groups(const boost::json::array& groups, std::unordered_set<std::string>& group_ids) {
  std::unordered_set<std::string> names;
  for (const auto& group : groups) {
    if (!group.is_object()) return client_error("文档分组必须是对象");
    VURU_TRY(id, required_text(group.get_object(), "id", "文档分组 ID", 128));
    VURU_TRY(name, required_text(group.get_object(), "name", "文档分组名称", 64));
    if (!group_ids.insert(id).second) return client_error("文档分组 ID 不能重复");
    if (!names.insert(unicode_lowercase(name)).second) return client_error("文档分组名称不能重复");
  }
  if (!group_ids.contains(std::string(kDefaultGroupId))) return client_error("文档工作区缺少默认分组");
  return {};
}

// The first pass checks each model and gathers the names, the second checks the schemas against
// the full set. The `at` calls rely on the earlier checks having proved that `name` and `schema`
// exist.
CoreResult<void> validate_models(const boost::json::array& models, ModelNameSet& model_names) {
  std::unordered_set<std::string> lowered;
  for (const auto& model : models) {
    if (!model.is_object()) return client_error("文档数据模型必须是对象");
    const auto& object = model.get_object();
    VURU_TRY(name, required_text(object, "name", "数据模型名称", 128));
    if (!is_valid_model_name(name)) {
      return client_error("数据模型名称只能包含字母、数字、点、短横线和下划线，且不能以数字开头");
    }
    if (!lowered.insert(unicode_lowercase(name)).second) return client_error("数据模型名称不能重复");
    model_names.insert(name);
    // A reference names a model exactly as stored, outer white space included ("Item " from a
    // source that wrote it so); the trimmed name stands for the model too.
    model_names.insert(std::string(object.at("name").get_string()));
    const auto* schema = object.if_contains("schema");
    if (schema == nullptr) return client_error("数据模型缺少 JSON Schema");
    if (!schema->is_object() && !schema->is_bool()) return client_error("数据模型 JSON Schema 根节点必须是对象或布尔值");
  }
  // Every name is known before any schema is checked, so a model may refer to a later one.
  for (const auto& model : models) {
    if (auto r = validate_json_schema(model.get_object().at("schema"), model_names, 0); !r) return r;
  }
  return {};
}

CoreResult<void> validate_operations(const boost::json::array& operations,
                                     const std::unordered_set<std::string>& group_ids, const ModelNameSet& model_names) {
  static constexpr std::array<std::string_view, 6> kArrayMembers = {"path_fields", "query_fields", "header_fields",
                                                                    "body_fields", "response_fields", "examples"};
  std::unordered_set<std::string> ids;
  for (const auto& operation : operations) {
    if (!operation.is_object()) return client_error("文档接口必须是对象");
    const auto& object = operation.get_object();
    VURU_TRY(id, required_text(object, "id", "接口 ID", 256));
    if (!ids.insert(id).second) return client_error("文档接口 ID 不能重复");
    VURU_TRY(name, required_text(object, "name", "接口名称", 128));
    (void)name;
    VURU_TRY(group_id, required_text(object, "group_id", "接口分组 ID", 128));
    if (!group_ids.contains(group_id)) return client_error("接口引用了不存在的文档分组");
    VURU_TRY(method, required_text(object, "method", "接口 Method", 16));
    // The upper-case copy serves the comparison only: "get" passes, and the document keeps its
    // spelling because validation changes nothing.
    if (!is_one_of(ascii_upper(method), {"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE", "OPTIONS"})) {
      return client_error("接口 Method 不受支持");
    }
    VURU_TRY(path, required_text(object, "path", "接口 Path", 2048));
    if (!path.starts_with('/')) return client_error("接口 Path 必须以 / 开头");
    for (auto key : kArrayMembers) {
      const auto* value = object.if_contains(key);
      // A missing member passes, but an explicit null does not, since null is not an array. The
      // two schema members below differ: there null means the same as missing.
      if (value != nullptr && !value->is_array()) {
        return client_error_owned("接口字段 " + std::string(key) + " 必须是数组");
      }
    }
    for (auto key : {"request_schema", "response_schema"}) {
      const auto* value = object.if_contains(key);
      if (value == nullptr || value->is_null()) continue;
      if (auto r = validate_json_schema(*value, model_names, 0); !r) return r;
    }
  }
  return {};
}

}  // namespace

// Supplies the default group that `validate_workspace` demands, and empty arrays because missing
// ones would be refused. Canonicalizing at the end sorts the keys, so the order of the assignments
// has no effect on the output.
boost::json::value default_workspace(const Uuid& project_id) {
  boost::json::object group;
  group["id"] = kDefaultGroupId;
  group["name"] = kDefaultGroupName;
  group["sort_order"] = 0;
  boost::json::object root;
  root["schema_version"] = 1u;
  root["project_id"] = project_id.to_string();
  root["title"] = "";
  root["description"] = "";
  root["groups"] = boost::json::array{std::move(group)};
  root["operations"] = boost::json::array{};
  root["schemas"] = boost::json::array{};
  return canonicalize_json(root);
}

// The binding to the project is checked before the contents, and all three arrays are located
// before the first is examined, so a missing `schemas` is reported ahead of a bad group.
CoreResult<void> validate_workspace(const Uuid& expected_project_id, const boost::json::value& workspace) {
  if (!workspace.is_object()) return client_error("文档工作区根节点必须是对象");
  const auto& root = workspace.get_object();
  const auto* version = root.if_contains("schema_version");
  if (version == nullptr) return client_error("文档工作区缺少 schema_version");
  if (!is_unsigned_one(*version)) return client_error("文档工作区 Schema 版本不兼容");
  const auto* project = root.if_contains("project_id");
  if (project == nullptr || !project->is_string()) return client_error("文档工作区 project_id 无效");
  auto parsed = Uuid::parse(project->get_string());
  if (!parsed) return client_error("文档工作区 project_id 无效");
  if (*parsed != expected_project_id) return client_error("文档工作区不属于当前项目");

  const boost::json::array* arrays[3] = {};
  const std::array<std::pair<std::string_view, std::string_view>, 3> kArrays = {{
      {"groups", "文档工作区 groups 字段必须是数组"},
      {"operations", "文档工作区 operations 字段必须是数组"},
      {"schemas", "文档工作区 schemas 字段必须是数组"},
  }};
  for (std::size_t i = 0; i < kArrays.size(); ++i) {
    const auto* value = root.if_contains(kArrays[i].first);
    if (value == nullptr || !value->is_array()) return client_error(kArrays[i].second);
    arrays[i] = &value->get_array();
  }

  std::unordered_set<std::string> group_ids;
  if (auto r = validate_groups(*arrays[0], group_ids); !r) return r;
  ModelNameSet model_names;
  // Models (index 2) run before operations (index 1) because operation schemas may refer to models
  // by name.
  if (auto r = validate_models(*arrays[2], model_names); !r) return r;
  return validate_operations(*arrays[1], group_ids, model_names);
}

// The length limit and the scan work on the trimmed text, so a name of spaces alone is refused.
// The loop steps by whole characters, so an inner U+0085 is tested as the one value 0x85 and not
// as its two bytes C2 85.
bool is_valid_model_name(std::string_view text) {
  const auto trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty() || count_scalar_values(trimmed) > 128) return false;
  for (std::size_t i = 0; i < trimmed.size();) {
    // A name is checked text: a byte that starts no well-formed character refuses it.
    const auto character = decode_utf8_character(trimmed.substr(i));
    if (!character) return false;
    const char32_t c = character->scalar;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    i += character->length;
  }
  return true;
}

// Rebuilds the value with object keys in byte order at each depth, while arrays keep their order.
// Boost.JSON objects hold insertion order, so inserting sorted members is what fixes the output:
// {"b":1,"a":2} becomes {"a":2,"b":1}.
boost::json::value canonicalize_json(const boost::json::value& value) {
  if (value.is_array()) {
    boost::json::array out;
    out.reserve(value.get_array().size());
    for (const auto& element : value.get_array()) out.push_back(canonicalize_json(element));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<const boost::json::key_value_pair*> members;
  for (const auto& member : value.get_object()) members.push_back(&member);
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->key() < b->key(); });
  boost::json::object out;
  out.reserve(members.size());
  for (const auto* member : members) out.emplace(member->key(), canonicalize_json(member->value()));
  return out;
}

CoreResult<std::string> canonical_json_text(const boost::json::value& value) {
  std::string out;
  json::Writer writer(out);
  writer.any(canonicalize_json(value));
  return out;
}

// Tests the trimmed, lower-cased name, so " Host" is excluded. An empty name is excluded as well,
// and so are names that start with ':', the mark of HTTP/2 pseudo-headers such as ":path".
bool is_excluded_header(std::string_view name) {
  const auto lower = ascii_lower(trim_unicode_whitespace(name));
  if (lower.empty() || lower.starts_with(':') || lower.starts_with("x-vexlin-")) return true;
  return is_one_of(lower, {"te", "via", "host", "upgrade", "trailer", "forwarded", "connection", "keep-alive",
                           "content-length", "x-forwarded-for", "proxy-connection", "x-forwarded-host",
                           "transfer-encoding", "x-forwarded-proto"});
}

bool is_secret_header(std::string_view name) { return credentials::is_credential_name(name); }

// The strictest of the header tests: a name must get past the two checks above, then the prefixes,
// then the list. "Sec-Fetch-Mode" is lower-cased for the prefix test and refused by "sec-fetch-".
bool is_documented_request_header(std::string_view name) {
  if (is_excluded_header(name) || is_secret_header(name)) return false;
  const auto lower = ascii_lower(trim_unicode_whitespace(name));
  for (auto prefix : {"sec-ch-", "sec-fetch-", "sec-websocket-", "cf-"}) {
    if (lower.starts_with(prefix)) return false;
  }
  return !is_one_of(lower, {"dnt", "origin", "referer", "baggage", "priority", "x-real-ip", "save-data", "user-agent",
                            "request-id", "tracestate", "traceparent", "x-request-id", "true-client-ip",
                            "correlation-id", "accept-encoding", "accept-language", "x-amzn-trace-id",
                            "x-correlation-id", "upgrade-insecure-requests"});
}

namespace {
// Items that are not objects or have no text `name` are dropped too, because `keep` has no name to
// judge. Kept items are moved out in order and the list is replaced, so references to the old
// elements must not be used afterwards.
template <class Keep>
void retain_named(boost::json::array& items, Keep keep) {
  boost::json::array kept;
  for (auto& item : items) {
    if (!item.is_object()) continue;
    const auto* name = item.get_object().if_contains("name");
    if (name == nullptr || !name->is_string()) continue;
    if (keep(std::string_view(name->get_string()))) kept.push_back(std::move(item));
  }
  items = std::move(kept);
}
}  // namespace

void retain_header_fields(boost::json::array& fields, bool strict) {
  if (strict) {
    retain_named(fields, [](std::string_view n) { return is_documented_request_header(n); });
  } else {
    retain_named(fields, [](std::string_view n) { return !is_excluded_header(n); });
  }
}

void retain_documented_request_headers(boost::json::array& headers) {
  retain_named(headers, [](std::string_view n) { return is_documented_request_header(n); });
}

// Requests follow the documented-header rule, while responses lose only the names that
// `is_secret_header` matches.
void retain_example_headers(boost::json::array& headers, bool is_request) {
  if (is_request) {
    retain_documented_request_headers(headers);
  } else {
    retain_named(headers, [](std::string_view n) { return !is_secret_header(n); });
  }
}

bool is_sensitive_key(std::string_view key) { return credentials::is_credential_name(key); }

void redact_sensitive_values(boost::json::value& value) { credentials::redact_json_members(value, kRedacted); }

// Measures the value as it would be written, in bytes, and replaces all of it when over the limit,
// since a cut text would in general no longer be valid JSON. A value of exactly kMaxExampleBytes
// stays.
void limit_example_size(boost::json::value& value) {
  std::string text;
  json::Writer writer(text);
  writer.any(value);
  if (text.size() > kMaxExampleBytes) value = kExampleOmitted;
}

void sanitize_example_payload(boost::json::value& value, bool is_request) {
  if (value.is_object()) {
    auto& object = value.get_object();
    const bool is_snapshot = object.contains("query") || object.contains("headers") || object.contains("body") ||
                             object.contains("status_code");
    // One of the four member names is enough to treat the object as a snapshot: {"body":{"id":1}}
    // has its body processed, while {"id":1} is handled as a plain payload below.
    if (is_snapshot) {
      if (auto* headers = object.if_contains("headers"); headers != nullptr && headers->is_array()) {
        retain_example_headers(headers->get_array(), is_request);
      }
      if (auto* body = object.if_contains("body")) {
        redact_sensitive_values(*body);
        limit_example_size(*body);
      }
      return;
    }
  }
  redact_sensitive_values(value);
  limit_example_size(value);
}

}  // namespace vuru::core::api_document

namespace vuru::core::document_exchange {
namespace {

// Calls `take(name, id)` for each item that holds both as texts.
template <class Take>
void for_each_name_and_id(const std::vector<boost::json::value>& items, Take take) {
  for (const auto& item : items) {
    const auto* name = string_member(item, "name");
    const auto* id = string_member(item, "id");
    if (name != nullptr && id != nullptr) take(*name, *id);
  }
}

}  // namespace

// Keys are lower-cased in ASCII only, and a later item replaces an earlier one: "Users" with id g1
// followed by "USERS" with id g2 leaves "users" mapped to g2.
std::map<std::string, std::string> collect_lowercase_names(const std::vector<boost::json::value>& items) {
  std::map<std::string, std::string> out;
  for_each_name_and_id(items, [&](const boost::json::string& name, const boost::json::string& id) {
    out[ascii_lower(name)] = std::string(id);
  });
  return out;
}

// Keeps the names with their case; where an id occurs twice, the last name wins.
std::map<std::string, std::string> map_ids_to_names(const std::vector<boost::json::value>& items) {
  std::map<std::string, std::string> out;
  for_each_name_and_id(items, [&](const boost::json::string& name, const boost::json::string& id) {
    out[std::string(id)] = std::string(name);
  });
  return out;
}

// Removes each match, not just the first; items without a text `name` stay.
void remove_by_name(std::vector<boost::json::value>& items, std::string_view name) {
  const auto wanted = ascii_lower(name);
  std::erase_if(items, [&](const boost::json::value& item) {
    const auto* own = string_member(item, "name");
    return own != nullptr && ascii_lower(*own) == wanted;
  });
}

}  // namespace vuru::core::document_exchange
