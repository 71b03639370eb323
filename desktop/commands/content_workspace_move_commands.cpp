/*
 * Carries out the migrate, attach and start-new moves of the content workspace, and finds or opens
 * the directory of a single project. Migrate and attach go through checked_move, which reads the
 * request, checks the folder while nothing is stopped yet, and passes a ContentWorkspace member
 * function on to move_workspace; start-new has no folder to check and goes there directly.
 * move_workspace takes the exclusive gate, stops the agent, verifies documents, runs the step on
 * the blocking pool, then clears caches, publishes the new state and restarts the agent. That
 * order matters, since the later steps must see the new workspace and the agent must not run
 * during the change.
 */
#include "desktop/commands/content_workspace_move_commands.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_document/local_copy.hpp"
#include "core/content_workspace/layout.hpp"
#include "core/project_tree/cache.hpp"
#include "desktop/commands/blocking_task.hpp"
#include "desktop/commands/content_workspace_commands.hpp"
#include "desktop/commands/document_command_frame.hpp"
#include "desktop/events/app_event.hpp"
#include "desktop/lifecycle/agent_host.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace cw = core::content_workspace;
namespace cat = core::command_category;
using document_commands::GateSide;

core::CommandError workspace_command_error(std::string code, std::string message, bool retryable = false) {
  return core::CommandError{cat::kContentWorkspace, std::move(code), std::move(message), std::nullopt, std::nullopt,
                            retryable};
}

// start_new: a fresh workspace in the default place, in place of a custom folder that is missing.
enum class MoveKind { migrate, attach, start_new };

// Steps 2 to 6 (and the disk-space rule of a migration): nothing is locked or stopped yet.
struct CheckedTarget {
  platform::ContentWorkspaceInspection inspection;
};

// Used for migrate and attach only. It takes no result from an earlier preflight and repeats the
// checks itself, so a move does not depend on a preflight having been made or on the folder being
// unchanged since.
core::Result<CheckedTarget, core::CommandError> check_target(const DocumentContext& context,
                                                             const ContentWorkspacePathRequest& request, MoveKind kind) {
  auto selected = content_workspace_commands::validate_selected_path(request.selected_path);
  if (!selected) return std::move(selected).error();
  // Only a folder the user picked in the folder dialog.
  if (!context.dialog_grants->is_granted(DialogPathKind::folder, *selected)) {
    return workspace_command_error("CONTENT_WORKSPACE_PATH_REJECTED", "内容工作空间目录检查失败：请通过文件夹对话框选择目录");
  }
  auto install = content_workspace_commands::installation_directory();
  if (!install) return std::move(install).error();
  auto& workspace = *context.content_workspace;
  const fs::path root = workspace.root();
  auto inspected = content_workspace_commands::inspect_target(*selected, root, *install, *context.volume_facts);
  if (!inspected) return std::move(inspected).error();
  CheckedTarget out{std::move(inspected).value()};
  // One flag separates the two kinds: migrate wants a target that is not yet a workspace, attach
  // wants one that is. A given folder therefore passes for at most one of them, and the error says
  // which.
  if (kind == MoveKind::migrate && out.inspection.existing_workspace) {
    return workspace_command_error("CONTENT_WORKSPACE_EXISTING_REQUIRES_ATTACH",
                                   "目标目录已经是 Vexlin Vuru 工作空间，请使用“挂载已有工作空间”");
  }
  if (kind == MoveKind::attach && !out.inspection.existing_workspace) {
    return workspace_command_error("CONTENT_WORKSPACE_MANIFEST_NOT_FOUND", "选择的目录不是已有的 Vexlin Vuru 工作空间");
  }
  if (kind == MoveKind::migrate) {
    auto measured = workspace.root_fingerprint();
    if (!measured) return core::CommandError::from_core(std::move(measured).error());
    // Uses the same formula as the preflight, so both agree on the number: 671088640 bytes need
    // 738197504 free. No exemption for existing workspaces is needed here, because migrate has
    // already refused them above.
    const std::uint64_t required = content_workspace_commands::required_migration_bytes(measured->total_bytes);
    if (out.inspection.available_bytes < required) {
      boost::json::object details;
      details["required_available_bytes"] = required;
      details["available_bytes"] = out.inspection.available_bytes;
      return core::CommandError{cat::kContentWorkspace, "CONTENT_WORKSPACE_DISK_SPACE_INSUFFICIENT",
                                "目标磁盘可用空间不足，无法安全迁移内容工作空间", std::nullopt,
                                boost::json::value(std::move(details)), false};
    }
  } else {
    // Later clean-ups move and delete project directories in the attached tree: no links there.
    std::vector<cw::FileEntry> files;
    // Walks the resolved target rather than the picked path, as the two can differ. The collected
    // list is not used afterwards; the walk is made for its error.
    const fs::path target(out.inspection.resolved_target_path);
    if (auto walked = cw::collect_files(target, target, files); !walked) {
      return core::CommandError::from_core(std::move(walked).error());
    }
  }
  return out;
}

