#pragma once
// What every document and content-workspace command shares: the structured `request` arguments,
// the argument checks, the online guard, the way a command enters its body (gate, guard, session,
// project id) and the way it answers.
//
// A command body, as a rule:
//
//   ipc::Parameters p{invocation};
//   auto project_id = p.required<std::string>("projectId");
//   auto request = read_request<DocumentEditorCommandRequest>(p);
//   if (!p.ok()) co_return p.reject(invocation);
//   auto entered = co_await enter_project_command(context, GateSide::shared, Online::required, project_id);
//   if (!entered) co_return ipc::reject(invocation, entered.error());
//   ... body; the gate is released when `entered` goes ...
//   ipc::reply(invocation, outcome);
//
// An argument that cannot be read rejects the call with the shell's invalid-argument text (a JSON
// string naming the key, the command and the reader's message); the body does not run.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/api_document/command_requests.hpp"
#include "core/api_document/rest_bodies.hpp"
#include "core/api_document/service.hpp"
#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/error/command_error.hpp"
#include "core/error/core_error.hpp"
#include "core/json/json.hpp"
#include "core/sync/async_rw_gate.hpp"
#include "desktop/commands/document_context.hpp"
#include "desktop/ipc/invocation.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

// The argument of content_workspace_preflight, content_workspace_migrate and
// content_workspace_attach_existing: the folder the user picked.
struct ContentWorkspacePathRequest {
  std::string selected_path;

  static constexpr std::string_view json_name = "ContentWorkspacePathRequest";
  static constexpr auto json_fields =
      core::json::fields(core::json::field("selected_path", &ContentWorkspacePathRequest::selected_path));
};

}  // namespace vuru::desktop::commands

namespace vuru::desktop::commands::document_commands {

// The request types read under the key `request`. An object is read by member name (others
// ignored); an array holds one element per field in declared order, optional fields included.
using core::api_document::DocumentCaptureImportCommandRequest;
using core::api_document::DocumentCheckpointCommandRequest;
using core::api_document::DocumentEditorCommandRequest;
using core::api_document::DocumentExportCommandRequest;
using core::api_document::DocumentExportFormat;
using core::api_document::DocumentImportApplyCommandRequest;
using core::api_document::DocumentImportMode;
using core::api_document::DocumentImportPathCommandRequest;
using core::api_document::DocumentInitializeCommandRequest;
using core::api_document::DocumentPortalCommandRequest;
using core::api_document::DocumentSnippetCommandRequest;
using core::api_document::DocumentSnippetLanguage;
using commands::ContentWorkspacePathRequest;

struct DocumentSyncSettingsCommandRequest {
  std::uint64_t expected_document_revision = 0;
  std::optional<bool> sync_enabled;
  std::optional<std::uint32_t> sync_interval_seconds;

  static constexpr std::string_view json_name = "DocumentSyncSettingsCommandRequest";
  static constexpr auto json_fields = core::json::fields(
      core::json::field("expected_document_revision", &DocumentSyncSettingsCommandRequest::expected_document_revision),
      core::json::field("sync_enabled", &DocumentSyncSettingsCommandRequest::sync_enabled),
      core::json::field("sync_interval_seconds", &DocumentSyncSettingsCommandRequest::sync_interval_seconds));
};

// `content` is any JSON value; null counts as present.
struct DocumentWorkspaceSaveCommandRequest {
  boost::json::value content;

  static constexpr std::string_view json_name = "DocumentWorkspaceSaveCommandRequest";
  static constexpr auto json_fields =
      core::json::fields(core::json::field("content", &DocumentWorkspaceSaveCommandRequest::content));
};

inline constexpr std::string_view kRequestKey = "request";
inline constexpr std::string_view kDocumentOfflineMessage = "该文档操作需要连接 Server";
inline constexpr std::size_t kMaxExchangePathCharacters = 2048;

// The structured argument under `request`; a failure is recorded in `p` (see Parameters).
template <class T>
T read_request(ipc::Parameters& p) {
  return p.required<T>(kRequestKey);
}

// The trimmed absolute path of a file to import or export. DOCUMENT_EXCHANGE_PATH_INVALID
// "文档文件路径无效" when it is empty, holds U+0000 or has more than 2048 characters;
// "文档文件路径必须为绝对路径" when it is relative. Touches nothing on disk.
core::Result<std::filesystem::path, core::CommandError> validate_exchange_path(std::string_view text);

// ONLINE_AUTHENTICATION_REQUIRED "该文档操作需要连接 Server" (retryable) unless the working mode is
// online.
std::optional<core::CommandError> require_online(const DocumentContext& context);

// A failure of a core service as the error object.
inline core::CommandError from_core(core::CoreError error) { return core::CommandError::from_core(std::move(error)); }

// API_DOCUMENT_CLIENT_ERROR "文档同步周期无效" unless the period is 180, 300, 900 or 1800 seconds.
std::optional<core::CommandError> validate_sync_interval(std::uint32_t seconds);

// The overview as the front end reads it: server, workspace (or null), local_versions,
// local_head_version_id, local_published_version_id, cross_device_key_protocol_ready (null when
// the credential store could not be read).
core::Result<boost::json::value, core::CommandError> overview_json(const core::api_document::DocumentProjectOverview& overview);

enum class GateSide { shared, exclusive };
enum class Online { required, not_required };

// The document gate, held for as long as the guard lives.
boost::asio::awaitable<core::sync::AsyncRwGate::Guard> take_gate(const DocumentContext& context, GateSide side);

// A command entered on the gate: the guard and the signed-in identity.
struct DocumentCommandEntry {
  core::sync::AsyncRwGate::Guard gate;
  core::Uuid user_id;
  core::Uuid device_id;
};

struct ProjectCommandEntry {
  core::sync::AsyncRwGate::Guard gate;
  core::Uuid user_id;
  core::Uuid device_id;
  core::Uuid project_id;
};

// The steps before a command's body, in order: the gate on `side`; the online guard when
// `online` is required; the session identity. The gate is released again on a failure.
boost::asio::awaitable<core::Result<DocumentCommandEntry, core::CommandError>> enter_command(
    const DocumentContext& context, GateSide side, Online online);
// The same, then `project_id_text` parsed under the name "project_id".
boost::asio::awaitable<core::Result<ProjectCommandEntry, core::CommandError>> enter_project_command(
    const DocumentContext& context, GateSide side, Online online, std::string project_id_text);

// A command on the service's copy of a project: the guard and the project, no session identity.
struct RemoteProjectEntry {
  core::sync::AsyncRwGate::Guard gate;
  core::Uuid project_id;
};

// The opening of the commands that touch no local document file: the shared gate, the online
// guard, then `project_id_text` parsed under the name "project_id". The gate is released again on
// a failure. The text must stay alive until the result is there.
boost::asio::awaitable<core::Result<RemoteProjectEntry, core::CommandError>> enter_remote_project_command(
    const DocumentContext& context, std::string_view project_id_text);

// The overview and the workspace view in the form the front end reads (neither has a JSON codec),
// for the reply layer: `ipc::reply(invocation, document_json(outcome))`.
template <class T>
core::Result<boost::json::value, core::CommandError> document_json(const core::Result<T, core::CommandError>& outcome) {
  if (!outcome) return outcome.error();
  if constexpr (std::is_same_v<T, core::api_document::DocumentProjectOverview>) {
    return overview_json(*outcome);
  } else {
    static_assert(std::is_same_v<T, core::api_document::DocumentWorkspaceView>);
    return boost::json::value(core::api_document::workspace_view_json(*outcome));
  }
}

}  // namespace vuru::desktop::commands::document_commands
