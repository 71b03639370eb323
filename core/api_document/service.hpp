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

#include "core/api_document/capture_import.hpp"
#include "core/api_document/package.hpp"
#include "core/api_document/portal_cache.hpp"
#include "core/api_document/records.hpp"
#include "core/api_document/workspace_save.hpp"
#include "core/auth/auth_manager.hpp"
#include "core/content_workspace/workspace.hpp"
#include "core/document_keyring/service.hpp"
#include "core/net/http_client.hpp"
#include "platform/credential_store.hpp"

namespace vuru::core::document_exchange {
enum class DocumentExportFormat;
struct DocumentExportResult;
}  // namespace vuru::core::document_exchange

namespace vuru::core::api_document {

enum class DocumentImportMode;
struct DocumentImportPreview;
struct DocumentImportResult;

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
  // None when the credential store could not be read (locked, unreachable): the key may be held.
  std::optional<bool> cross_device_key_protocol_ready = false;
};

inline constexpr std::string_view kDocumentUserAgent = "Vexlin-Vuru-Document/1.0.4";

// What the document service's own HTTP client may differ in (tests trust their own CA).
struct ApiDocumentServiceOptions {
  std::optional<std::string> extra_ca_pem;
};

// What a capture import returns: the new operation's id and the saved workspace.
struct CaptureImportResult {
  std::string operation_id;
  DocumentWorkspaceView workspace;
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
  // The service of the application: its own HTTP client for document object transfers (user agent
  // kDocumentUserAgent, 10 s to connect, 60 s per request, no redirects), an empty portal snapshot
  // cache and build-lock map. Fails with the HTTP error when the client cannot be built.
  static CoreResult<std::shared_ptr<ApiDocumentService>> build(
      std::shared_ptr<auth::AuthManager> auth, std::shared_ptr<document_keyring::DocumentKeyringService> keyring,
      std::shared_ptr<content_workspace::ContentWorkspace> workspace,
      std::shared_ptr<platform::CredentialStore> legacy_keys, ApiDocumentServiceOptions options = {});
  ApiDocumentService(const ApiDocumentService&) = delete;
  ApiDocumentService& operator=(const ApiDocumentService&) = delete;

  // The session service of the document operations; null for a service made without one.
  const std::shared_ptr<auth::AuthManager>& auth() const noexcept { return auth_; }
  content_workspace::ContentWorkspace& workspace() const noexcept { return *workspace_; }
  const std::shared_ptr<content_workspace::ContentWorkspace>& workspace_handle() const noexcept { return workspace_; }
  // Where legacy per-document keys are kept.
  const std::shared_ptr<platform::CredentialStore>& legacy_key_store() const noexcept { return legacy_keys_; }
  // Null for a service made without build().
  const std::shared_ptr<net::HttpClient>& http_client() const noexcept { return http_; }

  // --- Portal snapshot cache ---
  // Empties the snapshot cache, then the build-lock map.
  void clear_caches() const;
  void evict_project_cache(const Uuid& user_id, const Uuid& project_id) const;
  void evict_account_cache(const Uuid& user_id) const;
  // The mutex a snapshot build of the project holds; taken before the cache mutex, never after.
  std::shared_ptr<std::mutex> portal_build_lock(const Uuid& user_id, const Uuid& project_id) const;
  std::shared_ptr<const PortalSnapshot> cached_portal_snapshot(const PortalSnapshotKey& key) const;
  void store_portal_snapshot(PortalSnapshotKey key, std::shared_ptr<const PortalSnapshot> snapshot) const;
  // A copy of the cache's bookkeeping, for tests: entries and total bytes.
  std::pair<std::size_t, std::uint64_t> portal_cache_usage() const;
  std::size_t portal_build_lock_count() const;

  // --- Paths ---
  std::filesystem::path project_directory(const Uuid& account_id, const Uuid& project_id) const;
  std::filesystem::path workspace_file_path(const Uuid& account_id, const Uuid& project_id) const;
  std::filesystem::path version_file_path(const Uuid& account_id, const Uuid& project_id, const Uuid& version_id) const;
  // Writes a file of a project directory (write_file_atomic's replacement) below the workspace root,
  // never through a link (content_workspace::write_file_below); removes one the same way.
  CoreResult<void> write_project_file(const std::filesystem::path& path, std::string_view bytes) const;
  CoreResult<void> remove_project_file(const std::filesystem::path& path) const;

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
  // False without a document keyring; else document_keyring::has_active_master_key.
  CoreResult<bool> has_active_master_key(const Uuid& account_id) const;
  // The overview's cross_device_key_protocol_ready: the answer above, none (with a warning logged)
  // when the credential store could not be read.
  std::optional<bool> key_protocol_readiness(const Uuid& account_id) const;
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

  // Appends the operation of a captured request (and, when asked, its sanitised example) to the
  // project's workspace and saves it. The argument checks run before anything is read.
  CoreResult<CaptureImportResult> import_capture_operation(const Uuid& account_id, const Uuid& project_id,
                                                           const capture::CaptureDetailView& detail,
                                                           const CaptureImportRequest& request) const;

  // --- Import and export of OpenAPI / Swagger files (document_exchange) ---
  // Reads and converts the file at the absolute `path`; writes nothing.
  CoreResult<DocumentImportPreview> preview_import(const Uuid& project_id, std::string_view path) const;
  // Converts the file and saves it as the workspace, replacing it or merged into it.
  CoreResult<DocumentImportResult> apply_import(const Uuid& account_id, const Uuid& project_id, std::string_view path,
                                                DocumentImportMode mode) const;
  // Renders the workspace in `format` and writes it to the absolute `path`.
  CoreResult<document_exchange::DocumentExportResult> export_document(const Uuid& account_id, const Uuid& project_id,
                                                                      std::string_view path,
                                                                      document_exchange::DocumentExportFormat format) const;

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

  std::shared_ptr<net::HttpClient> http_;
  mutable std::mutex portal_cache_mutex_;
  mutable PortalSnapshotCache portal_cache_;
  mutable std::mutex build_locks_mutex_;
  mutable std::map<std::pair<Uuid, Uuid>, std::shared_ptr<std::mutex>> build_locks_;

  mutable std::mutex project_locks_mutex_;
  mutable std::map<std::pair<Uuid, Uuid>, std::shared_ptr<std::mutex>> project_locks_;
  std::function<bool()> after_file_write_for_test_;
};

}  // namespace vuru::core::api_document
