/*
 * Binds each account and project to a folder in one content tree per client environment and keeps
 * the records that describe it. A pointer record names the root, a manifest in the root gives its
 * identity, and account and project manifests hold the bindings, which are cached in state_.
 * Opening reads the pointer, picks the root, checks or creates its manifest, scans the bindings
 * with repairs, saves the pointer again and retries old clean-ups. Binding and clean-up later
 * begin with lock_operations(), which first picks up a root that has come back and writes records
 * that could not be saved before. The operation lock is taken before state_mutex_, which guards
 * state_ and must not be held when calling a method that locks it.
 */
#include "core/content_workspace/workspace.hpp"

#include <exception>

#include "core/common/atomic_file.hpp"
#include "core/common/io_fault.hpp"
#include "core/common/outside_writes.hpp"
#include "core/common/text.hpp"
#include "core/common/timestamp.hpp"
#include "core/common/uuid_v7.hpp"
#include "core/content_workspace/rooted_files.hpp"
#include "core/log/log.hpp"

namespace vuru::core::content_workspace {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "content_workspace";

// `path` lies below `base`, component by component.
std::optional<fs::path> relative_below(const fs::path& base, const fs::path& path) {
  // The comparison is by names alone and asks nothing of the disk. With base /w/a, the path
  // /w/a/docs/p gives docs/p, while /w/ab fails at the second name because whole components are
  // compared, not characters.
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator of the base
    if (p == path.end() || *p != *b) return std::nullopt;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  // A path equal to the base leaves nothing over and counts as not below it, so the base itself
  // can't be recorded as a binding or as something to clean up.
  if (rest.empty()) return std::nullopt;
  return rest;
}

// A record that cannot be used: undecodable, failing its own checks, or a folder or other entry
// standing where the file belongs.
bool is_damaged_record(const CoreError& error, std::string_view invalid_code) {
  // Three kinds of error count as damage: a decoding failure, an entry that is not a regular file,
  // and the one code the caller names for a failed check. Anything else, such as an I/O error
  // while reading, is not damage, so callers pass it on and leave the record where it is.
  if (error.get_if<errors::Json>() != nullptr) return true;
  if (const auto* io = error.get_if<errors::Io>(); io != nullptr && is_not_a_regular_file(io->error)) return true;
  const auto code = error.code();
  return code && *code == invalid_code;
}

bool is_disk_full_error(const CoreError& error) {
  const auto* io = error.get_if<errors::Io>();
  return io != nullptr && is_disk_full(io->error.code);
}

// Sets a damaged record aside; the notice that says where, or the failure of the rename.
CoreResult<fs::path> set_record_aside(const fs::path& path, const CoreError& damage) {
  auto aside = set_damaged_file_aside(path);
  // A failed rename is returned so that the callers stop here; going on would write a fresh record
  // over the damaged one, whose content might still be wanted.
  if (!aside) return CoreError{std::move(aside).error()};
  log::warn(kLogTarget, "内容工作空间记录已损坏，已移到一旁",
            {{"path", path.string()}, {"moved_to", aside->string()}, {"error", damage.display()}});
  return std::move(aside).value();
}

// Logs the failure as well as building the notice, so callers need not log it again. The disk-full
// code is kept apart from the general one because open_for_environment looks for it to avoid
// telling the user twice.
WorkspaceNotice unsaved_notice(const fs::path& path, const CoreError& error) {
  log::warn(kLogTarget, "内容工作空间记录暂时无法写入，稍后重写", {{"path", path.string()}, {"error", error.display()}});
  if (is_disk_full_error(error)) {
    return {"CONTENT_WORKSPACE_DISK_FULL", "磁盘空间已满：内容工作空间记录 " + path.string() +
                                               " 暂时无法写入。客户端按已读取的内容继续运行，腾出空间后会自动重写；请清理磁盘。"};
  }
  return {"CONTENT_WORKSPACE_BOOKKEEPING_UNSAVED", "内容工作空间记录 " + path.string() + " 暂时无法写入（" +
                                                       error.display() + "）。客户端按已读取的内容继续运行，稍后会自动重写。"};
}

// A new manifest for `root`, with the id given or a fresh one.
CoreResult<WorkspaceManifest> fresh_manifest(const fs::path& root, std::string_view environment_id,
                                             const std::optional<Uuid>& id) {
  WorkspaceManifest manifest;
  // A given id is kept, so that a manifest made again still matches the id in the pointer. Only
  // without one is a new id drawn, and a failing random source is the one error this function
  // returns.
  if (id) {
    manifest.workspace_id = *id;
  } else if (auto drawn = new_uuid_v7()) {
    manifest.workspace_id = *drawn;
  } else {
    return random_source_error("无法生成内容工作空间标识", root);
  }
  manifest.environment_id = std::string(environment_id);
  // One clock reading serves both fields, so a new manifest has equal creation and update times.
  manifest.created_at = manifest.updated_at = now_rfc3339();
  return manifest;
}

// Creates the root and writes the manifest in it.
CoreResult<void> create_workspace_files(const fs::path& root, const WorkspaceManifest& manifest,
                                        const SetAsideNote& note = {}) {
  // The folder has to exist before the manifest can be written in it. On a full disk either step
  // may fail, and the caller sees one error for both.
  if (auto r = create_private_dirs(root); !r) return r;
  return write_workspace_manifest(root, manifest, note);
}

// Carries the manifest together with whether it reached the disk, which open_for_environment
// copies into the state.
struct OpenedManifest {
  WorkspaceManifest manifest;
  // True when the manifest exists in memory only; write_unsaved_bookkeeping() then tries to write
  // it at the next operation.
  bool unsaved = false;
};

// The manifest of the root at start-up: read and checked; created when missing; set aside and
// started afresh when damaged. A write that fails leaves it unsaved, with a notice.
CoreResult<OpenedManifest> open_manifest(const fs::path& root, std::string_view environment_id,
                                         const std::optional<Uuid>& expected_id, std::vector<WorkspaceNotice>& notices) {
  const auto path = root / kWorkspaceManifestName;
  // Shared by the missing and the damaged case. A failed write is not an error here: the client
  // starts with the manifest in memory and a notice, and only a failure to draw an id stops it.
  auto write_fresh = [&]() -> CoreResult<OpenedManifest> {
    VURU_TRY(manifest, fresh_manifest(root, environment_id, expected_id));
    OpenedManifest opened{std::move(manifest), false};
    if (auto written = create_workspace_files(root, opened.manifest); !written) {
      opened.unsaved = true;
      notices.push_back(unsaved_notice(path, written.error()));
    }
    return opened;
  };
  if (!can_stat(path)) return write_fresh();
  auto read = read_workspace_manifest_at(root);
  if (!read) {
    // Errors that don't mean damage end the opening. Starting afresh after, say, a passing read
    // error would replace a manifest that is still good.
    if (!is_damaged_record(read.error(), "CONTENT_WORKSPACE_MANIFEST_INVALID")) return std::move(read).error();
    VURU_TRY(aside, set_record_aside(path, read.error()));
    notices.push_back({"CONTENT_WORKSPACE_MANIFEST_SET_ASIDE",
                       "内容工作空间清单 " + path.string() + " 已损坏，已移到 " + aside.string() +
                           " 并重新建立；工作空间中的其他文件都已保留。"});
    return write_fresh();
  }
  // A manifest of another environment or with another id is intact, just not ours, so it is
  // neither set aside nor overwritten; opening fails and the folder stays as it was.
  if (read->environment_id != environment_id) {
    return workspace_error("CONTENT_WORKSPACE_ENVIRONMENT_MISMATCH", "该内容工作空间属于其他客户端环境");
  }
  if (expected_id && *expected_id != read->workspace_id) {
    return workspace_error("CONTENT_WORKSPACE_ID_MISMATCH", "内容工作空间标识与本机配置记录不一致");
  }
  return OpenedManifest{std::move(read).value(), false};
}

// The pointer at start-up; a damaged one is set aside and reads as none, with a notice.
CoreResult<std::optional<WorkspacePointer>> open_pointer(const fs::path& path, const fs::path& default_root,
                                                         std::vector<WorkspaceNotice>& notices) {
  auto pointer = read_pointer(path);
  // A successful read, and an error that is not damage, go back unchanged. Only a damaged pointer
  // continues below, since losing it costs no more than the choice of folder, which the notice
  // asks the user to make again.
  if (pointer || !is_damaged_record(pointer.error(), "CONTENT_WORKSPACE_POINTER_INVALID")) return pointer;
  VURU_TRY(aside, set_record_aside(path, pointer.error()));
  notices.push_back({"CONTENT_WORKSPACE_POINTER_SET_ASIDE",
                     "内容工作空间配置记录 " + path.string() + " 已损坏，已移到 " + aside.string() + "，本次使用默认位置 " +
                         default_root.string() +
                         "。如果之前使用的是其他文件夹，请在“设置 → 内容工作空间”中点击“使用已有工作空间…”重新选择它。"});
  // An empty value makes the caller use the default root and expect no particular workspace id.
  return std::optional<WorkspacePointer>{};
}

WorkspaceNotice root_missing_notice(const fs::path& root) {
  return {"CONTENT_WORKSPACE_ROOT_MISSING",
          "内容工作空间文件夹 " + root.string() +
              " 不存在（移动硬盘或网络位置可能未连接），客户端没有在原处重新创建它。请接上后等待客户端重新检查，"
              "或在“设置 → 内容工作空间”中重新选择该文件夹，或在默认位置新建工作空间。"};
}

// A retry of the pending clean-up fails by its lock or its root (a code of the workspace's own) or
// by the manifest write after it (a local I/O error, which the next operation writes again).
void log_failed_cleanup_retry(const CoreError& error) {
  if (const auto* io = error.get_if<errors::Io>()) {
    log::warn(kLogTarget, "内容工作空间清单写入失败，稍后重写",
              {{"code", "LOCAL_IO_ERROR"},
               {"fault", std::string(io_fault_name(classify_io_fault(io->error.code)))},
               {"path", io->error.path},
               {"error", error.display()}});
    return;
  }
  log::warn(kLogTarget, "内容工作空间待清理目录暂未全部删除",
            {{"code", std::string(error.code().value_or(""))}, {"error", error.display()}});
}

// What killed writes left in the user's folders (an export's temporary file), by their notes.
void remove_outside_write_leftovers(const fs::path& app_data) {
  for (const auto& swept : sweep_outside_writes(outside_write_notes_folder(app_data))) {
    log::info(kLogTarget, swept.restored ? "已恢复中断写入前的原文件" : "已删除中断写入留下的临时文件",
              {{"path", swept.path.string()}});
  }
}

void remove_abandoned_temporaries(const fs::path& folder) {
  for (const auto& removed : remove_abandoned_siblings(folder, true)) {
    log::info(kLogTarget, "已删除中断写入留下的临时文件", {{"path", removed.string()}});
  }
}

}  // namespace