// An agent that is still starting counts as active, so it is started again after the move too.
bool agent_active(const DocumentContext& context) {
  const auto phase = lifecycle::agent_status(*context.agent).phase;
  return phase == core::agent::phase::kRunning || phase == core::agent::phase::kStarting;
}

// Step 17 of an attach: the account's project directories in the new workspace, when a session
// and a cached tree are at hand; anything missing skips it silently.
asio::awaitable<void> reconcile_after_attach(const DocumentContext& context) {
  // Runs once the new workspace is already in place, so leaving early at one of these tests does
  // not undo the move.
  const auto session = context.auth->session_snapshot();
  if (!session) co_return;
  auto handles = co_await lifecycle::runtime_handles(*context.agent);
  if (!handles) co_return;
  auto tree = core::project_tree::current_tree_snapshot(*handles->project_tree_cache);
  // The first test catches a cache that could not be read, the second a cache that holds no tree
  // yet.
  if (!tree || !*tree) co_return;
  co_await context.reconcile_content_workspace(session->user.id, **tree);
}

// `context` and `target` are references that are read after suspension points, so the caller must
// keep both alive until the awaited call has finished. `operation` is the step that changes the
// workspace; everything around it is common to the three kinds.
template <class Result>
asio::awaitable<core::Result<Result, core::CommandError>> move_workspace(const DocumentContext& context, MoveKind kind,
                                                                       const std::string& target,
                                                                       std::function<core::CoreResult<Result>()> operation) {
  // Held in a local until the coroutine ends, so the restart of the agent also happens under the
  // gate.
  auto gate = co_await document_commands::take_gate(context, GateSide::exclusive);
  // Read with the gate held and before the stop. Earlier, a stop made by another holder of the
  // gate could pass for an idle agent; later, the stop below would hide that it ran.
  const bool was_active = agent_active(context);
  (void)co_await lifecycle::stop_agent(*context.agent);
  // A new workspace has no documents of the old one to verify: the old folder is not there.
  if (auto identity = context.session_identity(); identity && kind != MoveKind::start_new) {
    std::function<core::CoreResult<core::api_document::LocalDocumentVerification>()> verify;
    // The kinds verify different trees: migrate checks the documents of the current workspace
    // before they are moved, attach checks those lying in the target. The closures capture copies,
    // not references into this frame, because they run on the blocking pool.
    if (kind == MoveKind::migrate) {
      verify = [service = context.documents, user = identity->first] {
        return core::api_document::verify_workspace_documents(*service, user);
      };
    } else {
      verify = [service = context.documents, user = identity->first, root = fs::path(target)] {
        return core::api_document::verify_documents_at(*service, user, root);
      };
    }
    const char* failed_text = kind == MoveKind::migrate ? "迁移前文档完整性校验任务异常终止" : "已有工作空间文档校验任务异常终止";
    std::function<core::CoreResult<core::api_document::LocalDocumentVerification>()> check = std::move(verify);
    auto outcome = co_await context.blocking_pool->run<core::CoreResult<core::api_document::LocalDocumentVerification>>(
        std::move(check));
    if (!outcome) {
      co_return task_failed_error(cat::kContentWorkspace, "CONTENT_WORKSPACE_VALIDATION_TASK_FAILED", failed_text);
    }
    // The inner result is the verification's own verdict. The operation has not run yet, so the
    // workspace is still the old one and the agent is started again before the error is returned.
    if (!*outcome) {
      co_await content_workspace_commands::restart_agent_after_operation(context, was_active);
      co_return core::CommandError::from_core(std::move(*outcome).error());
    }
  }
  auto done = co_await context.blocking_pool->run<core::CoreResult<Result>>(std::move(operation));
  if (!done) {
    if (kind == MoveKind::start_new) {
      co_return task_failed_error(cat::kContentWorkspace, "CONTENT_WORKSPACE_START_NEW_TASK_FAILED", "新建内容工作空间任务异常终止");
    }
    co_return kind == MoveKind::migrate
        ? task_failed_error(cat::kContentWorkspace, "CONTENT_WORKSPACE_MIGRATION_TASK_FAILED", "内容工作空间迁移任务异常终止")
        : task_failed_error(cat::kContentWorkspace, "CONTENT_WORKSPACE_ATTACH_TASK_FAILED", "已有内容工作空间挂载任务异常终止");
  }
  // The step itself reported an error: no state is published and the caches stay as they are, but
  // an agent that was active is brought back first.
  if (!*done) {
    co_await content_workspace_commands::restart_agent_after_operation(context, was_active);
    co_return core::CommandError::from_core(std::move(*done).error());
  }
  // Entries cached so far belong to the workspace before the move. They go before the reconcile
  // and the restart, so neither begins with them.
  context.documents->clear_caches();
  // Attach and start_new switch to a different tree, whose project directories still have to be
  // matched to the account; migrate skips this.
  if (kind != MoveKind::migrate) co_await reconcile_after_attach(context);
  const cw::ContentWorkspaceStatus* status = nullptr;
  // A migration wraps the status in a larger result, while the other kinds return the status
  // itself. The pointer refers into `done`, so `done` must not be moved from until the state has
  // been published; the move in the final return comes after that.
  if constexpr (std::is_same_v<Result, cw::ContentWorkspaceMigrationResult>) {
    status = &(*done)->workspace;
  } else {
    status = &**done;
  }
  // If the status cannot be converted, the event is skipped and the move still counts as done.
  if (auto payload = core::json::to_value(*status)) {
    context.publish(events::AppEvent::of(events::EventKind::content_workspace_state, std::move(payload).value()));
  }
  // The restart comes last, when the caches are cleared and listeners have been sent the new
  // state.
  co_await content_workspace_commands::restart_agent_after_operation(context, was_active);
  co_return std::move(*done).value();
}

