/*
 * Defines the service's document record, the local version entry and the metadata record that
 * holds both, each with a table that ties JSON names to members. Reading and writing go through
 * these tables, so a new member needs an entry there as well. Local publish state has its own
 * fields beside the stored service answer, because a claim is written locally before the service
 * has confirmed it.
 */
#pragma once
// The document records kept on disk and read from the service: the service's document record of
// a project (ProjectApiDocumentResponse, one reader for REST answers and for the copy kept in
// metadata.json), the per-project metadata record and its local versions.
//
// Reading is strict: unknown members skipped, a repeated member or a missing required one
// refused, the positional array form accepted, the older keys of the metadata read as the
// current ones. metadata.json is written pretty-printed (metadata_json_text) with every member in
// declaration order and an absent optional as null (a version's absent project_name_snapshot is
// left out).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/json/json.hpp"

namespace vuru::core::api_document {

// The optional members may be absent from an answer, so code that needs one must test it first;
// publishing stops when either document_revision or editor_revision is missing.
struct ProjectApiDocumentResponse {
  bool available = false;
  std::optional<Uuid> document_id;
  Uuid project_id;
  std::optional<std::uint32_t> status;
  std::optional<Uuid> editor_device_id;
  std::optional<std::uint64_t> editor_revision;
  std::optional<Uuid> cloud_head_version_id;
  // Sent back in the publish request next to the two revisions, as the published version the
  // service last reported.
  std::optional<Uuid> published_version_id;
  bool portal_enabled = false;
  bool access_password_enabled = false;
  bool access_password_configured = false;
  // Copied to local_portal_revision after a publish; without it no snapshot is warmed.
  std::optional<std::uint64_t> portal_revision;
  bool sync_enabled = false;
  std::optional<std::uint32_t> sync_interval_seconds;
  std::optional<std::uint64_t> document_revision;
  std::optional<Timestamp> created_at;
  std::optional<Timestamp> updated_at;

  static constexpr std::string_view json_name = "ProjectApiDocumentResponse";
  // The same names serve the service's answers and the copy inside metadata.json, so renaming one
  // also affects reading files already saved.
  static constexpr auto json_fields = json::fields(
      json::field("available", &ProjectApiDocumentResponse::available),
      json::field("document_id", &ProjectApiDocumentResponse::document_id),
      json::field("project_id", &ProjectApiDocumentResponse::project_id),
      json::field("status", &ProjectApiDocumentResponse::status),
      json::field("editor_device_id", &ProjectApiDocumentResponse::editor_device_id),
      json::field("editor_revision", &ProjectApiDocumentResponse::editor_revision),
      json::field("cloud_head_version_id", &ProjectApiDocumentResponse::cloud_head_version_id),
      json::field("published_version_id", &ProjectApiDocumentResponse::published_version_id),
      json::field("portal_enabled", &ProjectApiDocumentResponse::portal_enabled),
      json::field("access_password_enabled", &ProjectApiDocumentResponse::access_password_enabled),
      json::field("access_password_configured", &ProjectApiDocumentResponse::access_password_configured),
      json::field("portal_revision", &ProjectApiDocumentResponse::portal_revision),
      json::field("sync_enabled", &ProjectApiDocumentResponse::sync_enabled),
      json::field("sync_interval_seconds", &ProjectApiDocumentResponse::sync_interval_seconds),
      json::field("document_revision", &ProjectApiDocumentResponse::document_revision),
      json::field("created_at", &ProjectApiDocumentResponse::created_at),
      json::field("updated_at", &ProjectApiDocumentResponse::updated_at));
};

// Describes one version; its encrypted content lies in a separate file found by version_id. The
// two hashes link this entry to that file, before and after decryption.
struct DocumentLocalVersion {
  Uuid version_id;
  // Set from the trimmed project name when the version is published, so a later renaming of the
  // project does not alter the page until the next publish.
  std::optional<std::string> project_name_snapshot;
  // Lower layer of the check: compared with the SHA-256 hex of the decrypted content, and part of
  // the snapshot key.
  std::string version_content_hash;
  // Compared with the SHA-256 hex of the file as stored, before it is decrypted.
  std::string encrypted_object_hash;
  std::uint64_t plaintext_content_size = 0;
  std::uint64_t encrypted_object_size = 0;
  std::uint32_t encryption_format_version = 1;
  // A version without this value cannot be published.
  std::optional<std::uint64_t> document_keyring_version;
  std::uint64_t group_count = 0;
  std::uint64_t operation_count = 0;
  std::uint64_t schema_count = 0;
  std::uint64_t local_revision = 0;
  std::uint32_t version_kind = 0;
  // Shown on the portal page after trimming; a blank or absent label is replaced by a fixed text.
  std::optional<std::string> display_label;
  std::optional<std::string> change_summary;
  bool cloud_available = false;
  std::string created_at;