// The factor 31 makes the order of the two ids count: part hashes 2 and 5 give 2 * 31 + 5 = 67,
// swapped they give 5 * 31 + 2 = 157. Overflow wraps, as the arithmetic is unsigned.
std::size_t BindingKeyHash::operator()(const BindingKey& key) const noexcept {
  return std::hash<Uuid>{}(key.account_id) * 31 + std::hash<Uuid>{}(key.project_id);
}

// --- Module functions ---

CoreResult<WorkspaceManifest> read_workspace_manifest_at(const fs::path& root) {
  VURU_TRY(manifest, read_workspace_manifest(root / kWorkspaceManifestName));
  // A file that decodes but has another version, a nil id or a blank environment gets the code
  // that open_manifest treats as damage and sets aside. The other callers simply fail with it.
  if (manifest.manifest_version != 1 || manifest.workspace_id.is_nil() || is_blank(manifest.environment_id)) {
    return workspace_error("CONTENT_WORKSPACE_MANIFEST_INVALID", "内容工作空间 Manifest 无效");
  }
  return manifest;
}

// The strict counterpart of open_manifest, used when a missing root comes back: it sets nothing
// aside, and a failed write is an error rather than an unsaved manifest. A folder without a
// manifest is given one with the expected id.
CoreResult<WorkspaceManifest> read_workspace_manifest_checked(const fs::path& root, std::string_view environment_id,
                                                              const std::optional<Uuid>& expected_id) {
  if (auto r = create_private_dirs(root); !r) return std::move(r).error();
  const auto path = root / kWorkspaceManifestName;
  if (!can_stat(path)) {
    VURU_TRY(manifest, fresh_manifest(root, environment_id, expected_id));
    if (auto r = write_workspace_manifest(root, manifest); !r) return std::move(r).error();
    return manifest;
  }
  VURU_TRY(manifest, read_workspace_manifest_at(root));
  if (manifest.environment_id != environment_id) {
    return workspace_error("CONTENT_WORKSPACE_ENVIRONMENT_MISMATCH", "该内容工作空间属于其他客户端环境");
  }
  if (expected_id && *expected_id != manifest.workspace_id) {
    return workspace_error("CONTENT_WORKSPACE_ID_MISMATCH", "内容工作空间标识与本机配置记录不一致");
  }
  return manifest;
}

