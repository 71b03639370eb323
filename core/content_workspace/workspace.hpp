#pragma once
// ContentWorkspace: the one owner of the content workspace tree at run time, opened once at
// start-up and shared by the application state and the document service.
//
// Locks: the operation lock serialises every structural change (binding, pending clean-up retry,
// and the later move, attach, removal and reset); it is always taken before the state lock, and
// an operation that leaves it through an exception marks it broken, after which every attempt to
// take it fails with CONTENT_WORKSPACE_LOCK_FAILED. The state lock (readers-writer) guards the
// root, the manifest, the bindings and the migrating flag; document file operations take only its
// shared side, for the directory lookup.
//
// Every operation is blocking file-system work and may be called from any thread; errors are
// CoreError values.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/common/uuid.hpp"
#include "core/content_workspace/layout.hpp"
#include "core/content_workspace/records.hpp"
#include "core/error/core_error.hpp"
#include "core/json/json.hpp"

namespace vuru::core::content_workspace {

struct ContentWorkspaceStatus {
  Uuid workspace_id;
  std::string current_path;
  std::string default_path;
  std::string environment_id;
  std::uint32_t manifest_version = 1;
  bool customized = false;
  std::uint64_t pending_cleanup_count = 0;
  bool migrating = false;
  // The custom folder the pointer names is not there (an unplugged drive): nothing is created in
  // its place until it is back, picked again, or left for a new workspace.
  bool root_missing = false;

  static constexpr std::string_view json_name = "ContentWorkspaceStatus";
  static constexpr auto json_fields = json::fields(
      json::field("workspace_id", &ContentWorkspaceStatus::workspace_id),
      json::field("current_path", &ContentWorkspaceStatus::current_path),
      json::field("default_path", &ContentWorkspaceStatus::default_path),
      json::field("environment_id", &ContentWorkspaceStatus::environment_id),
      json::field("manifest_version", &ContentWorkspaceStatus::manifest_version),
      json::field("customized", &ContentWorkspaceStatus::customized),
      json::field("pending_cleanup_count", &ContentWorkspaceStatus::pending_cleanup_count),
      json::field("migrating", &ContentWorkspaceStatus::migrating),
      json::field("root_missing", &ContentWorkspaceStatus::root_missing));
};

// Something the user is told in the window about the workspace as it was opened: a damaged file
// set aside, bookkeeping a full disk refused, a missing custom folder.
struct WorkspaceNotice {
  std::string code;
  std::string message;
};

struct ProjectRef {
  Uuid id;
  std::string slug;
};

struct ContentWorkspaceSize {
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
};

// The result of a move, in this member order.
struct ContentWorkspaceMigrationResult {
  ContentWorkspaceStatus workspace;
  std::string source_path;
  std::string target_path;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  bool source_retained = false;

  static constexpr std::string_view json_name = "ContentWorkspaceMigrationResult";
  static constexpr auto json_fields = json::fields(
      json::field("workspace", &ContentWorkspaceMigrationResult::workspace),
      json::field("source_path", &ContentWorkspaceMigrationResult::source_path),
      json::field("target_path", &ContentWorkspaceMigrationResult::target_path),
      json::field("file_count", &ContentWorkspaceMigrationResult::file_count),
      json::field("total_bytes", &ContentWorkspaceMigrationResult::total_bytes),
      json::field("source_retained", &ContentWorkspaceMigrationResult::source_retained));
};

// The outcome of removing or resetting a project's directory.
struct ProjectDirectoryCleanup {
  Uuid project_id;
  bool removed = false;
  bool cleanup_pending = false;
};

// A prefix of the temporary sibling a move copies into.
inline constexpr std::string_view kMigrationDirectoryPrefix = ".vexlin-vuru-workspace-migration-";

struct BindingKey {
  Uuid account_id;
  Uuid project_id;
  friend bool operator==(const BindingKey&, const BindingKey&) = default;
};
struct BindingKeyHash {
  std::size_t operator()(const BindingKey& key) const noexcept;
};
using Bindings = std::unordered_map<BindingKey, std::filesystem::path, BindingKeyHash>;

class ContentWorkspace {
 public:
  // Opens the workspace of `environment_id` with its pointer file in `app_data` (the folder of
  // settings.json): chooses the root, checks or creates its manifest, scans the bindings, rewrites
  // the pointer and retries the pending clean-up (a failure of the retry is only logged). A pointer
  // or manifest that cannot be decoded is set aside ("<name>.corrupt-<UTC>") and started afresh;
  // a pointer or manifest that cannot be written (a full disk) is written again by the next
  // operation; a custom root that is missing is not re-created (status().root_missing). Each of
  // these is a startup notice. Abandoned temporary siblings of killed writes in `app_data` and in
  // the root are removed. Fails only on what cannot be started around: an unreadable file, a
  // manifest of another environment or workspace.
  static CoreResult<std::shared_ptr<ContentWorkspace>> open_for_environment(const std::filesystem::path& app_data,
                                                                            std::string environment_id);

