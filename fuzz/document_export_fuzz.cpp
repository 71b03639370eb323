// API document export: an import file (first byte bit 0: YAML, else JSON; the rest the file) is
// imported and stored as the program does (the import, then the save's preparation, which the
// preflight runs too: what it refuses is never stored, so never exported), exported as OpenAPI
// 3.1 (bit 1: YAML, else JSON) and as Markdown, and the OpenAPI export imported and prepared for
// the save again. What the client exports its own import reads and stores, with the same
// operations and schemas, and exports to the same text: what the first export adds to the model
// (a path parameter the path names but the operation did not declare) it writes as it writes the
// field that comes back.

#include <set>
#include <string>
#include <utility>

#include "core/api_document/workspace_save.hpp"
#include "core/common/uuid.hpp"
#include "core/document_exchange/export_pipeline.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "fuzz/fuzz_target.hpp"

namespace exchange = vuru::core::document_exchange;

namespace {

const vuru::core::Uuid& project_id() {
  static const auto id = vuru::core::Uuid::parse("0b6f7c1e-3a52-4d47-9c1b-2f8e5d6a7b90").value();
  return id;
}

// The methods and paths of the operations and the schema names: what no round trip may lose.
std::set<std::string> shape(const boost::json::value& document) {
  std::set<std::string> out;
  for (const auto& operation : document.at("operations").as_array()) {
    out.insert(std::string(operation.at("method").as_string()) + " " + std::string(operation.at("path").as_string()));
  }
  for (const auto& schema : document.at("schemas").as_array()) out.insert("schema " + std::string(schema.at("name").as_string()));
  return out;
}

// The OpenAPI export of the stored `document`, imported and prepared for the save again; each
// step must succeed. Gives the export and what a save of its import stores.
std::pair<std::string, boost::json::value> round_trip(const boost::json::value& document, bool yaml) {
  auto exported = exchange::render_export(
      document, yaml ? exchange::DocumentExportFormat::open_api31_yaml : exchange::DocumentExportFormat::open_api31_json);
  VURU_FUZZ_CHECK(exported.has_value());
  auto again = exchange::import_document_bytes(project_id(), *exported,
                                               yaml ? exchange::ImportFormat::yaml : exchange::ImportFormat::json);
  VURU_FUZZ_CHECK(again.has_value());
  auto stored = vuru::core::api_document::prepare_workspace_for_save(project_id(), std::move(again->document));
  VURU_FUZZ_CHECK(stored.has_value());
  return {std::move(*exported), std::move(stored->content)};
}

}  // namespace

VURU_FUZZ_TARGET(document_export) {
  if (size == 0) return 0;
  const bool yaml_import = (data[0] & 1) != 0;
  const bool yaml_export = (data[0] & 2) != 0;
  const std::string_view bytes = vuru::fuzz::as_text(data + 1, size - 1);
  auto imported = exchange::import_document_bytes(project_id(), bytes,
                                                  yaml_import ? exchange::ImportFormat::yaml : exchange::ImportFormat::json);
  if (!imported) return 0;
  auto stored = vuru::core::api_document::prepare_workspace_for_save(project_id(), std::move(imported->document));
  if (!stored) return 0;
  (void)exchange::render_export(stored->content, exchange::DocumentExportFormat::markdown);

  const auto [first_text, first] = round_trip(stored->content, yaml_export);
  VURU_FUZZ_CHECK(shape(first) == shape(stored->content));
  const auto [second_text, second] = round_trip(first, yaml_export);
  VURU_FUZZ_CHECK(second_text == first_text);
  return 0;
}
