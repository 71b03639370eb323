// OpenAPI 3.0 and 3.1 documents, read alike.

#include <optional>

#include "core/common/text.hpp"
#include "core/document_exchange/conversion.hpp"
#include "core/document_exchange/examples.hpp"
#include "core/document_exchange/import_operation.hpp"
#include "core/document_exchange/importers.hpp"
#include "core/document_exchange/references.hpp"
#include "core/document_exchange/values.hpp"

namespace vuru::core::document_exchange {
namespace {

constexpr std::string_view kImportedDocumentTitle = "导入的 API 文档";
// Names an example that holds parameter values alone, when neither a request nor a response body
// gave a label.
constexpr std::string_view kParameterExampleName = "OpenAPI 参数示例";
constexpr std::size_t kMaxNamedWebhooks = 20;

// The document model holds the operations of `paths` only: the warning that names the webhooks
// left out (the first 20 of them, in key order), none when there are none.
std::optional<std::string> webhooks_warning(const boost::json::value& root) {
  const auto* webhooks = object_member(root, "webhooks");
  if (webhooks == nullptr || webhooks->empty()) return std::nullopt;
  std::string names;
  std::size_t named = 0;
  for (const auto& webhook : *webhooks) {
    // Checked before a name is added: 20 webhooks are all named without the suffix, while 21 give
    // the first 20 names and the suffix. The count in the warning is the full size either way.
    if (named == kMaxNamedWebhooks) {
      names += " 等";
      break;
    }
    if (named++ > 0) names += "、";
    names += webhook.key();
  }
  return "未导入 " + std::to_string(webhooks->size()) + " 个 webhooks：" + names + "（本地文档模型只导入 paths 中的接口）。";
}

// The chosen media type of a `content` object: "application/json", else the first member.
const boost::json::key_value_pair* choose_media_type(const boost::json::value& holder) {
  const auto* content = object_member(holder, "content");
  if (content == nullptr || content->empty()) return nullptr;
  for (const auto& m : *content) {
    if (m.key() == "application/json") return &m;
  }
  // The empty check above makes begin() valid here. The pointer leads into the source document, so
  // it holds only as long as that document does.
  return &*content->begin();
}

// The name and value pairs that an example's query or headers take from converted fields. A field
// lacking either text, or with one that is blank after trimming, gives no entry: an example of "
// " is dropped, and " 5 " becomes "5".
boost::json::array example_entries(const boost::json::array& fields) {
  boost::json::array entries;
  for (const auto& field : fields) {
    const auto* name = string_member(field, "name");
    const auto* example = string_member(field, "example");
    if (name == nullptr || example == nullptr) continue;
    const auto trimmed_name = trim_unicode_whitespace(*name);
    const auto trimmed_example = trim_unicode_whitespace(*example);
    if (trimmed_name.empty() || trimmed_example.empty()) continue;
    boost::json::object entry;
    entry["name"] = trimmed_name;
    entry["value"] = trimmed_example;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// What the operations of one import share. Each add_operation call appends to `operations` and may
// extend `groups`, with `index` passed alongside for the lookup, so the calls follow the order of
// the document's paths. The importer moves the results out after the last call.
struct Openapi3Run {
  // Held by reference: the parsed document must outlive the run, and references are resolved
  // against it.
  const boost::json::value& root;
  boost::json::array groups;
  GroupIndex index;
  boost::json::array operations;
  OperationNameNotes name_notes;
  // One budget for the whole import rather than one per operation: its address goes to each
  // media_type_example call, the request's before the response's, so what an earlier call uses up
  // is gone for later ones.
  std::size_t example_budget = kImportExampleNodeBudget;

  CoreResult<void> add_operation(std::string_view path, std::string_view method_key, const boost::json::value& value,
                                 const boost::json::array* common);
};

// Converts one method of a path. `common` holds the parameters of the path item, or is null when
// it has none. A failed step returns its error before anything is added to `operations`.
CoreResult<void> Openapi3Run::add_operation(std::string_view path, std::string_view method_key,
                                            const boost::json::value& value, const boost::json::array* common) {
  VURU_TRY(resolved, resolve_reference_target(root, value));
  const auto& operation = *resolved;
  // A value that is no object is skipped as a success, before its tag can touch the groups.
  if (!operation.is_object()) return {};

  VURU_TRY(group_id, group_id_for_tag(operation_tag(operation), groups, index));
  const boost::json::array parameters = combined_parameters(common, operation);
  VURU_TRY(fields, convert_parameters(root, parameters, false));

  // These stay null when there is no request body or its content is missing or empty, and are
  // stored as null then.
  boost::json::value request_content_type = nullptr;
  boost::json::value request_schema = nullptr;
  std::optional<ExampleChoice> request_choice;
  if (const auto* body_value = member(operation, "requestBody")) {
    VURU_TRY(body, resolve_reference_target(root, *body_value));
    if (const auto* media = choose_media_type(*body)) {
      request_content_type = media->key();
      // A plain copy: a $ref inside the schema stays as the source wrote it.
      if (const auto* schema = member(media->value(), "schema")) request_schema = *schema;
      VURU_TRY(choice, media_type_example(root, media->value(), request_schema, "请求示例", &example_budget));
      request_choice = std::move(choice);
    }
  }

  boost::json::value response_content_type = nullptr;
  boost::json::value response_schema = nullptr;
  boost::json::value status_code = nullptr;
  std::optional<ExampleChoice> response_choice;
  if (const auto* responses = object_member(operation, "responses")) {
    if (auto primary = primary_response(*responses)) {
      // Taken from the key under `responses`, so the status is kept even when the response has no
      // content.
      status_code = status_code_from_key(primary->status_key);
      VURU_TRY(response, resolve_reference_target(root, *primary->response));
      if (const auto* media = choose_media_type(*response)) {
        response_content_type = media->key();
        if (const auto* schema = member(media->value(), "schema")) response_schema = *schema;
        VURU_TRY(choice, media_type_example(root, media->value(), response_schema, "响应示例", &example_budget));
        response_choice = std::move(choice);
      }
    }
  }

  boost::json::array examples;
  auto query_entries = example_entries(fields.query);
  auto header_entries = example_entries(fields.header);
  // One example at most is made per operation, joining parameter values and both bodies. Any one
  // of the four parts is enough; with none, the list stays empty.
  if (!query_entries.empty() || !header_entries.empty() || request_choice || response_choice) {
    std::string_view name = kParameterExampleName;
    // The response's label wins over the request's when both exist.
    if (response_choice) {
      name = response_choice->label;
    } else if (request_choice) {
      name = request_choice->label;
    }
    // One body taken from the source is enough for "imported". With no body at all, both sides are
    // false and the source is "generated".
    const bool imported = (request_choice && !request_choice->generated) || (response_choice && !response_choice->generated);
    boost::json::object request;
    request.reserve(3);
    request["body"] = request_choice ? std::move(request_choice->value) : boost::json::value(nullptr);
    request["headers"] = std::move(header_entries);
    request["query"] = std::move(query_entries);
    boost::json::object response;
    response.reserve(3);
    response["body"] = response_choice ? std::move(response_choice->value) : boost::json::value(nullptr);
    response["headers"] = boost::json::array();
    // Copied, not moved: the same status goes into the example itself and into the operation
    // below.
    response["status_code"] = status_code;
    VURU_TRY(example_id, new_id());
    boost::json::object example;
    example.reserve(9);
    example["id"] = std::move(example_id);
    example["name"] = name;
    example["request"] = std::move(request);
    example["request_content_type"] = request_content_type;
    example["response"] = std::move(response);
    example["response_content_type"] = response_content_type;
    example["source"] = imported ? "imported" : "generated";
    example["status_code"] = status_code;
    examples.push_back(std::move(example));
  }

  ImportedOperation parts;
  parts.group_id = std::move(group_id);
  parts.method_key = method_key;
  parts.path = path;
  // Moved only now, since the example entries above were read from these fields.
  parts.fields = std::move(fields);
  parts.request_schema = std::move(request_schema);
  parts.response_schema = std::move(response_schema);
  parts.response_status_code = status_code;
  parts.content_type = request_content_type;
  parts.separate_content_types = SeparateContentTypes{request_content_type, std::move(response_content_type)};
  parts.examples = std::move(examples);
  VURU_TRY(object, operation_object(operation, std::move(parts), name_notes));
  operations.push_back(std::move(object));
  return {};
}

}  // namespace

CoreResult<ConvertedDocument> import_openapi3(const Uuid& project_id, const boost::json::value& root) {
  if (!root.is_object()) return document_error("DOCUMENT_IMPORT_ROOT_INVALID", "OpenAPI 根节点必须是对象");
  std::string_view title = kImportedDocumentTitle;
  std::string_view description;
  if (const auto* info = member(root, "info"); info != nullptr && info->is_object()) {
    title = string_or(*info, "title", title);
    description = string_or(*info, "description", "");
  }

  // The braces fill root, groups, index and operations; name_notes and the example budget take
  // their defaults.
  Openapi3Run run{root, {}, {}, {}};
  // Placed before any tag is handled, so the default group comes first in the list.
  run.groups.push_back(default_group());
  // Declared tags are handled before the operations, so they are passed on in the document's
  // order, including those no operation uses.
  if (const auto* tags = array_member(root, "tags")) {
    for (const auto& tag : *tags) {
      const auto* name = string_member(tag, "name");
      if (name == nullptr) continue;
      if (auto r = group_id_for_tag(*name, run.groups, run.index); !r) return std::move(r).error();
    }
  }

  const auto* paths = object_member(root, "paths");
  // Missing paths fail the import, while an empty `paths` object passes and gives a document
  // without operations.
  if (paths == nullptr) return document_error("DOCUMENT_IMPORT_PATHS_INVALID", "OpenAPI 文档缺少有效 paths");
  for (const auto& path_member : *paths) {
    const std::string_view path = path_member.key();
    // Skips keys that are no path, such as "x-internal". The empty check must come first, as it
    // guards path[0].
    if (path.empty() || path[0] != '/') continue;
    VURU_TRY(item, resolve_reference_target(root, path_member.value()));
    if (!item->is_object()) continue;
    const auto* common = array_member(*item, "parameters");
    for (const auto& entry : item->get_object()) {
      // A path item also holds members that are no methods, such as "parameters" or "summary";
      // they are passed over here.
      if (!is_supported_http_method(entry.key())) continue;
      if (auto r = run.add_operation(path, entry.key(), entry.value(), common); !r) return std::move(r).error();
    }
  }

  boost::json::array schemas;
  if (const auto* components = member(root, "components")) {
    if (const auto* definitions = object_member(*components, "schemas")) {
      for (const auto& definition : *definitions) {
        VURU_TRY(schema_id, new_id());
        boost::json::object schema;
        schema["description"] = string_or(definition.value(), "description", "");
        schema["id"] = std::move(schema_id);
        // The component's key becomes the model's name, which is the name that copied references
        // such as "#/components/schemas/Pet" end in.
        schema["name"] = definition.key();
        schema["schema"] = definition.value();
        schemas.push_back(std::move(schema));
      }
    }
  }

  boost::json::object document;
  document["description"] = description;
  document["groups"] = std::move(run.groups);
  document["operations"] = std::move(run.operations);
  document["project_id"] = project_id.to_string();
  // Typed explicitly because a plain 1 would be stored as a signed integer.
  document["schema_version"] = std::uint64_t{1};
  document["schemas"] = std::move(schemas);
  document["title"] = title;
  std::vector<std::string> warnings;
  if (auto warning = webhooks_warning(root)) warnings.push_back(std::move(*warning));
  // Read after all operations are added, since each add_operation call passes name_notes on to be
  // filled.
  for (auto& warning : operation_name_warnings(run.name_notes)) warnings.push_back(std::move(warning));
  return ConvertedDocument{std::move(document), std::move(warnings)};
}

}  // namespace vuru::core::document_exchange
