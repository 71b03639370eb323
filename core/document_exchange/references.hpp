#pragma once
// "$ref" handling of import documents: only references inside the document are accepted.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error/core_error.hpp"

namespace vuru::core::document_exchange {

// Follows at most this many references in one chain (cycles run into it).
inline constexpr std::size_t kMaxReferenceHops = 16;

// A JSON pointer token with its escapes read: "~1" is "/" and "~0" is "~", left to right (so "~01"
// is "~1"); any other "~" stays as it is.
std::string unescape_pointer_token(std::string_view token);

// Fails on the first "$ref" text (depth first, members in key order) that does not begin "#/".
CoreResult<void> reject_external_references(const boost::json::value& document);

// A copy of `value` with its chain of internal references followed against `root`; the members
// beside a followed "$ref" are dropped.
CoreResult<boost::json::value> resolve_internal_reference(const boost::json::value& root, const boost::json::value& value);

// The same without the copy: the value at the end of the chain, inside `root` or `value`.
CoreResult<const boost::json::value*> resolve_reference_target(const boost::json::value& root,
                                                              const boost::json::value& value);

// The "$ref" texts inside `value` (itself included), each once, in the order a depth-first walk
// meets them.
boost::json::array reference_texts(const boost::json::value& value);

// Most JSON nodes the inlined examples of one document hold together.
inline constexpr std::size_t kMaxInlinedExampleNodes = 1'000'000;

// Replaces each object whose "$ref" points into "#/components/examples/" where an example stands
// (a member `example`, an entry of an `examples` list, the `value` of an Example Object that an
// `examples` map names, and the data nested in them) by the example it leads to (the chain
// followed): the example's `value`, or the example itself when it has none. The importer keeps
// no `components.examples`, so such a reference would point at nothing in an export. The Example
// Objects an `examples` map names (a media type's, a parameter's or the components', which the
// importer resolves where it reads them) are left, as are `default`, `enum` and `const` data, the
// members of maps of names (`properties`, `schemas`, `headers`...: a property named `examples`
// is a schema), references that lead nowhere and those found once the inlined examples hold
// kMaxInlinedExampleNodes; an inlined example is taken as the document holds it, the references
// inside it left as they are.
void inline_example_references(boost::json::value& document);

// "#/definitions/X" becomes "#/components/schemas/X" everywhere inside `value`.
void rewrite_definition_references(boost::json::value& value);

}  // namespace vuru::core::document_exchange