  static constexpr std::string_view json_name = "DocumentLocalVersion";
  // Two members, plaintext_content_size and encryption_format_version, may be missing when read;
  // encrypted_object_size may not, though its older key is accepted in its place.
  static constexpr auto json_fields = json::fields(
      json::field("version_id", &DocumentLocalVersion::version_id),
      json::field("project_name_snapshot", &DocumentLocalVersion::project_name_snapshot, json::omit_when_none),
      json::field("version_content_hash", &DocumentLocalVersion::version_content_hash),
      json::field("encrypted_object_hash", &DocumentLocalVersion::encrypted_object_hash),
      json::field("plaintext_content_size", &DocumentLocalVersion::plaintext_content_size, json::default_when_missing),
      json::field("encrypted_object_size", &DocumentLocalVersion::encrypted_object_size),
      json::field("encryption_format_version", &DocumentLocalVersion::encryption_format_version,
                  json::default_when_missing),
      json::field("document_keyring_version", &DocumentLocalVersion::document_keyring_version),
      json::field("group_count", &DocumentLocalVersion::group_count),
      json::field("operation_count", &DocumentLocalVersion::operation_count),
      json::field("schema_count", &DocumentLocalVersion::schema_count),
      json::field("local_revision", &DocumentLocalVersion::local_revision),
      json::field("version_kind", &DocumentLocalVersion::version_kind),
      json::field("display_label", &DocumentLocalVersion::display_label),
      json::field("change_summary", &DocumentLocalVersion::change_summary),
      json::field("cloud_available", &DocumentLocalVersion::cloud_available),
      json::field("created_at", &DocumentLocalVersion::created_at));
  // The older key content_hash means the hash of the encrypted object, not of the content: a
  // record with plaintext_hash "ab" and content_hash "cd" is read as version_content_hash "ab" and
  // encrypted_object_hash "cd".
  static constexpr std::array<json::detail::KeyAlias, 3> json_aliases = {{
      {"plaintext_hash", "version_content_hash"},
      {"content_hash", "encrypted_object_hash"},
      {"content_size", "encrypted_object_size"},
  }};
};

// The binding check accepts 1 and this number. Raising it to 3 without extending that check would
// refuse each file saved with 2.
inline constexpr std::uint32_t kMetadataSchemaVersion = 2;

// One record per account and project. Code that changes it loads, edits and saves it under the
// project lock, since a save writes the whole record and not just the edited member.
struct DocumentLocalMetadata {
  std::uint32_t schema_version = kMetadataSchemaVersion;
  // This id and project_id are compared with the requested ones when the binding is checked.
  Uuid user_id;
  Uuid project_id;
  std::uint64_t local_revision = 0;
  std::optional<std::string> workspace_plaintext_hash;
  std::uint64_t workspace_size = 0;
  std::uint64_t group_count = 0;
  std::uint64_t operation_count = 0;
  std::uint64_t schema_count = 0;
  std::optional<std::string> modified_at;
  bool dirty = false;
  std::optional<Uuid> local_head_version_id;
  // Written as a claim before the publish request and put back if that fails, so a value here does
  // not by itself show that the service has published the version.
  std::optional<Uuid> local_published_version_id;
  // Taken from the service's answer to a publish. Together with local_published_version_id and
  // local_document_id it must equal what a portal request names.
  std::optional<std::uint64_t> local_portal_revision;
  // Empty in a fresh record, and a portal request cannot match while it is.
  std::optional<Uuid> local_document_id;
  std::optional<Uuid> active_keyring_id;
  std::optional<std::uint64_t> active_keyring_version;
  // The answer to the last recorded publish is stored here whole, including its absent members.
  std::optional<ProjectApiDocumentResponse> server;
  // Searches by version_id take the first match, so an id should occur only once.
  std::vector<DocumentLocalVersion> versions;

  static constexpr std::string_view json_name = "DocumentLocalMetadata";
  static constexpr auto json_fields = json::fields(
      json::field("schema_version", &DocumentLocalMetadata::schema_version),
      json::field("user_id", &DocumentLocalMetadata::user_id),
      json::field("project_id", &DocumentLocalMetadata::project_id),
      json::field("local_revision", &DocumentLocalMetadata::local_revision),
      json::field("workspace_plaintext_hash", &DocumentLocalMetadata::workspace_plaintext_hash),
      json::field("workspace_size", &DocumentLocalMetadata::workspace_size),
      json::field("group_count", &DocumentLocalMetadata::group_count),
      json::field("operation_count", &DocumentLocalMetadata::operation_count),
      json::field("schema_count", &DocumentLocalMetadata::schema_count),
      json::field("modified_at", &DocumentLocalMetadata::modified_at),
      json::field("dirty", &DocumentLocalMetadata::dirty),
      json::field("local_head_version_id", &DocumentLocalMetadata::local_head_version_id),
      json::field("local_published_version_id", &DocumentLocalMetadata::local_published_version_id),
      json::field("local_portal_revision", &DocumentLocalMetadata::local_portal_revision),
      json::field("local_document_id", &DocumentLocalMetadata::local_document_id),
      json::field("active_keyring_id", &DocumentLocalMetadata::active_keyring_id),
      json::field("active_keyring_version", &DocumentLocalMetadata::active_keyring_version),
      json::field("server", &DocumentLocalMetadata::server),
      json::field("versions", &DocumentLocalMetadata::versions));
  // Lets a record with the older key workspace_hash load; writing uses the current name, so the
  // next save replaces the old key.
  static constexpr std::array<json::detail::KeyAlias, 1> json_aliases = {{
      {"workspace_hash", "workspace_plaintext_hash"},
  }};
};

// A record never saved: schema 2, the given ids, zero counters, not dirty, no versions.
DocumentLocalMetadata fresh_metadata(const Uuid& user_id, const Uuid& project_id);
// Reads metadata.json text (JSON error on failure); the binding is not checked here.
CoreResult<DocumentLocalMetadata> parse_metadata(std::string_view text);
// Checks schema 1 or 2 and the binding, and reports schema 1 as 2; "本地文档元数据版本或账号绑定无效".
CoreResult<void> check_metadata_binding(DocumentLocalMetadata& metadata, const Uuid& user_id, const Uuid& project_id);
// The pretty-printed text of metadata.json.
CoreResult<std::string> metadata_json_text(const DocumentLocalMetadata& metadata);

// The relative path of a version object: "versions/<id>.vxedoc".
std::string version_object_relative_path(const Uuid& version_id);

}  // namespace vuru::core::api_document
