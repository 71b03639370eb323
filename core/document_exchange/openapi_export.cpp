#include "core/document_exchange/openapi_export.hpp"

#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/common/text.hpp"
#include "core/document_exchange/component_names.hpp"
#include "core/document_exchange/conversion.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "core/document_exchange/number_texts.hpp"
#include "core/document_exchange/schema_dialect.hpp"
#include "core/document_exchange/values.hpp"

namespace vuru::core::document_exchange {
namespace {

// A JSON integer from 100 to 599 written without fraction or exponent.
std::uint64_t response_status(const boost::json::value* value) {
  if (value != nullptr) {
    if (value->is_uint64() && value->get_uint64() >= 100 && value->get_uint64() <= 599) return value->get_uint64();
    if (value->is_int64() && value->get_int64() >= 100 && value->get_int64() <= 599) {
      return static_cast<std::uint64_t>(value->get_int64());
    }
  }
  return 200;
}

// The schema of a field: its type and the schema facts it holds. An array without known items
// takes any items: OpenAPI requires `items` beside type "array". The facts are in the numeric
// form whatever the source wrote; only the items are the source's schema, written as `dialect`
// says.
boost::json::object field_schema(const boost::json::value& field, std::optional<SchemaDialect> dialect) {
  boost::json::object schema;
  copy_field_schema_facts(field, schema);
  if (auto* items = schema.if_contains("items")) write_in_2020_12(*items, dialect);
  const std::string_view type = string_or(field, "type", "string");
  schema["type"] = type;
  if (type == "array" && !schema.contains("items")) schema["items"] = boost::json::object();
  return sort_object(std::move(schema));
}

// The variable names of a path template, in order: "/a/{id}/b/{x}" gives id and x.
std::vector<std::string_view> template_names(std::string_view path) {
  std::vector<std::string_view> names;
  for (auto open = path.find('{'); open != std::string_view::npos; open = path.find('{', open + 1)) {
    const auto close = path.find('}', open + 1);
    if (close == std::string_view::npos) break;
    names.push_back(path.substr(open + 1, close - open - 1));
    open = close;
  }
  return names;
}

std::string_view parameter_text(const boost::json::value& parameter, std::string_view key) {
  return parameter.at(key).get_string();
}

// A parameter for each variable of the path template that no path parameter names, after those
// that do, in the form a field the import reads from it is written again (a required text), so
// that what the export adds comes back unchanged.
void append_undeclared_path_parameters(boost::json::array& parameters, std::string_view path) {
  std::set<std::string, std::less<>> declared;
  for (const auto& parameter : parameters) {
    if (parameter_text(parameter, "in") == "path") declared.emplace(parameter_text(parameter, "name"));
  }
  for (const auto name : template_names(path)) {
    if (!declared.emplace(name).second) continue;
    boost::json::object parameter;
    parameter["description"] = "";
    parameter["example"] = "";
    parameter["in"] = "path";
    parameter["name"] = name;
    parameter["required"] = true;
    parameter["schema"] = boost::json::object{{"type", "string"}};
    parameters.push_back(std::move(parameter));
  }
}

// The parameters OpenAPI admits for a path: one per location and name (the later wins, as an
// operation's own parameter overrides its path's) and path parameters only for the template's
// variables.
boost::json::array fit_parameters_to_path(boost::json::array parameters, std::string_view path) {
  const auto names = template_names(path);
  const std::set<std::string_view> variables(names.begin(), names.end());
  // From the last parameter back, so that the first one seen of a location and name is kept.
  std::set<std::pair<std::string, std::string>> seen;
  std::vector<boost::json::value*> kept;
  for (auto it = parameters.rbegin(); it != parameters.rend(); ++it) {
    const std::string_view location = parameter_text(*it, "in");
    const std::string_view name = parameter_text(*it, "name");
    if (location == "path" && !variables.contains(name)) continue;
    if (seen.emplace(std::string(location), std::string(name)).second) kept.push_back(&*it);
  }
  boost::json::array fitted;
  fitted.reserve(kept.size());
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) fitted.push_back(std::move(**it));
  return fitted;
}

// The stored schema in its 2020-12 form, else the one the fields make; null when neither is.
boost::json::value schema_or_fields(const boost::json::value& operation, std::string_view schema_key,
                                    std::string_view fields_key, std::optional<SchemaDialect> dialect) {
  if (const auto* schema = member(operation, schema_key); schema != nullptr && !schema->is_null()) {
    boost::json::value written = *schema;
    write_in_2020_12(written, dialect);
    return written;
  }
  if (auto built = object_schema_from_fields(member(operation, fields_key), dialect)) return std::move(*built);
  return nullptr;
}

}  // namespace