  ContentWorkspace(const ContentWorkspace&) = delete;
  ContentWorkspace& operator=(const ContentWorkspace&) = delete;

  ContentWorkspaceStatus status() const;
  // What the start found that the user is to be told, in the order found.
  const std::vector<WorkspaceNotice>& startup_notices() const noexcept { return startup_notices_; }
  // Called, on the operation's thread, with the notice of an operation that found a folder or
  // other entry standing where the pointer or the workspace manifest belongs, set it aside as the
  // start does and wrote the file afresh. Set once, before the first operation.
  void set_notice_listener(std::function<void(const WorkspaceNotice&)> listener) {
    notice_listener_ = std::move(listener);
  }
  // Whether a pointer or manifest write refused at start still waits to be written.
  bool has_unsaved_bookkeeping() const;
  // A missing root that is back is opened (manifest checked, bindings scanned); else nothing.
  void recheck_missing_root();
  // Leaves a missing custom root for the default place: its workspace when there is one, else a
  // new one. CONTENT_WORKSPACE_ROOT_PRESENT while the custom root is there.
  CoreResult<ContentWorkspaceStatus> start_new_workspace();
  std::filesystem::path root() const;
  // The folder of the pointer file (the folder of settings.json).
  const std::filesystem::path& app_data_folder() const noexcept { return app_data_; }
  // CONTENT_WORKSPACE_ROOT_MISSING, naming the folder, while the root is missing or a custom root
  // has gone since (a drive unplugged while running): what lives there can be neither read nor
  // written, and must never read as nothing stored.
  CoreResult<void> require_root() const;
  const std::string& environment_id() const noexcept { return environment_id_; }
  std::filesystem::path account_directory(const Uuid& account_id) const;
  std::filesystem::path account_data_directory(const Uuid& account_id) const;
  // The bound directory, else the default one ("p<b36>") under the root; creates nothing.
  std::filesystem::path project_documents_directory(const Uuid& account_id, const Uuid& project_id) const;

  // Binds the project to a directory (creating it, taking over older content) and returns it.
  CoreResult<std::filesystem::path> ensure_project_directory(const Uuid& account_id, const Uuid& project_id,
                                                             std::string_view project_slug);
  CoreResult<void> ensure_project_directories(const Uuid& account_id, const std::vector<ProjectRef>& projects);

  CoreResult<void> verify_integrity() const;
  CoreResult<ContentWorkspaceSize> root_fingerprint() const;
  CoreResult<ContentWorkspaceSize> project_documents_fingerprint(const Uuid& account_id, const Uuid& project_id) const;

  CoreResult<void> save_pointer(const std::optional<PendingMigration>& pending_migration);
  // Records a directory below `root` for deletion later. The caller holds the operation lock.
  CoreResult<void> add_pending_cleanup(const std::filesystem::path& root, const std::filesystem::path& path);
  // Deletes what the list names (entries that do not resolve to plain names below the root, or
  // whose path crosses a link, are kept and logged, never deleted) and rewrites the manifest.
  CoreResult<void> retry_pending_cleanup();

  // --- Moving and attaching (the target passed the directory checks) ---
  // Copies the workspace into a temporary sibling of `target`, verifies the copy, renames it into
  // place, switches the pointer and the live state, then deletes the old root. A failure leaves
  // the live workspace as it was and removes the copy. Refused before anything changes: a target
  // inside the root (CONTENT_WORKSPACE_TARGET_INSIDE_ROOT, also through links or ".."), and a tree
  // holding a link or anything but folders and regular files (CONTENT_WORKSPACE_SPECIAL_FILE_REJECTED).
  CoreResult<ContentWorkspaceMigrationResult> migrate_to(std::string_view target);
  // Switches to an existing workspace of the same environment; changes none of its files. The
  // missing root itself, back again, may be picked.
  CoreResult<ContentWorkspaceStatus> attach_existing(std::string_view target);

