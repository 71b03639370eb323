// API document import: the bytes of an import file, JSON or YAML (the first byte chooses, the rest
// is the file), through the same steps as an import from disk after the read.

#include "core/common/uuid.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "fuzz/fuzz_target.hpp"

namespace exchange = vuru::core::document_exchange;

VURU_FUZZ_TARGET(document_import) {
  if (size == 0) return 0;
  const auto format = (data[0] & 1) != 0 ? exchange::ImportFormat::yaml : exchange::ImportFormat::json;
  const std::string_view bytes = vuru::fuzz::as_text(data + 1, size - 1);
  static const vuru::core::Uuid project_id = vuru::core::Uuid::parse("0b6f7c1e-3a52-4d47-9c1b-2f8e5d6a7b90").value();
  if (auto imported = exchange::import_document_bytes(project_id, bytes, format)) {
    VURU_FUZZ_CHECK(exchange::validate_normalized_document(imported->document).has_value());
  }
  return 0;
}
