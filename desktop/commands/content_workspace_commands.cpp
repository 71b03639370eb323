/*
 * Answers the status, open-root and preflight calls for the content workspace, and holds the
 * checks and conversions that the move and document commands build on. A preflight turns the
 * picked text into a path, finds the program's own directory, inspects the target, measures the
 * current workspace and last compares free space, returning at the first failure. Helpers hand
 * errors back as a Result, and the entry points at the end are what writes to the Invocation.
 * Project lookups need a signed-in session and a project tree already cached by the agent's
 * runtime. Callers that stop the agent must keep the earlier running flag and pass it to the
 * matching restart helper.
 */
#include "desktop/commands/content_workspace_commands.hpp"

#include <limits>
#include <system_error>

#include "core/common/random_unavailable.hpp"
#include "core/common/text.hpp"
#include "core/common/utf8.hpp"
#include "core/common/uuid_v7.hpp"
#include "core/content_workspace/layout.hpp"
#include "core/json/optional_text.hpp"
#include "core/project_tree/cache.hpp"
#include "desktop/app/blocking_pool.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/lifecycle/agent_host.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {
namespace {

namespace cat = core::command_category;
namespace fs = std::filesystem;
using ipc::Invocation;
using ipc::Parameters;

core::CommandError workspace_error(std::string code, std::string message, bool retryable) {
  return core::CommandError{cat::kContentWorkspace, std::move(code), std::move(message), std::nullopt, std::nullopt,
                            retryable};
}

// The category is a parameter because the same condition is reported both by workspace commands
// and by document commands, each under its own category.
core::CommandError tree_unavailable(std::string_view category) {
  return core::CommandError{category, "PROJECT_TREE_UNAVAILABLE", "当前没有可用的项目配置", std::nullopt, std::nullopt,
                            true};
}

// The cached tree of the prepared runtime, or the command's error.
boost::asio::awaitable<core::Result<core::project_tree::ProjectTree, core::CommandError>> cached_project_tree(
    const DocumentContext& context, std::string_view category) {
  auto handles = co_await lifecycle::runtime_handles(*context.agent);
  if (!handles) co_return core::CommandError::from_core(std::move(handles).error());
  auto tree = core::project_tree::current_tree_snapshot(*handles->project_tree_cache);
  // Two separate cases follow: the cache could not be read, which keeps the core error, and the
  // cache was read but holds no tree yet, which becomes the retryable PROJECT_TREE_UNAVAILABLE.
  if (!tree) co_return core::CommandError::from_core(std::move(tree).error());
  if (!*tree) co_return tree_unavailable(category);
  co_return std::move(**tree);
}

// Starting counts as running, so an agent caught midway through its start is also brought back
// afterwards. Call this before stop_agent, because the phase no longer tells once the stop has
// been made.
bool agent_was_running(const DocumentContext& context) {
  const auto phase = lifecycle::agent_status(*context.agent).phase;
  return phase == core::agent::phase::kRunning || phase == core::agent::phase::kStarting;
}

// Returns nothing on purpose: the surrounding operation has its own result, and a failed restart
// must not replace it. `code` and `message` are views that are read after the suspension, so they
// have to point at storage that outlives it; the callers here pass string literals.
boost::asio::awaitable<void> restart_agent(const DocumentContext& context, bool was_running, std::string_view code,
                                           std::string_view message) {
  if (!was_running) co_return;
  auto started = co_await lifecycle::start_agent(*context.agent);
  if (!started) context.publish_warning(code, std::string(message) + started.error().display());
}

}  // namespace

// The native `directory` is left out of the object; it stays in the process for open_directory,
// while the reply carries the relative and display forms.
boost::json::object ProjectDirectory::to_json() const {
  boost::json::object out;
  out["project_id"] = project_id.to_string();
  out["relative_path"] = relative_path;
  out["display_path"] = display_path;
  out["exists"] = exists;
  return out;
}

// The free space to compare with `required_available_bytes` sits inside `inspection`. When the
// target is an existing workspace the requirement may exceed it, because preflight lets that case
// through.
boost::json::object ContentWorkspacePreflight::to_json() const {
  boost::json::object measured;
  measured["file_count"] = source.file_count;
  measured["total_bytes"] = source.total_bytes;
  boost::json::object out;
  out["inspection"] = content_workspace_commands::inspection_json(inspection);
  out["source"] = std::move(measured);
  out["required_available_bytes"] = required_available_bytes;
  return out;
}