std::string export_method(std::string_view stored) {
  std::string method = ascii_lower(trim_unicode_whitespace(stored));
  return is_supported_http_method(method) ? method : std::string();
}

std::optional<boost::json::value> object_schema_from_fields(const boost::json::value* fields,
                                                            std::optional<SchemaDialect> dialect) {
  const auto* list = fields == nullptr ? nullptr : fields->if_array();
  if (list == nullptr || list->empty()) return std::nullopt;
  boost::json::object properties;
  boost::json::array required;
  for (const auto& field : *list) {
    const auto* name = string_member(field, "name");
    if (name == nullptr) return std::nullopt;
    boost::json::object property = field_schema(field, dialect);
    property["description"] = string_or(field, "description", "");
    const auto* example = member(field, "example");
    property["example"] = example != nullptr ? *example : boost::json::value(nullptr);
    properties[*name] = sort_object(std::move(property));
    if (const auto* flag = member(field, "required"); flag != nullptr && flag->is_bool() && flag->get_bool()) {
      required.push_back(boost::json::value(*name));
    }
  }
  boost::json::object schema;
  schema["properties"] = sort_object(std::move(properties));
  schema["required"] = std::move(required);
  schema["type"] = "object";
  return boost::json::value(std::move(schema));
}

void append_parameters_from_fields(boost::json::array& parameters, const boost::json::value* fields, std::string_view location,
                                   std::optional<SchemaDialect> dialect) {
  const auto* list = fields == nullptr ? nullptr : fields->if_array();
  if (list == nullptr) return;
  for (const auto& field : *list) {
    bool required = location == "path";
    if (!required) {
      if (const auto* flag = member(field, "required"); flag != nullptr && flag->is_bool()) required = flag->get_bool();
    }
    boost::json::object parameter;
    parameter["description"] = string_or(field, "description", "");
    const auto* example = member(field, "example");
    parameter["example"] = example != nullptr ? *example : boost::json::value(nullptr);
    parameter["in"] = location;
    parameter["name"] = string_or(field, "name", "field");
    parameter["required"] = required;
    parameter["schema"] = field_schema(field, dialect);
    parameters.push_back(std::move(parameter));
  }
}

std::optional<boost::json::value> tag_for_group(const boost::json::value& group) {
  const auto* id = string_member(group, "id");
  if (id == nullptr || *id == kDefaultGroupId) return std::nullopt;
  boost::json::object tag;
  tag["name"] = string_or(group, "name", *id);
  return boost::json::value(std::move(tag));
}

boost::json::array collect_group_tags(const boost::json::array& groups) {
  boost::json::array tags;
  for (const auto& group : groups) {
    if (auto tag = tag_for_group(group)) tags.push_back(std::move(*tag));
  }
  return tags;
}

