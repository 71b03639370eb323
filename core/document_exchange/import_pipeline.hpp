#pragma once
// An import file into a checked, converted document workspace: path, type and size checks, one
// read, JSON or YAML by extension, the external-reference scan, the references to named examples
// inlined, version detection, the importer of the family, model names made component names, the
// source's schema dialect and the places and digits of its integers beyond 64 bits recorded,
// validation and the count limits. Also the workspace validation shared by the merge and the
// OpenAPI export.

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::document_exchange {

inline constexpr std::uint64_t kMaxImportBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxImportOperations = 5000;
inline constexpr std::size_t kMaxImportSchemas = 2000;

enum class DocumentImportSource { open_api30, open_api31, swagger20 };
std::string_view to_string(DocumentImportSource source) noexcept;

enum class ImportFormat { json, yaml };

struct ImportedDocument {
  DocumentImportSource source = DocumentImportSource::open_api30;
  std::string source_version;
  std::string source_format;  // "json" or "yaml"
  boost::json::value document;
  std::vector<std::string> warnings;
  std::uint64_t input_bytes = 0;
};

struct DocumentListCounts {
  std::size_t groups = 0;
  std::size_t operations = 0;
  std::size_t schemas = 0;
};

// Path checks are for Linux: absolute means beginning with "/", and a link is what lstat reports.
CoreResult<ImportedDocument> load_import_document(const Uuid& project_id, std::string_view path);
// The steps after the read, on bytes already in memory.
CoreResult<ImportedDocument> import_document_bytes(const Uuid& project_id, std::string_view bytes, ImportFormat format);

struct DetectedVersion {
  DocumentImportSource source;
  std::string version;
};
CoreResult<DetectedVersion> detect_source_version(const boost::json::value& root);

CoreResult<void> validate_normalized_document(const boost::json::value& document);
DocumentListCounts count_document_lists(const boost::json::value& document) noexcept;

// The extension of the final path component, ASCII lower-cased: the text after its last ".";
// none (empty) for a name whose only "." is its first character or that is not valid UTF-8.
std::string path_extension(std::string_view path);

}  // namespace vuru::core::document_exchange