CoreResult<ProjectManifest> read_project_manifest_checked(const fs::path& dir, const Uuid& project_id) {
  VURU_TRY(manifest, read_project_manifest(dir / kProjectManifestName));
  // Both a wrong version and a foreign project id end in the conflict code, not in a decoding
  // error. That difference matters to scan_bindings, which mends undecodable manifests but lets a
  // conflict fail the scan.
  if (manifest.manifest_version != 1 || manifest.project_id != project_id) {
    return workspace_error("CONTENT_WORKSPACE_PROJECT_CONFLICT", "项目内容目录已经绑定到其他项目");
  }
  return manifest;
}

CoreResult<void> ensure_project_manifest(const fs::path& root, const fs::path& dir, const Uuid& project_id,
                                         std::string_view slug) {
  // Can be repeated: existing folders are left alone, and a link in the way is refused. The slug
  // is used only when the manifest is written for the first time; an existing manifest keeps its
  // own.
  if (auto r = create_directories_below(root, dir); !r) return r;
  if (!can_stat(dir / kProjectManifestName)) {
    ProjectManifest manifest;
    manifest.project_id = project_id;
    manifest.slug = std::string(slug);
    manifest.created_at = manifest.updated_at = now_rfc3339();
    return write_project_manifest(root, dir / kProjectManifestName, manifest);
  }
  // An existing manifest is checked, not rewritten, so a folder that belongs to another project is
  // refused instead of being taken over.
  if (auto r = read_project_manifest_checked(dir, project_id); !r) return std::move(r).error();
  return {};
}

