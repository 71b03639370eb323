/*
 * Runs two coroutine operations on the document service for a signed-in user and device.
 * Publishing a version passes through the gate, the online guard, the session and the identifier
 * checks in that order, and the first failure ends it with a command error. The device report
 * takes no gate of its own and returns nothing, so a caller that has already saved cannot be
 * failed by it.
 */
#include "desktop/commands/document_commands.hpp"

#include <string>
#include <utility>

#include "core/api_document/portal_publish.hpp"
#include "core/log/log.hpp"

namespace vuru::desktop::commands::document_commands {

namespace asio = boost::asio;
namespace api_document = core::api_document;

asio::awaitable<core::Result<api_document::DocumentProjectOverview, core::CommandError>> publish_version(
    const DocumentContext& context, std::string_view project_id, std::string_view version_id) {
  // The texts are copied before the first suspension; the caller's views may not outlive it.
  const std::string project_text(project_id);
  const std::string version_text(version_id);
  // The gate is taken before the mode and identity are read, so both describe the moment after any
  // wait. It is a local of the coroutine and so stays held across the publish below.
  auto gate = co_await context.gate->lock_shared();
  if (auto offline = require_online(context)) co_return std::move(*offline);
  auto identity = context.session_identity();
  if (!identity) co_return core::CommandError::from_core(std::move(identity).error());
  auto project = ipc::parse_uuid("project_id", project_text, ipc::UuidRule::resource);
  if (!project) co_return std::move(project).error();
  auto version = ipc::parse_uuid("version_id", version_text, ipc::UuidRule::resource);
  if (!version) co_return std::move(version).error();
  auto published = co_await api_document::publish_local_version(
      context.documents, api_document::DocumentSessionIdentity{identity->first, identity->second}, *project,
      *version);
  if (!published) co_return core::CommandError::from_core(std::move(published).error());
  co_return std::move(published).value();
}

// The identifiers come by value, so they stay valid while the report is suspended.
asio::awaitable<void> report_device_state_after_save(const DocumentContext& context, core::Uuid user_id,
                                                    core::Uuid device_id, core::Uuid project_id) {
  if (!context.is_online()) co_return;
  auto reported = co_await api_document::report_device_state(
      *context.documents, api_document::DocumentSessionIdentity{user_id, device_id}, project_id);
  if (!reported) {
    // An error without a code is logged with an empty code text.
    core::log::warn(api_document::kDocumentLogTarget, "文档工作区已保存，但最新文档统计暂未完成上报",
                    {{"code", std::string(reported.error().code().value_or(""))}, {"project_id", project_id.to_string()}});
  }
}

}  // namespace vuru::desktop::commands::document_commands
