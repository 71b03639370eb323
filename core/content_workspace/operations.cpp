// The structural operations that change where the workspace lies or remove its content: move,
// attach, removal of a project directory, reset of a local copy and removal of an account's data.
// Each holds the operation lock from start to end.

#include <system_error>

#include "core/common/timestamp.hpp"
#include "core/common/uuid_v7.hpp"
#include "core/content_workspace/rooted_files.hpp"
#include "core/content_workspace/workspace.hpp"
#include "core/log/log.hpp"

namespace vuru::core::content_workspace {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOperationsLogTarget = "content_workspace";

// Removes a whole root (or the copy of one) from its parent folder; a link in its place is removed
// as the link it is.
CoreResult<void> remove_whole_tree(fs::path dir) {
  if (!dir.has_filename()) dir = dir.parent_path();  // a trailing separator
  return remove_tree_below(dir.parent_path(), dir);
}

// The system's code of a failed file operation, else "operation not permitted".
std::error_code system_code_of(const CoreError& error) {
  if (const auto* io = error.get_if<errors::Io>()) return io->error.code;
  return std::make_error_code(std::errc::operation_not_permitted);
}

// A fresh trash entry name: prefix, project id, "-", a new UUID.
CoreResult<fs::path> trash_entry(const fs::path& account_dir, std::string_view prefix, const Uuid& project_id) {
  const fs::path trash = account_dir / kTrashName;
  const auto id = new_uuid_v7();
  if (!id) return random_source_error("无法命名回收目录中的条目", trash);
  return trash / (std::string(prefix) + project_id.to_string() + "-" + id->to_string());
}

// `path` lies at or below `root`, compared both as written and with links and ".." resolved as
// far as the path exists.
bool is_inside(const fs::path& path, const fs::path& root) {
  const auto below = [](const fs::path& p, const fs::path& base) {
    auto rel = p.lexically_normal().lexically_relative(base.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
  };
  if (below(path, root)) return true;
  std::error_code ec;
  const auto real_root = fs::weakly_canonical(root, ec);
  if (ec) return false;
  const auto real_path = fs::weakly_canonical(path, ec);
  return !ec && below(real_path, real_root);
}

}  // namespace

CoreError project_busy_error(const std::error_code& error) {
  return workspace_error("CONTENT_WORKSPACE_PROJECT_BUSY", "项目文档目录正在被占用，无法安全清理：" + error.message());
}

CoreResult<void> recreate_project_directory(const fs::path& root, const fs::path& dir, const Uuid& project_id,
                                            std::string_view project_slug) {
  for (auto name : {"versions", "portal"}) {
    if (auto r = create_directories_below(root, dir / name); !r) return r;
  }
  return ensure_project_manifest(root, dir, project_id, directory_slug(project_slug));
}

CoreResult<ContentWorkspaceMigrationResult> ContentWorkspace::migrate_to(std::string_view target_text) {
  VURU_TRY(guard, lock_operations());
  if (auto present = require_root(); !present) return std::move(present).error();
  const fs::path old_root = root();
  if (target_text.empty()) return workspace_error("CONTENT_WORKSPACE_TARGET_INVALID", "目标工作空间目录不能为空");
  VURU_TRY(target, absolute_target_path(fs::path(std::string(target_text))));
  if (same_path(old_root, target)) {
    return workspace_error("CONTENT_WORKSPACE_TARGET_UNCHANGED", "新的内容工作空间与当前目录相同");
  }
  // A copy into the tree it copies would copy itself without end.
  if (is_inside(target, old_root)) {
    return workspace_error("CONTENT_WORKSPACE_TARGET_INSIDE_ROOT", "新的内容工作空间不能位于当前工作空间之内");
  }
  // Only folders and regular files are moved: anything else is refused before work starts.
  std::vector<FileEntry> files;
  if (auto walked = collect_files(old_root, old_root, files); !walked) return std::move(walked).error();
  {
    std::unique_lock lock(state_mutex_);
    state_.migrating = true;
  }

  std::optional<fs::path> temporary;
  bool copying = false;
  auto attempt = [&]() -> CoreResult<ContentWorkspaceMigrationResult> {
    std::error_code ec;
    if (can_stat(target)) {
      fs::directory_iterator it(target, ec);
      if (ec) return file_io_error(ec, "无法列出目录", target);
      if (it != fs::directory_iterator()) {
        return workspace_error("CONTENT_WORKSPACE_TARGET_NOT_EMPTY", "目标工作空间目录不是空目录");
      }
      fs::remove(target, ec);
      if (ec) return file_io_error(ec, "无法删除空目录", target);
    }
    const fs::path parent = target.parent_path();
    if (parent.empty() || parent == target) {
      return workspace_error("CONTENT_WORKSPACE_TARGET_INVALID", "目标工作空间缺少父目录");
    }
    if (auto r = create_private_dirs(parent); !r) return std::move(r).error();
    const auto temporary_id = new_uuid_v7();
    if (!temporary_id) return random_source_error("无法命名迁移临时目录", parent);
    temporary = parent / (std::string(kMigrationDirectoryPrefix) + temporary_id->to_string());
    if (auto r = remove_whole_tree(*temporary); !r) return std::move(r).error();
    if (auto r = save_pointer(PendingMigration{display_path(old_root), display_path(target), now_rfc3339()}); !r) {
      return std::move(r).error();
    }

    copying = true;
    if (auto r = copy_tree(old_root, *temporary); !r) return std::move(r).error();
    VURU_TRY(source_print, fingerprint_directory(old_root));
    VURU_TRY(copy_print, fingerprint_directory(*temporary));
    if (!(source_print == copy_print)) {
      return workspace_error("CONTENT_WORKSPACE_COPY_MISMATCH", "工作空间迁移后的文件校验失败");
    }
    VURU_TRY(manifest, read_workspace_manifest_at(*temporary));
    {
      std::shared_lock lock(state_mutex_);
      if (manifest.workspace_id != state_.manifest.workspace_id || manifest.environment_id != environment_id_) {
        return workspace_error("CONTENT_WORKSPACE_MANIFEST_MISMATCH", "迁移副本的工作空间身份不一致");
      }
    }
    manifest.updated_at = now_rfc3339();
    if (auto r = write_workspace_manifest(*temporary, manifest); !r) {
      return std::move(r).error();
    }
    fs::rename(*temporary, target, ec);
    if (ec) return file_io_error(ec, "无法移动目录", *temporary);
    VURU_TRY(target_print, fingerprint_directory(target));
    if (target_print.file_count == 0) {
      return workspace_error("CONTENT_WORKSPACE_TARGET_INVALID", "迁移后的工作空间没有有效文件");
    }
    VURU_TRY(bindings, scan_account_bindings(target));
    if (auto r = write_pointer_to(pointer_file_, target, manifest.workspace_id, environment_id_, std::nullopt,
                                  set_aside_note()); !r)
      return std::move(r).error();
    copying = false;

    {
      std::unique_lock lock(state_mutex_);
      state_.root = target;
      state_.manifest = std::move(manifest);
      state_.bindings = std::move(bindings);
      state_.migrating = false;
    }
    ContentWorkspaceMigrationResult result;
    result.source_retained = !remove_whole_tree(old_root);
    result.workspace = status();
    result.source_path = old_root.string();
    result.target_path = target.string();
    result.file_count = source_print.file_count;
    result.total_bytes = source_print.total_bytes;
    return result;
  };

  auto moved = attempt();
  if (moved) return moved;
  if (copying) {
    if (temporary) (void)remove_whole_tree(*temporary);
    (void)remove_whole_tree(target);
  }
  {
    std::unique_lock lock(state_mutex_);
    state_.migrating = false;
  }
  (void)save_pointer(std::nullopt);
  return moved;
}

CoreResult<ContentWorkspaceStatus> ContentWorkspace::start_new_workspace() {
  VURU_TRY(guard, lock_operations());
  if (!status().root_missing) {
    return workspace_error("CONTENT_WORKSPACE_ROOT_PRESENT", "当前内容工作空间文件夹存在，无需新建");
  }
  if (auto r = create_private_dirs(default_root_); !r) return std::move(r).error();
  // The default place's own workspace when it has one, else a new one there.
  auto existing = read_workspace_manifest_checked(default_root_, environment_id_, std::nullopt);
  if (!existing) return std::move(existing).error();
  VURU_TRY(bindings, scan_account_bindings(default_root_));
  WorkspacePointer pointer;
  pointer.workspace_id = existing->workspace_id;
  pointer.current_path = default_root_.string();
  pointer.environment_id = environment_id_;
  pointer.updated_at = now_rfc3339();
  if (auto r = write_pointer(pointer_file_, pointer, set_aside_note()); !r) return std::move(r).error();
  {
    std::unique_lock lock(state_mutex_);
    state_.root = default_root_;
    state_.manifest = std::move(existing).value();
    state_.bindings = std::move(bindings);
    state_.root_missing = false;
    state_.pointer_unsaved = false;
    state_.manifest_unsaved = false;
  }
  log::info(kOperationsLogTarget, "已在默认位置启用内容工作空间", {{"path", default_root_.string()}});
  return status();
}

CoreResult<ContentWorkspaceStatus> ContentWorkspace::attach_existing(std::string_view target_text) {
  const bool was_missing = status().root_missing;
  VURU_TRY(guard, lock_operations());
  std::error_code ec;
  const fs::path target = fs::canonical(fs::path(std::string(target_text)), ec);
  if (ec) return file_io_error(ec, "无法解析目录", fs::path(std::string(target_text)));
  if (same_path(target, root())) {
    // A missing root picked again once it is back: taking the lock above has opened it.
    if (!status().root_missing && was_missing) return status();
    return workspace_error("CONTENT_WORKSPACE_TARGET_UNCHANGED", "选择的内容工作空间已经处于使用状态");
  }
  VURU_TRY(manifest, read_workspace_manifest_at(target));
  if (manifest.environment_id != environment_id_) {
    return workspace_error("CONTENT_WORKSPACE_ENVIRONMENT_MISMATCH", "选择的内容工作空间属于其他客户端环境");
  }
  VURU_TRY(bindings, scan_account_bindings(target));
  if (auto r = write_pointer_to(pointer_file_, target, manifest.workspace_id, environment_id_, std::nullopt,
                                  set_aside_note()); !r)
    return std::move(r).error();
  {
    std::unique_lock lock(state_mutex_);
    state_.root = target;
    state_.manifest = std::move(manifest);
    state_.bindings = std::move(bindings);
    state_.migrating = false;
    state_.root_missing = false;
    state_.pointer_unsaved = false;
    state_.manifest_unsaved = false;
  }
  return status();
}

CoreResult<ProjectDirectoryCleanup> ContentWorkspace::remove_project_directory(const Uuid& account_id,
                                                                               const Uuid& project_id) {
  VURU_TRY(guard, lock_operations());
  if (auto present = require_root(); !present) return std::move(present).error();
  const fs::path current_root = root();
  const fs::path account_dir = current_root / account_directory_name(account_id);
  const fs::path manifest_path = account_dir / kAccountManifestName;
  VURU_TRY(manifest, ensure_account_manifest(current_root, manifest_path, account_id));

  fs::path target;
  const auto entry = manifest.projects.find(project_id.to_string());
  if (entry != manifest.projects.end()) {
    VURU_TRY(bound, resolve_binding_path(account_dir, entry->second.relative_path));
    target = std::move(bound);
  } else {
    std::shared_lock lock(state_mutex_);
    if (auto it = state_.bindings.find(BindingKey{account_id, project_id}); it != state_.bindings.end()) {
      target = it->second;
    } else {
      target = account_dir / "docs" / unbound_project_directory_name(project_id);
    }
  }
  // A directory reached through a link is refused here, before the binding or any file changes.
  VURU_TRY(kind, entry_kind_below(current_root, target));
  const fs::path trash = account_dir / kTrashName;
  // The trash name is drawn before anything changes: a failed draw leaves the binding as it was.
  fs::path doomed;
  if (kind != EntryKind::missing) {
    VURU_TRY(entry_path, trash_entry(account_dir, "project-", project_id));
    doomed = std::move(entry_path);
    if (auto r = create_directories_below(current_root, trash); !r) return std::move(r).error();
  }
  if (entry != manifest.projects.end()) manifest.projects.erase(entry);
  manifest.updated_at = now_rfc3339();
  if (auto r = write_account_manifest(current_root, manifest_path, manifest); !r) return std::move(r).error();
  {
    std::unique_lock lock(state_mutex_);
    state_.bindings.erase(BindingKey{account_id, project_id});
  }

  ProjectDirectoryCleanup result{project_id, false, false};
  if (kind == EntryKind::missing) return result;
  if (!rename_below(current_root, target, doomed)) doomed = target;
  auto removed = remove_tree_below(current_root, doomed);
  if (removed) {
    result.removed = true;
    return result;
  }
  if (auto r = add_pending_cleanup(current_root, doomed); !r) return std::move(r).error();
  log::warn(kOperationsLogTarget, "项目已从 Server 删除，但本机文档目录暂时被占用",
            {{"error", removed.error().display()}, {"project_id", project_id.to_string()}});
  result.cleanup_pending = true;
  return result;
}

CoreResult<ProjectDirectoryCleanup> ContentWorkspace::reset_project_local_copy(const Uuid& account_id,
                                                                               const Uuid& project_id,
                                                                               std::string_view project_slug) {
  VURU_TRY(guard, lock_operations());
  if (auto present = require_root(); !present) return std::move(present).error();
  const fs::path current_root = root();
  const fs::path account_dir = current_root / account_directory_name(account_id);
  if (auto r = ensure_account_subdirectories(current_root, account_dir); !r) return std::move(r).error();
  VURU_TRY(manifest, ensure_account_manifest(current_root, account_dir / kAccountManifestName, account_id));
  const auto entry = manifest.projects.find(project_id.to_string());
  if (entry == manifest.projects.end()) {
    return workspace_error("CONTENT_WORKSPACE_PROJECT_NOT_BOUND", "当前项目尚未建立本机内容目录绑定");
  }
  VURU_TRY(dir, resolve_binding_path(account_dir, entry->second.relative_path));

  ProjectDirectoryCleanup result{project_id, false, false};
  VURU_TRY(kind, entry_kind_below(current_root, dir));
  if (kind == EntryKind::missing) {
    if (auto r = recreate_project_directory(current_root, dir, project_id, project_slug); !r) {
      return std::move(r).error();
    }
    return result;
  }
  if (auto r = read_project_manifest_checked(dir, project_id); !r) return std::move(r).error();
  if (auto r = create_directories_below(current_root, account_dir / kTrashName); !r) return std::move(r).error();
  VURU_TRY(doomed, trash_entry(account_dir, "local-copy-", project_id));
  if (auto moved = rename_below(current_root, dir, doomed); !moved) {
    if (!moved.error().get_if<errors::Io>()) return std::move(moved).error();
    return project_busy_error(system_code_of(moved.error()));
  }

  if (auto created = recreate_project_directory(current_root, dir, project_id, project_slug); !created) {
    (void)remove_tree_below(current_root, dir);
    auto restored = rename_below(current_root, doomed, dir);
    if (restored) return std::move(created).error();
    return workspace_error("CONTENT_WORKSPACE_PROJECT_RESTORE_FAILED",
                           "创建空项目文档目录失败，且原目录恢复失败：" + created.error().display() + "；" +
                               system_code_of(restored.error()).message());
  }
  {
    std::unique_lock lock(state_mutex_);
    state_.bindings.insert_or_assign(BindingKey{account_id, project_id}, dir);
  }
  result.removed = true;
  auto removed = remove_tree_below(current_root, doomed);
  if (removed) return result;
  if (auto r = add_pending_cleanup(current_root, doomed); !r) return std::move(r).error();
  log::warn(kOperationsLogTarget, "项目本机文档副本已解除映射，但旧文件暂时被占用",
            {{"error", removed.error().display()}, {"project_id", project_id.to_string()}});
  result.cleanup_pending = true;
  return result;
}

CoreResult<void> ContentWorkspace::remove_account_data(const Uuid& account_id) {
  VURU_TRY(guard, lock_operations());
  if (auto present = require_root(); !present) return present;
  if (auto r = remove_tree_below(root(), account_directory(account_id)); !r) return r;
  if (auto r = remove_tree_below(account_data_base_, account_data_directory(account_id)); !r) return r;
  std::unique_lock lock(state_mutex_);
  std::erase_if(state_.bindings, [&](const auto& binding) { return binding.first.account_id == account_id; });
  return {};
}

}  // namespace vuru::core::content_workspace
