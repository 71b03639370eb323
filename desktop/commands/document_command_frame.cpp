/*
 * Checks arguments and opens the commands that work on documents. An opening takes the gate first,
 * then tests the working mode where needed, reads the identity and parses the project id as its
 * kind requires, and returns the first failure as a CommandError. The guard is moved into the
 * returned entry, so the caller holds the gate as long as it keeps the entry. Beside that, an
 * overview is written member by member as JSON.
 */
#include "desktop/commands/document_command_frame.hpp"

#include "core/api_document/errors.hpp"
#include "core/common/text.hpp"

namespace vuru::desktop::commands::document_commands {

namespace asio = boost::asio;
namespace api_document = core::api_document;

core::Result<std::filesystem::path, core::CommandError> validate_exchange_path(std::string_view text) {
  const std::string_view trimmed = core::trim_unicode_whitespace(text);
  // The empty test has to come first, since front() below needs at least one character. Length is
  // counted in scalar values, not bytes: 2048 characters of three UTF-8 bytes each, 6144 bytes in
  // all, still pass.
  if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos ||
      core::count_scalar_values(trimmed) > kMaxExchangePathCharacters) {
    return core::CommandError::validation("DOCUMENT_EXCHANGE_PATH_INVALID", "文档文件路径无效");
  }
  if (trimmed.front() != '/') {
    return core::CommandError::validation("DOCUMENT_EXCHANGE_PATH_INVALID", "文档文件路径必须为绝对路径");
  }
  // Built from the trimmed text: "  /tmp/a.md " gives "/tmp/a.md".
  return std::filesystem::path(std::string(trimmed));
}

std::optional<core::CommandError> require_online(const DocumentContext& context) {
  if (context.is_online()) return std::nullopt;
  return core::CommandError::online_authentication_required(std::string(kDocumentOfflineMessage));
}

std::optional<core::CommandError> validate_sync_interval(std::uint32_t seconds) {
  if (seconds == 180 || seconds == 300 || seconds == 900 || seconds == 1800) return std::nullopt;
  return from_core(core::api_document::client_error("文档同步周期无效"));
}

core::Result<boost::json::value, core::CommandError> overview_json(const api_document::DocumentProjectOverview& overview) {
  // One generic writer for members of different types; it turns a codec error into the
  // CommandError that ends the whole overview.
  auto written = [](const auto& value) -> core::Result<boost::json::value, core::CommandError> {
    auto out = core::json::to_value(value);
    if (!out) return from_core(core::CoreError(std::move(out).error()));
    return std::move(out).value();
  };
  boost::json::object out;
  auto server = written(overview.server);
  if (!server) return std::move(server).error();
  out["server"] = std::move(*server);
  out["workspace"] = overview.workspace ? boost::json::value(api_document::workspace_view_json(*overview.workspace))
                                        : boost::json::value(nullptr);
  auto versions = written(overview.local_versions);
  if (!versions) return std::move(versions).error();
  out["local_versions"] = std::move(*versions);
  auto head = written(overview.local_head_version_id);
  if (!head) return std::move(head).error();
  out["local_head_version_id"] = std::move(*head);
  auto published = written(overview.local_published_version_id);
  if (!published) return std::move(published).error();
  out["local_published_version_id"] = std::move(*published);
  const std::optional<bool> ready = overview.cross_device_key_protocol_ready;
  out["cross_device_key_protocol_ready"] = ready ? boost::json::value(*ready) : boost::json::value(nullptr);
  return boost::json::value(std::move(out));
}

asio::awaitable<core::sync::AsyncRwGate::Guard> take_gate(const DocumentContext& context, GateSide side) {
  if (side == GateSide::exclusive) co_return co_await context.gate->lock();
  co_return co_await context.gate->lock_shared();
}

asio::awaitable<core::Result<DocumentCommandEntry, core::CommandError>> enter_command(const DocumentContext& context,
                                                                                    GateSide side, Online online) {
  // Taken before the mode and the identity are read, so both are as they stand after a possible
  // wait for the gate.
  auto gate = co_await take_gate(context, side);
  if (online == Online::required) {
    if (auto offline = require_online(context)) co_return std::move(*offline);
  }
  auto identity = context.session_identity();
  if (!identity) co_return from_core(std::move(identity).error());
  co_return DocumentCommandEntry{std::move(gate), identity->first, identity->second};
}

asio::awaitable<core::Result<ProjectCommandEntry, core::CommandError>> enter_project_command(
    const DocumentContext& context, GateSide side, Online online, std::string project_id_text) {
  // The id is parsed only after this, so an offline or signed-out caller gets that error even when
  // the id is malformed too. The text is taken by value, so the coroutine owns it across the wait.
  auto entered = co_await enter_command(context, side, online);
  if (!entered) co_return std::move(entered).error();
  auto project = ipc::parse_uuid("project_id", project_id_text, ipc::UuidRule::resource);
  if (!project) co_return std::move(project).error();
  co_return ProjectCommandEntry{std::move(entered->gate), entered->user_id, entered->device_id, *project};
}

asio::awaitable<core::Result<RemoteProjectEntry, core::CommandError>> enter_remote_project_command(
    const DocumentContext& context, std::string_view project_id_text) {
  // The shared side and the online guard are fixed here rather than chosen by the caller. No
  // identity is read, so a missing session is not reported at this point.
  auto gate = co_await take_gate(context, GateSide::shared);
  if (auto offline = require_online(context)) co_return std::move(*offline);
  auto project = ipc::parse_uuid("project_id", project_id_text, ipc::UuidRule::resource);
  if (!project) co_return std::move(project).error();
  co_return RemoteProjectEntry{std::move(gate), *project};
}

}  // namespace vuru::desktop::commands::document_commands
