/*
 * Judges and removes local document copies, for one project or for every project in the account's
 * tree. The two preflights only gather verdicts, on the shared side of the document gate. The two
 * clean-ups first settle the identity and the project list, then take the exclusive side, stop the
 * agent, remove the copies and start the agent again before they answer. That order matters: once
 * the agent is suspended, each way out has to pass through restart_agent_after_cleanup.
 */
#include "desktop/commands/document_cleanup_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core/api_document/local_copy.hpp"
#include "core/common/saturating.hpp"
#include "desktop/commands/content_workspace_commands.hpp"
#include "desktop/commands/document_command_frame.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {
namespace {

namespace asio = boost::asio;
namespace api_document = core::api_document;
namespace cw = core::content_workspace;
using document_commands::enter_command;
using document_commands::enter_project_command;
using document_commands::from_core;
using document_commands::GateSide;
using document_commands::Online;
using document_commands::project_tree_for_command;
using document_commands::restart_agent_after_cleanup;
using document_commands::suspend_agent_for_cleanup;
using document_commands::take_gate;

boost::json::object cleanup_result_json(const core::Uuid& project_id, const cw::ProjectDirectoryCleanup& result) {
  boost::json::object out;
  out["project_id"] = project_id.to_string();
  out["removed"] = result.removed;
  out["cleanup_pending"] = result.cleanup_pending;
  return out;
}

core::Result<boost::json::value, core::CommandError> verdict_json(const api_document::DocumentLocalCopyCleanupPreflightView& verdict) {
  auto written = core::json::to_value(verdict);
  if (!written) return from_core(core::CoreError(std::move(written).error()));
  return std::move(written).value();
}

// The verdict's own reason code wins; the general code stands in only when the verdict gives none.
// The message is the verdict's in both cases.
core::CommandError blocked_error(const api_document::DocumentLocalCopyCleanupPreflightView& verdict) {
  return core::CommandError{core::command_category::kApiDocument,
                            verdict.reason_code.value_or("DOCUMENT_LOCAL_COPY_CLEANUP_BLOCKED"), verdict.message,
                            std::nullopt, std::nullopt, false};
}

}  // namespace

asio::awaitable<void> document_local_copy_cleanup_preflight(const DocumentContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto project_text = p.required<std::string>("projectId");
  if (!p.ok()) co_return p.reject(invocation);
  auto entered = co_await enter_project_command(context, GateSide::shared, Online::not_required, std::move(project_text));
  if (!entered) co_return ipc::reject(invocation, entered.error());
  auto verdict = api_document::local_copy_cleanup_preflight(*context.documents, entered->user_id,
                                                            entered->project_id);
  if (!verdict) co_return ipc::reject(invocation, from_core(std::move(verdict).error()));
  auto json = verdict_json(*verdict);
  if (!json) co_return ipc::reject(invocation, json.error());
  ipc::resolve(invocation, std::move(json).value());
}

asio::awaitable<void> document_local_copy_cleanup(const DocumentContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_text = p.required<std::string>("projectId");
  if (!p.ok()) co_return p.reject(invocation);
  // A malformed id is recorded in `p`, hence the second check. It is parsed before the identity,
  // the project tree and the gate, so bad input never waits for them.
  const auto project_id = p.uuid_of("project_id", project_text, ipc::UuidRule::resource);
  if (!p.ok()) co_return p.reject(invocation);
  auto identity = context.session_identity();
  if (!identity) co_return ipc::reject(invocation, from_core(std::move(identity).error()));
  auto projects = co_await project_tree_for_command(context);
  if (!projects) co_return ipc::reject(invocation, projects.error());
  // Stays empty when no project in the tree has the id, which rejects the call before the gate is
  // taken or the agent is touched.
  std::optional<std::string> slug;
  for (const auto& project : *projects) {
    if (project.id == project_id) slug = project.slug;
  }
  if (!slug) {
    co_return ipc::reject(invocation, core::CommandError::validation("PROJECT_NOT_FOUND", "项目不存在或已经删除"));
  }
  // The tree was awaited before this point, so the exclusive side is not held while it loads. The
  // guard then lives to the end of the coroutine and covers suspension, removal and restart.
  auto gate = co_await take_gate(context, GateSide::exclusive);
  auto suspended = co_await suspend_agent_for_cleanup(context);
  if (!suspended) co_return ipc::reject(invocation, suspended.error());
  auto cleaned = api_document::cleanup_local_copy(*context.documents, identity->first, project_id, *slug);
  // Runs before `cleaned` is checked, so a failed removal also brings the agent back; `*suspended`
  // hands over what the suspension returned.
  co_await restart_agent_after_cleanup(context, *suspended);
  if (!cleaned) co_return ipc::reject(invocation, from_core(std::move(cleaned).error()));
  ipc::resolve(invocation, cleanup_result_json(project_id, *cleaned));
}

