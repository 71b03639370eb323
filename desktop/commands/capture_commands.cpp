/*
 * Answers the front end's requests on the in-memory capture store. Each command reads its
 * arguments into a Parameters object, rejects if any failed, then calls the debugger or an export
 * function synchronously and replies with the outcome. Listing goes through list_capture_page,
 * which turns the raw request into a typed query first. Detail and the two exports share
 * reply_export, so a missing record gets the same error in all three.
 */
#include "desktop/commands/capture_commands.hpp"

#include "core/capture/detail_view.hpp"
#include "core/capture/export.hpp"
#include "core/common/text.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {
namespace {

namespace capture = core::capture;

// The two layers mean different things: a failed result is a store or export error, while a
// successful but empty optional means that no such capture exists. The result must be tested
// first, since only a successful one has an optional to look into.
template <class Export>
void reply_export(ipc::Invocation& invocation, core::CoreResult<std::optional<Export>> exported) {
  if (!exported) return ipc::reject(invocation, std::move(exported).error());
  if (!*exported) return ipc::reject(invocation, capture_not_found_error());
  ipc::resolve(invocation, **exported);
}

// The exports of one stored capture ("captureId") in the given "mode".
template <class Export>
void reply_export_in_mode(const CaptureContext& context, ipc::Invocation& invocation,
                          core::CoreResult<std::optional<Export>> (*make)(const capture::RequestDebugStore&,
                                                                          const core::Uuid&, capture::CaptureExportMode)) {
  // Both arguments are read before the single ok() test, and `make` runs only if both are usable.
  // `Export` is deduced from the function passed in, so a new export with the same signature needs
  // no further code here.
  ipc::Parameters p{invocation};
  const auto id = p.uuid("captureId", ipc::UuidRule::nil_named);
  const auto mode = p.required<capture::CaptureExportMode>("mode");
  if (!p.ok()) return p.reject(invocation);
  reply_export(invocation, make(context.debugger->store(), id, mode));
}

}  // namespace

core::CommandError capture_not_found_error() {
  core::CommandError error;
  error.category = core::command_category::kCapture;
  error.code = "CAPTURE_NOT_FOUND";
  error.message = "请求调试记录不存在或已被内存缓冲区淘汰";
  // The status is set by hand to read like an HTTP answer; the lookup itself is local.
  error.status = 404;
  return error;
}

core::Result<capture::CaptureListPage, core::CommandError> list_capture_page(
    const capture::RequestDebugger& debugger, const capture::CaptureListCommandRequest& request) {
  // Stays empty when the project is absent or blank, which lists captures of every project. For
  // example, "   " trims to nothing and sets no filter, whereas an id with spaces around it is
  // trimmed and then parsed. Text that is not an id returns an error before the store is read.
  std::optional<core::Uuid> project_id;
  if (request.project_id) {
    const std::string_view trimmed = core::trim_unicode_whitespace(*request.project_id);
    if (!trimmed.empty()) {
      auto project = ipc::parse_uuid("project_id", trimmed, ipc::UuidRule::nil_named);
      if (!project) return std::move(project).error();
      project_id = *project;
    }
  }
  // This error is returned as it is, while the one from list_captures below is a core error and
  // has to be converted with from_core.
  auto query = capture::capture_query_of(request, project_id);
  if (!query) return std::move(query).error();
  auto page = capture::list_captures(debugger.store(), *query);
  if (!page) return core::CommandError::from_core(std::move(page).error());
  return std::move(*page);
}

boost::asio::awaitable<void> capture_list(const CaptureContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto request = p.required<capture::CaptureListCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  auto page = list_capture_page(*context.debugger, request);
  ipc::reply(invocation, page);
}

boost::asio::awaitable<void> capture_detail(const CaptureContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto id = p.uuid("captureId", ipc::UuidRule::nil_named);
  if (!p.ok()) co_return p.reject(invocation);
  reply_export(invocation, capture::fetch_capture_detail(*context.debugger, id));
}

boost::asio::awaitable<void> capture_stats(const CaptureContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  // No argument is read, so this test covers only what constructing `p` may have recorded.
  if (!p.ok()) co_return p.reject(invocation);
  ipc::reply(invocation, context.debugger->stats());
}

boost::asio::awaitable<void> capture_control_state(const CaptureContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  if (!p.ok()) co_return p.reject(invocation);
  ipc::reply(invocation, context.debugger->control_state());
}

boost::asio::awaitable<void> capture_delete(const CaptureContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto id = p.uuid("captureId", ipc::UuidRule::nil_as_invalid);
  if (!p.ok()) co_return p.reject(invocation);
  // Whatever remove() returns is passed on as the reply; CAPTURE_NOT_FOUND is not raised on this
  // path.
  ipc::reply(invocation, context.debugger->remove(id));
}

boost::asio::awaitable<void> capture_clear_all(const CaptureContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  if (!p.ok()) co_return p.reject(invocation);
  ipc::reply(invocation, context.debugger->clear_all());
}

boost::asio::awaitable<void> capture_clear_project(const CaptureContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto id = p.uuid("projectId", ipc::UuidRule::nil_named);
  if (!p.ok()) co_return p.reject(invocation);
  ipc::reply(invocation, context.debugger->clear_project(id));
}

boost::asio::awaitable<void> capture_set_paused(const CaptureContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto paused = p.required<bool>("paused");
  if (!p.ok()) co_return p.reject(invocation);
  ipc::reply(invocation, context.debugger->set_paused(paused));
}

boost::asio::awaitable<void> capture_set_project_enabled(const CaptureContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto id = p.uuid("projectId", ipc::UuidRule::nil_named);
  const auto enabled = p.required<bool>("enabled");
  if (!p.ok()) co_return p.reject(invocation);
  ipc::reply(invocation, context.debugger->set_project_enabled(id, enabled));
}

// The helper is an ordinary function that has already replied when it returns. The co_return after
// it is what makes this function a coroutine, as its awaitable return type needs; the cURL export
// below works the same way.
boost::asio::awaitable<void> capture_copy_detail(const CaptureContext& context, ipc::Invocation invocation) {
  reply_export_in_mode(context, invocation, capture::copy_detail);
  co_return;
}

boost::asio::awaitable<void> capture_export_curl(const CaptureContext& context, ipc::Invocation invocation) {
  reply_export_in_mode(context, invocation, capture::export_curl);
  co_return;
}

}  // namespace vuru::desktop::commands
