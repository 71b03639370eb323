// Swagger 2.0 documents.

#include <algorithm>
#include <initializer_list>

#include "core/common/text.hpp"
#include "core/document_exchange/conversion.hpp"
#include "core/document_exchange/import_operation.hpp"
#include "core/document_exchange/importers.hpp"
#include "core/document_exchange/references.hpp"
#include "core/document_exchange/schema_walk.hpp"
#include "core/document_exchange/values.hpp"

namespace vuru::core::document_exchange {
namespace {

// Used when `info` is missing, empty or has no text `title`.
constexpr std::string_view kSwaggerDefaultTitle = "导入的 Swagger 文档";
constexpr std::string_view kJsonMediaType = "application/json";

// The first element of a deciding `consumes` member when it is text, else application/json.
std::string_view consumes_type(const boost::json::value& consumes) {
  const auto* list = consumes.if_array();
  // The empty test has to come before front(), which must not be called on an empty array. The
  // returned view points into the document's own string, so no copy is made here.
  if (list == nullptr || list->empty() || !list->front().is_string()) return kJsonMediaType;
  return list->front().get_string();
}

bool is_one_of(std::string_view key, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

// Swagger 2.0's "file" type (an uploaded form field or a response body) becomes the binary string
// of the schema language the document model keeps. Example values and other data are left alone;
// `is_name_map` marks an object whose members are schemas under names of the document's choosing.
void file_types_as_binary_strings(boost::json::value& value, bool is_name_map = false) {
  if (auto* array = value.if_array()) {
    // Elements go back to the default mode: an array such as `allOf` holds schemas, not named
    // members.
    for (auto& element : *array) file_types_as_binary_strings(element);
    return;
  }
  auto* object = value.if_object();
  if (object == nullptr) return;
  // In a name map a key is a name, not a keyword, so every member is visited and none is tested. A
  // property called `type` is therefore not taken for the type keyword, and one called `x-file` is
  // not skipped as an extension.
  if (is_name_map) {
    for (auto& m : *object) file_types_as_binary_strings(m.value());
    return;
  }
  // {"type": "file"} becomes {"format": "binary", "type": "string"}, and a `format` already there
  // is overwritten. `type` is written before `format` is added, because the insertion may move the
  // members and leave the pointer dangling. The new key lands at the end, hence the sort, which is
  // finished before the loop below takes its iterators.
  if (auto* type = object->if_contains("type"); type != nullptr && type->is_string() && type->get_string() == "file") {
    *type = "string";
    (*object)["format"] = "binary";
    *object = sort_object(std::move(*object));
  }
  for (auto& m : *object) {
    const std::string_view key = m.key();
    if (std::ranges::find(kSchemaDataKeywords, key) != kSchemaDataKeywords.end() || key.starts_with("x-")) continue;
    // The flag holds for one level: the values inside `properties` are handled as ordinary schemas
    // again.
    file_types_as_binary_strings(m.value(), is_one_of(key, {"properties", "patternProperties", "definitions"}));
  }
}

// Works on a copy because the source document is const and is still needed to resolve later
// references. A missing schema gives JSON null, which the operation then carries as its schema.
boost::json::value rewritten(const boost::json::value* schema) {
  if (schema == nullptr) return nullptr;
  boost::json::value copy = *schema;
  rewrite_definition_references(copy);
  file_types_as_binary_strings(copy);
  return copy;
}

}  // namespace

// Groups come first, then operations, which need the group ids, then the named schemas. The first
// error from a helper ends the import, so no partial document is returned.
CoreResult<ConvertedDocument> import_swagger2(const Uuid& project_id, const boost::json::value& root) {
  if (!root.is_object()) return document_error("DOCUMENT_IMPORT_ROOT_INVALID", "Swagger 根节点必须是对象");
  std::string_view title = kSwaggerDefaultTitle;
  std::string_view description;
  // The pointer serves as a test that `info` is a non-empty object, which also makes
  // root.at("info") valid. A missing or non-text title keeps the default.
  if (const auto* info = object_member(root, "info"); info != nullptr && !info->empty()) {
    title = string_or(root.at("info"), "title", title);
    description = string_or(root.at("info"), "description", "");
  }
  std::string base;
  if (const auto* base_path = string_member(root, "basePath")) {
    // The path keys bring their own leading slash, so trailing ones are cut here: "/v1/" and
    // "/pets" give "/v1/pets". A base path of "/" becomes empty and adds nothing.
    base = std::string(*base_path);
    while (!base.empty() && base.back() == '/') base.pop_back();
  }

  boost::json::array groups;
  groups.push_back(default_group());
  GroupIndex index;
  if (const auto* tags = array_member(root, "tags")) {
    for (const auto& tag : *tags) {
      const auto* name = string_member(tag, "name");
      if (name == nullptr) continue;
      // The returned id is dropped; the call is made for its effect on `groups` and `index`, so
      // declared tags are registered before those met on operations.
      if (auto r = group_id_for_tag(*name, groups, index); !r) return std::move(r).error();
    }
  }

  const auto* paths = object_member(root, "paths");
  // An empty `paths` object passes this test and yields a document without operations.
  if (paths == nullptr) return document_error("DOCUMENT_IMPORT_PATHS_INVALID", "Swagger 文档缺少有效 paths");
  const auto* document_consumes = member(root, "consumes");
  boost::json::array operations;
  OperationNameNotes name_notes;
  for (const auto& path_member : *paths) {
    const std::string_view key = path_member.key();
    // A key without a leading slash gets one: "pets" becomes "/pets", and an empty key becomes
    // "/".
    std::string normalized = !key.empty() && key[0] == '/' ? std::string(key) : "/" + std::string(key);
    const std::string full_path = base.empty() ? normalized : base + normalized;
    const auto* item = path_member.value().if_object();
    if (item == nullptr) continue;
    const auto* common = array_member(path_member.value(), "parameters");
    for (const auto& entry : *item) {
      // A path item holds other members beside its methods, such as the shared `parameters` read
      // above; these are passed over without an error.
      if (!is_supported_http_method(entry.key()) || !entry.value().is_object()) continue;
      const auto& operation = entry.value();

      VURU_TRY(group_id, group_id_for_tag(operation_tag(operation), groups, index));
      const boost::json::array parameters = combined_parameters(common, operation);
      VURU_TRY(fields, convert_parameters(root, parameters, true));

      boost::json::value request_schema = nullptr;
      for (const auto& parameter : parameters) {
        // A parameter may be a `$ref`, so its `in` is read from the resolved target. The first
        // body parameter decides: even without a schema it ends the search and leaves the request
        // schema null.
        VURU_TRY(resolved, resolve_reference_target(root, parameter));
        const auto* in = string_member(*resolved, "in");
        if (in == nullptr || *in != "body") continue;
        request_schema = rewritten(member(*resolved, "schema"));
        break;
      }

      std::string_view content_type = kJsonMediaType;
      // The presence of the operation's own member decides, not its content: an empty `consumes`
      // there gives application/json even if the document level names another type.
      if (const auto* own = member(operation, "consumes")) {
        content_type = consumes_type(*own);
      } else if (document_consumes != nullptr) {
        content_type = consumes_type(*document_consumes);
      }

      // Both stay null when the operation has no `responses` object or no primary response is
      // picked.
      boost::json::value response_schema = nullptr;
      boost::json::value status_code = nullptr;
      if (const auto* responses = object_member(operation, "responses")) {
        if (auto primary = primary_response(*responses)) {
          VURU_TRY(response, resolve_reference_target(root, *primary->response));
          response_schema = rewritten(member(*response, "schema"));
          status_code = status_code_from_key(primary->status_key);
        }
      }

      ImportedOperation parts;
      parts.group_id = std::move(group_id);
      parts.method_key = entry.key();
      parts.path = full_path;
      parts.fields = std::move(fields);
      parts.request_schema = std::move(request_schema);
      parts.response_schema = std::move(response_schema);
      parts.response_status_code = std::move(status_code);
      parts.content_type = content_type;
      // `name_notes` is shared by the calls for all operations and is turned into warnings at the
      // end.
      VURU_TRY(object, operation_object(operation, std::move(parts), name_notes));
      operations.push_back(std::move(object));
    }
  }

  boost::json::array schemas;
  if (const auto* definitions = object_member(root, "definitions")) {
    for (const auto& definition : *definitions) {
      VURU_TRY(schema_id, new_id());
      boost::json::object schema;
      // A definition that is not an object gets an empty description here but is still listed.
      schema["description"] = string_or(definition.value(), "description", "");
      schema["id"] = std::move(schema_id);
      schema["name"] = definition.key();
      schema["schema"] = rewritten(&definition.value());
      schemas.push_back(std::move(schema));
    }
  }

  boost::json::object document;
  // Members are added in byte order of their keys, the order sort_object gives: `schema_version`
  // stands before `schemas` because '_' sorts below 's'. Keep that order when adding a member.
  document["description"] = description;
  document["groups"] = std::move(groups);
  document["operations"] = std::move(operations);
  document["project_id"] = project_id.to_string();
  document["schema_version"] = std::uint64_t{1};
  document["schemas"] = std::move(schemas);
  document["title"] = title;
  std::vector<std::string> warnings{std::string(kSwaggerWarning)};
  for (auto& warning : operation_name_warnings(name_notes)) warnings.push_back(std::move(warning));
  return ConvertedDocument{std::move(document), std::move(warnings)};
}

}  // namespace vuru::core::document_exchange
