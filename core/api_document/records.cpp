/*
 * Creates, reads, checks and writes the per-project metadata record. Parsing accepts whatever
 * schema number and ids the text holds, so a loaded record must also pass check_metadata_binding
 * before it is used for an account and project.
 */
#include "core/api_document/records.hpp"

#include "core/api_document/errors.hpp"
#include "core/json/pretty.hpp"

namespace vuru::core::api_document {

DocumentLocalMetadata fresh_metadata(const Uuid& user_id, const Uuid& project_id) {
  DocumentLocalMetadata metadata;
  metadata.user_id = user_id;
  metadata.project_id = project_id;
  return metadata;
}

CoreResult<DocumentLocalMetadata> parse_metadata(std::string_view text) {
  auto parsed = json::from_text<DocumentLocalMetadata>(text);
  if (!parsed) return CoreError{std::move(parsed).error()};
  return std::move(parsed).value();
}

CoreResult<void> check_metadata_binding(DocumentLocalMetadata& metadata, const Uuid& user_id, const Uuid& project_id) {
  const bool known_schema = metadata.schema_version == 1 || metadata.schema_version == kMetadataSchemaVersion;
  // The ids are compared too, so a record that belongs to another account or project is refused.
  if (!known_schema || metadata.user_id != user_id || metadata.project_id != project_id) {
    return client_error("本地文档元数据版本或账号绑定无效");
  }
  // Reached only by an accepted record, and changes it in memory alone; the number 2 reaches the
  // file with the next save.
  metadata.schema_version = kMetadataSchemaVersion;
  return {};
}

CoreResult<std::string> metadata_json_text(const DocumentLocalMetadata& metadata) {
  auto value = json::to_value(metadata);
  if (!value) return CoreError{std::move(value).error()};
  return json::pretty_text(*value);
}

std::string version_object_relative_path(const Uuid& version_id) {
  return "versions/" + version_id.to_string() + ".vxedoc";
}

}  // namespace vuru::core::api_document
