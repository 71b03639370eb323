/*
 * Turns document operations into authorised JSON requests on the service's session manager and
 * hands back the decoded answer or the error. Each coroutine first checks that a session manager
 * exists, then builds a path below the project and awaits the call. Only the settings change goes
 * further, passing the server's answer on to be recorded locally. An asio awaitable does not run
 * until it is awaited, and the service and ids are taken by reference, so the caller must keep
 * them alive until the coroutine finishes.
 */
#include "core/api_document/sync_requests.hpp"

#include <utility>


namespace vuru::core::api_document {
namespace {

// The result has no trailing slash, so each caller's suffix must begin with one.
std::string project_base(const Uuid& project_id) { return "api/v1/projects/" + project_id.to_string(); }

CoreError signed_out() { return CoreError::authentication("当前没有登录会话"); }

}  // namespace

boost::asio::awaitable<CoreResult<ProjectApiDocumentSyncRequestResponse>> get_sync_request(
    const ApiDocumentService& service, const Uuid& project_id, const Uuid& request_id) {
  // This tests for a null pointer, as in a service built without a session manager; it does not
  // ask whether anyone is logged in.
  if (!service.auth()) co_return signed_out();
  auto request = api::ApiRequest::of("GET", project_base(project_id) + "/api-document/sync-requests/" + request_id.to_string());
  co_return co_await service.auth()->authorized_json<ProjectApiDocumentSyncRequestResponse>(std::move(request));
}

boost::asio::awaitable<CoreResult<ProjectApiDocumentSyncRequestResponse>> create_sync_request(
    const ApiDocumentService& service, const Uuid& project_id, const Uuid& source_device_id,
    std::uint64_t expected_document_revision) {
  if (!service.auth()) co_return signed_out();
  // The body is a local of the coroutine frame, so it outlives the suspension below.
  const ExpectedDocumentRevisionBody body{expected_document_revision};
  auto request = api::ApiRequest::of(
      "POST", project_base(project_id) + "/api-document/devices/" + source_device_id.to_string() + "/sync-requests");
  co_return co_await service.auth()->authorized_json<ProjectApiDocumentSyncRequestResponse>(std::move(request), body);
}

boost::asio::awaitable<CoreResult<DocumentProjectOverview>> update_sync_settings(
    const ApiDocumentService& service, const DocumentSessionIdentity& identity, const Uuid& project_id,
    std::uint64_t expected_document_revision, std::optional<bool> sync_enabled,
    std::optional<std::uint32_t> sync_interval_seconds) {
  if (!service.auth()) co_return signed_out();
  const DocumentSyncSettingsBody body{expected_document_revision, sync_enabled, sync_interval_seconds};
  auto request = api::ApiRequest::of("PATCH", project_base(project_id) + "/api-document");
  auto record = co_await service.auth()->authorized_json<ProjectApiDocumentResponse>(std::move(request), body);
  // Returning here on failure keeps a rejected change from reaching the local recording step.
  if (!record) co_return std::move(record).error();
  ProjectApiDocumentResponse answer = std::move(record).value();
  co_return co_await record_server_document_state(service, identity, project_id, std::move(answer));
}

boost::asio::awaitable<CoreResult<ProjectActivationDocumentPreflightResponse>> activation_preflight(
    const ApiDocumentService& service, const Uuid& project_id) {
  if (!service.auth()) co_return signed_out();
  auto request = api::ApiRequest::of("POST", project_base(project_id) + "/activation-preflight");
  co_return co_await service.auth()->authorized_json<ProjectActivationDocumentPreflightResponse>(std::move(request));
}

}  // namespace vuru::core::api_document
