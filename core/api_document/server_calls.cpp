/*
 * Builds the REST paths of a project's document and sends each operation through the session's
 * authorised JSON call, with or without a body. On top of these sit two flows. One stores a given
 * server record in the local metadata under the project lock and then assembles an overview; the
 * other reads the record, combines it with the local metadata into a device report and sends that.
 * Errors travel back as values, and the last wrapper turns a failed report into a log entry.
 */
#include "core/api_document/server_calls.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "core/api_document/errors.hpp"
#include "core/api_document/files.hpp"
#include "core/log/log.hpp"

namespace vuru::core::api_document {
namespace {

// The other paths are built by appending to this one, so a change here moves every operation.
// There is no leading slash.
std::string project_path(const Uuid& project_id) { return "api/v1/projects/" + project_id.to_string(); }

std::string document_path(const Uuid& project_id) { return project_path(project_id) + "/api-document"; }

// `action` becomes the last segment, as in .../api-document/versions/{version_id}/publish.
std::string version_path(const Uuid& project_id, const Uuid& version_id, std::string_view action) {
  return document_path(project_id) + "/versions/" + version_id.to_string() + "/" + std::string(action);
}

api::ApiRequest request_of(std::string_view method, std::string path) {
  api::ApiRequest request;
  request.method = std::string(method);
  request.path = std::move(path);
  return request;
}

// A service constructed from only a workspace and a credential store has no auth manager. Both
// senders test for that first, so such a call ends with this error instead of a null dereference.
CoreError no_session() { return CoreError::authentication("当前没有登录会话"); }

// `service` is held by reference across the suspension and must outlive the awaited call; `path`
// is taken by value, so the coroutine owns it.
template <class T>
boost::asio::awaitable<CoreResult<T>> send_without_body(const ApiDocumentService& service, std::string_view method,
                                                        std::string path) {
  if (!service.auth()) co_return no_session();
  co_return co_await service.auth()->authorized_json<T>(request_of(method, std::move(path)));
}

// `body` is also a reference and has to live until the request has finished. The wrappers below
// await the call directly, which keeps their own argument in use for that long.
template <class T, class B>
boost::asio::awaitable<CoreResult<T>> send_with_body(const ApiDocumentService& service, std::string_view method,
                                                     std::string path, const B& body) {
  if (!service.auth()) co_return no_session();
  co_return co_await service.auth()->authorized_json<T>(request_of(method, std::move(path)), body);
}

// A path whose status cannot be read counts as absent, just like a missing file. The error_code
// overloads report through `ec` instead of throwing.
bool file_info_readable(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(path, ec) && !ec;
}

}  // namespace

boost::asio::awaitable<CoreResult<ProjectApiDocumentResponse>> document_get(const ApiDocumentService& service,
                                                                            const Uuid& project_id) {
  co_return co_await send_without_body<ProjectApiDocumentResponse>(service, "GET", document_path(project_id));
}

boost::asio::awaitable<CoreResult<ProjectApiDocumentVersionResponse>> version_create(
    const ApiDocumentService& service, const Uuid& project_id, const DocumentVersionCreateBody& body) {
  co_return co_await send_with_body<ProjectApiDocumentVersionResponse>(service, "POST",
                                                                       document_path(project_id) + "/versions", body);
}

boost::asio::awaitable<CoreResult<ProjectApiDocumentObjectAuthorizationResponse>> upload_authorization(
    const ApiDocumentService& service, const Uuid& project_id, const Uuid& version_id,
    const ExpectedDocumentRevisionBody& body) {
  co_return co_await send_with_body<ProjectApiDocumentObjectAuthorizationResponse>(
      service, "POST", version_path(project_id, version_id, "upload-authorization"), body);
}

boost::asio::awaitable<CoreResult<ProjectApiDocumentVersionResponse>> upload_complete(
    const ApiDocumentService& service, const Uuid& project_id, const Uuid& version_id,
    const ExpectedDocumentRevisionBody& body) {
  co_return co_await send_with_body<ProjectApiDocumentVersionResponse>(
      service, "POST", version_path(project_id, version_id, "upload-complete"), body);
}

boost::asio::awaitable<CoreResult<ProjectApiDocumentDeviceStateResponse>> device_state_report(
    const ApiDocumentService& service, const Uuid& project_id, const DocumentDeviceStateReportBody& body) {
  co_return co_await send_with_body<ProjectApiDocumentDeviceStateResponse>(
      service, "PUT", document_path(project_id) + "/device-state", body);
}

// Asks for the project itself, so the path stops before "/api-document".
boost::asio::awaitable<CoreResult<PortalProjectIdentityResponse>> portal_identity(const ApiDocumentService& service,
                                                                                  const Uuid& project_id) {
  co_return co_await send_without_body<PortalProjectIdentityResponse>(service, "GET", project_path(project_id));
}

boost::asio::awaitable<CoreResult<ProjectApiDocumentResponse>> publish(const ApiDocumentService& service,
                                                                       const Uuid& project_id, const Uuid& version_id,
                                                                       const DocumentPublishBody& body) {
  co_return co_await send_with_body<ProjectApiDocumentResponse>(service, "POST",
                                                                version_path(project_id, version_id, "publish"), body);
}

boost::asio::awaitable<CoreResult<ProjectApiDocumentResponse>> get_project_document(const ApiDocumentService& service,
                                                                                    const Uuid& project_id) {
  co_return co_await document_get(service, project_id);
}

boost::asio::awaitable<CoreResult<DocumentProjectOverview>> record_server_document_state(
    const ApiDocumentService& service, const DocumentSessionIdentity& identity, const Uuid& project_id,
    ProjectApiDocumentResponse record) {
  // Declared outside the locked block because the overview is filled from the very metadata that
  // was saved, without a second read.
  DocumentLocalMetadata metadata;
  {
    // Load, change and save form one step under the project lock, so a concurrent workspace save
    // cannot be overwritten with older metadata. The block must end before load_workspace below,
    // which takes the same non-recursive mutex. Nothing may be awaited inside it either, since a
    // std::mutex has to be released by the thread that locked it.
    auto lock = service.lock_project(identity.user_id, project_id);
    auto loaded = service.load_local_metadata(identity.user_id, project_id);
    if (!loaded) co_return std::move(loaded).error();
    metadata = std::move(loaded).value();
    // Must come before the next line, which moves `record` away.
    metadata.local_portal_revision = record.portal_revision;
    metadata.server = std::move(record);
    if (auto saved = service.save_local_metadata(metadata); !saved) co_return std::move(saved).error();
  }
  DocumentProjectOverview overview;
  // Without a workspace file `overview.workspace` stays unset. Calling load_workspace regardless
  // would answer with default content and hide that this device has no file.
  if (file_info_readable(service.workspace_file_path(identity.user_id, project_id))) {
    auto view = service.load_workspace(identity.user_id, project_id);
    if (!view) co_return std::move(view).error();
    overview.workspace = std::move(view).value();
  }
  // Three answers are possible: ready, not ready, or empty when the local credential store could
  // not be read.
  overview.cross_device_key_protocol_ready = service.key_protocol_readiness(identity.user_id);
  // `server` was set in the locked block, so the optional holds a value here.
  overview.server = *metadata.server;
  overview.local_versions = std::move(metadata.versions);
  overview.local_head_version_id = metadata.local_head_version_id;
  overview.local_published_version_id = metadata.local_published_version_id;
  co_return overview;
}

// The record supplies the revisions, the cloud head and the sync switch; the local metadata
// supplies the heads, digest, size and counts. The workspace file is only tested for presence, not
// opened.
CoreResult<DocumentDeviceStateReportBody> device_state_report_body(const ApiDocumentService& service,
                                                                   const Uuid& user_id, const Uuid& project_id,
                                                                   const ProjectApiDocumentResponse& record) {
  // Both optionals are dereferenced below, so a record lacking either one is refused before the
  // metadata is read.
  if (!record.document_revision) return client_error("项目文档尚未初始化");
  if (!record.editor_revision) return client_error("项目文档编辑权状态不可用");
  VURU_TRY(metadata, service.load_local_metadata(user_id, project_id));

  DocumentDeviceStateReportBody body;
  body.expected_document_revision = *record.document_revision;
  body.editor_revision_snapshot = *record.editor_revision;
  body.base_version_id = record.cloud_head_version_id;
  body.local_head_version_id = metadata.local_head_version_id;
  body.local_published_version_id = metadata.local_published_version_id;
  body.workspace_plaintext_hash = metadata.workspace_plaintext_hash;
  body.workspace_size = metadata.workspace_size;
  // 1 means no readable workspace file, 2 a file with no unsynchronised edits, 3 a file whose
  // metadata is marked dirty. With the file gone the answer is 1 even if `dirty` is set.
  if (!file_info_readable(service.workspace_file_path(user_id, project_id))) {
    body.workspace_state = 1;
  } else {
    body.workspace_state = metadata.dirty ? 3 : 2;
  }
  // 1 stands while sync is disabled, 2 once it is enabled, and 3 when the local head version is
  // also available in the cloud. With sync on and no local head, or a head absent from `versions`,
  // the value stays 2.
  body.sync_status = 1;
  if (record.sync_enabled) {
    body.sync_status = 2;
    if (metadata.local_head_version_id) {
      for (const auto& version : metadata.versions) {
        // The first entry with the head's id decides; the loop ends there whether or not that
        // version is in the cloud.
        if (version.version_id != *metadata.local_head_version_id) continue;
        if (version.cloud_available) body.sync_status = 3;
        break;
      }
    }
  }
  body.local_revision = metadata.local_revision;
  body.group_count = metadata.group_count;
  body.operation_count = metadata.operation_count;
  body.schema_count = metadata.schema_count;
  // Without a recorded time the field keeps its default.
  if (metadata.modified_at) body.client_modified_at = parse_rfc3339(*metadata.modified_at);
  return body;
}

// The record is fetched immediately before the body is built, so the expected revision sent is the
// one just read. If the fetch or the build fails, no report goes out.
boost::asio::awaitable<CoreResult<ProjectApiDocumentDeviceStateResponse>> report_device_state(
    const ApiDocumentService& service, const DocumentSessionIdentity& identity, const Uuid& project_id) {
  auto record = co_await get_project_document(service, project_id);
  if (!record) co_return std::move(record).error();
  auto body = device_state_report_body(service, identity.user_id, project_id, *record);
  if (!body) co_return std::move(body).error();
  co_return co_await device_state_report(service, project_id, *body);
}

// The code is an optional part of an error; without one the field is left out of the log entry
// rather than written empty.
void warn_with_code(std::string_view message, const CoreError& error) {
  if (const auto code = error.code()) {
    log::warn(kDocumentLogTarget, message, {{"code", std::string(*code)}, {"error", error.display()}});
  } else {
    log::warn(kDocumentLogTarget, message, {{"error", error.display()}});
  }
}

// The error ends here: the awaiting flow gets no result and carries on whether or not the report
// arrived. `message` is only a view, so its text must stay valid across the await.
boost::asio::awaitable<void> report_device_state_or_warn(const ApiDocumentService& service,
                                                         const DocumentSessionIdentity& identity,
                                                         const Uuid& project_id, std::string_view message) {
  auto reported = co_await report_device_state(service, identity, project_id);
  if (!reported) warn_with_code(message, reported.error());
}

}  // namespace vuru::core::api_document