namespace content_workspace_commands {

boost::json::object inspection_json(const platform::ContentWorkspaceInspection& inspection) {
  boost::json::object out;
  out["selected_path"] = inspection.selected_path;
  out["resolved_target_path"] = inspection.resolved_target_path;
  out["existing_workspace"] = inspection.existing_workspace;
  out["created_dedicated_subdirectory"] = inspection.created_dedicated_subdirectory;
  out["inside_install_directory"] = inspection.inside_install_directory;
  out["available_bytes"] = inspection.available_bytes;
  // The key is written whether or not there is a warning, so the object keeps the same members in
  // every reply.
  out["warning"] = core::json::text_or_null(inspection.warning);
  return out;
}

core::Result<fs::path, core::CommandError> validate_selected_path(std::string_view selected) {
  const std::string_view trimmed = core::trim_unicode_whitespace(selected);
  // The limit applies after trimming and counts Unicode scalar values, not bytes: 1024 characters
  // of three bytes each (3072 bytes) pass, 1025 ASCII letters do not. An embedded NUL has to be
  // refused because system calls take C strings and would see only the part before it.
  if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos ||
      core::count_scalar_values(trimmed) > kMaxSelectedPathCharacters) {
    return core::CommandError{cat::kValidation, "CONTENT_WORKSPACE_PATH_INVALID", "选择的内容工作空间目录无效",
                              std::nullopt, std::nullopt, false};
  }
  return fs::path(std::string(trimmed));
}

core::Result<fs::path, core::CommandError> installation_directory() {
  std::error_code ec;
  // The link names the running executable itself, so the answer does not depend on the working
  // directory or on how the program was started. For /opt/app/bin/tool the result is /opt/app/bin.
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return workspace_error("INSTALLATION_DIRECTORY_UNAVAILABLE", "无法定位应用安装目录：" + ec.message(), false);
  // Covers link texts with no usable parent: a bare name has none, and the parent of "/" is "/"
  // again.
  if (!executable.has_parent_path() || executable.parent_path() == executable) {
    return workspace_error("INSTALLATION_DIRECTORY_UNAVAILABLE", "无法定位应用安装目录", false);
  }
  return executable.parent_path();
}

core::CommandError path_rejected_error(const platform::WorkspaceTargetError& error) {
  return workspace_error("CONTENT_WORKSPACE_PATH_REJECTED", error.display(), false);
}

core::Result<platform::ContentWorkspaceInspection, core::CommandError> inspect_target(const fs::path& selected,
                                                                                   const fs::path& root,
                                                                                   const fs::path& install,
                                                                                   const platform::VolumeFacts& volume) {
  // Each inspection draws its own id, so two runs against the same folder do not share one.
  // Without random data no id can be made, and the target is then not inspected at all.
  const auto probe_id = core::new_uuid_v7();
  if (!probe_id) return workspace_error("CONTENT_WORKSPACE_PREFLIGHT_FAILED", std::string(core::random_unavailable_message<"无法检查目标目录">), false);
  auto inspected = platform::validate_content_workspace_target(selected, root, install, probe_id->to_string(), volume);
  // The outcome is a variant rather than a Result. The error alternative has to be ruled out
  // first, since std::get below throws when the variant holds something else.
  if (const auto* rejected = std::get_if<platform::WorkspaceTargetError>(&inspected)) return path_rejected_error(*rejected);
  return std::get<platform::ContentWorkspaceInspection>(std::move(inspected));
}

std::string display_path(const fs::path& path) { return core::content_workspace::display_path(path); }

core::Result<void, core::CommandError> open_directory(Shell& shell, const fs::path& directory) {
  std::error_code ec;
  // With the error_code overload a failed lookup also gives false, so a missing folder, a plain
  // file and a path that cannot be examined all end in the same retryable error.
  if (!fs::is_directory(directory, ec)) {
    return workspace_error("CONTENT_WORKSPACE_DIRECTORY_MISSING", "内容工作空间目录不存在", true);
  }
  // Linux file names are arbitrary bytes, so an existing directory may still have a name that is
  // not UTF-8. It is stopped before the shell gets it, and marked not retryable because trying
  // again does not change the name.
  if (!core::is_valid_utf8(directory.native())) {
    return workspace_error("CONTENT_WORKSPACE_PATH_ENCODING_INVALID", "内容工作空间路径包含当前客户端无法安全处理的字符",
                           false);
  }
  auto opened = shell.open_directory(directory);
  if (!opened) return workspace_error("CONTENT_WORKSPACE_OPEN_FAILED", "无法打开内容工作空间目录：" + opened.error(), true);
  return {};
}