namespace {

// The binding scan. With `repairs`, the manifests of the program's own that it cannot use are
// mended instead of failing the scan, each with a notice: a damaged account manifest is set aside
// (its projects bind again on their next use and find their folders by name), a damaged or
// missing project manifest of a bound folder is set aside and written afresh from the binding.
CoreResult<Bindings> scan_bindings(const fs::path& root, std::vector<WorkspaceNotice>* repairs) {
  Bindings bindings;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return file_io_error(ec, "无法列出目录", root);
  std::vector<fs::path> accounts;
  // A failed increment ends the loop with `ec` set, which looks like the normal end of the
  // listing. The check after the loop tells the two apart; without it a partly read root would
  // pass for a complete one.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // The status is taken without following links, so a link to a directory is not scanned as an
    // account folder.
    const auto status = it->symlink_status(ec);
    if (ec) return file_io_error(ec, "无法读取目录项", it->path());
    if (fs::is_directory(status)) accounts.push_back(it->path());
  }
  if (ec) return file_io_error(ec, "无法列出目录", root);
  for (const auto& account_dir : accounts) {
    const auto manifest_path = account_dir / kAccountManifestName;
    // A folder with no account manifest is not an account folder to this scan and is passed over
    // without an error.
    if (!can_stat(manifest_path)) continue;
    auto manifest = read_account_manifest(manifest_path);
    // A manifest that decodes but fails these checks is turned into an error, so that the block
    // below handles it just like an undecodable one.
    if (manifest && (manifest->manifest_version != 1 || manifest->user_id.is_nil())) {
      manifest = workspace_error("CONTENT_WORKSPACE_ACCOUNT_MANIFEST_INVALID", "内容工作空间包含无效账号 Manifest");
    }
    if (!manifest) {
      if (repairs == nullptr || !is_damaged_record(manifest.error(), "CONTENT_WORKSPACE_ACCOUNT_MANIFEST_INVALID")) {
        return std::move(manifest).error();
      }
      VURU_TRY(aside, set_record_aside(manifest_path, manifest.error()));
      repairs->push_back({"CONTENT_WORKSPACE_ACCOUNT_MANIFEST_SET_ASIDE",
                          "账号内容目录清单 " + manifest_path.string() + " 已损坏，已移到 " + aside.string() +
                              "；项目文档都已保留，下次打开各项目时会重新建立绑定。"});
      // No bindings are added for this account. Until its projects are bound again,
      // project_documents_directory() answers with the unbound folder name for them.
      continue;
    }
    for (const auto& [name, entry] : manifest->projects) {
      // A nil project id fails the scan with or without `repairs`; the mending covers whole
      // manifests, not single entries.
      if (entry.project_id.is_nil()) {
        return workspace_error("CONTENT_WORKSPACE_PROJECT_MANIFEST_INVALID", "内容工作空间包含无效项目绑定");
      }
      VURU_TRY(dir, resolve_binding_path(account_dir, entry.relative_path));
      // A binding whose folder is gone is still kept in the result. ensure_project_directory()
      // then makes the folder again at the recorded path.
      if (can_stat(dir)) {
        auto checked = read_project_manifest_checked(dir, entry.project_id);
        if (!checked) {
          // Mending is limited to two cases: the file is absent, or it can't be decoded. A
          // manifest that names another project, or one that can't be read for an I/O reason,
          // fails the scan, because writing over it could hand one project's folder to another.
          const bool missing = !can_stat(dir / kProjectManifestName);
          if (repairs == nullptr || (!missing && checked.error().get_if<errors::Json>() == nullptr)) {
            return std::move(checked).error();
          }
          std::string told = "项目内容目录清单 " + (dir / kProjectManifestName).string();
          if (!missing) {
            VURU_TRY(aside, set_record_aside(dir / kProjectManifestName, checked.error()));
            told += " 已损坏，已移到 " + aside.string() + " 并重新建立；项目文档都已保留。";
          } else {
            told += " 缺失，已重新建立；项目文档都已保留。";
          }
          ProjectManifest fresh;
          // The id and slug come from the account manifest, which is why the project manifest can
          // be rebuilt at all. The original creation time is not known there, so the current time
          // takes its place.
          fresh.project_id = entry.project_id;
          fresh.slug = entry.slug;
          fresh.created_at = fresh.updated_at = now_rfc3339();
          // Written again by the next binding of the project when there is no room now.
          (void)write_project_manifest(root, dir / kProjectManifestName, fresh);
          repairs->push_back({"CONTENT_WORKSPACE_PROJECT_MANIFEST_SET_ASIDE", std::move(told)});
        }
      }
      // The key uses the user id from the manifest, not the name of the folder. If two account
      // folders held the same user and project, the one scanned later would win.
      bindings.insert_or_assign(BindingKey{manifest->user_id, entry.project_id}, dir);
    }
  }
  return bindings;
}

}  // namespace

// The form without repairs, for use after start-up: nothing on disk changes, and the first
// unusable manifest is returned as the error.
CoreResult<Bindings> scan_account_bindings(const fs::path& root) { return scan_bindings(root, nullptr); }

CoreResult<void> ensure_account_subdirectories(const fs::path& root, const fs::path& account_dir) {
  // Folders that exist are left as they are, so this can run at each binding. bind_locked relies
  // on it for "docs", where the project folders go.
  for (auto name : {"docs", "exports", "ai"}) {
    if (auto r = create_directories_below(root, account_dir / name); !r) return r;
  }
  return {};
}

CoreResult<AccountManifest> ensure_account_manifest(const fs::path& root, const fs::path& path,
                                                    const Uuid& account_id) {
  // The caller adds its binding to the returned manifest and writes it back. A new manifest
  // therefore starts without projects, and an existing one must belong to `account_id`.
  if (!can_stat(path)) {
    AccountManifest manifest;
    manifest.user_id = account_id;
    manifest.created_at = manifest.updated_at = now_rfc3339();
    if (auto r = write_account_manifest(root, path, manifest); !r) return std::move(r).error();
    return manifest;
  }
  return read_account_manifest_checked(path, account_id);
}

// --- The service ---