// Keeps the inspection beside the result because the reply to a migration contains both; attach
// uses the result alone.
template <class Result>
struct Moved {
  platform::ContentWorkspaceInspection inspection;
  Result result;
};

// Reads the picked folder, checks it and runs the move. Every failure is rejected here, and the
// caller gets nothing back; on success it writes the reply.
template <class Result>
asio::awaitable<std::optional<Moved<Result>>> checked_move(const DocumentContext& context, ipc::Invocation& invocation,
                                                           MoveKind kind,
                                                           core::CoreResult<Result> (cw::ContentWorkspace::*step)(
                                                               std::string_view)) {
  ipc::Parameters p{invocation};
  const auto request = document_commands::read_request<ContentWorkspacePathRequest>(p);
  if (!p.ok()) {
    p.reject(invocation);
    co_return std::nullopt;
  }
  auto checked = check_target(context, request, kind);
  if (!checked) {
    ipc::reject(invocation, checked.error());
    co_return std::nullopt;
  }
  // The resolved path goes both to the verification and to the step, so they work on the folder
  // that was inspected. It is a copy, because the inspection is moved into the return value at the
  // end.
  const std::string target = checked->inspection.resolved_target_path;
  // The closure owns its copy of `target`, which keeps the string_view given to `step` valid for
  // the whole call, whichever thread runs it.
  std::function<core::CoreResult<Result>()> operation = [workspace = context.content_workspace, target, step] {
    return ((*workspace).*step)(target);
  };
  auto moved = co_await move_workspace(context, kind, target, std::move(operation));
  if (!moved) {
    ipc::reject(invocation, moved.error());
    co_return std::nullopt;
  }
  co_return Moved<Result>{std::move(checked->inspection), std::move(moved).value()};
}

}  // namespace

