#pragma once
// Stored schemas of an OpenAPI 3.0 or Swagger 2.0 source in the JSON Schema 2020-12 form that an
// OpenAPI 3.1 document means. The importers keep schemas as written, so `nullable`, Swagger's
// `x-nullable` and boolean exclusive bounds stay in the workspace; written unchanged under
// "openapi": "3.1.0" they would refuse null or make the schema invalid. The export rewrites them;
// the workspace itself is never changed.

#include <boost/json/value.hpp>

namespace vuru::core::document_exchange {

// Whether the workspace's stored schemas (models, request and response schemas, field items) are
// written in JSON Schema 2020-12: some schema uses a form only 2020-12 has (a list of types, the
// type "null", a numeric exclusive bound, `$defs`, `prefixItems`, `unevaluated…`, `dependent…`,
// `$anchor`, `$dynamicRef`, `$dynamicAnchor`, `contentSchema`). The workspace does not record
// its source, so this is the mark of an OpenAPI 3.1 source whose schemas the export leaves as
// they are; a workspace without any such form is read as OpenAPI 3.0 / Swagger 2.0.
bool uses_json_schema_2020_12(const boost::json::value& workspace);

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
