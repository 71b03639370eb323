/*
 * Serves the commands that read and create sync requests, change a project's sync settings and run
 * the activation preflight. Each handler reads its parameters, enters the project command, checks
 * what is left, calls the matching api_document function and replies. Parameter problems found by
 * the first check are rejected before the entry, whereas device and request ids are parsed and the
 * interval is validated only after it, so an entry error takes precedence over those.
 */
#include "desktop/commands/document_sync_commands.hpp"

#include <string>
#include <utility>

#include "core/api_document/sync_requests.hpp"
#include "desktop/commands/document_command_frame.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

namespace asio = boost::asio;
namespace api_document = core::api_document;
using document_commands::DocumentSyncSettingsCommandRequest;
using document_commands::enter_project_command;
using document_commands::enter_remote_project_command;
using document_commands::from_core;
using document_commands::GateSide;
using document_commands::Online;
using document_commands::overview_json;
using document_commands::read_request;
using document_commands::validate_sync_interval;

asio::awaitable<void> document_sync_request_get(const DocumentContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_text = p.required<std::string>("projectId");
  const auto request_text = p.required<std::string>("requestId");
  if (!p.ok()) co_return p.reject(invocation);
  auto entered = co_await enter_remote_project_command(context, project_text);
  if (!entered) co_return ipc::reject(invocation, entered.error());
  // The same parameter reader is used a second time. Its first check has already passed, so a
  // failure at the next check can only come from this id.
  const auto request_id = p.uuid_of("request_id", request_text, ipc::UuidRule::resource);
  if (!p.ok()) co_return p.reject(invocation);
  auto found = co_await api_document::get_sync_request(*context.documents, entered->project_id, request_id);
  ipc::reply(invocation, found);
}

asio::awaitable<void> document_sync_request_create(const DocumentContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_text = p.required<std::string>("projectId");
  const auto source_text = p.required<std::string>("sourceDeviceId");
  // Passed on to create_sync_request as received; it is not compared with a local revision here.
  const auto expected_revision = p.required<std::uint64_t>("expectedDocumentRevision");
  if (!p.ok()) co_return p.reject(invocation);
  auto entered = co_await enter_remote_project_command(context, project_text);
  if (!entered) co_return ipc::reject(invocation, entered.error());
  // Parsed after the entry, so a caller without a valid entry gets the entry's error even when the
  // device id is malformed too.
  const auto source_id = p.uuid_of("source_device_id", source_text, ipc::UuidRule::resource);
  if (!p.ok()) co_return p.reject(invocation);
  auto created = co_await api_document::create_sync_request(*context.documents, entered->project_id, source_id,
                                                            expected_revision);
  ipc::reply(invocation, created);
}

asio::awaitable<void> document_sync_settings_update(const DocumentContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto project_text = p.required<std::string>("projectId");
  const auto request = read_request<DocumentSyncSettingsCommandRequest>(p);
  if (!p.ok()) co_return p.reject(invocation);
  // Uses the entry that takes the gate side and the online requirement explicitly, and yields the
  // user and device ids needed for the identity below.
  auto entered = co_await enter_project_command(context, GateSide::shared, Online::required, std::move(project_text));
  if (!entered) co_return ipc::reject(invocation, entered.error());
  // The interval is optional here, unlike in document_initialize: an absent one skips validation
  // and is passed on as absent, while a given one must pass the same validator.
  if (request.sync_interval_seconds) {
    if (auto invalid = validate_sync_interval(*request.sync_interval_seconds)) co_return ipc::reject(invocation, *invalid);
  }
  const api_document::DocumentSessionIdentity identity{entered->user_id, entered->device_id};
  auto overview = co_await api_document::update_sync_settings(
      *context.documents, identity, entered->project_id, request.expected_document_revision, request.sync_enabled, request.sync_interval_seconds);
  // A core error has to be converted before it can be rejected; the JSON error further down
  // already has the type that reject takes.
  if (!overview) co_return ipc::reject(invocation, from_core(std::move(overview).error()));
  // Building the JSON can fail on its own, so the invocation is resolved only once the value
  // exists. Each path ends in exactly one reply.
  auto json = overview_json(*overview);
  if (!json) co_return ipc::reject(invocation, json.error());
  ipc::resolve(invocation, std::move(json).value());
}

asio::awaitable<void> document_activation_preflight(const DocumentContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_text = p.required<std::string>("projectId");
  if (!p.ok()) co_return p.reject(invocation);
  auto entered = co_await enter_remote_project_command(context, project_text);
  if (!entered) co_return ipc::reject(invocation, entered.error());
  // The project id is the only input, so no second parameter check follows the entry. The reply
  // takes the result whole, value or error.
  auto preflight = co_await api_document::activation_preflight(*context.documents, entered->project_id);
  ipc::reply(invocation, preflight);
}

}  // namespace vuru::desktop::commands
