/*
 * Runs an import file through conversion, then either reports on it or stores it. A preview counts
 * and checks the converted document without saving; an apply saves it whole or merged into the
 * current workspace, and an export hands the loaded workspace to the export pipeline. The
 * workspace is read and written through the load and save functions the caller passes in, and the
 * first failing step ends the call with its error.
 */
#include "core/api_document/import_apply.hpp"

#include "core/api_document/workspace_save.hpp"
#include "core/document_exchange/merge.hpp"
#include "core/document_exchange/values.hpp"
#include "core/json/writer.hpp"

namespace vuru::core::api_document {

using document_exchange::count_document_lists;
using document_exchange::export_workspace;
using document_exchange::load_import_document;
using document_exchange::merge_import;
using document_exchange::string_or;

std::string_view to_string(DocumentImportMode mode) noexcept {
  return mode == DocumentImportMode::merge ? "merge" : "replace";
}

CoreResult<DocumentImportMode> import_mode_from_value(const boost::json::value* value) {
  static constexpr std::array kModes = {DocumentImportMode::replace, DocumentImportMode::merge};
  return document_exchange::variant_from_value(value, kModes);
}

// Nothing in a preview lacks a JSON form.
std::string DocumentImportPreview::to_json_text() const { return json::to_text(*this).value(); }

// Writes the members by hand because the workspace comes in as ready JSON from the caller. The
// `workspace` field of this result is not read here, so the caller must pass the JSON of the view
// that belongs to it.
std::string DocumentImportResult::to_json_text(const boost::json::value& workspace_json) const {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("source");
  writer.value(to_string(source));
  writer.key("source_version");
  writer.value(source_version);
  writer.key("mode");
  writer.value(to_string(mode));
  writer.key("imported_group_count");
  writer.value(imported_group_count);
  writer.key("imported_operation_count");
  writer.value(imported_operation_count);
  writer.key("imported_schema_count");
  writer.value(imported_schema_count);
  writer.key("workspace");
  writer.any(workspace_json);
  writer.end_object();
  return out;
}

CoreResult<DocumentImportPreview> preview_import(const Uuid& project_id, std::string_view path) {
  VURU_TRY(imported, load_import_document(project_id, path));
  // The counts are taken while the document is still whole, because it is moved into the save
  // check below.
  const auto counts = count_document_lists(imported.document);
  DocumentImportPreview preview;
  preview.source = imported.source;
  preview.source_version = imported.source_version;
  preview.source_format = imported.source_format;
  preview.title = std::string(string_or(imported.document, "title", ""));
  preview.description = std::string(string_or(imported.document, "description", ""));
  preview.group_count = counts.groups;
  preview.operation_count = counts.operations;
  preview.schema_count = counts.schemas;
  preview.input_bytes = imported.input_bytes;
  preview.warnings = std::move(imported.warnings);
  // A replacing apply saves the converted document as it is; whatever that save would refuse is
  // refused here, with the save's own error.
  auto stored = prepare_workspace_for_save(project_id, std::move(imported.document));
  if (!stored) return std::move(stored).error();
  return preview;
}

CoreResult<DocumentImportResult> apply_import(const Uuid& project_id, std::string_view path, DocumentImportMode mode,
                                              const LoadWorkspace& load, const SaveWorkspace& save) {
  VURU_TRY(imported, load_import_document(project_id, path));
  // The counts describe the file, not the stored outcome: a file with 3 groups reports 3 even when
  // the merge ends in a workspace of 10. They must be read before the replace branch moves the
  // document away.
  const auto counts = count_document_lists(imported.document);
  boost::json::value to_save;
  if (mode == DocumentImportMode::merge) {
    // A merge needs the current workspace to merge into; a replace does not call `load` here.
    VURU_TRY(current, load());
    VURU_TRY(merged, merge_import(project_id, current.content, imported.document));
    to_save = std::move(merged);
  } else {
    to_save = std::move(imported.document);
  }
  // Up to this call the function has stored nothing, so a failed load or merge returns with no
  // save attempted.
  VURU_TRY(view, save(std::move(to_save)));
  DocumentImportResult result;
  result.source = imported.source;
  result.source_version = imported.source_version;
  result.mode = mode;
  result.imported_group_count = counts.groups;
  result.imported_operation_count = counts.operations;
  result.imported_schema_count = counts.schemas;
  result.workspace = std::move(view);
  return result;
}

CoreResult<document_exchange::DocumentExportResult> export_document(std::string_view path,
                                                                    document_exchange::DocumentExportFormat format,
                                                                    const LoadWorkspace& load,
                                                                    const std::filesystem::path& notes_folder) {
  VURU_TRY(view, load());
  return export_workspace(view.content, path, format, notes_folder);
}

}  // namespace vuru::core::api_document