core::Result<void, core::CommandError> open_root(Shell& shell,
                                                 const core::content_workspace::ContentWorkspace& workspace) {
  const fs::path root = workspace.root();
  // The check comes before the file manager: a workspace that fails it is reported with the
  // check's own error and nothing is opened.
  if (auto verified = workspace.verify_integrity(); !verified) {
    return core::CommandError::from_core(std::move(verified).error());
  }
  return open_directory(shell, root);
}

// The margin is the larger of a tenth and kMinimumMigrationMargin (67108864); the two meet at
// 671088640 bytes. For 100000000 bytes a tenth is only 10000000, so the result is 167108864; for
// 1000000000 bytes it is 1100000000. An empty workspace still asks for 67108864.
std::uint64_t required_migration_bytes(std::uint64_t total_bytes) {
  const std::uint64_t tenth = total_bytes / 10;
  const std::uint64_t margin = tenth > kMinimumMigrationMargin ? tenth : kMinimumMigrationMargin;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The test subtracts instead of adding because the sum itself could wrap round to a small
  // number, which nearly any disk would satisfy. The subtraction cannot wrap, as the margin is far
  // below the maximum.
  return total_bytes > max - margin ? max : total_bytes + margin;
}

core::Result<ContentWorkspacePreflight, core::CommandError> preflight(
    const core::content_workspace::ContentWorkspace& workspace, const ContentWorkspacePathRequest& request,
    const platform::VolumeFacts& volume) {
  // The checks on the path and the target come before the measurement, so a bad choice is refused
  // without walking the whole workspace.
  auto selected = validate_selected_path(request.selected_path);
  if (!selected) return std::move(selected).error();
  auto install = installation_directory();
  if (!install) return std::move(install).error();
  const fs::path root = workspace.root();
  auto inspected = inspect_target(*selected, root, *install, volume);
  if (!inspected) return std::move(inspected).error();
  ContentWorkspacePreflight out;
  out.inspection = std::move(inspected).value();
  auto measured = workspace.root_fingerprint();
  if (!measured) return core::CommandError::from_core(std::move(measured).error());
  out.source = *measured;
  out.required_available_bytes = required_migration_bytes(out.source.total_bytes);
  // An existing workspace is there to be attached, not copied into, so its free space does not
  // matter. Otherwise equality is enough: 100000000 source bytes pass with exactly 167108864
  // available and fail with one byte less.
  if (out.inspection.existing_workspace || out.inspection.available_bytes >= out.required_available_bytes) return out;
  boost::json::object details;
  details["required_available_bytes"] = out.required_available_bytes;
  details["available_bytes"] = out.inspection.available_bytes;
  return core::CommandError{cat::kContentWorkspace, "CONTENT_WORKSPACE_DISK_SPACE_INSUFFICIENT",
                            "目标磁盘可用空间不足，无法安全迁移内容工作空间", std::nullopt,
                            boost::json::value(std::move(details)), false};
}

// Takes the id text by value, so the coroutine frame owns it across suspensions. The steps go from
// cheap to costly: parse the id, require a session, fetch the tree, and only then ask the
// workspace for the directory.
boost::asio::awaitable<core::Result<ProjectDirectory, core::CommandError>> resolve_project_directory(
    const DocumentContext& context, std::string project_id_text) {
  auto project_id = ipc::parse_uuid("project_id", project_id_text, ipc::UuidRule::resource);
  if (!project_id) co_return std::move(project_id).error();
  auto identity = context.session_identity();
  if (!identity) co_return core::CommandError::from_core(std::move(identity).error());
  auto tree = co_await cached_project_tree(context, cat::kContentWorkspace);
  if (!tree) co_return std::move(tree).error();
  // Points into `tree->projects`, so `tree` has to stay alive and unchanged until the slug has
  // been read below.
  const core::project_tree::Project* project = nullptr;
  for (const auto& candidate : tree->projects) {
    if (candidate.id == *project_id) {
      project = &candidate;
      break;
    }
  }
  if (project == nullptr) co_return workspace_error("PROJECT_NOT_FOUND", "项目不存在或已经删除", false);
  auto& workspace = *context.content_workspace;
  auto directory = workspace.ensure_project_directory(identity->first, *project_id, project->slug);
  if (!directory) co_return core::CommandError::from_core(std::move(directory).error());
  const fs::path root = workspace.root();
  // A comparison of path text that does not touch the disk. With root /w, the directory /w/a/b
  // gives "a/b", while /x gives "../x" and is refused; an empty result means no relative form
  // exists. This is what lets `relative_path` be described as lying below the root.
  auto below = directory->lexically_relative(root);
  if (below.empty() || *below.begin() == "..") {
    co_return workspace_error("CONTENT_WORKSPACE_PROJECT_PATH_INVALID", "项目文档目录不属于当前内容工作空间", false);
  }
  ProjectDirectory out;
  out.project_id = *project_id;
  out.relative_path = below.generic_string();
  out.display_path = display_path(*directory);
  std::error_code ec;
  // A directory missing on disk is a reportable state here, not an error; a failed lookup also
  // counts as false.
  out.exists = fs::is_directory(*directory, ec);
  // Moved out last, because the display form and the existence test above still read it.
  out.directory = std::move(directory).value();
  co_return out;
}

