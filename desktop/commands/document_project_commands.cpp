/*
 * Serves the desktop commands that act on one project's document, turning each invocation into
 * local workspace work, authorized REST calls or both, and replying with a value or a command
 * error. Most handlers go through project_command, which reads the parameters, runs a work
 * coroutine and replies with its outcome; the version list, publishing and portal opening read
 * their own. A work coroutine on the document enters through a document_commands entry function
 * first and uses the ids that yields. Where a server record changes local state, the flow ends in
 * record_answer, which stores the record and builds the overview; initialize and portal_update
 * write the local metadata before that step.
 */
#include "desktop/commands/document_project_commands.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/api_document/errors.hpp"
#include "core/api_document/portal_publish.hpp"
#include "core/api_document/rest_bodies.hpp"
#include "core/api_document/server_calls.hpp"
#include "core/api_document/version_upload.hpp"
#include "core/common/ascii.hpp"
#include "core/common/text.hpp"
#include "core/net/whatwg_url.hpp"
#include "core/project_tree/cache.hpp"
#include "desktop/commands/document_command_frame.hpp"
#include "desktop/commands/document_commands.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"
#include "desktop/lifecycle/agent_host.hpp"

namespace vuru::desktop::commands {
namespace {

namespace asio = boost::asio;
namespace api_document = core::api_document;
namespace cat = core::command_category;
using document_commands::DocumentEditorCommandRequest;
using document_commands::GateSide;
using document_commands::Online;
using ipc::Invocation;
using ipc::Parameters;

// Appended straight after the host name, so it must keep its leading slash. portal_address also
// compares it with the parsed path, so it has to be spelled the way the URL parser serializes it.
constexpr std::string_view kPortalPath = "/_vexlin-doc";
// Both bounds are inclusive and are written out again as 6 and 128 in portal_update's error
// message, so the three places change together.
constexpr std::size_t kMinPortalPasswordCharacters = 6;
constexpr std::size_t kMaxPortalPasswordCharacters = 128;

// Takes a parsed Uuid instead of the caller's text, so nothing but a formatted id can end up in a
// request path. The result has no leading slash.
std::string project_path(const core::Uuid& project_id) { return "api/v1/projects/" + project_id.to_string(); }
std::string document_path(const core::Uuid& project_id) { return project_path(project_id) + "/api-document"; }

// Query and body stay unset: versions_list adds its query afterwards, and a body goes separately
// to the second send_authorized overload.
core::api::ApiRequest rest_request(std::string_view method, std::string path) {
  core::api::ApiRequest request;
  request.method = std::string(method);
  request.path = std::move(path);
  return request;
}

// The fields are filled by position, with the one between status and retryable left empty. By
// default an error carries no status and is not retryable.
core::CommandError portal_error(std::string_view category, std::string code, std::string message,
                                std::optional<std::uint16_t> status = std::nullopt, bool retryable = false) {
  return core::CommandError{category, std::move(code), std::move(message), status, std::nullopt, retryable};
}

// The service's record stored locally, then the overview built from it.
asio::awaitable<core::Result<api_document::DocumentProjectOverview, core::CommandError>> record_answer(
    const DocumentContext& context, const document_commands::ProjectCommandEntry& entry, api_document::ProjectApiDocumentResponse record) {
  // The context and the entry arrive by reference and are used across a suspension, so a caller
  // must keep both alive until this finishes. The callers here do so by holding the entry in their
  // own frame and awaiting the call directly.
  const api_document::DocumentSessionIdentity identity{entry.user_id, entry.device_id};
  auto overview =
      co_await api_document::record_server_document_state(*context.documents, identity, entry.project_id, std::move(record));
  if (!overview) co_return document_commands::from_core(std::move(overview).error());
  co_return std::move(overview).value();
}

// Answers in both modes: offline from the stored state, online from a freshly fetched record that
// is also stored. When an online fetch fails, the error is returned; there is no fallback to the
// stored state.
asio::awaitable<core::Result<api_document::DocumentProjectOverview, core::CommandError>> project_state(
    const DocumentContext& context, std::string project_id) {
  auto entered =
      co_await document_commands::enter_project_command(context, GateSide::shared, Online::not_required, std::move(project_id));
  if (!entered) co_return std::move(entered).error();
  const auto& service = *context.documents;
  // Asked after the entry has been awaited, so the branch follows the mode as it is now and not as
  // it was when the command arrived.
  if (!context.is_online()) {
    auto local = service.local_project_state(entered->user_id, entered->project_id);
    if (!local) co_return document_commands::from_core(std::move(local).error());
    co_return std::move(local).value();
  }
  auto record = co_await api_document::get_project_document(service, entered->project_id);
  if (!record) co_return document_commands::from_core(std::move(record).error());
  co_return co_await record_answer(context, *entered, std::move(record).value());
}

// T is only the result type and cannot be deduced, so callers name it. The core error is converted
// here, which lets callers return the failure as it is.
template <class T>
asio::awaitable<core::Result<T, core::CommandError>> send_authorized(const DocumentContext& context, core::api::ApiRequest request) {
  auto answer = co_await context.auth->authorized_json<T>(std::move(request));
  if (!answer) co_return document_commands::from_core(std::move(answer).error());
  co_return std::move(answer).value();
}

// The body is held by reference while the request is under way, so callers pass a named local.
// portal_update also needs its body afterwards, to overwrite the password in it.
template <class T, class B>
asio::awaitable<core::Result<T, core::CommandError>> send_authorized(const DocumentContext& context, core::api::ApiRequest request,
                                                                    const B& body) {
  auto answer = co_await context.auth->authorized_json<T>(std::move(request), body);
  if (!answer) co_return document_commands::from_core(std::move(answer).error());
  co_return std::move(answer).value();
}

// Returns the server's record itself and does not pass it through record_answer, which is the
// difference from project_state's online branch.
asio::awaitable<core::Result<api_document::ProjectApiDocumentResponse, core::CommandError>> project_overview(
    const DocumentContext& context, std::string project_id) {
  auto entered = co_await document_commands::enter_remote_project_command(context, project_id);
  if (!entered) co_return std::move(entered).error();
  auto record = co_await api_document::get_project_document(*context.documents, entered->project_id);
  if (!record) co_return document_commands::from_core(std::move(record).error());
  co_return std::move(record).value();
}

// The server comes first: metadata and workspace are touched only after the POST has returned a
// record. A local failure after that is still reported as the command's error, although the server
// has already accepted the creation.
asio::awaitable<core::Result<api_document::DocumentProjectOverview, core::CommandError>> initialize(
    const DocumentContext& context, std::string project_id, document_commands::DocumentInitializeCommandRequest request) {
  auto entered =
      co_await document_commands::enter_project_command(context, GateSide::shared, Online::required, std::move(project_id));
  if (!entered) co_return std::move(entered).error();
  // The validator returns an error for a bad interval and nothing for a good one, so a bad
  // interval ends the command before a request is sent.
  if (auto invalid = document_commands::validate_sync_interval(request.sync_interval_seconds)) co_return std::move(*invalid);
  const api_document::DocumentInitializeBody body{request.sync_enabled, request.sync_interval_seconds};
  auto create = rest_request("POST", document_path(entered->project_id));
  auto record = co_await send_authorized<api_document::ProjectApiDocumentResponse>(context, std::move(create), body);
  if (!record) co_return std::move(record).error();

  const auto& service = *context.documents;
  {
    // The stored metadata is loaded and amended, not built anew, so its other fields survive. The
    // enclosing block drops this copy before record_answer is awaited.
    auto metadata = service.load_local_metadata(entered->user_id, entered->project_id);
    if (!metadata) co_return document_commands::from_core(std::move(metadata).error());
    // Copied, not moved, because record_answer still needs the record below. It is set before
    // ensure_workspace, which is given this metadata.
    metadata->server = *record;
    if (auto ensured = service.ensure_workspace(entered->user_id, entered->project_id, *metadata); !ensured) {
      co_return document_commands::from_core(std::move(ensured).error());
    }
    // Saved only after the workspace step has succeeded; if that step fails, this function leaves
    // without writing the amended metadata.
    if (auto saved = service.save_local_metadata(*metadata); !saved) {
      co_return document_commands::from_core(std::move(saved).error());
    }
  }
  co_return co_await record_answer(context, *entered, std::move(record).value());
}

// Works on the local workspace alone and sends no request of its own, which is why being online is
// not required.
asio::awaitable<core::Result<api_document::DocumentWorkspaceView, core::CommandError>> workspace_load(
    const DocumentContext& context, std::string project_id) {
  auto entered =
      co_await document_commands::enter_project_command(context, GateSide::shared, Online::not_required, std::move(project_id));
  if (!entered) co_return std::move(entered).error();
  auto view = context.documents->load_workspace(entered->user_id, entered->project_id);
  if (!view) co_return document_commands::from_core(std::move(view).error());
  co_return std::move(view).value();
}

// Saves locally first and reports the device state second, so a failed save is returned without a
// report.
asio::awaitable<core::Result<api_document::DocumentWorkspaceView, core::CommandError>> workspace_save(
    const DocumentContext& context, std::string project_id, boost::json::value content) {
  auto entered =
      co_await document_commands::enter_project_command(context, GateSide::shared, Online::not_required, std::move(project_id));
  if (!entered) co_return std::move(entered).error();
  auto view = context.documents->save_workspace(entered->user_id, entered->project_id, std::move(content));
  if (!view) co_return document_commands::from_core(std::move(view).error());
  // No result of the report is looked at, so the answer is the view saved above. It is awaited,
  // though, so the reply goes out only once the report has finished.
  co_await document_commands::report_device_state_after_save(context, entered->user_id, entered->device_id,
                                                             entered->project_id);
  co_return std::move(view).value();
}

// The value picks the last segment of the request path, and transfer additionally makes a target
// device mandatory.
enum class EditorAction { acquire, release, transfer };

// The switch has no default, so compilers can warn when an enumerator is added without a case. The
// return after it is reached only by a value outside the enumerators.
std::string_view editor_segment(EditorAction action) {
  switch (action) {
    case EditorAction::acquire: return "acquire";
    case EditorAction::release: return "release";
    case EditorAction::transfer: return "transfer";
  }
  return "acquire";
}

// Enters without a project id and parses that id later, after the target device. The order decides
// which error wins: a transfer with no target and a malformed project id answers
// TARGET_DEVICE_REQUIRED.
asio::awaitable<core::Result<api_document::DocumentProjectOverview, core::CommandError>> change_editor(
    const DocumentContext& context, EditorAction action, std::string project_id, DocumentEditorCommandRequest request) {
  auto entered = co_await document_commands::enter_command(context, GateSide::shared, Online::required);
  if (!entered) co_return std::move(entered).error();
  // The expected revisions are passed on to the server as received; nothing here compares them
  // with local state. The target starts empty and is filled only for a transfer.
  api_document::DocumentEditorRequestBody body{request.expected_document_revision, request.expected_editor_revision,
                                               std::nullopt};
  // Only a transfer names a target; the others ignore the field whatever it holds.
  if (action == EditorAction::transfer) {
    if (!request.target_device_id) {
      co_return core::CommandError::validation("TARGET_DEVICE_REQUIRED", "请选择文档编辑权目标设备");
    }
    auto target = ipc::parse_uuid("target_device_id", *request.target_device_id, ipc::UuidRule::resource);
    if (!target) co_return std::move(target).error();
    body.target_device_id = *target;
  }
  auto project = ipc::parse_uuid("project_id", project_id, ipc::UuidRule::resource);
  if (!project) co_return std::move(project).error();
  // For a transfer this gives "api/v1/projects/<id>/api-document/editor/transfer".
  auto change = rest_request("POST", document_path(*project) + "/editor/" + std::string(editor_segment(action)));
  auto record = co_await send_authorized<api_document::ProjectApiDocumentResponse>(context, std::move(change), body);
  if (!record) co_return std::move(record).error();
  // enter_command yields no project id, so the entry record_answer needs is put together here.
  // Moving the gate into it keeps the gate alive until this coroutine ends.
  const document_commands::ProjectCommandEntry project_entry{std::move(entered->gate), entered->user_id,
                                                             entered->device_id, *project};
  co_return co_await record_answer(context, project_entry, std::move(record).value());
}

// A plain read: the server's list is the outcome as it stands, and nothing is stored locally.
asio::awaitable<core::Result<api_document::ProjectApiDocumentDeviceStateListResponse, core::CommandError>> device_states(
    const DocumentContext& context, std::string project_id) {
  auto entered = co_await document_commands::enter_remote_project_command(context, project_id);
  if (!entered) co_return std::move(entered).error();
  auto list = rest_request("GET", document_path(entered->project_id) + "/device-states");
  co_return co_await send_authorized<api_document::ProjectApiDocumentDeviceStateListResponse>(context, std::move(list));
}

// The request goes unchanged to upload_new_version, which works under the user and device of the
// entered session; this coroutine adds the entry and the error conversion.
asio::awaitable<core::Result<api_document::DocumentLocalVersion, core::CommandError>> checkpoint_create(
    const DocumentContext& context, std::string project_id, document_commands::DocumentCheckpointCommandRequest request) {
  auto entered =
      co_await document_commands::enter_project_command(context, GateSide::shared, Online::required, std::move(project_id));
  if (!entered) co_return std::move(entered).error();
  const api_document::DocumentSessionIdentity identity{entered->user_id, entered->device_id};
  auto version =
      co_await api_document::upload_new_version(*context.documents, identity, entered->project_id, std::move(request));
  if (!version) co_return document_commands::from_core(std::move(version).error());
  co_return std::move(version).value();
}

// before_sequence is sent only when the caller gave one, so a call without it does not restrict
// the list by sequence.
asio::awaitable<core::Result<api_document::ProjectApiDocumentVersionListResponse, core::CommandError>> versions_list(
    const DocumentContext& context, std::string project_id, std::optional<std::uint64_t> before_sequence,
    std::optional<std::uint32_t> limit) {
  auto entered = co_await document_commands::enter_remote_project_command(context, project_id);
  if (!entered) co_return std::move(entered).error();
  auto request = rest_request("GET", document_path(entered->project_id) + "/versions");
  // Sent even when the caller gave no limit, so the page size is settled here and not left to a
  // server default.
  request.query.emplace_back("limit", std::to_string(document_commands::version_page_size(limit)));
  if (before_sequence) request.query.emplace_back("before_sequence", std::to_string(*before_sequence));
  co_return co_await send_authorized<api_document::ProjectApiDocumentVersionListResponse>(context, std::move(request));
}

// The order matters: check the password, send the PATCH, save the metadata, evict the cache,
// refresh the local portal, then answer. Local state is changed only after the server has accepted
// the update.
asio::awaitable<core::Result<api_document::DocumentProjectOverview, core::CommandError>> portal_update(
    const DocumentContext& context, std::string project_id, document_commands::DocumentPortalCommandRequest request) {
  auto entered =
      co_await document_commands::enter_project_command(context, GateSide::shared, Online::required, std::move(project_id));
  if (!entered) co_return std::move(entered).error();
  // An absent password skips the check and is sent as absent. An empty one is present, counts 0
  // characters and is refused.
  if (request.access_password) {
    // Counts Unicode scalar values, not bytes: six Chinese characters pass with a count of 6
    // although they take 18 bytes in UTF-8, while two of them fail although they take 6 bytes.
    const std::size_t characters = core::count_scalar_values(*request.access_password);
    if (characters < kMinPortalPasswordCharacters || characters > kMaxPortalPasswordCharacters) {
      co_return document_commands::from_core(
          api_document::client_error("Portal 访问口令长度必须在 6 到 128 个字符之间"));
    }
  }
  // The password is moved into the body, so the overwrite after the request acts on the string
  // that was sent.
  api_document::DocumentPortalUpdateBody body{request.expected_document_revision, request.expected_editor_revision,
                                              request.portal_enabled, request.access_password_enabled,
                                              std::move(request.access_password)};
  auto patch = rest_request("PATCH", document_path(entered->project_id) + "/portal");
  auto record = co_await send_authorized<api_document::ProjectApiDocumentResponse>(context, std::move(patch), body);
  // The password goes no further than this request.
  if (body.access_password) std::fill(body.access_password->begin(), body.access_password->end(), '\0');
  if (!record) co_return std::move(record).error();

  const auto& service_handle = context.documents;
  const auto& service = *service_handle;
  // Loaded after the request has been answered, not before it, so local changes saved during the
  // wait are not written over with older values.
  auto metadata = service.load_local_metadata(entered->user_id, entered->project_id);
  if (!metadata) co_return document_commands::from_core(std::move(metadata).error());
  metadata->server = *record;
  // The local revision and document id are taken from the same record as the server part, so the
  // three agree when they are saved together.
  metadata->local_portal_revision = record->portal_revision;
  metadata->local_document_id = record->document_id;
  if (auto saved = service.save_local_metadata(*metadata); !saved) {
    co_return document_commands::from_core(std::move(saved).error());
  }
  // Evicted only after the save: with the order reversed, a reader in between could fill the cache
  // again before the new metadata was written.
  service.evict_project_cache(entered->user_id, entered->project_id);
  // A refresh needs an enabled portal, a document, a portal revision and a version published on
  // this device. The same tests make the dereferences below valid.
  if (record->portal_enabled && record->document_id && record->portal_revision && metadata->local_published_version_id) {
    const core::Uuid version = *metadata->local_published_version_id;
    std::error_code ec;
    // The error_code overload does not throw on a file system error but returns false, so a file
    // that cannot be examined counts as missing and the refresh is skipped.
    if (std::filesystem::exists(service.version_file_path(entered->user_id, entered->project_id, version), ec)) {
      // Nothing of its outcome is used, so the answer below depends only on the record the server
      // returned.
      co_await api_document::refresh_local_portal(service_handle, entered->user_id, entered->project_id,
                                                  *record->document_id, version, *record->portal_revision);
    }
  }
  // The record is moved only here, since the metadata and the refresh above still read it.
  co_return co_await record_answer(context, *entered, std::move(record).value());
}

// Finds the project in the cached project tree and sends no request of its own. It does not use
// the entry functions, so the session is checked separately at the start.
asio::awaitable<core::Result<void, core::CommandError>> portal_open(const DocumentContext& context,
                                                                   Shell& shell, core::Uuid project_id) {
  // Only the presence of a session matters; the identity itself is not used further.
  if (auto identity = context.session_identity(); !identity) {
    co_return document_commands::from_core(std::move(identity).error());
  }
  auto handles = co_await lifecycle::runtime_handles(*context.agent);
  if (!handles) co_return document_commands::from_core(std::move(handles).error());
  auto tree = core::project_tree::current_tree_snapshot(*handles->project_tree_cache);
  if (!tree) co_return document_commands::from_core(std::move(tree).error());
  // Two levels are checked: the outer result holds a read error, while an empty inner value means
  // there is no tree yet. The second case is marked retryable because a later refresh can fill it.
  if (!*tree) {
    co_return portal_error(cat::kApiDocument, "PROJECT_TREE_NOT_READY", "项目配置尚未准备完成，请刷新项目状态后重试",
                           std::nullopt, true);
  }
  // This reference and the iterator found through it point into the snapshot, so tree has to stay
  // in scope until the address has been built.
  const auto& projects = (*tree)->projects;
  const auto project =
      std::find_if(projects.begin(), projects.end(), [&](const auto& p) { return p.id == project_id; });
  if (project == projects.end()) {
    // The 404 is set here from the cached tree; it is not a status returned by a server.
    co_return portal_error(cat::kApiDocument, "DOCUMENT_PORTAL_PROJECT_NOT_FOUND", "当前账号中不存在该项目", 404);
  }
  auto address = document_commands::portal_address(project->domains);
  if (!address) co_return std::move(address).error();
  // The opener's own error text is appended to the message, and the failure is marked retryable.
  if (auto opened = shell.open_url(*address); !opened) {
    co_return portal_error(cat::kDesktop, "DOCUMENT_PORTAL_OPEN_FAILED", "无法打开系统浏览器：" + opened.error(),
                           std::nullopt, true);
  }
  co_return core::Result<void, core::CommandError>{};
}

}  // namespace

namespace document_commands {

std::uint32_t version_page_size(std::optional<std::uint32_t> limit) {
  if (!limit) return 50;
  // Out-of-range limits are adjusted, not refused: 0 becomes 1 and 500 becomes 100.
  return std::clamp<std::uint32_t>(*limit, 1, 100);
}

core::Result<std::string, core::CommandError> portal_address(const std::vector<core::project_tree::ProjectDomain>& domains) {
  auto chosen = std::find_if(domains.begin(), domains.end(),
                             [](const auto& d) { return d.is_primary && d.status == core::project_tree::kDomainStatusUsable; });
  // Reached when no domain is both primary and usable. With an unusable primary listed first and a
  // usable secondary after it, the secondary is chosen.
  if (chosen == domains.end()) {
    chosen = std::find_if(domains.begin(), domains.end(), [](const auto& d) { return d.status == core::project_tree::kDomainStatusUsable; });
  }
  if (chosen == domains.end()) {
    return portal_error(cat::kApiDocument, "DOCUMENT_PORTAL_DOMAIN_UNAVAILABLE", "当前项目没有可用于文档预览的公网域名");
  }
  // The host name is joined in as raw text, so its characters can change how the address is
  // parsed: "a@b" becomes user name "a" with host "b", and "b/x" puts "/x" in front of the portal
  // path. Hence the comparison of every part below.
  const auto url = core::net::whatwg::WhatwgUrl::parse("https://" + chosen->hostname + std::string(kPortalPath));
  if (!url) return portal_error(cat::kApiDocument, "DOCUMENT_PORTAL_URL_INVALID", "项目文档 Portal 地址无效");
  // The host comparison ignores ASCII case because URL parsing lowercases host names. For "b:8443"
  // it fails, as the parsed host is just "b", and the port test fails as well.
  const bool safe = url->scheme == "https" && url->host && core::ascii_iequals(*url->host, chosen->hostname) && !url->port &&
                    url->username.empty() && url->password.empty() && !url->has_opaque_path &&
                    url->serialized_path() == kPortalPath && !url->query && !url->fragment;
  if (!safe) {
    return portal_error(cat::kApiDocument, "DOCUMENT_PORTAL_URL_REJECTED", "项目文档 Portal 地址未通过安全校验");
  }
  // Returns the serialized form of the URL that was checked, not the joined text, so the address
  // opened is the one that passed.
  return url->serialize();
}

}  // namespace document_commands

namespace {

// An overview or a workspace view goes as its document JSON, any other value by its codec.
template <class T>
void reply_document(Invocation& invocation, const core::Result<T, core::CommandError>& outcome) {
  // The branch is chosen at compile time and the other one is not instantiated, so document_json
  // need not accept the other result types and these two need no codec.
  if constexpr (std::is_same_v<T, api_document::DocumentProjectOverview> ||
                std::is_same_v<T, api_document::DocumentWorkspaceView>) {
    ipc::reply(invocation, document_commands::document_json(outcome));
  } else {
    ipc::reply(invocation, outcome);
  }
}

// The body of a command on one project: "projectId" and, unless `Request` is void, the command's
// request are read, then `work(context, project_id[, request])` gives the outcome replied.
template <class Request, class Work>
asio::awaitable<void> project_command(const DocumentContext& context, Invocation& invocation, Work work) {
  // Reading does not stop at the first bad parameter; ok() is asked once after the reads, and
  // values read before a failed check are dropped unused.
  Parameters p{invocation};
  auto project_id = p.required<std::string>("projectId");
  if constexpr (std::is_void_v<Request>) {
    // A rejected invocation gets its reply here and the work is never started.
    if (!p.ok()) co_return p.reject(invocation);
    auto working = work(context, std::move(project_id));
    // An awaitable is move-only and can be awaited once, so the local has to be moved into the
    // co_await.
    auto outcome = co_await std::move(working);
    reply_document(invocation, outcome);
  } else {
    auto request = document_commands::read_request<Request>(p);
    if (!p.ok()) co_return p.reject(invocation);
    // Bound to a local: the work's arguments are not temporaries of the co_await.
    auto working = work(context, std::move(project_id), std::move(request));
    auto outcome = co_await std::move(working);
    reply_document(invocation, outcome);
  }
}

asio::awaitable<void> editor_command(const DocumentContext& context, Invocation& invocation, EditorAction action) {
  // The lambda is an ordinary function that returns change_editor's awaitable, not a coroutine
  // itself. The action is copied into change_editor's own frame, so nothing depends on the
  // lambda's capture once the call has returned.
  auto change = [action](const DocumentContext& on, std::string project_id, DocumentEditorCommandRequest request) {
    return change_editor(on, action, std::move(project_id), std::move(request));
  };
  co_await project_command<DocumentEditorCommandRequest>(context, invocation, std::move(change));
}

}  // namespace

// The invocation is taken by value so that it lives in this coroutine's frame, while
// project_command only refers to it. The context is a reference and must outlive the task; both
// points hold for the handlers below too.
asio::awaitable<void> document_project_state(const DocumentContext& context, Invocation invocation) {
  co_await project_command<void>(context, invocation, project_state);
}

// The outcome is the server's record, not a DocumentProjectOverview, so reply_document sends it by
// its codec.
asio::awaitable<void> document_project_overview(const DocumentContext& context, Invocation invocation) {
  co_await project_command<void>(context, invocation, project_overview);
}

asio::awaitable<void> document_initialize(const DocumentContext& context, Invocation invocation) {
  co_await project_command<document_commands::DocumentInitializeCommandRequest>(context, invocation, initialize);
}

asio::awaitable<void> document_workspace_load(const DocumentContext& context, Invocation invocation) {
  co_await project_command<void>(context, invocation, workspace_load);
}

asio::awaitable<void> document_workspace_save(const DocumentContext& context, Invocation invocation) {
  using Request = document_commands::DocumentWorkspaceSaveCommandRequest;
  // Unwraps the request so that workspace_save receives only the content. Like the lambda in
  // editor_command it is not a coroutine, and the content is moved into the frame of
  // workspace_save.
  auto save = [](const DocumentContext& on, std::string project_id, Request request) {
    return workspace_save(on, std::move(project_id), std::move(request.content));
  };
  co_await project_command<Request>(context, invocation, std::move(save));
}

asio::awaitable<void> document_editor_acquire(const DocumentContext& context, Invocation invocation) {
  co_await editor_command(context, invocation, EditorAction::acquire);
}

asio::awaitable<void> document_editor_release(const DocumentContext& context, Invocation invocation) {
  co_await editor_command(context, invocation, EditorAction::release);
}

asio::awaitable<void> document_editor_transfer(const DocumentContext& context, Invocation invocation) {
  co_await editor_command(context, invocation, EditorAction::transfer);
}

asio::awaitable<void> document_device_states(const DocumentContext& context, Invocation invocation) {
  co_await project_command<void>(context, invocation, device_states);
}

asio::awaitable<void> document_checkpoint_create(const DocumentContext& context, Invocation invocation) {
  co_await project_command<document_commands::DocumentCheckpointCommandRequest>(context, invocation, checkpoint_create);
}

// Reads its parameters itself because the two optional ones stand beside projectId and do not form
// a request object, which is what project_command expects.
asio::awaitable<void> document_versions_list(const DocumentContext& context, Invocation invocation) {
  Parameters p{invocation};
  auto project_id = p.required<std::string>("projectId");
  auto before_sequence = p.optional<std::uint64_t>("beforeSequence");
  auto limit = p.optional<std::uint32_t>("limit");
  if (!p.ok()) co_return p.reject(invocation);
  auto outcome = co_await versions_list(context, std::move(project_id), before_sequence, limit);
  ipc::reply(invocation, outcome);
}

// Both ids are handed over as text, without being parsed here. They are locals of this frame and
// so stay valid while publish_version is awaited.
asio::awaitable<void> document_publish(const DocumentContext& context, Invocation invocation) {
  Parameters p{invocation};
  auto project_id = p.required<std::string>("projectId");
  auto version_id = p.required<std::string>("versionId");
  if (!p.ok()) co_return p.reject(invocation);
  auto outcome = co_await document_commands::publish_version(context, project_id, version_id);
  ipc::reply(invocation, document_commands::document_json(outcome));
}

asio::awaitable<void> document_portal_update(const DocumentContext& context, Invocation invocation) {
  co_await project_command<document_commands::DocumentPortalCommandRequest>(context, invocation, portal_update);
}

asio::awaitable<void> document_portal_open(const DocumentContext& context, Shell& shell,
                                          Invocation invocation) {
  Parameters p{invocation};
  // Read directly as a Uuid, so a malformed id is rejected with the parameters, before the session
  // is looked at. The project_command handlers read text and have it parsed later.
  auto project_id = p.required<core::Uuid>("projectId");
  if (!p.ok()) co_return p.reject(invocation);
  auto outcome = co_await portal_open(context, shell, project_id);
  ipc::reply(invocation, outcome);
}

}  // namespace vuru::desktop::commands
