#pragma once
// The credentials of a workspace as the document portal hides them from a visitor (private to
// this folder; the portal's public entry points are in portal_page.hpp). Names are judged by
// core/credentials/names.hpp, hidden values become "<redacted>". A value is a credential by
// its name and its shape together: under a credential name, booleans, nulls and texts plainly no
// secret (words, URLs without a password or credential pairs, paging tokens:
// core/credentials/values.hpp) are shown; numbers and every other text are hidden.
//
// A schema is a credential schema when it is a property, pattern property or definition with a
// credential-like name, a field (parameter) with one, a data model with one, or any subschema of
// one of these (allOf, oneOf, anyOf, not, if/then/else, items, additionalProperties, nested
// properties...). In a credential schema's data (default, example, examples, enum, const, and the
// "x-" members naming one of them, as x-example and x-examples) each value is judged as above,
// and an enum holding a hidden value becomes a list of that one marker. In the data of every
// other schema, of every field and of every example, the values of members with a credential
// name are judged the same at any depth, and so are the values of a text's credentials: its
// credential members when it is JSON, its credential pairs when it is form-encoded
// ("user=u&password=p"), and otherwise the shapes core/credentials/text.hpp reads in free text
// (an HTTP message's head that way and its body by these rules). Every other byte of a text stays.
//
// A data model reached only through credential schemas (a "$ref" under a credential-named
// property, a reference a credential field's schema was read from, which the import keeps in the
// field's optional "schema_refs" list, or, for a field stored without that list, the model whose
// schema equals its items) is a credential model: its served copy is hidden the same way.

#include <boost/json/value.hpp>

#include <vector>

namespace vuru::core::document_exchange {

// Per entry of the workspace's "schemas": whether the model is a credential model.
std::vector<bool> credential_models(const boost::json::value& workspace);

// Whether the operation shows anything a visitor may not see, and the operation made fit to show.
bool portal_operation_needs_redaction(const boost::json::value& operation);
void redact_portal_operation(boost::json::value& operation);

// The same for a data model; `is_credential` from credential_models.
bool portal_model_needs_redaction(const boost::json::value& model, bool is_credential);
void redact_portal_model(boost::json::value& model, bool is_credential);

}  // namespace vuru::core::document_exchange
