#pragma once
// Export of a document workspace to a file the user chose: OpenAPI 3.1 as JSON or YAML,
// Markdown, or the workspace itself as JSON. Rendering, the size check, the target checks and
// the write through a temporary sibling and a rename. Also the portal's OpenAPI JSON bytes.

#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::document_exchange {

inline constexpr std::size_t kMaxExportBytes = 64 * 1024 * 1024;

enum class DocumentExportFormat { open_api31_json, open_api31_yaml, markdown, normalized_json };
std::string_view to_string(DocumentExportFormat format) noexcept;
// A string naming a variant, or an object with exactly one member named by the variant whose
// value is null; the errors are the readers' "unknown variant" / "invalid type" / "value is missing".
CoreResult<DocumentExportFormat> export_format_from_value(const boost::json::value* value);

struct DocumentExportResult {
  DocumentExportFormat format = DocumentExportFormat::open_api31_json;
  std::string output_path;
  std::uint64_t output_bytes = 0;
  std::uint64_t operation_count = 0;
  std::uint64_t schema_count = 0;
  std::string to_json_text() const;
};

// The rendered bytes of a workspace in a format (before the size check).
CoreResult<std::string> render_export(const boost::json::value& workspace, DocumentExportFormat format);

CoreResult<std::filesystem::path> check_export_path(std::string_view path, DocumentExportFormat format);
// Writes through "<stem>.tmp-<id>" (and "<stem>.backup-<id>" for a file it replaces) beside
// `path`, noted in `notes_folder` while it runs so that the next start removes what a kill leaves
// (core/common/outside_writes.hpp); an empty `notes_folder` notes nothing.
CoreResult<void> write_export_file(const std::filesystem::path& path, std::string_view bytes,
                                   const std::filesystem::path& notes_folder = {});
std::string display_path(const std::filesystem::path& path);
CoreResult<std::string> openapi_json_bytes(const boost::json::value& workspace);

// The whole export over a loaded workspace: render, size check, path check, write (noted in
// `notes_folder`, as write_export_file).
CoreResult<DocumentExportResult> export_workspace(const boost::json::value& workspace, std::string_view path,
                                                  DocumentExportFormat format,
                                                  const std::filesystem::path& notes_folder = {});

// Test seam: replaces the final rename of write_export_file (return false to make it fail).
void set_export_rename_hook_for_test(std::function<bool()> hook);

}  // namespace vuru::core::document_exchange
