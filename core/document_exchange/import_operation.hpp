#pragma once
// The operation object both importers write: what they read alike of an OpenAPI 3.x or Swagger 2.0
// operation (group, parameters, id, name, status, description) and the object of the document
// model built from it.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document_exchange/conversion.hpp"

namespace vuru::core::document_exchange {

// The group name of an operation: the first element of its `tags` when that is text, else the
// default group's name.
std::string_view operation_tag(const boost::json::value& operation);

// Copies of the path item's `parameters` (when an array) followed by the operation's own, in their
// orders; nothing merged.
boost::json::array combined_parameters(const boost::json::array* common, const boost::json::value& operation);

// The content types an OpenAPI 3.x operation records beside `content_type` (each text or null).
struct SeparateContentTypes {
  boost::json::value request = nullptr;
  boost::json::value response = nullptr;
};

// What an importer has made of one operation.
struct ImportedOperation {
  std::string group_id;
  std::string_view method_key;  // as the path item spells it
  std::string_view path;        // the operation's full path; also the name when nothing else is
  FieldLists fields;
  boost::json::value request_schema = nullptr;
  boost::json::value response_schema = nullptr;
  boost::json::value response_status_code = nullptr;
  boost::json::value content_type = nullptr;
  // OpenAPI 3.x only: a Swagger 2.0 operation records no separate request or response type.
  std::optional<SeparateContentTypes> separate_content_types;
  boost::json::array examples;
};

// The most characters an operation name has in the document model: Unicode scalar values of the
// trimmed name, as the model counts them when a workspace is saved.
inline constexpr std::size_t kMaxOperationNameCharacters = 128;

// What the import of a document's operations did to their names, for its warnings.
struct OperationNameNotes {
  std::vector<std::string> cut_names;  // "METHOD path" of each operation whose name was cut
  std::size_t blank_named = 0;         // operations named otherwise because their summary was blank
};

// The operation object: `id` the trimmed-non-empty text operationId (unchanged) else a new id;
// `name` the text summary, else the text operationId, else the path; `status` "deprecated" for
// `deprecated` true, else "published"; `description` the text description or ""; `method` the key
// upper-cased; empty body and response field lists; the rest from `parts`. Members in key order.
// A blank summary (or, without one, a blank operationId) would refuse the whole document when it
// is saved: such an operation is named by its operationId, else "METHOD path", and counted in
// `notes`. A name longer than the model admits would too: it is trimmed and cut after its first
// 128 scalar values (trailing white space dropped), the full trimmed text goes before the
// description (a blank line between, the description alone when it is blank), and "METHOD path"
// of the operation is appended to the cut names.
CoreResult<boost::json::object> operation_object(const boost::json::value& operation, ImportedOperation parts,
                                                 OperationNameNotes& notes);

// The warnings of an import whose operations' names were made or cut: one that counts the
// operations named otherwise for a blank summary, then one per cut name in their order, at most
// 20, then one that counts the others.
std::vector<std::string> operation_name_warnings(const OperationNameNotes& notes);

}  // namespace vuru::core::document_exchange