  // --- Removal ---
  // Unbinds a project deleted on the server and deletes its directory (through the account's
  // trash); what cannot be deleted now waits in the pending clean-up list. A directory whose path
  // crosses a link is refused (CONTENT_WORKSPACE_REPARSE_POINT_REJECTED) before anything changes.
  CoreResult<ProjectDirectoryCleanup> remove_project_directory(const Uuid& account_id, const Uuid& project_id);
  // Gives a bound project a new, empty directory in the same place; the old content goes.
  CoreResult<ProjectDirectoryCleanup> reset_project_local_copy(const Uuid& account_id, const Uuid& project_id,
                                                               std::string_view project_slug);
  // Deletes the account's workspace and app-data directories and drops its bindings.
  CoreResult<void> remove_account_data(const Uuid& account_id);

  // The operation lock, for the structural operations built on this service.
  class OperationGuard {
   public:
    explicit OperationGuard(ContentWorkspace& owner);
    ~OperationGuard();
    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;

   private:
    ContentWorkspace& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };
  // The guard, or CONTENT_WORKSPACE_LOCK_FAILED when the lock is marked broken. Taking it first
  // writes bookkeeping a full disk refused earlier and opens a missing root that is back.
  CoreResult<std::unique_ptr<OperationGuard>> lock_operations();
  void mark_operation_lock_broken_for_test() { operation_broken_ = true; }

 private:
  struct State {
    std::filesystem::path root;
    WorkspaceManifest manifest;
    Bindings bindings;
    bool migrating = false;
    bool root_missing = false;
    bool pointer_unsaved = false;
    bool manifest_unsaved = false;
  };

  ContentWorkspace(std::filesystem::path app_data, std::filesystem::path pointer_file, std::filesystem::path default_root,
                   std::filesystem::path account_data_base, std::string environment_id, State state);
  void write_unsaved_bookkeeping();
  // Tells the notice listener of a pointer or workspace manifest a write set aside.
  SetAsideNote set_aside_note() const;
  CoreResult<std::filesystem::path> bind_locked(const Uuid& account_id, const Uuid& project_id,
                                                const std::string& slug);

  const std::filesystem::path app_data_;
  const std::filesystem::path pointer_file_;
  const std::filesystem::path default_root_;
  const std::filesystem::path account_data_base_;
  const std::string environment_id_;
  mutable std::shared_mutex state_mutex_;
  State state_;
  std::mutex operation_mutex_;
  std::atomic<bool> operation_broken_{false};
  std::vector<WorkspaceNotice> startup_notices_;
  std::function<void(const WorkspaceNotice&)> notice_listener_;
};

// --- Module functions of the tree ---
CoreResult<WorkspaceManifest> read_workspace_manifest_at(const std::filesystem::path& root);
CoreResult<WorkspaceManifest> read_workspace_manifest_checked(const std::filesystem::path& root,
                                                              std::string_view environment_id,
                                                              const std::optional<Uuid>& expected_id);
CoreResult<Bindings> scan_account_bindings(const std::filesystem::path& root);
// The writers below take the workspace root the paths lie below: nothing is created or written
// through a link below it (core/content_workspace/rooted_files.hpp).
CoreResult<void> ensure_account_subdirectories(const std::filesystem::path& root,
                                               const std::filesystem::path& account_dir);
CoreResult<AccountManifest> ensure_account_manifest(const std::filesystem::path& root, const std::filesystem::path& path,
                                                    const Uuid& account_id);
CoreResult<ProjectManifest> read_project_manifest_checked(const std::filesystem::path& dir, const Uuid& project_id);
CoreResult<void> ensure_project_manifest(const std::filesystem::path& root, const std::filesystem::path& dir,
                                         const Uuid& project_id, std::string_view slug);
// CONTENT_WORKSPACE_PROJECT_BUSY with the system's text of a failed rename.
CoreError project_busy_error(const std::error_code& error);
// "versions", "portal" and a fresh project-manifest.json in `dir`.
CoreResult<void> recreate_project_directory(const std::filesystem::path& root, const std::filesystem::path& dir,
                                            const Uuid& project_id, std::string_view project_slug);

}  // namespace vuru::core::content_workspace
