#pragma once
// Import preflight and apply, and the export command body, over a project's stored workspace.
// They reach the workspace only through the two functions passed in (ApiDocumentService's
// load_workspace and save_workspace), so that the service's own methods stay thin.

#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_document/command_requests.hpp"
#include "core/api_document/service.hpp"
#include "core/document_exchange/export_pipeline.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "core/json/json.hpp"

template <>
struct vuru::core::json::EnumTraits<vuru::core::document_exchange::DocumentImportSource> {
  using T = vuru::core::document_exchange::DocumentImportSource;
  static constexpr std::array variants = {
      std::pair{T::open_api30, std::string_view{"open_api30"}},
      std::pair{T::open_api31, std::string_view{"open_api31"}},
      std::pair{T::swagger20, std::string_view{"swagger20"}},
  };
};

namespace vuru::core::api_document {

std::string_view to_string(DocumentImportMode mode) noexcept;
// A string naming a variant or an object {"<variant>": null}; other forms fail as the readers do.
CoreResult<DocumentImportMode> import_mode_from_value(const boost::json::value* value);

struct DocumentImportPreview {
  document_exchange::DocumentImportSource source = document_exchange::DocumentImportSource::open_api30;
  std::string source_version;
  std::string source_format;
  std::string title;
  std::string description;
  std::uint64_t group_count = 0;
  std::uint64_t operation_count = 0;
  std::uint64_t schema_count = 0;
  std::uint64_t input_bytes = 0;
  std::vector<std::string> warnings;
  // Every member in this order, the source as its name.
  std::string to_json_text() const;

  static constexpr std::string_view json_name = "DocumentImportPreview";
  static constexpr auto json_fields = json::fields(
      json::field("source", &DocumentImportPreview::source),
      json::field("source_version", &DocumentImportPreview::source_version),
      json::field("source_format", &DocumentImportPreview::source_format),
      json::field("title", &DocumentImportPreview::title),
      json::field("description", &DocumentImportPreview::description),
      json::field("group_count", &DocumentImportPreview::group_count),
      json::field("operation_count", &DocumentImportPreview::operation_count),
      json::field("schema_count", &DocumentImportPreview::schema_count),
      json::field("input_bytes", &DocumentImportPreview::input_bytes),
      json::field("warnings", &DocumentImportPreview::warnings));
};

struct DocumentImportResult {
  document_exchange::DocumentImportSource source = document_exchange::DocumentImportSource::open_api30;
  std::string source_version;
  DocumentImportMode mode = DocumentImportMode::replace;
  std::uint64_t imported_group_count = 0;
  std::uint64_t imported_operation_count = 0;
  std::uint64_t imported_schema_count = 0;
  DocumentWorkspaceView workspace;
  // `workspace_json` is the saved view as the document model writes it (workspace_view_json).
  std::string to_json_text(const boost::json::value& workspace_json) const;
};

using LoadWorkspace = std::function<CoreResult<DocumentWorkspaceView>()>;
using SaveWorkspace = std::function<CoreResult<DocumentWorkspaceView>(boost::json::value)>;

// Loads and converts the file and runs on the result every check a save runs
// (prepare_workspace_for_save), failing with the error a replacing apply would
// give; writes nothing. A merge may still be refused for what the current workspace adds.
CoreResult<DocumentImportPreview> preview_import(const Uuid& project_id, std::string_view path);
CoreResult<DocumentImportResult> apply_import(const Uuid& project_id, std::string_view path, DocumentImportMode mode,
                                              const LoadWorkspace& load, const SaveWorkspace& save);
// Writes through a temporary sibling of `path`, noted in `notes_folder` while it runs (none when
// empty).
CoreResult<document_exchange::DocumentExportResult> export_document(std::string_view path,
                                                                    document_exchange::DocumentExportFormat format,
                                                                    const LoadWorkspace& load,
                                                                    const std::filesystem::path& notes_folder = {});

}  // namespace vuru::core::api_document
