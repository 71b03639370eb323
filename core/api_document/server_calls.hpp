#pragma once
// The document service's REST operations below api/v1/projects/{project_id}, each sent through
// the session's authorised-request scheme (one more send after a session rejection and a
// successful refresh, never more), and the two flows built on them that keep this device's view
// of the service in step: reading and recording the document record, and the device report.

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "core/api_document/rest_bodies.hpp"
#include "core/api_document/service.hpp"

namespace vuru::core::api_document {

// The signed-in account and device that a document flow acts for.
struct DocumentSessionIdentity {
  Uuid user_id;
  Uuid device_id;
};

// Target of the warnings of flows whose change the service already accepted.
inline constexpr std::string_view kDocumentLogTarget = "vexlin_vuru_core::api_document";

// --- The operations (paths hold lowercase hyphenated ids) ---
boost::asio::awaitable<CoreResult<ProjectApiDocumentResponse>> document_get(const ApiDocumentService& service,
                                                                            const Uuid& project_id);
boost::asio::awaitable<CoreResult<ProjectApiDocumentVersionResponse>> version_create(
    const ApiDocumentService& service, const Uuid& project_id, const DocumentVersionCreateBody& body);
boost::asio::awaitable<CoreResult<ProjectApiDocumentObjectAuthorizationResponse>> upload_authorization(
    const ApiDocumentService& service, const Uuid& project_id, const Uuid& version_id,
    const ExpectedDocumentRevisionBody& body);
boost::asio::awaitable<CoreResult<ProjectApiDocumentVersionResponse>> upload_complete(
    const ApiDocumentService& service, const Uuid& project_id, const Uuid& version_id,
    const ExpectedDocumentRevisionBody& body);
boost::asio::awaitable<CoreResult<ProjectApiDocumentDeviceStateResponse>> device_state_report(
    const ApiDocumentService& service, const Uuid& project_id, const DocumentDeviceStateReportBody& body);
boost::asio::awaitable<CoreResult<PortalProjectIdentityResponse>> portal_identity(const ApiDocumentService& service,
                                                                                  const Uuid& project_id);
boost::asio::awaitable<CoreResult<ProjectApiDocumentResponse>> publish(const ApiDocumentService& service,
                                                                       const Uuid& project_id, const Uuid& version_id,
                                                                       const DocumentPublishBody& body);

// --- Flows ---
// The service's document record of the project; nothing local changes.
boost::asio::awaitable<CoreResult<ProjectApiDocumentResponse>> get_project_document(const ApiDocumentService& service,
                                                                                    const Uuid& project_id);

// Stores `record` as the project's trusted server state (and its portal revision as the local
// one), then answers the overview. A workspace that fails to load fails the call although the
// record stays stored.
boost::asio::awaitable<CoreResult<DocumentProjectOverview>> record_server_document_state(
    const ApiDocumentService& service, const DocumentSessionIdentity& identity, const Uuid& project_id,
    ProjectApiDocumentResponse record);

// The report body as built from the document record and the project's metadata; no effect.
CoreResult<DocumentDeviceStateReportBody> device_state_report_body(const ApiDocumentService& service,
                                                                   const Uuid& user_id, const Uuid& project_id,
                                                                   const ProjectApiDocumentResponse& record);

// Tells the service this device's state of the project's document; changes nothing here.
boost::asio::awaitable<CoreResult<ProjectApiDocumentDeviceStateResponse>> report_device_state(
    const ApiDocumentService& service, const DocumentSessionIdentity& identity, const Uuid& project_id);

// Runs the report and logs its failure as one warning with `message` (and the error's code).
boost::asio::awaitable<void> report_device_state_or_warn(const ApiDocumentService& service,
                                                         const DocumentSessionIdentity& identity,
                                                         const Uuid& project_id, std::string_view message);

// One warning at kDocumentLogTarget with the error's code when it has one.
void warn_with_code(std::string_view message, const CoreError& error);

}  // namespace vuru::core::api_document
