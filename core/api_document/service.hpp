#pragma once
// ApiDocumentService: the one way the rest of the system reaches the encrypted API documents of
// the signed-in account. It finds every file through the shared ContentWorkspace, seals and opens
// packages with the document keyring's master keys (legacy per-document keys come from the
// credential store), and keeps each project's workspace.vxedoc and metadata.json in step.
//
// Locks: one mutex per (account, project), held around every load-change-save of metadata.json
// and around a save's file and record steps, so that no save pairs its file with another save's
// record. It is never held across an await (every operation here is synchronous) and never
// while the content workspace's operation lock is taken. Document file operations take only the
// workspace's shared state lock, for the directory lookup.
//
// Every operation is blocking file-system work and may run on any thread; errors are CoreError.

#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_document/package.hpp"
#include "core/api_document/records.hpp"
#include "core/auth/auth_manager.hpp"
#include "core/content_workspace/workspace.hpp"
#include "core/document_keyring/service.hpp"
#include "platform/credential_store.hpp"

namespace vuru::core::api_document {

inline constexpr std::size_t kMaxWorkspaceBytes = 64 * 1024 * 1024;
inline constexpr std::string_view kWorkspaceFileName = "workspace.vxedoc";
inline constexpr std::string_view kMetadataFileName = "metadata.json";

// What loading and saving return.
struct DocumentWorkspaceView {
  Uuid project_id;
  std::uint64_t local_revision = 0;
  std::string workspace_plaintext_hash;
  std::uint64_t workspace_size = 0;
  std::uint64_t group_count = 0;
  std::uint64_t operation_count = 0;
  std::uint64_t schema_count = 0;
  std::string modified_at;
  bool dirty = false;
  boost::json::value content;
};

// The local overview of a project's document.
struct DocumentProjectOverview {
  ProjectApiDocumentResponse server;
  std::optional<DocumentWorkspaceView> workspace;
  std::vector<DocumentLocalVersion> local_versions;
  std::optional<Uuid> local_head_version_id;
  std::optional<Uuid> local_published_version_id;
  bool cross_device_key_protocol_ready = false;
};

// Lowercase hex SHA-256 of the canonical text of a workspace.
std::string workspace_plaintext_hash(const boost::json::value& workspace);

class ApiDocumentService {
 public:
  // `keyring` may be null (then only legacy packages open); `legacy_keys` holds the per-document
  // keys of legacy packages.
  ApiDocumentService(std::shared_ptr<auth::AuthManager> auth,
                     std::shared_ptr<document_keyring::DocumentKeyringService> keyring,
                     std::shared_ptr<content_workspace::ContentWorkspace> workspace,
                     std::shared_ptr<platform::CredentialStore> legacy_keys);
  // A service without a session manager whose master keys are read from `store` under the
  // origin `api_origin` (tools and tests); without `api_origin` it has no keyring.
  ApiDocumentService(std::shared_ptr<content_workspace::ContentWorkspace> workspace,
                     std::shared_ptr<platform::CredentialStore> store, std::optional<std::string> api_origin);
  ApiDocumentService(const ApiDocumentService&) = delete;
  ApiDocumentService& operator=(const ApiDocumentService&) = delete;

  content_workspace::ContentWorkspace& workspace() const noexcept { return *workspace_; }

  // --- Paths ---
  std::filesystem::path project_directory(const Uuid& account_id, const Uuid& project_id) const;
  std::filesystem::path workspace_file_path(const Uuid& account_id, const Uuid& project_id) const;
  std::filesystem::path version_file_path(const Uuid& account_id, const Uuid& project_id, const Uuid& version_id) const;

  // --- metadata.json ---
  // The fresh record when there is no file; never writes.
  CoreResult<DocumentLocalMetadata> load_local_metadata(const Uuid& account_id, const Uuid& project_id) const;
  CoreResult<void> save_local_metadata(const DocumentLocalMetadata& metadata) const;
  // The project's lock, for a caller's own load-change-save of the record.
  std::unique_lock<std::mutex> lock_project(const Uuid& account_id, const Uuid& project_id) const;

  // --- Packages ---
  CoreResult<EncryptedDocumentObject> encrypt_package(const Uuid& account_id, const Uuid& project_id,
                                                      std::string_view object_name, std::string_view plaintext) const;
  CoreResult<std::string> decrypt_package(const Uuid& account_id, const Uuid& project_id, std::string_view object_name,
                                          std::string_view package_bytes) const;
  bool has_active_master_key(const Uuid& account_id) const;
  // Upgrades a legacy workspace.vxedoc to a version 2 package, verified, keeping a one-time backup
  // workspace.legacy-v1; succeeds without change for no file or a current package.
  CoreResult<void> migrate_legacy_workspace(const Uuid& account_id, const Uuid& project_id) const;

  // --- The workspace ---
  CoreResult<DocumentWorkspaceView> load_workspace(const Uuid& account_id, const Uuid& project_id) const;
  CoreResult<DocumentWorkspaceView> save_workspace(const Uuid& account_id, const Uuid& project_id,
                                                   boost::json::value workspace) const;
  // Writes the encrypted default workspace unless one exists; updates `metadata` for the caller
  // to save.
  CoreResult<void> ensure_workspace(const Uuid& account_id, const Uuid& project_id, DocumentLocalMetadata& metadata) const;
  CoreResult<DocumentProjectOverview> local_project_state(const Uuid& account_id, const Uuid& project_id) const;

  // A hook between a save's file and record steps, to prove a crash there reads back as dirty.
  void set_after_file_write_for_test(std::function<bool()> hook) { after_file_write_for_test_ = std::move(hook); }

 private:
  std::optional<document_keyring::KeyStorage> keys() const;
  CoreResult<void> migrate_legacy_locked(const Uuid& account_id, const Uuid& project_id) const;
  CoreResult<DocumentWorkspaceView> load_workspace_locked(const Uuid& account_id, const Uuid& project_id) const;

  std::shared_ptr<auth::AuthManager> auth_;
  std::shared_ptr<document_keyring::DocumentKeyringService> keyring_;
  std::shared_ptr<content_workspace::ContentWorkspace> workspace_;
  std::shared_ptr<platform::CredentialStore> legacy_keys_;
  std::optional<std::string> key_origin_;  // the keys' origin when there is no keyring service

  mutable std::mutex project_locks_mutex_;
  mutable std::map<std::pair<Uuid, Uuid>, std::shared_ptr<std::mutex>> project_locks_;
  std::function<bool()> after_file_write_for_test_;
};

}  // namespace vuru::core::api_document
