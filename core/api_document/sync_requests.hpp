#pragma once
// The service's sync requests (one of the user's devices asked to deliver its copy of a
// project's document), the sync settings change and the activation preflight: thin authorised
// REST calls below api/v1/projects/{project_id}.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/api_document/rest_bodies.hpp"
#include "core/api_document/server_calls.hpp"
#include "core/common/timestamp.hpp"

namespace vuru::core::api_document {

struct ProjectApiDocumentSyncRequestResponse {
  Uuid request_id;
  Uuid project_id;
  Uuid document_id;
  Uuid source_device_id;
  Uuid requested_by_device_id;
  std::string workspace_plaintext_hash;
  std::uint64_t local_revision = 0;
  std::string status;
  std::optional<Uuid> result_version_id;
  std::optional<std::string> error_code;
  Timestamp created_at;
  Timestamp updated_at;
  Timestamp expires_at;

  static constexpr std::string_view json_name = "ProjectApiDocumentSyncRequestResponse";
  static constexpr auto json_fields = json::fields(
      json::field("request_id", &ProjectApiDocumentSyncRequestResponse::request_id),
      json::field("project_id", &ProjectApiDocumentSyncRequestResponse::project_id),
      json::field("document_id", &ProjectApiDocumentSyncRequestResponse::document_id),
      json::field("source_device_id", &ProjectApiDocumentSyncRequestResponse::source_device_id),
      json::field("requested_by_device_id", &ProjectApiDocumentSyncRequestResponse::requested_by_device_id),
      json::field("workspace_plaintext_hash", &ProjectApiDocumentSyncRequestResponse::workspace_plaintext_hash),
      json::field("local_revision", &ProjectApiDocumentSyncRequestResponse::local_revision),
      json::field("status", &ProjectApiDocumentSyncRequestResponse::status),
      json::field("result_version_id", &ProjectApiDocumentSyncRequestResponse::result_version_id),
      json::field("error_code", &ProjectApiDocumentSyncRequestResponse::error_code),
      json::field("created_at", &ProjectApiDocumentSyncRequestResponse::created_at),
      json::field("updated_at", &ProjectApiDocumentSyncRequestResponse::updated_at),
      json::field("expires_at", &ProjectApiDocumentSyncRequestResponse::expires_at));
};

// GET .../api-document/sync-requests/{request_id}.
boost::asio::awaitable<CoreResult<ProjectApiDocumentSyncRequestResponse>> get_sync_request(
    const ApiDocumentService& service, const Uuid& project_id, const Uuid& request_id);
// POST .../api-document/devices/{source_device_id}/sync-requests with {"expected_document_revision":n}.
boost::asio::awaitable<CoreResult<ProjectApiDocumentSyncRequestResponse>> create_sync_request(
    const ApiDocumentService& service, const Uuid& project_id, const Uuid& source_device_id,
    std::uint64_t expected_document_revision);
// PATCHes .../api-document with the settings given (the others left out), records the answer
// locally and returns the overview. The caller has checked the period.
boost::asio::awaitable<CoreResult<DocumentProjectOverview>> update_sync_settings(
    const ApiDocumentService& service, const DocumentSessionIdentity& identity, const Uuid& project_id,
    std::uint64_t expected_document_revision, std::optional<bool> sync_enabled,
    std::optional<std::uint32_t> sync_interval_seconds);
// POST api/v1/projects/{project_id}/activation-preflight without a body.
boost::asio::awaitable<CoreResult<ProjectActivationDocumentPreflightResponse>> activation_preflight(
    const ApiDocumentService& service, const Uuid& project_id);

}  // namespace vuru::core::api_document
