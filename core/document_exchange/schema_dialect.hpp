#pragma once
// Stored schemas of an OpenAPI 3.0 or Swagger 2.0 source in the JSON Schema 2020-12 form that an
// OpenAPI 3.1 document means. The importers keep schemas as written, so `nullable`, Swagger's
// `x-nullable` and boolean exclusive bounds stay in the workspace; written unchanged under
// "openapi": "3.1.0" they would refuse null or make the schema invalid. The export rewrites them;
// the workspace itself is never changed.

#include <boost/json/value.hpp>

#include <optional>
#include <string_view>

namespace vuru::core::document_exchange {

// The dialect a workspace item's stored schemas are written in. The import records it on every
// operation and model it makes (member `schema_dialect`): "json-schema-2020-12" for an OpenAPI 3.1
// source, "openapi-3.0" for an OpenAPI 3.0 or Swagger 2.0 source, whose schemas take the same
// rewrite. Items without the member (stored before it was recorded, or made in the client) are
// read by each schema's own form.
enum class SchemaDialect { openapi30, json_schema_2020_12 };
inline constexpr std::string_view kSchemaDialectMember = "schema_dialect";
std::string_view to_string(SchemaDialect dialect) noexcept;

// The dialect an operation or model records; none when the member is missing or unknown.
std::optional<SchemaDialect> recorded_schema_dialect(const boost::json::value& item) noexcept;

// Records `dialect` on every operation and model of `document` (their members stay sorted).
void record_schema_dialect(boost::json::value& document, SchemaDialect dialect);

// Whether `schema` or a subschema of it uses a form only JSON Schema 2020-12 has: a list of types,
// the type "null", a numeric exclusive bound, `$defs`, `prefixItems`, `unevaluated…`,
// `dependent…`, `$anchor`, `$dynamicRef`, `$dynamicAnchor`, `contentSchema`.
bool uses_json_schema_2020_12(const boost::json::value& schema);

// `schema` as an OpenAPI 3.1 document means it: left as stored in the 2020-12 dialect, rewritten
// (upgrade_schema_to_2020_12) in the OpenAPI 3.0 one; with no recorded dialect, left as stored
// when it uses a 2020-12 form (uses_json_schema_2020_12), else rewritten.
void write_in_2020_12(boost::json::value& schema, std::optional<SchemaDialect> recorded);

// Rewrites `schema` and every subschema in place (a value that is no object is left alone):
// - `nullable` or `x-nullable` true admits null: "null" joins `type` (a text becomes a list) and
//   `enum`; where a `$ref`, `allOf`, `anyOf`, `oneOf` or `not` would still refuse null, the
//   schema becomes {"anyOf": [schema, {"type": "null"}]}, its annotations (title, description,
//   default, example, examples, deprecated, readOnly, writeOnly, externalDocs) kept outside.
//   Boolean `nullable` and `x-nullable` members are dropped, true or false.
// - a boolean exclusive bound beside a numeric bound becomes the number and replaces the bound
//   (`exclusiveMinimum: true, minimum: 1` is `exclusiveMinimum: 1`); a false one, or one without
//   its bound, is dropped.
// - Swagger 2.0's `discriminator` text becomes {"propertyName": text}.
// Objects that change are left with their members sorted.
void upgrade_schema_to_2020_12(boost::json::value& schema);

}  // namespace vuru::core::document_exchange