CoreResult<boost::json::value> build_openapi_document(const boost::json::value& workspace, std::string_view number_marker) {
  if (auto r = validate_normalized_document(workspace); !r) return std::move(r).error();
  std::string_view title = string_or(workspace, "title", "");
  if (title.empty()) title = kOpenApiDefaultTitle;
  const std::string_view description = string_or(workspace, "description", "");

  const auto& groups = workspace.at("groups").get_array();
  std::unordered_map<std::string, std::string> group_names;
  for (const auto& group : groups) {
    const auto* id = string_member(group, "id");
    const auto* name = string_member(group, "name");
    if (id != nullptr && name != nullptr) group_names[std::string(*id)] = std::string(*name);
  }

  // Each operation's and model's schemas are written in the 2020-12 form their recorded dialect,
  // or their own form, says they meant (schema_dialect.hpp). Models whose names OpenAPI does not
  // admit as component names are renamed, every reference to them following, and their names are
  // recorded for the import.
  const ComponentNames component_names(workspace.at("schemas").get_array());

  // The doubles recorded with their source's digits go through as stand-ins (number_texts.hpp),
  // which become those digits (or with no marker their doubles again) at the end.
  NumberTags number_tags(workspace);
  boost::json::object paths;
  for (const auto& stored_operation : workspace.at("operations").get_array()) {
    if (!stored_operation.is_object()) continue;
    boost::json::value tagged;
    if (const auto* texts = object_member(stored_operation, kNumberTextsMember); texts != nullptr && !texts->empty()) {
      tagged = stored_operation;
      number_tags.tag_recorded(tagged, *texts, "");
    }
    const boost::json::value& operation = tagged.is_null() ? stored_operation : tagged;
    const std::string method = export_method(string_or(operation, "method", "GET"));
    if (method.empty()) continue;
    std::string_view path = string_or(operation, "path", "/");
    if (path.empty() || path[0] != '/') path = "/";

    const auto dialect = recorded_schema_dialect(operation);
    boost::json::array parameters;
    append_parameters_from_fields(parameters, member(operation, "path_fields"), "path", dialect);
    append_undeclared_path_parameters(parameters, path);
    append_parameters_from_fields(parameters, member(operation, "query_fields"), "query", dialect);
    append_parameters_from_fields(parameters, member(operation, "header_fields"), "header", dialect);
    parameters = fit_parameters_to_path(std::move(parameters), path);
    for (auto& parameter : parameters) component_names.rewrite_references(parameter.get_object()["schema"]);

    boost::json::object out;
    if (const auto* status = string_member(operation, "status"); status != nullptr && *status == "deprecated") {
      out["deprecated"] = true;
    }
    if (const auto* text = string_member(operation, "description"); text != nullptr && !is_blank(*text)) {
      out["description"] = *text;
    }
    if (const auto* id = string_member(operation, "id")) {
      out["operationId"] = *id;
    } else {
      out["operationId"] = string_or(operation, "name", "operation");
    }
    if (!parameters.empty()) out["parameters"] = std::move(parameters);
    boost::json::value request_schema = schema_or_fields(operation, "request_schema", "body_fields", dialect);
    if (!request_schema.is_null()) {
      boost::json::object media;
      component_names.rewrite_references(request_schema);
      media["schema"] = std::move(request_schema);
      boost::json::object content;
      content[string_or(operation, "content_type", "application/json")] = std::move(media);
      boost::json::object body;
      body["content"] = std::move(content);
      body["required"] = true;
      out["requestBody"] = std::move(body);
    }
    boost::json::value response_schema = schema_or_fields(operation, "response_schema", "response_fields", dialect);
    boost::json::object response;
    if (!response_schema.is_null()) {
      boost::json::object media;
      component_names.rewrite_references(response_schema);
      media["schema"] = std::move(response_schema);
      boost::json::object content;
      content["application/json"] = std::move(media);
      response["content"] = std::move(content);
    }
    response["description"] = "Response";
    boost::json::object responses;
    responses[std::to_string(response_status(member(operation, "response_status_code")))] = std::move(response);
    out["responses"] = std::move(responses);
    out["summary"] = string_or(operation, "name", "未命名接口");
    if (const auto* group_id = string_member(operation, "group_id"); group_id != nullptr && *group_id != kDefaultGroupId) {
      if (const auto found = group_names.find(std::string(*group_id)); found != group_names.end()) {
        boost::json::array tags;
        tags.push_back(boost::json::value(found->second));
        out["tags"] = std::move(tags);
      }
    }
    auto& item = paths[path];
    if (!item.is_object()) item = boost::json::object();
    item.get_object()[method] = std::move(out);
  }
  for (auto& item : paths) item.value() = sort_object(std::move(item.value().get_object()));

  boost::json::object component_schemas;
  for (const auto& schema : workspace.at("schemas").get_array()) {
    const auto* name = string_member(schema, "name");
    if (name == nullptr || is_blank(*name)) continue;
    const auto* stored = member(schema, "schema");
    // What is no JSON Schema (neither an object nor a boolean) is written as the empty schema.
    const bool is_schema = stored != nullptr && (stored->is_object() || stored->is_bool());
    boost::json::value value = is_schema ? *stored : boost::json::value(boost::json::object());
    if (const auto* texts = object_member(schema, kNumberTextsMember); texts != nullptr && is_schema) {
      number_tags.tag_recorded(value, *texts, "/schema");
    }
    if (const auto* text = string_member(schema, "description"); text != nullptr && !is_blank(*text)) {
      if (auto* object = value.if_object(); object != nullptr && !object->contains("description")) {
        (*object)["description"] = *text;
        value = sort_object(std::move(*object));
      }
    }
    write_in_2020_12(value, recorded_schema_dialect(schema));
    component_names.rewrite_references(value);
    component_schemas[component_names.component_name(*name)] = std::move(value);
  }

  boost::json::object components;
  components["schemas"] = sort_object(std::move(component_schemas));
  if (component_names.renames_any()) components[kModelNamesExtension] = component_names.model_names();
  boost::json::object info;
  info["description"] = description;
  info["title"] = title;
  info["version"] = "1.0.0";
  boost::json::object root;
  root["components"] = std::move(components);
  root["info"] = std::move(info);
  root["openapi"] = "3.1.0";
  root["paths"] = sort_object(std::move(paths));
  root["tags"] = collect_group_tags(groups);
  boost::json::value document(std::move(root));
  number_tags.untag(document, number_marker);
  return document;
}

}  // namespace vuru::core::document_exchange
