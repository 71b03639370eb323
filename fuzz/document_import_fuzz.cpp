// API document import: the bytes of an import file, JSON or YAML (the first byte chooses, the rest
// is the file), through the same steps as an import from disk after the read (references,
// examples and both importers), then the preflight's save check and the merge of an apply.
// An imported document passes the normalised-document check; merged into a project's first
// workspace or into itself, it keeps every imported operation and schema; and what the preflight
// accepts, a merging apply into a project's first workspace stores as well. Each record of the
// digits of integers beyond 64 bits names a double at its place that reads as those digits.

#include <algorithm>
#include <set>
#include <string>

#include "core/api_document/model.hpp"
#include "core/api_document/workspace_save.hpp"
#include "core/common/ascii.hpp"
#include "core/common/uuid.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "core/document_exchange/merge.hpp"
#include "core/document_exchange/number_texts.hpp"
#include "core/document_exchange/values.hpp"
#include "fuzz/fuzz_target.hpp"

namespace exchange = vuru::core::document_exchange;
namespace api_document = vuru::core::api_document;

namespace {

// The keys the merge replaces by: lower-cased method and path of each operation, lower-cased
// name of each schema.
std::set<std::string> merge_keys(const boost::json::value& document) {
  std::set<std::string> out;
  for (const auto& operation : document.at("operations").as_array()) {
    out.insert(vuru::core::ascii_lower(exchange::string_or(operation, "method", "GET")) + " " +
               std::string(exchange::string_or(operation, "path", "/")));
  }
  for (const auto& schema : document.at("schemas").as_array()) {
    out.insert("schema " + vuru::core::ascii_lower(exchange::string_or(schema, "name", "")));
  }
  return out;
}

// Whether the digits record of `holder` (if any) names only doubles that stand at its places.
bool record_stands(const boost::json::value& holder) {
  const auto* object = holder.if_object();
  if (object == nullptr || !object->contains(exchange::kNumberTextsMember)) return true;
  boost::json::object pruned = *object;
  exchange::prune_number_texts(pruned);
  return pruned == *object;
}

bool records_stand(const boost::json::value& document) {
  for (const auto& operation : document.at("operations").as_array()) {
    if (!record_stands(operation)) return false;
    if (const auto* examples = exchange::array_member(operation, "examples")) {
      for (const auto& example : *examples) {
        if (!record_stands(example)) return false;
      }
    }
  }
  for (const auto& schema : document.at("schemas").as_array()) {
    if (!record_stands(schema)) return false;
  }
  return true;
}

bool includes(const std::set<std::string>& all, const std::set<std::string>& part) {
  return std::includes(all.begin(), all.end(), part.begin(), part.end());
}

}  // namespace

VURU_FUZZ_TARGET(document_import) {
  if (size == 0) return 0;
  const auto format = (data[0] & 1) != 0 ? exchange::ImportFormat::yaml : exchange::ImportFormat::json;
  const std::string_view bytes = vuru::fuzz::as_text(data + 1, size - 1);
  static const vuru::core::Uuid project_id = vuru::core::Uuid::parse("0b6f7c1e-3a52-4d47-9c1b-2f8e5d6a7b90").value();
  auto imported = exchange::import_document_bytes(project_id, bytes, format);
  if (!imported) return 0;
  const auto& document = imported->document;
  VURU_FUZZ_CHECK(exchange::validate_normalized_document(document).has_value());
  VURU_FUZZ_CHECK(records_stand(document));
  const auto keys = merge_keys(document);

  const auto first = api_document::default_workspace(project_id);
  auto into_first = exchange::merge_import(project_id, first, document);
  VURU_FUZZ_CHECK(into_first.has_value());
  VURU_FUZZ_CHECK(exchange::validate_normalized_document(*into_first).has_value());
  VURU_FUZZ_CHECK(includes(merge_keys(*into_first), keys));

  auto into_itself = exchange::merge_import(project_id, document, document);
  VURU_FUZZ_CHECK(into_itself.has_value());
  VURU_FUZZ_CHECK(merge_keys(*into_itself) == keys);

  if (api_document::prepare_workspace_for_save(project_id, document)) {
    VURU_FUZZ_CHECK(api_document::prepare_workspace_for_save(project_id, std::move(*into_first)).has_value());
  }
  return 0;
}
