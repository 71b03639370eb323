#pragma once
// A document workspace as one OpenAPI 3.1.0 document (a JSON value whose objects hold their
// members in ascending byte order). Forgiving: after the workspace validation it never fails;
// what cannot be expressed falls back to a default or is left out. What OpenAPI requires holds
// for any workspace: one parameter per location and name, path parameters exactly for the path's
// template variables, `items` beside every array type a field gives, component schemas that are
// JSON Schemas under names OpenAPI admits (component_names.hpp), and each schema in the JSON
// Schema 2020-12 form of what its own dialect meant (schema_dialect.hpp).

#include <boost/json/value.hpp>

#include <optional>
#include <string_view>

#include "core/document_exchange/schema_dialect.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::document_exchange {

inline constexpr std::string_view kOpenApiDefaultTitle = "Vexlin Vuru API";

// With `number_marker`, a double whose source digits an operation or a model records
// (`number_texts`) is written as the marker and those digits (number_texts.hpp), for a writer that
// writes them.
CoreResult<boost::json::value> build_openapi_document(const boost::json::value& workspace,
                                                      std::string_view number_marker = {});

// `fields` is the looked-up member (null when absent); `dialect` is the operation's recorded one,
// in which the fields' items are written (schema_dialect.hpp).
std::optional<boost::json::value> object_schema_from_fields(const boost::json::value* fields,
                                                            std::optional<SchemaDialect> dialect);
// One parameter per field; its schema holds the field's type and schema facts (items, format,
// enum, default, bounds, pattern...), with `items` any value for an array that names none.
void append_parameters_from_fields(boost::json::array& parameters, const boost::json::value* fields, std::string_view location,
                                   std::optional<SchemaDialect> dialect);
boost::json::array collect_group_tags(const boost::json::array& groups);
std::optional<boost::json::value> tag_for_group(const boost::json::value& group);

// The method of an operation for the OpenAPI document and the page: trimmed as the document
// model trims it, ASCII lower-cased; empty when it is no supported method.
std::string export_method(std::string_view stored);

}  // namespace vuru::core::document_exchange