ContentWorkspace::OperationGuard::OperationGuard(ContentWorkspace& owner)
    : owner_(owner), lock_(owner.operation_mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

// The count is compared with the one at entry because a guard may itself be created while another
// exception is unwinding: 1 at entry and 1 at exit is a normal end, 0 and then 1 is not. Errors
// returned as CoreResult don't mark the lock broken. The flag is set while lock_ is still held, so
// the next operation sees it.
ContentWorkspace::OperationGuard::~OperationGuard() {
  // Leaving through an exception leaves the tree in an unknown state: no later operation runs.
  if (std::uncaught_exceptions() > exceptions_at_entry_) owner_.operation_broken_ = true;
}

// The lock lasts as long as the returned guard, so the caller must keep it in a variable until its
// work is done. state_mutex_ must not be held on entry, because both steps below lock it
// exclusively.
CoreResult<std::unique_ptr<ContentWorkspace::OperationGuard>> ContentWorkspace::lock_operations() {
  auto guard = std::make_unique<OperationGuard>(*this);
  if (operation_broken_) return workspace_error("CONTENT_WORKSPACE_LOCK_FAILED", "内容工作空间操作锁已经损坏");
  // This comes before the bookkeeping, which leaves the manifest alone while the root is missing;
  // once the root is back, the same call can write it.
  recheck_missing_root();
  write_unsaved_bookkeeping();
  return guard;
}

ContentWorkspace::ContentWorkspace(fs::path app_data, fs::path pointer_file, fs::path default_root,
                                   fs::path account_data_base, std::string environment_id, State state)
    : app_data_(std::move(app_data)),
      pointer_file_(std::move(pointer_file)),
      default_root_(std::move(default_root)),
      account_data_base_(std::move(account_data_base)),
      environment_id_(std::move(environment_id)),
      state_(std::move(state)) {}

CoreResult<std::shared_ptr<ContentWorkspace>> ContentWorkspace::open_for_environment(const fs::path& app_data,
                                                                                     std::string environment_id) {
  if (is_blank(environment_id)) {
    return workspace_error("CONTENT_WORKSPACE_ENVIRONMENT_INVALID", "内容工作空间环境标识不能为空");
  }
  // A folder a full disk keeps from being made is made with the bookkeeping, once there is room.
  if (auto r = create_private_dirs(app_data); !r) {
    log::warn(kLogTarget, "应用数据目录暂时无法创建", {{"error", r.error().display()}});
  }
  auto default_root = default_workspace_path(app_data, environment_id);
  auto pointer_file = pointer_file_path(app_data, environment_id);
  auto account_data_base = app_data / "documents";

  std::vector<WorkspaceNotice> notices;
  VURU_TRY(pointer, open_pointer(pointer_file, default_root, notices));
  fs::path root = default_root;
  std::optional<Uuid> expected_id;
  if (pointer) {
    expected_id = pointer->workspace_id;
    // A pointer that names another environment does not move the root, which then stays at the
    // default.
    if (pointer->environment_id == environment_id) root = pointer->current_path;
  }
  remove_abandoned_temporaries(app_data);
  remove_outside_write_leftovers(app_data);
  State state;
  // A custom root that is gone (an unplugged drive) is reported, never re-created empty: the
  // user's documents would seem lost and new ones would land on this disk.
  if (!same_path(root, default_root) && !can_stat(root)) {
    // This manifest stays in memory. It carries the workspace id from the pointer, which
    // recheck_missing_root() later demands of the folder that comes back, so a different workspace
    // at the same path is not adopted.
    VURU_TRY(manifest, fresh_manifest(root, environment_id, expected_id));
    state.manifest = std::move(manifest);
    state.root_missing = true;
    notices.push_back(root_missing_notice(root));
    log::warn(kLogTarget, "自定义内容工作空间目录不存在，等待用户处理", {{"path", root.string()}});
  } else {
    if (!same_path(root, default_root)) remove_abandoned_temporaries(root);
    VURU_TRY(opened, open_manifest(root, environment_id, expected_id, notices));
    state.manifest = std::move(opened.manifest);
    state.manifest_unsaved = opened.unsaved;
    // A root a full disk kept from being created has nothing to scan yet.
    if (can_stat(root)) {
      // The one scan that mends manifests; its notices join the start-up ones, so the user learns
      // what was moved.
      VURU_TRY(bindings, scan_bindings(root, &notices));
      state.bindings = std::move(bindings);
    }
  }
  state.root = std::move(root);

  std::shared_ptr<ContentWorkspace> workspace(new ContentWorkspace(app_data, std::move(pointer_file), std::move(default_root),
                                                                   std::move(account_data_base),
                                                                   std::move(environment_id), std::move(state)));
  // The pointer is written at each opening, so a first start or a damaged pointer leaves a usable
  // one behind. With a missing custom root it still names that root, and the next start looks
  // there again.
  if (auto r = workspace->save_pointer(std::nullopt); !r) {
    workspace->state_.pointer_unsaved = true;
    // When the manifest has just failed on a full disk and the pointer fails for the same reason,
    // one notice is enough. A pointer that fails for another reason still gets its own.
    if (notices.empty() || notices.back().code != "CONTENT_WORKSPACE_DISK_FULL" || !is_disk_full_error(r.error())) {
      notices.push_back(unsaved_notice(workspace->pointer_file_, r.error()));
    }
  }
  workspace->startup_notices_ = std::move(notices);
  // Clean-up needs the root, and it rewrites the manifest at the end. With the root missing or the
  // manifest write just failed, it is left for later.
  if (workspace->state_.root_missing || workspace->state_.manifest_unsaved) return workspace;
  // A failed clean-up does not stop the opening; what could not be removed stays listed in the
  // manifest. Its lock_operations() call also tries a pointer that is still unsaved once more.
  if (auto r = workspace->retry_pending_cleanup(); !r) log_failed_cleanup_retry(r.error());
  return workspace;
}

ContentWorkspaceStatus ContentWorkspace::status() const {
  // One shared lock covers the whole snapshot, so root, id and flags belong to the same moment
  // even if an operation is changing them.
  std::shared_lock lock(state_mutex_);
  ContentWorkspaceStatus status;
  status.workspace_id = state_.manifest.workspace_id;
  status.current_path = display_path(state_.root);
  status.default_path = display_path(default_root_);
  status.environment_id = environment_id_;
  status.manifest_version = state_.manifest.manifest_version;
  status.customized = !same_path(state_.root, default_root_);
  status.pending_cleanup_count = state_.manifest.pending_cleanup.size();
  status.migrating = state_.migrating;
  status.root_missing = state_.root_missing;
  return status;
}

bool ContentWorkspace::has_unsaved_bookkeeping() const {
  std::shared_lock lock(state_mutex_);
  return state_.pointer_unsaved || state_.manifest_unsaved;
}

CoreResult<void> ContentWorkspace::require_root() const {
  std::shared_lock lock(state_mutex_);
  // The default root passes without a look at the disk. A custom root must be there now, not just
  // at start-up, so a drive unplugged in the meantime is noticed before anything is created in its
  // place.
  if (!state_.root_missing && (same_path(state_.root, default_root_) || can_stat(state_.root))) return {};
  return workspace_error("CONTENT_WORKSPACE_ROOT_MISSING",
                         "内容工作空间文件夹 " + state_.root.string() + " 不存在，请接上后重试、重新选择该文件夹或新建工作空间");
}

void ContentWorkspace::recheck_missing_root() {
  std::unique_lock lock(state_mutex_);
  if (!state_.root_missing || !can_stat(state_.root)) return;
  // The id held in memory is the expected one, so only the same workspace is accepted. On a
  // failure here or in the scan below, root_missing stays set and the next operation tries again.
  auto manifest = read_workspace_manifest_checked(state_.root, environment_id_, state_.manifest.workspace_id);
  if (!manifest) {
    log::warn(kLogTarget, "内容工作空间目录已恢复，但无法打开", {{"error", manifest.error().display()}});
    return;
  }
  auto bindings = scan_account_bindings(state_.root);
  if (!bindings) {
    log::warn(kLogTarget, "内容工作空间目录已恢复，但无法读取项目绑定", {{"error", bindings.error().display()}});
    return;
  }
  // The state changes only after both reads have succeeded, so the manifest and the bindings are
  // replaced together or not at all.
  state_.manifest = std::move(manifest).value();
  state_.bindings = std::move(bindings).value();
  state_.root_missing = false;
  log::info(kLogTarget, "内容工作空间目录已恢复", {{"path", state_.root.string()}});
}

void ContentWorkspace::write_unsaved_bookkeeping() {
  bool pointer_unsaved = false;
  {
    std::unique_lock lock(state_mutex_);
    // A failed write leaves the flag set, and the next operation tries again without disturbing
    // the current one.
    if (state_.manifest_unsaved && !state_.root_missing &&
        create_workspace_files(state_.root, state_.manifest, set_aside_note())) {
      state_.manifest_unsaved = false;
      // The root may not have existed at start-up, in which case nothing was scanned then. If this
      // scan fails, the bindings in memory stay in use.
      auto bindings = scan_account_bindings(state_.root);
      if (bindings) state_.bindings = std::move(bindings).value();
    }
    // The flag is copied out so that the lock can end with this block: save_pointer() takes
    // state_mutex_ itself and would deadlock under the exclusive lock.
    pointer_unsaved = state_.pointer_unsaved;
  }
  if (pointer_unsaved && save_pointer(std::nullopt)) {
    std::unique_lock lock(state_mutex_);
    state_.pointer_unsaved = false;
  }
}

fs::path ContentWorkspace::root() const {
  std::shared_lock lock(state_mutex_);
  return state_.root;
}

fs::path ContentWorkspace::account_directory(const Uuid& account_id) const {
  return root() / account_directory_name(account_id);
}

fs::path ContentWorkspace::account_data_directory(const Uuid& account_id) const {
  // This lies outside the root, under the application data, and does not move with it. bind_locked
  // looks below the same base for older project content.
  return account_data_base_ / account_id.to_string();
}

fs::path ContentWorkspace::project_documents_directory(const Uuid& account_id, const Uuid& project_id) const {
  std::shared_lock lock(state_mutex_);
  if (auto it = state_.bindings.find(BindingKey{account_id, project_id}); it != state_.bindings.end()) return it->second;
  // Nothing is created for an unbound project. The name returned is the one bind_locked checks as
  // `legacy_dir`, so files put there before the binding are taken over by it. state_.root is read
  // directly because root() would lock state_mutex_ a second time.
  return state_.root / account_directory_name(account_id) / "docs" / unbound_project_directory_name(project_id);
}

CoreResult<fs::path> ContentWorkspace::ensure_project_directory(const Uuid& account_id, const Uuid& project_id,
                                                                std::string_view project_slug) {
  if (account_id.is_nil() || project_id.is_nil()) {
    return workspace_error("CONTENT_WORKSPACE_BINDING_INVALID", "账号或项目 ID 无效");
  }
  const auto slug = directory_slug(project_slug);
  VURU_TRY(guard, lock_operations());
  // The check follows the lock because lock_operations() may just have found the root again; made
  // earlier, it could refuse a root that is back.
  if (auto present = require_root(); !present) return std::move(present).error();
  return bind_locked(account_id, project_id, slug);
}

CoreResult<fs::path> ContentWorkspace::bind_locked(const Uuid& account_id, const Uuid& project_id,
                                                   const std::string& slug) {
  // Expects the operation lock to be held and the root to be present. state_mutex_ is taken only
  // at the end, to publish the result, so readers such as status() don't wait while content is
  // copied.
  const auto current_root = root();
  const auto account_dir = current_root / account_directory_name(account_id);
  if (auto r = ensure_account_subdirectories(current_root, account_dir); !r) return std::move(r).error();
  const auto manifest_path = account_dir / kAccountManifestName;
  VURU_TRY(manifest, ensure_account_manifest(current_root, manifest_path, account_id));

  const auto key = project_id.to_string();
  if (auto it = manifest.projects.find(key); it != manifest.projects.end()) {
    // An existing binding keeps its recorded folder even if the slug has changed since, so a
    // renamed project does not lose sight of its documents.
    VURU_TRY(dir, resolve_binding_path(account_dir, it->second.relative_path));
    if (auto r = ensure_project_manifest(current_root, dir, project_id, slug); !r) return std::move(r).error();
    std::unique_lock lock(state_mutex_);
    state_.bindings.insert_or_assign(BindingKey{account_id, project_id}, dir);
    return dir;
  }

  const auto docs = account_dir / "docs";
  const auto new_dir = docs / project_directory_name(project_id, slug);
  const auto legacy_dir = docs / unbound_project_directory_name(project_id);
  const auto app_data_dir = account_data_base_ / account_id.to_string() / project_id.to_string();
  // Older content is taken over only when the new folder does not exist yet. A folder already
  // there is used as it is, which is how a project finds its documents again after its account
  // manifest was set aside.
  VURU_TRY(new_kind, entry_kind_below(current_root, new_dir));
  if (new_kind == EntryKind::missing) {
    // Older content to take over: the unbound directory, else the app-data one; each lies below
    // its own base and is read and removed only below it.
    std::optional<std::pair<fs::path, fs::path>> source;  // base, directory
    VURU_TRY(legacy_kind, entry_kind_below(current_root, legacy_dir));
    if (legacy_kind != EntryKind::missing && !same_path(legacy_dir, new_dir)) {
      source.emplace(current_root, legacy_dir);
    } else {
      VURU_TRY(app_data_kind, entry_kind_below(account_data_base_, app_data_dir));
      if (app_data_kind != EntryKind::missing) source.emplace(account_data_base_, app_data_dir);
    }
    if (source) {
      // The copy has to succeed before the source is removed, so a failed copy leaves the older
      // content where it was.
      if (auto r = copy_project_content(source->second, new_dir); !r) return std::move(r).error();
      if (auto r = remove_tree_below(source->first, source->second); !r) return std::move(r).error();
    }
  }
  // Also creates the project folder itself when there was nothing to copy.
  for (auto name : {"versions", "portal"}) {
    if (auto r = create_directories_below(current_root, new_dir / name); !r) return std::move(r).error();
  }
  if (auto r = ensure_project_manifest(current_root, new_dir, project_id, slug); !r) return std::move(r).error();
  // The path is stored relative to the account folder: /w/A/docs/p below /w/A is recorded as
  // docs/p. It is resolved against the account folder again on the next use, so the record does
  // not depend on where the root lies.
  const auto relative = relative_below(account_dir, new_dir);
  if (!relative) return workspace_error("CONTENT_WORKSPACE_PATH_INVALID", "项目目录不属于当前账号工作空间");
  VURU_TRY(relative_text, relative_path_text(*relative));

  const auto now = now_rfc3339();
  manifest.projects.insert_or_assign(key, AccountProjectEntry{project_id, slug, relative_text, now, now});
  manifest.updated_at = now;
  // The binding is recorded after the folder and its manifest are in place, and the map in memory
  // is updated last. If an earlier step fails, no binding points to a half-made folder.
  if (auto r = write_account_manifest(current_root, manifest_path, manifest); !r) return std::move(r).error();
  std::unique_lock lock(state_mutex_);
  state_.bindings.insert_or_assign(BindingKey{account_id, project_id}, new_dir);
  return new_dir;
}

CoreResult<void> ContentWorkspace::ensure_project_directories(const Uuid& account_id,
                                                              const std::vector<ProjectRef>& projects) {
  if (account_id.is_nil()) return workspace_error("CONTENT_WORKSPACE_ACCOUNT_INVALID", "内容工作空间账号 ID 无效");
  // Each project takes the operation lock on its own. The first failure ends the loop, and
  // projects bound before it stay bound; an empty list succeeds without looking at the root.
  for (const auto& project : projects) {
    if (auto r = ensure_project_directory(account_id, project.id, project.slug); !r) return std::move(r).error();
  }
  return {};
}

// Only reads and compares: it uses the strict reads, so a damaged manifest is reported and not set
// aside. The environment and id on disk must match those in memory, and the binding scan is run
// just for its error.
CoreResult<void> ContentWorkspace::verify_integrity() const {
  if (auto present = require_root(); !present) return present;
  const auto current = root();
  VURU_TRY(manifest, read_workspace_manifest_at(current));
  if (manifest.environment_id != environment_id_) {
    return workspace_error("CONTENT_WORKSPACE_ENVIRONMENT_MISMATCH", "当前内容工作空间属于其他客户端环境");
  }
  {
    std::shared_lock lock(state_mutex_);
    if (manifest.workspace_id != state_.manifest.workspace_id) {
      return workspace_error("CONTENT_WORKSPACE_ID_MISMATCH", "内容工作空间标识与运行状态不一致");
    }
  }
  if (auto r = scan_account_bindings(current); !r) return std::move(r).error();
  return {};
}

CoreResult<ContentWorkspaceSize> ContentWorkspace::root_fingerprint() const {
  VURU_TRY(fingerprint, fingerprint_directory(root()));
  return ContentWorkspaceSize{fingerprint.file_count, fingerprint.total_bytes};
}

CoreResult<ContentWorkspaceSize> ContentWorkspace::project_documents_fingerprint(const Uuid& account_id,
                                                                                const Uuid& project_id) const {
  const auto dir = project_documents_directory(account_id, project_id);
  // A project whose folder does not exist yet counts as zero files and zero bytes, not as a
  // failure.
  if (!can_stat(dir)) return ContentWorkspaceSize{};
  VURU_TRY(fingerprint, fingerprint_directory(dir));
  return ContentWorkspaceSize{fingerprint.file_count, fingerprint.total_bytes};
}

CoreResult<void> ContentWorkspace::save_pointer(const std::optional<PendingMigration>& pending_migration) {
  // The shared lock keeps root and id from changing while they are written. Callers must not hold
  // state_mutex_, and they set or clear pointer_unsaved themselves according to the result.
  std::shared_lock lock(state_mutex_);
  return write_pointer_to(pointer_file_, state_.root, state_.manifest.workspace_id, environment_id_, pending_migration,
                          set_aside_note());
}

// The returned function captures `this`, so it must not outlive the workspace. It is handed to
// writers that run with state_mutex_ held, so the listener must not call methods that lock that
// mutex, such as status().
SetAsideNote ContentWorkspace::set_aside_note() const {
  return [this](const fs::path& entry, const fs::path& aside) {
    if (!notice_listener_) return;
    // Any entry other than the pointer file is reported as the workspace manifest, so the note
    // fits only writers of these two records.
    const bool is_pointer = entry == pointer_file_;
    const std::string what = is_pointer ? "内容工作空间配置记录 " : "内容工作空间清单 ";
    notice_listener_({is_pointer ? "CONTENT_WORKSPACE_POINTER_SET_ASIDE" : "CONTENT_WORKSPACE_MANIFEST_SET_ASIDE",
                      what + entry.string() + " 的位置上不是普通文件，已移到 " + aside.string() + "；已按当前设置重新写入。"});
  };
}

// `root` must be the current root: the entry is stored relative to it, and retry_pending_cleanup()
// resolves it against state_.root.
CoreResult<void> ContentWorkspace::add_pending_cleanup(const fs::path& root, const fs::path& path) {
  const auto relative = relative_below(root, path);
  if (!relative) {
    return workspace_error("CONTENT_WORKSPACE_CLEANUP_PATH_INVALID", "待清理路径不属于当前内容工作空间");
  }
  VURU_TRY(text, relative_path_text(*relative));
  std::unique_lock lock(state_mutex_);
  auto& list = state_.manifest.pending_cleanup;
  for (const auto& entry : list) {
    // A path already listed is left with its first entry, and the manifest is not written again.
    if (entry.relative_path == text) return {};
  }
  list.push_back(PendingCleanupEntry{std::move(text), now_rfc3339()});
  state_.manifest.updated_at = now_rfc3339();
  return write_workspace_manifest(state_.root, state_.manifest, set_aside_note());
}

CoreResult<void> ContentWorkspace::retry_pending_cleanup() {
  VURU_TRY(guard, lock_operations());
  if (auto present = require_root(); !present) return present;
  // Taken only after lock_operations() and require_root(), which lock the same mutex themselves.
  // It is then held through the removals, so readers of the state wait until the list is settled.
  std::unique_lock lock(state_mutex_);
  // Collects the entries that must stay. With a, b and c listed and only b failing, `kept` ends as
  // b alone; an entry already gone from the disk counts as removed and is dropped.
  std::vector<PendingCleanupEntry> kept;
  for (auto& entry : state_.manifest.pending_cleanup) {
    // Entries are read back like binding paths: plain names below the root, nothing else.
    auto path = resolve_binding_path(state_.root, entry.relative_path);
    if (!path) {
      log::warn(kLogTarget, "内容工作空间待清理记录路径无效，已保留且不删除",
                {{"relative_path", entry.relative_path}, {"error", path.error().display()}});
      // An entry that doesn't resolve to a path below the root stays in the list rather than being
      // dropped, and nothing is deleted for it.
      kept.push_back(std::move(entry));
      continue;
    }
    // Removal resolves the entry without following links: one that crosses a link is kept.
    if (auto removed = remove_tree_below(state_.root, *path); !removed) {
      log::warn(kLogTarget, "内容工作空间待清理目录未能删除，已保留",
                {{"relative_path", entry.relative_path}, {"error", removed.error().display()}});
      kept.push_back(std::move(entry));
    }
  }
  // Replaces the whole list, since the entries moved into `kept` are no longer usable in the old
  // one.
  state_.manifest.pending_cleanup = std::move(kept);
  state_.manifest.updated_at = now_rfc3339();
  auto written = write_workspace_manifest(state_.root, state_.manifest, set_aside_note());
  // The list in memory is the true one now; the next operation writes it.
  if (!written) state_.manifest_unsaved = true;
  // Success means that the manifest was written, not that everything is gone; entries that were
  // kept still show in pending_cleanup_count.
  return written;
}

}  // namespace vuru::core::content_workspace