boost::asio::awaitable<void> restart_agent_after_operation(const DocumentContext& context, bool was_running) {
  co_await restart_agent(context, was_running, "AGENT_RESTART_AFTER_WORKSPACE_OPERATION_FAILED",
                         "内容工作空间操作已经结束，但 Agent 未能自动恢复：");
}

}  // namespace content_workspace_commands

namespace document_commands {

boost::asio::awaitable<core::Result<std::vector<core::project_tree::Project>, core::CommandError>>
project_tree_for_command(const DocumentContext& context) {
  auto tree = co_await cached_project_tree(context, cat::kApiDocument);
  if (!tree) co_return std::move(tree).error();
  co_return std::move(tree->projects);
}

boost::asio::awaitable<core::Result<bool, core::CommandError>> suspend_agent_for_cleanup(const DocumentContext& context) {
  // Taken before the stop, which would otherwise hide the answer. The outcome of the stop is
  // dropped, so the flag is returned either way and belongs in restart_agent_after_cleanup once
  // the clean-up is over.
  const bool was_running = agent_was_running(context);
  (void)co_await lifecycle::stop_agent(*context.agent);
  context.documents->clear_caches();
  co_return was_running;
}

boost::asio::awaitable<void> restart_agent_after_cleanup(const DocumentContext& context, bool was_running) {
  co_await restart_agent(context, was_running, "AGENT_RESTART_AFTER_DOCUMENT_CLEANUP_FAILED",
                         "本机文档副本已清理，但 Agent 未能自动恢复：");
}

}  // namespace document_commands

void content_workspace_get(const DocumentContext& context, Invocation& invocation) {
  // Asking again is how the user waits for a missing folder (a drive plugged back in).
  context.content_workspace->recheck_missing_root();
  // Read after the recheck, so this same reply reflects what the recheck found.
  ipc::resolve(invocation, context.content_workspace->status());
}

void content_workspace_open_root(const DocumentContext& context, Shell& shell, Invocation& invocation) {
  auto opened = content_workspace_commands::open_root(shell, *context.content_workspace);
  ipc::reply(invocation, opened);
}

boost::asio::awaitable<void> content_workspace_preflight(const DocumentContext& context, Invocation invocation) {
  Parameters p{invocation};
  auto request = p.required<ContentWorkspacePathRequest>("request");
  // `request` may be used only once this test has passed; until then it may not hold what the
  // caller sent.
  if (!p.ok()) co_return p.reject(invocation);
  using Outcome = core::Result<ContentWorkspacePreflight, core::CommandError>;
  // A named function: g++ 12 destroys a temporary argument of an awaited call twice. The work
  // shares what it reads: it may outlive the command's task.
  std::function<Outcome()> measure = [workspace = context.content_workspace, volume = context.volume_facts,
                                      request = std::move(request)] {
    return content_workspace_commands::preflight(*workspace, request, *volume);
  };
  auto outcome = co_await context.blocking_pool->run<Outcome>(std::move(measure));
  // Two levels of failure: the outer one means the pool task did not deliver an outcome, the inner
  // one is preflight's own error and goes out through ipc::reply below.
  if (!outcome) {
    co_return ipc::reject(invocation, core::CoreError::content_workspace("CONTENT_WORKSPACE_PREFLIGHT_FAILED",
                                                                         "内容工作空间检查任务异常终止"));
  }
  ipc::reply(invocation, *outcome);
}

}  // namespace vuru::desktop::commands
