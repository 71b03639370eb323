/*
 * Keeps each account's project documents on disk as encrypted packages beside a metadata record,
 * and guards an in-memory portal cache with its build locks. A save prepares the content, then
 * under a per-project lock migrates an old package, seals the new text, writes the file and
 * finally the metadata. A load decrypts the file and compares its digest with the record, which
 * exposes a save that stopped between the two writes. The project mutex is not recursive, so the
 * `_locked` methods serve callers that already hold it. The cache and build-lock mutexes are taken
 * one after the other, not nested.
 */
#include "core/api_document/service.hpp"

#include <system_error>

#include "core/api_document/errors.hpp"
#include "core/api_document/files.hpp"
#include "core/api_document/model.hpp"
#include "core/api_document/workspace_save.hpp"
#include "core/common/saturating.hpp"
#include "core/common/timestamp.hpp"
#include "core/content_workspace/rooted_files.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"

namespace vuru::core::api_document {
namespace {

// A refused save keeps the old file whole; the edit is then only in the window, so the refusal
// goes to the log at warning level, where a support request finds it.
void log_refused_save(const Uuid& project_id, const CoreError& error) {
  log::warn(log::kCoreTarget, "文档工作区保存失败，原文件保持不变",
            {{"project_id", project_id.to_string()}, {"error", error.display()}});
}

namespace fs = std::filesystem;

// Errors count as absence, so a path that cannot be examined is treated like a missing one and
// nothing is thrown.
bool can_stat(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// A missing key or a value that is not an array counts as 0 instead of failing the save.
std::uint64_t array_size(const boost::json::object& root, std::string_view key) {
  const auto* value = root.if_contains(key);
  return value != nullptr && value->is_array() ? value->get_array().size() : 0;
}

}  // namespace

// Hashes the canonical text, the same form that save_workspace seals, so the result can be
// compared with a stored digest.
std::string workspace_plaintext_hash(const boost::json::value& workspace) {
  auto text = canonical_json_text(workspace);
  return sha256_hex(text ? *text : std::string());
}

// Leaves `http_` unset; build() fills it in afterwards.
ApiDocumentService::ApiDocumentService(std::shared_ptr<auth::AuthManager> auth,
                                       std::shared_ptr<document_keyring::DocumentKeyringService> keyring,
                                       std::shared_ptr<content_workspace::ContentWorkspace> workspace,
                                       std::shared_ptr<platform::CredentialStore> legacy_keys)
    : auth_(std::move(auth)),
      keyring_(std::move(keyring)),
      workspace_(std::move(workspace)),
      legacy_keys_(std::move(legacy_keys)) {}

// Leaves the auth manager and keyring empty. Keys then come from `store` under `api_origin`, and
// without an origin keys() has no storage to offer.
ApiDocumentService::ApiDocumentService(std::shared_ptr<content_workspace::ContentWorkspace> workspace,
                                       std::shared_ptr<platform::CredentialStore> store,
                                       std::optional<std::string> api_origin)
    : workspace_(std::move(workspace)), legacy_keys_(std::move(store)), key_origin_(std::move(api_origin)) {}

// A factory rather than a constructor because creating the HTTP client can fail; in that case no
// service is made.
CoreResult<std::shared_ptr<ApiDocumentService>> ApiDocumentService::build(
    std::shared_ptr<auth::AuthManager> auth, std::shared_ptr<document_keyring::DocumentKeyringService> keyring,
    std::shared_ptr<content_workspace::ContentWorkspace> workspace,
    std::shared_ptr<platform::CredentialStore> legacy_keys, ApiDocumentServiceOptions options) {
  net::HttpClientOptions client;
  client.user_agent = std::string(kDocumentUserAgent);
  client.connect_timeout = std::chrono::seconds(10);
  client.total_timeout = std::chrono::seconds(60);
  // With redirects off, a request goes only to the address it was made for.
  client.follow_redirects = false;
  client.extra_ca_pem = std::move(options.extra_ca_pem);
  auto http = net::HttpClient::create(std::move(client));
  if (!http) return CoreError(std::move(http).error());
  auto service = std::make_shared<ApiDocumentService>(std::move(auth), std::move(keyring), std::move(workspace),
                                                      std::move(legacy_keys));
  service->http_ = std::move(http).value();
  return service;
}

// Erasing a build lock does not destroy a mutex that someone still holds, because
// portal_build_lock hands out shared ownership. The next request for that project gets a new
// mutex, independent of the old one.
void ApiDocumentService::clear_caches() const {
  {
    std::lock_guard lock{portal_cache_mutex_};
    portal_cache_.clear();
  }
  std::lock_guard lock{build_locks_mutex_};
  build_locks_.clear();
}

// Neither this nor the other evictions touch `project_locks_`: those entries must stay so that all
// writers of a project meet on one mutex.
void ApiDocumentService::evict_project_cache(const Uuid& user_id, const Uuid& project_id) const {
  {
    std::lock_guard lock{portal_cache_mutex_};
    portal_cache_.evict(user_id, project_id);
  }
  std::lock_guard lock{build_locks_mutex_};
  build_locks_.erase({user_id, project_id});
}

void ApiDocumentService::evict_account_cache(const Uuid& user_id) const {
  {
    std::lock_guard lock{portal_cache_mutex_};
    portal_cache_.evict(user_id, std::nullopt);
  }
  std::lock_guard lock{build_locks_mutex_};
  // The map key is the pair (account, project), so `entry.first.first` is the account id.
  std::erase_if(build_locks_, [&](const auto& entry) { return entry.first.first == user_id; });
}

// Returns the mutex unlocked. Finding or creating it under the map's mutex gives concurrent
// callers the same object, and the caller waits on it after the map is free again.
std::shared_ptr<std::mutex> ApiDocumentService::portal_build_lock(const Uuid& user_id, const Uuid& project_id) const {
  std::lock_guard lock{build_locks_mutex_};
  auto& slot = build_locks_[{user_id, project_id}];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

// The snapshot is shared, so a caller can go on reading it after the cache has evicted it.
std::shared_ptr<const PortalSnapshot> ApiDocumentService::cached_portal_snapshot(const PortalSnapshotKey& key) const {
  std::lock_guard lock{portal_cache_mutex_};
  return portal_cache_.get(key);
}

void ApiDocumentService::store_portal_snapshot(PortalSnapshotKey key, std::shared_ptr<const PortalSnapshot> snapshot) const {
  std::lock_guard lock{portal_cache_mutex_};
  portal_cache_.insert(std::move(key), std::move(snapshot));
}

// Both figures are read under one lock and so describe the same moment.
std::pair<std::size_t, std::uint64_t> ApiDocumentService::portal_cache_usage() const {
  std::lock_guard lock{portal_cache_mutex_};
  return {portal_cache_.size(), portal_cache_.total_bytes()};
}

std::size_t ApiDocumentService::portal_build_lock_count() const {
  std::lock_guard lock{build_locks_mutex_};
  return build_locks_.size();
}

// The keyring's storage takes precedence, then the plain store with its origin. An empty result
// reaches the encrypt and decrypt calls as a null storage pointer.
std::optional<document_keyring::KeyStorage> ApiDocumentService::keys() const {
  if (keyring_) return keyring_->storage();
  if (key_origin_) return document_keyring::KeyStorage{*legacy_keys_, *key_origin_};
  return std::nullopt;
}

fs::path ApiDocumentService::project_directory(const Uuid& account_id, const Uuid& project_id) const {
  return workspace_->project_documents_directory(account_id, project_id);
}

// Metadata, packages, backups and restores all go through here, so the check that the content
// folder is present covers each of them.
CoreResult<void> ApiDocumentService::write_project_file(const fs::path& path, std::string_view bytes) const {
  if (auto present = workspace_->require_root(); !present) return present;
  return content_workspace::write_file_atomically(workspace_->root(), path, bytes);
}

CoreResult<void> ApiDocumentService::remove_project_file(const fs::path& path) const {
  return content_workspace::remove_tree_below(workspace_->root(), path);
}

fs::path ApiDocumentService::workspace_file_path(const Uuid& account_id, const Uuid& project_id) const {
  return project_directory(account_id, project_id) / kWorkspaceFileName;
}

fs::path ApiDocumentService::version_file_path(const Uuid& account_id, const Uuid& project_id,
                                               const Uuid& version_id) const {
  return project_directory(account_id, project_id) / version_object_relative_path(version_id);
}

// The map's mutex is released before the wait on the project's own, so a long save in one project
// does not hold up the others. Locking twice on one thread is not allowed; code that holds this
// lock calls the `_locked` variants.
std::unique_lock<std::mutex> ApiDocumentService::lock_project(const Uuid& account_id, const Uuid& project_id) const {
  std::shared_ptr<std::mutex> mutex;
  {
    std::lock_guard guard(project_locks_mutex_);
    auto& slot = project_locks_[{account_id, project_id}];
    if (!slot) slot = std::make_shared<std::mutex>();
    mutex = slot;
  }
  // Entries are never removed, so the mutex outlives the lock.
  return std::unique_lock<std::mutex>(*mutex);
}

CoreResult<DocumentLocalMetadata> ApiDocumentService::load_local_metadata(const Uuid& account_id,
                                                                          const Uuid& project_id) const {
  // A missing folder is not an empty project: its documents are only out of reach.
  if (auto present = workspace_->require_root(); !present) return std::move(present).error();
  // Takes no lock itself. A caller that changes the record and saves it back needs the project
  // lock around both steps.
  auto text = read_file(project_directory(account_id, project_id) / kMetadataFileName);
  if (!text) {
    // Only a missing file means a new project. Any other read error is passed on, since a fresh
    // record saved later would replace the existing one.
    if (is_not_found(text.error())) return fresh_metadata(account_id, project_id);
    return std::move(text).error();
  }
  VURU_TRY(metadata, parse_metadata(*text));
  // A record that parses must still belong to this account and project, so one copied from another
  // folder is refused.
  if (auto r = check_metadata_binding(metadata, account_id, project_id); !r) return std::move(r).error();
  return metadata;
}

// The target folder comes from the ids inside `metadata`. The text is built first, so a record
// that cannot be serialised leaves the old file untouched.
CoreResult<void> ApiDocumentService::save_local_metadata(const DocumentLocalMetadata& metadata) const {
  VURU_TRY(text, metadata_json_text(metadata));
  return write_project_file(project_directory(metadata.user_id, metadata.project_id) / kMetadataFileName, text);
}

// The package is bound to account, project and object name; decrypting needs the same three
// values.
CoreResult<EncryptedDocumentObject> ApiDocumentService::encrypt_package(const Uuid& account_id, const Uuid& project_id,
                                                                        std::string_view object_name,
                                                                        std::string_view plaintext) const {
  const auto storage = keys();
  return api_document::encrypt_package(storage ? &*storage : nullptr,
                                       PackageBinding{account_id, project_id, std::string(object_name)}, plaintext);
}

// Also hands over `legacy_keys_`, the store from which migrate_legacy_locked opens old packages.
CoreResult<std::string> ApiDocumentService::decrypt_package(const Uuid& account_id, const Uuid& project_id,
                                                            std::string_view object_name,
                                                            std::string_view package_bytes) const {
  const auto storage = keys();
  return api_document::decrypt_package(storage ? &*storage : nullptr, *legacy_keys_,
                                       PackageBinding{account_id, project_id, std::string(object_name)}, package_bytes);
}

// Having no key storage is a plain "no"; an error is left for a storage that could not be read.
CoreResult<bool> ApiDocumentService::has_active_master_key(const Uuid& account_id) const {
  const auto storage = keys();
  if (!storage) return false;
  return document_keyring::has_active_master_key(*storage, account_id);
}

// An unreadable credential store gives an empty result and a warning, so that callers can tell
// "unknown" from "no key".
std::optional<bool> ApiDocumentService::key_protocol_readiness(const Uuid& account_id) const {
  auto held = has_active_master_key(account_id);
  if (held) return *held;
  log::warn(log::kCoreTarget, "无法读取本机凭据存储，文档密钥状态未知", {{"error", held.error().display()}});
  return std::nullopt;
}

// Takes the project lock, so it must not be called by code that already holds it.
CoreResult<void> ApiDocumentService::migrate_legacy_workspace(const Uuid& account_id, const Uuid& project_id) const {
  auto lock = lock_project(account_id, project_id);
  return migrate_legacy_locked(account_id, project_id);
}

// Replaces a version 1 workspace package with one in the current format, reads it back, and only
// then updates the metadata. The caller holds the project lock. A missing file is success with
// nothing to do.
CoreResult<void> ApiDocumentService::migrate_legacy_locked(const Uuid& account_id, const Uuid& project_id) const {
  const auto path = workspace_file_path(account_id, project_id);
  auto previous = read_file(path);
  if (!previous) {
    if (is_not_found(previous.error())) return {};
    return std::move(previous).error();
  }
  VURU_TRY(version, read_package_version(*previous));
  if (!version) return client_error("文档加密包缺少 package_version");
  // Version 2 and later end here, so repeated calls, such as the one in every save, cost only a
  // read.
  if (*version > 1) return {};

  const PackageBinding binding{account_id, project_id, std::string(kWorkspaceObjectName)};
  // Decrypting, parsing, validating and resealing all happen in memory before the first write, so
  // a failure up to that point leaves the disk as it was. The parsed value serves validation only;
  // the original plaintext is what gets sealed.
  VURU_TRY(plaintext, decrypt_legacy_package(*legacy_keys_, binding, *previous));
  auto parsed = json::parse_value(plaintext);
  if (!parsed) return CoreError{std::move(parsed).error()};
  if (auto r = validate_workspace(project_id, *parsed); !r) return r;
  VURU_TRY(sealed, encrypt_package(account_id, project_id, kWorkspaceObjectName, plaintext));

  const auto backup = sibling_with_extension(path, "legacy-v1");
  // symlink_status does not follow links, so even a link whose target is gone counts as an
  // existing backup.
  std::error_code ec;
  // An existing backup is the first legacy content and is never replaced.
  if (!fs::exists(fs::symlink_status(backup, ec))) {
    if (auto r = write_project_file(backup, *previous); !r) return r;
  }
  // Restores from the bytes read at the start, not from the backup file, which may hold earlier
  // legacy content.
  auto restore = [&] { return write_project_file(path, *previous); };
  if (auto r = write_project_file(path, sealed.package_bytes); !r) {
    (void)restore();
    return r;
  }

  const auto storage = keys();
  // Reads the file back from disk and opens it with the version 2 routine, so a leftover legacy
  // package would not pass. Inside the lambda VURU_TRY returns from the lambda only, which gives
  // the code below the chance to restore the old file.
  auto verified = [&]() -> CoreResult<std::string> {
    VURU_TRY(bytes, read_file(path));
    return decrypt_package_v2(storage ? &*storage : nullptr, binding, bytes);
  }();
  if (!verified) {
    if (auto r = restore(); !r) {
      return client_error_owned("文档工作区迁移验证失败，且恢复旧工作区失败：" + verified.error().display() + "；" +
                                r.error().display());
    }
    return std::move(verified).error();
  }
  // A successful decryption does not yet show that the content is the same, so the text is
  // compared byte for byte.
  if (*verified != plaintext) {
    if (auto r = restore(); !r) {
      return client_error_owned("文档工作区迁移后的明文校验失败，且恢复旧工作区失败：" + r.error().display());
    }
    return client_error("文档工作区迁移后的明文校验失败，已恢复旧工作区");
  }

  VURU_TRY(metadata, load_local_metadata(account_id, project_id));
  metadata.schema_version = kMetadataSchemaVersion;
  // Only the digest, size and keyring fields change. Revision, counts and the dirty flag stay,
  // because the content itself is the same.
  metadata.workspace_plaintext_hash = sealed.plaintext_sha256;
  metadata.workspace_size = sealed.plaintext_size;
  metadata.active_keyring_id = sealed.keyring_id;
  metadata.active_keyring_version = sealed.keyring_version;
  // If the record cannot be saved, the old package goes back so that file and record match again.
  // If that fails too, the message carries both errors.
  if (auto saved = save_local_metadata(metadata); !saved) {
    if (auto r = restore(); !r) {
      return client_error_owned("保存文档迁移元数据失败，且恢复旧工作区失败：" + saved.error().display() + "；" +
                                r.error().display());
    }
    return saved;
  }
  return {};
}

CoreResult<DocumentWorkspaceView> ApiDocumentService::load_workspace(const Uuid& account_id,
                                                                     const Uuid& project_id) const {
  auto lock = lock_project(account_id, project_id);
  return load_workspace_locked(account_id, project_id);
}

CoreResult<DocumentWorkspaceView> ApiDocumentService::load_workspace_locked(const Uuid& account_id,
                                                                            const Uuid& project_id) const {
  // Read even when there is no workspace file, so an unreachable folder or a foreign record fails
  // the call instead of being answered with default content.
  VURU_TRY(metadata, load_local_metadata(account_id, project_id));
  const auto path = workspace_file_path(account_id, project_id);
  DocumentWorkspaceView view;
  view.project_id = project_id;
  // The default workspace is only returned, not written to disk. The group count of 1 has to agree
  // with default_workspace and with ensure_workspace.
  if (!can_stat(path)) {
    view.content = default_workspace(project_id);
    VURU_TRY(text, canonical_json_text(view.content));
    view.workspace_plaintext_hash = sha256_hex(text);
    view.workspace_size = text.size();
    view.group_count = 1;
    view.modified_at = now_rfc3339();
    return view;
  }
  VURU_TRY(bytes, read_file(path));
  VURU_TRY(plaintext, decrypt_package(account_id, project_id, kWorkspaceObjectName, bytes));
  auto parsed = json::parse_value(plaintext);
  if (!parsed) return CoreError{std::move(parsed).error()};
  // Stored content passes validation again before it enters the view, so a bad file gives an error
  // and not a half-filled result.
  if (auto r = validate_workspace(project_id, *parsed); !r) return std::move(r).error();

  view.content = std::move(parsed).value();
  view.local_revision = metadata.local_revision;
  view.workspace_size = metadata.workspace_size;
  view.group_count = metadata.group_count;
  view.operation_count = metadata.operation_count;
  view.schema_count = metadata.schema_count;
  view.dirty = metadata.dirty;
  view.modified_at = metadata.modified_at ? *metadata.modified_at : now_rfc3339();
  // The file is written before the record: a record that does not describe the file (a save
  // interrupted between the two) reads as unsynchronised content with the file's own digest.
  const auto actual = sha256_hex(plaintext);
  view.workspace_plaintext_hash = actual;
  // Suppose the record holds digest A, size 100 and revision 4, while the file has digest B and
  // 120 bytes. The view then reports B, 120 and dirty, but revision and counts still come from the
  // record. A record without a digest is not compared, and its values stand.
  if (metadata.workspace_plaintext_hash && *metadata.workspace_plaintext_hash != actual) {
    view.dirty = true;
    view.workspace_size = plaintext.size();
  }
  return view;
}

// Preparation runs before the lock is taken, so refused content neither waits for another save nor
// touches the disk.
CoreResult<DocumentWorkspaceView> ApiDocumentService::save_workspace(const Uuid& account_id, const Uuid& project_id,
                                                                     boost::json::value workspace) const {
  VURU_TRY(prepared, prepare_workspace_for_save(project_id, std::move(workspace)));
  // `root` and `text` refer into `prepared`, which must stay unchanged until the method ends.
  const auto& root = prepared.content.get_object();
  const std::string& text = prepared.canonical_text;

  auto lock = lock_project(account_id, project_id);
  // Runs before the new text is sealed so that legacy content gets its backup before the file is
  // overwritten. The lock is already held, hence the `_locked` variant.
  if (auto r = migrate_legacy_locked(account_id, project_id); !r) return std::move(r).error();
  VURU_TRY(sealed, encrypt_package(account_id, project_id, kWorkspaceObjectName, text));

  VURU_TRY(metadata, load_local_metadata(account_id, project_id));
  metadata.schema_version = kMetadataSchemaVersion;
  // At the largest 64-bit value the revision stays there instead of wrapping to 0, which would
  // look like an older copy.
  metadata.local_revision = saturating_add(metadata.local_revision, std::uint64_t{1});
  metadata.workspace_plaintext_hash = sealed.plaintext_sha256;
  metadata.workspace_size = sealed.plaintext_size;
  metadata.group_count = array_size(root, "groups");
  metadata.operation_count = array_size(root, "operations");
  metadata.schema_count = array_size(root, "schemas");
  metadata.modified_at = now_rfc3339();
  metadata.dirty = true;
  metadata.active_keyring_id = sealed.keyring_id;
  metadata.active_keyring_version = sealed.keyring_version;

  const auto path = workspace_file_path(account_id, project_id);
  // Empty means there was no file before, in which case a rollback deletes instead of rewriting. A
  // file that exists but cannot be read stops the save, since it could not be put back later.
  std::optional<std::string> kept;
  if (auto previous = read_file(path); previous) {
    kept = std::move(previous).value();
  } else if (!is_not_found(previous.error())) {
    return std::move(previous).error();
  }
  // The file goes first. If this write is refused, the metadata on disk has not been touched and
  // still describes the old file.
  if (auto r = write_project_file(path, sealed.package_bytes); !r) {
    log_refused_save(project_id, r.error());
    return std::move(r).error();
  }
  // A hook that returns false stops between the two writes and skips the rollback, leaving the
  // mismatch that load_workspace_locked detects.
  if (after_file_write_for_test_ && !after_file_write_for_test_()) {
    return client_error("测试中断");
  }
  if (auto saved = save_local_metadata(metadata); !saved) {
    log_refused_save(project_id, saved.error());
    // Undoes the file write so that the old record and the old content match again. If this fails
    // as well, both errors go into one message.
    CoreResult<void> restored;
    if (kept) {
      restored = write_project_file(path, *kept);
    } else {
      restored = remove_project_file(path);
    }
    if (!restored) {
      return client_error_owned("保存文档元数据失败，且恢复原工作区失败：" + saved.error().display() + "；" +
                                restored.error().display());
    }
    return std::move(saved).error();
  }
  // Answers with what can be read back from disk. load_workspace would block here on the lock this
  // method still holds.
  return load_workspace_locked(account_id, project_id);
}

// Fills the caller's `metadata` for a newly created workspace but does not save it; that is left
// to the caller. With an existing file only the migration runs and `metadata` stays unchanged. The
// migration takes the project lock, so the caller must not hold it.
CoreResult<void> ApiDocumentService::ensure_workspace(const Uuid& account_id, const Uuid& project_id,
                                                      DocumentLocalMetadata& metadata) const {
  const auto path = workspace_file_path(account_id, project_id);
  if (can_stat(path)) return migrate_legacy_workspace(account_id, project_id);
  VURU_TRY(text, canonical_json_text(default_workspace(project_id)));
  VURU_TRY(sealed, encrypt_package(account_id, project_id, kWorkspaceObjectName, text));
  metadata.schema_version = kMetadataSchemaVersion;
  // These fields are set before the file is written, so after an error `metadata` describes a
  // workspace that was not stored.
  metadata.local_revision = 1;
  metadata.workspace_plaintext_hash = sealed.plaintext_sha256;
  metadata.workspace_size = sealed.plaintext_size;
  metadata.group_count = 1;
  metadata.operation_count = 0;
  metadata.schema_count = 0;
  metadata.modified_at = now_rfc3339();
  metadata.dirty = true;
  metadata.active_keyring_id = sealed.keyring_id;
  metadata.active_keyring_version = sealed.keyring_version;
  return write_project_file(path, sealed.package_bytes);
}

// Works from local files alone. A project without a recorded server state is refused even if a
// workspace file exists, because the overview needs that state.
CoreResult<DocumentProjectOverview> ApiDocumentService::local_project_state(const Uuid& account_id,
                                                                            const Uuid& project_id) const {
  VURU_TRY(metadata, load_local_metadata(account_id, project_id));
  if (!metadata.server) return client_error("当前设备没有该项目的可信文档状态，请联网初始化或同步一次");
  DocumentProjectOverview overview;
  // Without a file the overview carries no workspace, rather than the default one that
  // load_workspace would supply.
  if (can_stat(workspace_file_path(account_id, project_id))) {
    VURU_TRY(view, load_workspace(account_id, project_id));
    overview.workspace = std::move(view);
  }
  overview.server = *metadata.server;
  overview.local_versions = metadata.versions;
  overview.local_head_version_id = metadata.local_head_version_id;
  overview.local_published_version_id = metadata.local_published_version_id;
  overview.cross_device_key_protocol_ready = key_protocol_readiness(account_id);
  return overview;
}

}  // namespace vuru::core::api_document