asio::awaitable<void> content_workspace_migrate(const DocumentContext& context, ipc::Invocation invocation) {
  auto moved = co_await checked_move(context, invocation, MoveKind::migrate, &cw::ContentWorkspace::migrate_to);
  // An empty optional means checked_move has already rejected the invocation, so it must not be
  // answered again.
  if (!moved) co_return;
  auto result = ipc::json_of(moved->result);
  if (!result) co_return ipc::reject(invocation, result.error());
  boost::json::object out;
  out["inspection"] = content_workspace_commands::inspection_json(moved->inspection);
  out["result"] = std::move(result).value();
  ipc::resolve(invocation, std::move(out));
}

// Replies with the bare workspace status, unlike a migration, whose reply is an object with
// "inspection" and "result".
asio::awaitable<void> content_workspace_attach_existing(const DocumentContext& context, ipc::Invocation invocation) {
  auto attached = co_await checked_move(context, invocation, MoveKind::attach, &cw::ContentWorkspace::attach_existing);
  if (!attached) co_return;
  ipc::resolve(invocation, attached->result);
}

// Reads no parameters and needs no dialog grant, as the caller names no folder. The target passed
// on is empty; move_workspace reads it only when verifying for an attach.
asio::awaitable<void> content_workspace_start_new(const DocumentContext& context, ipc::Invocation invocation) {
  std::function<core::CoreResult<cw::ContentWorkspaceStatus>()> operation = [workspace = context.content_workspace] {
    return workspace->start_new_workspace();
  };
  auto started = co_await move_workspace(context, MoveKind::start_new, std::string(), std::move(operation));
  if (!started) co_return ipc::reject(invocation, started.error());
  ipc::resolve(invocation, *started);
}

namespace {

// The directory of the project named by "projectId"; nothing once the call is rejected.
asio::awaitable<std::optional<ProjectDirectory>> project_directory_or_reject(
    const DocumentContext& context, ipc::Invocation& invocation) {
  ipc::Parameters p{invocation};
  auto project_text = p.required<std::string>("projectId");
  if (!p.ok()) {
    p.reject(invocation);
    co_return std::nullopt;
  }
  // This is more than a lookup: on the way it asks the workspace to ensure the project's
  // directory, so both commands below can bind one.
  auto directory = co_await content_workspace_commands::resolve_project_directory(context, std::move(project_text));
  if (!directory) {
    ipc::reject(invocation, directory.error());
    co_return std::nullopt;
  }
  co_return std::move(directory).value();
}

}  // namespace

// A project directory that is missing on disk is rejected here by open_directory, whereas
// content_workspace_project_get succeeds and reports it through `exists`.
asio::awaitable<void> content_workspace_open_project(const DocumentContext& context, Shell& shell,
                                                    ipc::Invocation invocation) {
  auto directory = co_await project_directory_or_reject(context, invocation);
  if (!directory) co_return;
  auto opened = content_workspace_commands::open_directory(shell, directory->directory);
  if (!opened) co_return ipc::reject(invocation, opened.error());
  // Success carries no data, so the reply is null.
  ipc::resolve(invocation, nullptr);
}

asio::awaitable<void> content_workspace_project_get(const DocumentContext& context, ipc::Invocation invocation) {
  auto directory = co_await project_directory_or_reject(context, invocation);
  if (!directory) co_return;
  ipc::resolve(invocation, *directory);
}

}  // namespace vuru::desktop::commands