asio::awaitable<void> document_local_account_cleanup_preflight(const DocumentContext& context, ipc::Invocation invocation) {
  auto entered = co_await enter_command(context, GateSide::shared, Online::not_required);
  if (!entered) co_return ipc::reject(invocation, entered.error());
  auto projects = co_await project_tree_for_command(context);
  if (!projects) co_return ipc::reject(invocation, projects.error());
  boost::json::array items;
  std::uint64_t cleanable = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  for (const auto& project : *projects) {
    auto verdict = api_document::local_copy_cleanup_preflight(*context.documents, entered->user_id, project.id);
    if (!verdict) co_return ipc::reject(invocation, from_core(std::move(verdict).error()));
    if (verdict->can_cleanup) ++cleanable;
    // Saturating, so a sum that would overflow stays at the top of the range instead of wrapping
    // to a small number.
    files = core::saturating_add(files, verdict->file_count);
    bytes = core::saturating_add(bytes, verdict->total_bytes);
    auto json = verdict_json(*verdict);
    if (!json) co_return ipc::reject(invocation, json.error());
    items.push_back(std::move(json).value());
  }
  const std::uint64_t count = projects->size();
  boost::json::object out;
  // With 3 projects of which 2 can be cleaned this is false and the blocked count is 3 - 2 = 1. An
  // empty tree gives 0 == 0, so true. `cleanable` grows at most once per project, so the
  // subtraction cannot wrap.
  out["can_cleanup"] = cleanable == count;
  out["project_count"] = count;
  out["cleanable_project_count"] = cleanable;
  out["blocked_project_count"] = count - cleanable;
  out["file_count"] = files;
  out["total_bytes"] = bytes;
  out["items"] = std::move(items);
  ipc::resolve(invocation, std::move(out));
}

asio::awaitable<void> document_local_account_cleanup(const DocumentContext& context, ipc::Invocation invocation) {
  auto identity = context.session_identity();
  if (!identity) co_return ipc::reject(invocation, from_core(std::move(identity).error()));
  const core::Uuid user_id = identity->first;
  auto projects = co_await project_tree_for_command(context);
  if (!projects) co_return ipc::reject(invocation, projects.error());
  // Held across both loops, so no other holder of the gate runs between the verdicts and the
  // removals.
  auto gate = co_await take_gate(context, GateSide::exclusive);
  const auto& service = *context.documents;
  // Every verdict first: a single blocked project cleans none.
  for (const auto& project : *projects) {
    auto verdict = api_document::local_copy_cleanup_preflight(service, user_id, project.id);
    if (!verdict) co_return ipc::reject(invocation, from_core(std::move(verdict).error()));
    if (!verdict->can_cleanup) co_return ipc::reject(invocation, blocked_error(*verdict));
  }
  // Comes after the verdicts, so a blocked project is reported without the agent having been
  // stopped.
  auto suspended = co_await suspend_agent_for_cleanup(context);
  if (!suspended) co_return ipc::reject(invocation, suspended.error());
  boost::json::array items;
  std::uint64_t removed = 0;
  std::uint64_t pending = 0;
  for (const auto& project : *projects) {
    auto cleaned = api_document::cleanup_local_copy(service, user_id, project.id, project.slug);
    if (!cleaned) {
      // This exit skips the restart below the loop, so it needs its own. Projects cleaned in
      // earlier rounds are not rolled back here, and the reply is the error alone.
      co_await restart_agent_after_cleanup(context, *suspended);
      co_return ipc::reject(invocation, from_core(std::move(cleaned).error()));
    }
    // The two flags are counted independently of each other. With 3 projects of which 2 report
    // `removed`, cleaned_project_count is 2 while project_count is 3 and `items` holds 3 elements.
    if (cleaned->removed) ++removed;
    if (cleaned->cleanup_pending) ++pending;
    items.push_back(cleanup_result_json(project.id, *cleaned));
  }
  co_await restart_agent_after_cleanup(context, *suspended);
  boost::json::object out;
  out["project_count"] = static_cast<std::uint64_t>(projects->size());
  out["cleaned_project_count"] = removed;
  out["pending_cleanup_count"] = pending;
  out["items"] = std::move(items);
  ipc::resolve(invocation, std::move(out));
}

}  // namespace vuru::desktop::commands
