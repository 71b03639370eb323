/*
 * Creates a document version from the locally stored workspace; upload_new_version drives the run
 * and the other functions are the checks and transfer steps it calls. The order is to register
 * with the service, write the sealed package to disk, enter it in the local metadata and then, on
 * request, authorise, PUT and complete the upload. The project lock is taken just for the short
 * passes that change the metadata, and each of them reloads it because other work may have run
 * during the network calls. A failure returns at once and undoes nothing, so a version whose
 * upload fails stays registered and listed locally.
 */
#include "core/api_document/version_upload.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/api_document/errors.hpp"
#include "core/api_document/files.hpp"
#include "core/api_document/model.hpp"
#include "core/common/ascii.hpp"
#include "core/common/random_unavailable.hpp"
#include "core/common/sha256.hpp"
#include "core/common/timestamp.hpp"

namespace vuru::core::api_document {
namespace {

// Entries must be lowercase, because is_refused_header folds the incoming name before it searches
// here. The size is part of the type, so a new entry means raising 11.
constexpr std::array<std::string_view, 11> kRefusedObjectHeaders = {
    "host", "authorization", "cookie", "connection", "keep-alive", "proxy-authenticate", "proxy-authorization",
    "proxy-connection", "te", "trailer", "transfer-encoding"};

// Whole names are compared after ASCII lower-casing: "Host" and "HOST" are both refused, while
// "x-host" passes.
bool is_refused_header(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return lower == "upgrade" || std::ranges::find(kRefusedObjectHeaders, lower) != kRefusedObjectHeaders.end();
}

// Tests ASCII bytes without consulting the locale. No byte of a multibyte UTF-8 character matches,
// so trimming cannot cut one in half; wider Unicode spaces are kept.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The document record read before a later write must still carry its revision.
CoreResult<std::uint64_t> revision_of(const CoreResult<ProjectApiDocumentResponse>& record) {
  // A failed read passes on its own error; the message below is for a successful answer that lacks
  // a revision.
  if (!record) return record.error();
  if (!record->document_revision) return client_error("文档 Revision 不可用");
  return *record->document_revision;
}

}  // namespace

std::optional<std::string> trim_optional_text(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  // The view points into the by-value parameter, so trimming only moves its two ends and the text
  // is copied once, at the return. For example, " \t v2 \n" shrinks to "v2".
  std::string_view view = *text;
  while (!view.empty() && is_space(view.front())) view.remove_prefix(1);
  while (!view.empty() && is_space(view.back())) view.remove_suffix(1);
  if (view.empty()) return std::nullopt;
  return std::string(view);
}

CoreResult<void> check_object_authorization(const ProjectApiDocumentObjectAuthorizationResponse& authorization,
                                            const Uuid& version_id, std::string_view method,
                                            std::string_view object, const Timestamp& now) {
  // The cheap comparisons come first, so the hash over the whole object is computed only once they
  // have passed. Whichever condition fails, the caller gets the same message.
  const bool matches = authorization.version_id == version_id && authorization.method == method &&
                       now < authorization.expires_at && authorization.encrypted_object_hash == sha256_hex(object) &&
                       authorization.encrypted_object_size == object.size();
  if (!matches) return client_error(kObjectMismatchMessage);
  return {};
}

CoreResult<net::Url> validate_sync_authorization_url(std::string_view url) {
  auto parsed = net::Url::parse(url);
  if (!parsed) return CoreError(std::move(parsed).error());
  // An address with credentials or a fragment is refused rather than stripped, so the address used
  // is the one the service authorised. A parse failure above keeps its own error instead of this
  // message.
  if (parsed->scheme() != "https" || !parsed->has_host() || !parsed->username().empty() || parsed->has_password() ||
      parsed->has_fragment()) {
    return client_error(kUnsafeObjectUrlMessage);
  }
  return std::move(parsed).value();
}

CoreResult<net::HttpHeaders> object_upload_headers(const ProjectApiDocumentObjectAuthorizationResponse& authorization) {
  net::HttpHeaders headers;
  for (const auto& [name, value] : authorization.required_headers) {
    // One refused name fails the whole authorisation. The service lists these headers as required,
    // so quietly leaving one out would send a different request from the authorised one.
    if (is_refused_header(name)) return client_error(kUnsafeObjectHeaderMessage);
    headers.emplace_back(name, value);
  }
  return headers;
}

Timestamp document_now(const ApiDocumentService& service) {
  // Either the auth object or its clock may be missing, and expiry is then judged by the system
  // time.
  if (service.auth() && service.auth()->clock()) return service.auth()->clock()();
  return Timestamp::now_utc();
}

// The referenced arguments must outlive the awaitable, which upload_new_version ensures by
// awaiting it at once with values from its own frame. The object is taken by value and moved into
// the request, so a large package need not be copied.
boost::asio::awaitable<CoreResult<void>> put_version_object(const ApiDocumentService& service,
                                                            const ProjectApiDocumentObjectAuthorizationResponse& authorization,
                                                            const net::Url& url, std::string object) {
  auto headers = object_upload_headers(authorization);
  if (!headers) co_return std::move(headers).error();
  if (!service.http_client()) co_return client_error("文档服务没有对象传输客户端");
  net::HttpRequest put;
  put.method = "PUT";
  put.url = url.serialization();
  put.headers = std::move(headers).value();
  put.body = std::move(object);
  put.send_default_accept = false;
  // Success is decided by the status alone, so the response body is not needed.
  put.read_body = false;
  put.max_response_body_bytes = 64 * 1024;
  // The signed headers of an object address are as secret as a token.
  for (const auto& [name, value] : put.headers) put.sensitive_header_names.push_back(name);
  auto response = co_await service.http_client()->send(std::move(put));
  if (!response) co_return CoreError(std::move(response).error());
  // A redirect that reaches this point, such as 307, counts as a failure like any other status
  // outside the range.
  if (response->status < 200 || response->status > 299) {
    co_return client_error_owned("文档加密对象上传失败：HTTP " + std::to_string(response->status));
  }
  co_return CoreResult<void>{};
}

boost::asio::awaitable<CoreResult<DocumentLocalVersion>> upload_new_version(const ApiDocumentService& service,
                                                                            DocumentSessionIdentity identity,
                                                                            Uuid project_id,
                                                                            DocumentCheckpointCommandRequest request) {
  // Refers into the by-value identity kept in the coroutine frame, so it stays valid across every
  // suspension.
  const Uuid& user = identity.user_id;
  // Checked before anything is read or written: 0 and 7 are refused, 1 and 6 pass.
  if (request.version_kind < 1 || request.version_kind > 6) co_return client_error("文档版本类型无效");
  // Runs before the workspace and the metadata are read below, so both reads see its result.
  if (auto r = service.migrate_legacy_workspace(user, project_id); !r) co_return std::move(r).error();

  auto first = co_await get_project_document(service, project_id);
  if (!first) co_return std::move(first).error();
  // A record without either revision stops the run here, before anything is encrypted or
  // registered.
  if (!first->document_revision) co_return client_error("项目文档尚未初始化");
  if (!first->editor_revision) co_return client_error("项目文档编辑权状态不可用");
  const std::uint64_t d1 = *first->document_revision;
  const std::uint64_t editor_revision = *first->editor_revision;
  const std::optional<Uuid> base = first->cloud_head_version_id;

  auto loaded = service.load_workspace(user, project_id);
  if (!loaded) co_return std::move(loaded).error();
  // A snapshot: the content, the counts and the local revision of the version all come from this
  // one load. The revision and digest are compared with the metadata later, to notice a save made
  // in between.
  const DocumentWorkspaceView w = std::move(loaded).value();
  auto plaintext = canonical_json_text(w.content);
  if (!plaintext) co_return std::move(plaintext).error();
  // The id is drawn before sealing because the package, the idempotency key and the file path are
  // all built from it.
  const std::optional<Uuid> drawn_id = Uuid::v4();
  if (!drawn_id) co_return client_error(random_unavailable_message<"无法生成文档版本标识">);
  const Uuid v = *drawn_id;
  auto sealed_result = service.encrypt_package(user, project_id, "version:" + v.to_string(), *plaintext);
  if (!sealed_result) co_return std::move(sealed_result).error();
  EncryptedDocumentObject sealed = std::move(sealed_result).value();

  // The parent is the head recorded on this device, while the base is the cloud head read above.
  // The two can differ, since a checkpoint without an upload also becomes the local head.
  auto parent_metadata = service.load_local_metadata(user, project_id);
  if (!parent_metadata) co_return std::move(parent_metadata).error();

  DocumentVersionCreateBody body;
  body.expected_document_revision = d1;
  body.version_id = v;
  // Sending this body again would carry the same key, while a new run draws a new id and so gets a
  // new key.
  body.idempotency_key = "document:" + v.to_string();
  body.parent_version_id = parent_metadata->local_head_version_id;
  body.base_version_id = base;
  body.version_kind = request.version_kind;
  body.display_label = trim_optional_text(std::move(request.display_label));
  body.change_summary = trim_optional_text(std::move(request.change_summary));
  body.editor_revision_snapshot = editor_revision;
  body.content_format = 1;
  body.format_version = 1;
  body.version_content_hash = sealed.plaintext_sha256;
  body.plaintext_content_size = sealed.plaintext_size;
  // The package is sealed either way and its figures go into the local entry below; the service is
  // told of them only when an upload is wanted.
  if (request.request_cloud_upload) {
    body.encrypted_object_hash = sealed.package_sha256;
    body.encrypted_object_size = sealed.package_size;
    body.encryption_format_version = 2;
    body.document_keyring_version = sealed.keyring_version;
  }
  body.group_count = w.group_count;
  body.operation_count = w.operation_count;
  body.schema_count = w.schema_count;
  body.client_modified_at = Timestamp::now_utc();
  body.request_cloud_upload = request.request_cloud_upload;

  // Registration comes before the file and the metadata, so a refusal by the service leaves
  // neither behind.
  auto registered = co_await version_create(service, project_id, body);
  if (!registered) co_return std::move(registered).error();
  const ProjectApiDocumentVersionResponse r = std::move(registered).value();

  // Written before the metadata names the version, so a failed write cannot leave an entry that
  // points to a missing package.
  if (auto written = service.write_project_file(service.version_file_path(user, project_id, v), sealed.package_bytes);
      !written) {
    co_return std::move(written).error();
  }

  DocumentLocalVersion local;
  local.version_id = v;
  local.version_content_hash = sealed.plaintext_sha256;
  local.encrypted_object_hash = sealed.package_sha256;
  local.plaintext_content_size = sealed.plaintext_size;
  local.encrypted_object_size = sealed.package_size;
  local.encryption_format_version = 2;
  local.document_keyring_version = sealed.keyring_version;
  local.group_count = w.group_count;
  local.operation_count = w.operation_count;
  local.schema_count = w.schema_count;
  local.local_revision = w.local_revision;
  local.version_kind = request.version_kind;
  // The label, the summary and the cloud flag come from the service's answer, not from the
  // request, so the entry shows what was registered.
  local.display_label = r.display_label;
  local.change_summary = r.change_summary;
  local.cloud_available = r.cloud_available;
  local.created_at = now_rfc3339();

  {
    // This block has no co_await, so the project is not locked while the network is in use. The
    // metadata is loaded again because parent_metadata dates from before the registration.
    auto lock = service.lock_project(user, project_id);
    auto metadata = service.load_local_metadata(user, project_id);
    if (!metadata) co_return std::move(metadata).error();
    // Removing an entry with this id before appending keeps ids unique in the list.
    std::erase_if(metadata->versions, [&](const DocumentLocalVersion& e) { return e.version_id == v; });
    metadata->versions.push_back(local);
    metadata->local_head_version_id = v;
    // A save during the network steps changed the workspace: the version holds the older
    // content, so the workspace stays unsynchronised and keeps its own digest.
    const bool unchanged = metadata->local_revision == w.local_revision &&
                           (!metadata->workspace_plaintext_hash ||
                            *metadata->workspace_plaintext_hash == w.workspace_plaintext_hash);
    // For example, if the snapshot had local revision 7 and a save has since made it 8, the new
    // version still becomes the local head, but the dirty flag and the digest stay as that save
    // left them. Metadata without a digest is judged by the revision alone.
    if (unchanged) {
      metadata->workspace_plaintext_hash = w.workspace_plaintext_hash;
      metadata->workspace_size = w.workspace_size;
      metadata->active_keyring_id = sealed.keyring_id;
      metadata->active_keyring_version = sealed.keyring_version;
      metadata->dirty = false;
    }
    if (auto saved = service.save_local_metadata(*metadata); !saved) co_return std::move(saved).error();
  }

  if (request.request_cloud_upload) {
    // d1 was read before the registration and may be out of date by now, so the authorisation
    // sends a fresh revision.
    auto d2 = revision_of(co_await get_project_document(service, project_id));
    if (!d2) co_return std::move(d2).error();
    auto authorized = co_await upload_authorization(service, project_id, v, ExpectedDocumentRevisionBody{*d2});
    if (!authorized) co_return std::move(authorized).error();
    const auto& a = *authorized;
    // Must run before the package bytes are moved into the PUT below, as the string has no
    // dependable content afterwards.
    if (auto checked = check_object_authorization(a, v, "PUT", sealed.package_bytes, document_now(service)); !checked) {
      co_return std::move(checked).error();
    }
    auto url = validate_sync_authorization_url(a.url);
    if (!url) co_return std::move(url).error();
    if (auto put = co_await put_version_object(service, a, *url, std::move(sealed.package_bytes)); !put) {
      co_return std::move(put).error();
    }
    // Read once more, because the authorisation and the transfer lie between d2 and this write.
    auto d3 = revision_of(co_await get_project_document(service, project_id));
    if (!d3) co_return std::move(d3).error();
    auto completed = co_await upload_complete(service, project_id, v, ExpectedDocumentRevisionBody{*d3});
    if (!completed) co_return std::move(completed).error();
    auto lock = service.lock_project(user, project_id);
    auto metadata = service.load_local_metadata(user, project_id);
    if (!metadata) co_return std::move(metadata).error();
    auto entry = std::ranges::find_if(metadata->versions, [&](const DocumentLocalVersion& e) { return e.version_id == v; });
    // The entry may have been removed during the upload; then there is nothing to mark and the run
    // still succeeds.
    if (entry != metadata->versions.end()) {
      entry->cloud_available = true;
      if (auto saved = service.save_local_metadata(*metadata); !saved) co_return std::move(saved).error();
    }
  }

  // No result is checked here: the version already exists, so the run goes on whatever becomes of
  // the report.
  co_await report_device_state_or_warn(service, identity, project_id, "文档版本已创建，但设备文档状态上报失败");

  auto final_metadata = service.load_local_metadata(user, project_id);
  if (!final_metadata) co_return std::move(final_metadata).error();
  for (auto& entry : final_metadata->versions) {
    if (entry.version_id == v) co_return std::move(entry);
  }
  // Reached when the entry has meanwhile gone from the metadata; the copy built above is returned
  // instead.
  co_return local;
}

}  // namespace vuru::core::api_document
