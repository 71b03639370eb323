/*
 * Prepares a workspace for storage by editing it first and checking the edited form afterwards.
 * prepare_workspace_for_save filters headers and examples, adds models for dangling references,
 * then validates and serialises. That order matters, because the validation and the size limit
 * have to judge exactly what will be stored. The editing helpers mostly skip JSON of an unexpected
 * shape without an error and leave the verdict to the later checks. Nothing is written here: the
 * caller gets either the finished workspace or an error.
 */
#include "core/api_document/workspace_save.hpp"

#include <string_view>
#include <unordered_set>

#include "core/api_document/errors.hpp"
#include "core/api_document/model.hpp"
#include "core/api_document/schema.hpp"
#include "core/common/random_unavailable.hpp"
#include "core/common/uuid_v7.hpp"

namespace vuru::core::api_document {
namespace {

constexpr std::string_view kPlaceholderDescription =
    "原始数据模型未能解析。重新导入包含该模型的 OpenAPI 文档后会自动恢复真实定义。";
constexpr std::string_view kPlaceholderSchemaDescription = "该模型是 Vexlin Vuru 为保持文档可用性创建的兼容占位模型。";

bool is_text(const boost::json::object& object, std::string_view key, std::string_view text) {
  const auto* value = object.if_contains(key);
  return value != nullptr && value->is_string() && value->get_string() == text;
}

// JSON null counts as absent, so "origin_capture_id": null does not mark anything as captured.
bool has_non_null(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value != nullptr && !value->is_null();
}

// One sign is enough, either on the operation itself or on a single one of its examples. The
// answer is passed to retain_header_fields along with the operation's header fields.
bool counts_as_captured(const boost::json::object& operation) {
  if (is_text(operation, "source", "captured") || has_non_null(operation, "origin_capture_id")) return true;
  const auto* examples = operation.if_contains("examples");
  if (examples == nullptr || !examples->is_array()) return false;
  for (const auto& example : examples->get_array()) {
    if (!example.is_object()) continue;
    const auto& object = example.get_object();
    if (is_text(object, "source", "captured") || has_non_null(object, "origin_capture_id")) return true;
    // The name decides for an example that carries neither mark. The prefix test also accepts a
    // name with something after it, such as a number.
    const auto* name = object.if_contains("name");
    if (name != nullptr && name->is_string() && std::string_view(name->get_string()).starts_with("真实请求示例")) return true;
  }
  return false;
}

// Header filtering and example sanitising of every operation.
void normalize_operations(boost::json::value& workspace) {
  if (!workspace.is_object()) return;
  auto* operations = workspace.get_object().if_contains("operations");
  if (operations == nullptr || !operations->is_array()) return;
  for (auto& operation : operations->get_array()) {
    if (!operation.is_object()) continue;
    auto& object = operation.get_object();
    // Worked out before the examples are edited below, so the decision rests on them as they came
    // in.
    const bool captured = counts_as_captured(object);
    if (auto* fields = object.if_contains("header_fields"); fields != nullptr && fields->is_array()) {
      retain_header_fields(fields->get_array(), captured);
    }
    auto* examples = object.if_contains("examples");
    if (examples == nullptr || !examples->is_array()) continue;
    for (auto& example : examples->get_array()) {
      if (!example.is_object()) continue;
      auto& ex = example.get_object();
      if (auto* request = ex.if_contains("request"); request != nullptr && request->is_object()) {
        if (auto* headers = request->get_object().if_contains("headers"); headers != nullptr && headers->is_array()) {
          retain_documented_request_headers(headers->get_array());
        }
      }
    }
    // A separate pass, so the header lists of all this operation's examples are already filtered
    // when sanitising starts. The flag tells the request side from the response side.
    for (auto& example : examples->get_array()) {
      if (!example.is_object()) continue;
      auto& ex = example.get_object();
      if (auto* request = ex.if_contains("request")) sanitize_example_payload(*request, true);
      if (auto* response = ex.if_contains("response")) sanitize_example_payload(*response, false);
    }
  }
}

// Appends a placeholder model for every referenced name no model defines.
CoreResult<void> add_placeholder_models(boost::json::object& root) {
  // Relies on the caller having checked that "schemas" exists and is an array; at() would throw on
  // a missing key.
  auto& schemas = root.at("schemas").get_array();
  std::unordered_set<std::string> defined;
  ModelRefMap refs;
  for (const auto& model : schemas) {
    if (!model.is_object()) continue;
    const auto* name = model.get_object().if_contains("name");
    if (name != nullptr && name->is_string()) defined.insert(std::string(name->get_string()));
  }
  for (const auto& model : schemas) {
    if (!model.is_object()) continue;
    if (const auto* schema = model.get_object().if_contains("schema")) {
      if (auto r = collect_model_refs(*schema, refs, 0); !r) return r;
    }
  }
  if (const auto* operations = root.if_contains("operations"); operations != nullptr && operations->is_array()) {
    for (const auto& operation : operations->get_array()) {
      if (!operation.is_object()) continue;
      for (auto key : {"request_schema", "response_schema"}) {
        const auto* schema = operation.get_object().if_contains(key);
        if (schema == nullptr || schema->is_null()) continue;
        if (auto r = collect_model_refs(*schema, refs, 0); !r) return r;
      }
    }
  }
  // The references are all gathered before the first push_back, since growing schemas inside the
  // loops above would invalidate their iterators. The map holds each name once: if Pet is defined
  // and Owner is referenced five times without a definition, exactly one model, Owner, is added.
  for (const auto& [name, ref] : refs) {
    if (defined.contains(name)) continue;
    // A placeholder has to bear the referenced name, so a name that is not valid for a model fails
    // the whole save.
    if (!is_valid_model_name(name)) return client_error_owned("无法为无效模型名称创建兼容占位：" + name);
    boost::json::object schema;
    schema["type"] = "object";
    // With type "object" and no properties listed, this lets the placeholder accept any JSON
    // object.
    schema["additionalProperties"] = true;
    schema["description"] = kPlaceholderSchemaDescription;
    // Keeps the unresolved reference with the placeholder that stands for it.
    schema["x-vexlin-unresolved-ref"] = ref;
    const auto id = new_uuid_v7();
    if (!id) return client_error(random_unavailable_message<"无法创建兼容占位模型">);
    boost::json::object model;
    model["id"] = id->to_string();
    model["name"] = name;
    model["description"] = kPlaceholderDescription;
    model["schema"] = std::move(schema);
    model["import_status"] = "unresolved";
    schemas.push_back(canonicalize_json(model));
  }
  return {};
}

}  // namespace

CoreResult<PreparedWorkspace> prepare_workspace_for_save(const Uuid& project_id, boost::json::value workspace) {
  // Runs ahead of the root check and so must cope with any JSON value; it leaves a root that is
  // not an object untouched.
  normalize_operations(workspace);
  if (!workspace.is_object()) return client_error("文档工作区根节点必须是对象");
  auto& root = workspace.get_object();
  // This one field is checked early because add_placeholder_models uses it without a test, whereas
  // it tolerates missing operations.
  if (const auto* schemas = root.if_contains("schemas"); schemas == nullptr || !schemas->is_array()) {
    return client_error("文档工作区 schemas 字段必须是数组");
  }
  if (auto r = add_placeholder_models(root); !r) return std::move(r).error();
  // Comes after the placeholders, so the document is judged with them included.
  if (auto r = validate_workspace(project_id, workspace); !r) return std::move(r).error();
  VURU_TRY(text, canonical_json_text(workspace));
  // The limit applies to the bytes of the canonical text, added models included: 67108864 bytes
  // pass and one more is refused.
  if (text.empty() || text.size() > kMaxWorkspaceBytes) {
    return client_error("文档工作区大小必须在 1 字节到 64 MiB 之间");
  }
  return PreparedWorkspace{std::move(workspace), std::move(text)};
}

}  // namespace vuru::core::api_document
