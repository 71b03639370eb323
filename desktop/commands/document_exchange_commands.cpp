/*
 * Answers the page's requests to preview and apply a document import, import a capture, export a
 * document and generate a code snippet. Each command reads its arguments, enters on the shared
 * side of the document gate, calls the document service and settles the invocation once. The three
 * that touch a file first pass the path through a format check and a check against the dialog
 * grants and closed folders, then do the file work on the blocking pool. Results that write their
 * own JSON text are parsed back with member order kept before they are sent.
 */
#include "desktop/commands/document_exchange_commands.hpp"

#include <boost/json/serialize.hpp>

#include <functional>
#include <string>
#include <system_error>
#include <utility>

#include "core/api_document/command_requests.hpp"
#include "core/api_document/import_apply.hpp"
#include "core/api_document/rest_bodies.hpp"
#include "core/capture/detail_view.hpp"
#include "core/common/text.hpp"
#include "core/document_exchange/export_pipeline.hpp"
#include "core/document_exchange/snippets.hpp"
#include "desktop/lifecycle/agent_host.hpp"
#include "desktop/commands/blocking_task.hpp"
#include "desktop/commands/document_command_frame.hpp"
#include "desktop/commands/document_commands.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace api_document = core::api_document;
namespace dx = core::document_exchange;
namespace cat = core::command_category;
using document_commands::DocumentCaptureImportCommandRequest;
using document_commands::DocumentExportCommandRequest;
using document_commands::DocumentExportFormat;
using document_commands::DocumentImportApplyCommandRequest;
using document_commands::DocumentImportMode;
using document_commands::DocumentImportPathCommandRequest;
using document_commands::DocumentSnippetCommandRequest;
using document_commands::DocumentSnippetLanguage;
using document_commands::enter_project_command;
using document_commands::from_core;
using document_commands::GateSide;
using document_commands::Online;
using document_commands::read_request;
using document_commands::require_chosen_file;
using document_commands::report_device_state_after_save;
using document_commands::take_gate;
using document_commands::validate_exchange_path;

// Translates the request's enum to the exporter's enum by name, so neither depends on the other's
// numeric values. A new format needs a case here as well, or it falls through to the return at the
// end.
dx::DocumentExportFormat exchange_format(api_document::DocumentExportFormat format) {
  switch (format) {
    case api_document::DocumentExportFormat::open_api31_json: return dx::DocumentExportFormat::open_api31_json;
    case api_document::DocumentExportFormat::open_api31_yaml: return dx::DocumentExportFormat::open_api31_yaml;
    case api_document::DocumentExportFormat::markdown: return dx::DocumentExportFormat::markdown;
    case api_document::DocumentExportFormat::normalized_json: return dx::DocumentExportFormat::normalized_json;
  }
  // Reached only by a value that matches no case; it is then treated as OpenAPI 3.1 JSON.
  return dx::DocumentExportFormat::open_api31_json;
}

// Same translation for snippet languages; a value that matches no case becomes curl.
dx::DocumentSnippetLanguage exchange_language(api_document::DocumentSnippetLanguage language) {
  switch (language) {
    case api_document::DocumentSnippetLanguage::curl: return dx::DocumentSnippetLanguage::curl;
    case api_document::DocumentSnippetLanguage::java_script_fetch: return dx::DocumentSnippetLanguage::java_script_fetch;
    case api_document::DocumentSnippetLanguage::php_curl: return dx::DocumentSnippetLanguage::php_curl;
    case api_document::DocumentSnippetLanguage::python_requests: return dx::DocumentSnippetLanguage::python_requests;
    case api_document::DocumentSnippetLanguage::java_http_client: return dx::DocumentSnippetLanguage::java_http_client;
  }
  return dx::DocumentSnippetLanguage::curl;
}

// A result already written as JSON text by its own writer, members in their declared order.
void reply_json_text(ipc::Invocation& invocation, const std::string& text) {
  // The as_written order matters here: the writer chose the member order, and this parse must
  // carry it through to the reply.
  auto value = core::json::parse_value(text, core::json::MemberOrder::as_written);
  if (!value) return ipc::reject(invocation, from_core(core::CoreError(std::move(value).error())));
  ipc::resolve(invocation, std::move(value).value());
}

}  // namespace

namespace document_commands {

// Compares whole path elements after resolving both sides, not text prefixes. With folder
// /data/app, the path /data/app/x.json gives true and so does /data/app itself, while
// /data/app2/x.json gives false because app2 differs from app, although the text begins the same.
// Resolving first means that .. parts and links in the existing part of a path are followed before
// the comparison.
bool path_is_within(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path base = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  auto p = resolved.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // the empty last element of a trailing separator
    // A path that runs out of elements before the folder does lies above it: /data against
    // /data/app ends here with false.
    if (p == resolved.end() || *p != *b) return false;
  }
  return true;
}

// Makes two separate tests: the grant is looked up under the dialog kind the caller names, then
// the location is tested. Both refusals share one code and differ only in the message, so a caller
// that must tell them apart cannot do it by code.
core::Result<void, core::CommandError> require_chosen_file(const DocumentContext& context, DialogPathKind kind,
                                                           const fs::path& path) {
  if (!context.dialog_grants->is_granted(kind, path)) {
    const char* message =
        kind == DialogPathKind::save_file ? "请通过保存对话框选择导出文件" : "请通过打开对话框选择导入文件";
    return core::CommandError::validation("DOCUMENT_EXCHANGE_PATH_NOT_CHOSEN", message);
  }
  const fs::path& data_folder = context.data_folder;
  // The empty check must come first: an empty folder has no elements to compare, so path_is_within
  // could answer true for every path and refuse them all. The workspace root is tested whether or
  // not a data folder is set.
  if ((!data_folder.empty() && path_is_within(path, data_folder)) ||
      path_is_within(path, context.content_workspace->root())) {
    return core::CommandError::validation("DOCUMENT_EXCHANGE_PATH_NOT_CHOSEN",
                                          "不能在客户端数据目录或内容工作空间中导入或导出文档");
  }
  return {};
}

}  // namespace document_commands

// Unlike the other four commands, this one takes the gate itself instead of calling
// enter_project_command, because that call also yields a signed-in user, which a preview has no
// use for. The project identifier is therefore parsed here too.
asio::awaitable<void> document_import_preflight(const DocumentContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_text = p.required<std::string>("projectId");
  const auto request = read_request<api_document::DocumentImportPathCommandRequest>(p);
  // The readers above note their failures in p, so neither value may be used before this check.
  if (!p.ok()) co_return p.reject(invocation);
  // No session is needed: the preview reads the file and writes nothing.
  auto gate = co_await take_gate(context, GateSide::shared);
  // The same p is used again for the identifier, which is why it is checked a second time.
  const auto project = p.uuid_of("project_id", project_text, ipc::UuidRule::resource);
  if (!p.ok()) co_return p.reject(invocation);
  auto path = validate_exchange_path(request.selected_path);
  if (!path) co_return ipc::reject(invocation, path.error());
  // The grant is checked on the validated path, and that same path is handed to the service below,
  // so the file checked and the file read carry one name.
  if (auto chosen = require_chosen_file(context, DialogPathKind::open_file, *path); !chosen) {
    co_return ipc::reject(invocation, chosen.error());
  }
  // The task owns all it needs: the captured shared pointer keeps the service alive, and the
  // identifier and path are copies, so nothing on the pool refers back to this coroutine's locals.
  std::function<core::CoreResult<api_document::DocumentImportPreview>()> work = [service = context.documents,
                                                                        project_id = project, source = path->string()] {
    return service->preview_import(project_id, source);
  };
  auto failed = task_failed_error(cat::kApiDocument, "DOCUMENT_IMPORT_TASK_FAILED", "文档导入预检任务异常终止");
  // The file is read on the pool, so the thread running this coroutine is not blocked meanwhile.
  // The gate guard is still in scope, so a move or clean-up, which needs the exclusive side,
  // cannot start until this command ends.
  auto preview = co_await run_blocking_task(*context.blocking_pool, std::move(work), std::move(failed));
  if (!preview) co_return ipc::reject(invocation, preview.error());
  reply_json_text(invocation, preview->to_json_text());
}

// Applying an import writes to the user's workspace, so it needs the signed-in identity from
// enter_project_command, but it also works offline. The order is entry, path checks, import on the
// pool, device report, reply.
asio::awaitable<void> document_import_apply(const DocumentContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_text = p.required<std::string>("projectId");
  const auto request = read_request<api_document::DocumentImportApplyCommandRequest>(p);
  if (!p.ok()) co_return p.reject(invocation);
  auto entered = co_await enter_project_command(context, GateSide::shared, Online::not_required, project_text);
  if (!entered) co_return ipc::reject(invocation, entered.error());
  auto path = validate_exchange_path(request.selected_path);
  if (!path) co_return ipc::reject(invocation, path.error());
  if (auto chosen = require_chosen_file(context, DialogPathKind::open_file, *path); !chosen) {
    co_return ipc::reject(invocation, chosen.error());
  }
  std::function<core::CoreResult<api_document::DocumentImportResult>()> work =
      [service = context.documents, user = entered->user_id, project_id = entered->project_id,
       source = path->string(), mode = request.mode] {
        // The mode from the request is passed on unchanged; how existing content is treated is
        // decided by the service.
        return service->apply_import(user, project_id, source, mode);
      };
  auto failed = task_failed_error(cat::kApiDocument, "DOCUMENT_IMPORT_TASK_FAILED", "文档导入任务异常终止");
  auto imported = co_await run_blocking_task(*context.blocking_pool, std::move(work), std::move(failed));
  if (!imported) co_return ipc::reject(invocation, imported.error());
  // Runs only after a successful import and is awaited before the reply, so an online report
  // delays the answer but cannot turn it into a failure.
  co_await report_device_state_after_save(context, entered->user_id, entered->device_id, entered->project_id);
  // The workspace view is built separately and handed to the result's writer, which places it in
  // the reply text.
  reply_json_text(invocation, imported->to_json_text(api_document::workspace_view_json(imported->workspace)));
}

// Turns a captured request into an operation of the project's document. The capture comes from the
// agent's request debugger and not from a file, so there is no path check and no pool task; the
// lookup and the import run directly in this coroutine.
asio::awaitable<void> document_capture_import(const DocumentContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_text = p.required<std::string>("projectId");
  const auto request = read_request<api_document::DocumentCaptureImportCommandRequest>(p);
  if (!p.ok()) co_return p.reject(invocation);
  auto entered = co_await enter_project_command(context, GateSide::shared, Online::not_required, project_text);
  if (!entered) co_return ipc::reject(invocation, entered.error());
  // Parsed after entry, so a refusal by the gate entry, session or project identifier is reported
  // before a malformed capture identifier.
  const auto capture_id = p.uuid_of("capture_id", request.capture_id, ipc::UuidRule::resource);
  if (!p.ok()) co_return p.reject(invocation);
  const auto debugger = context.agent->request_debugger();
  auto detail = core::capture::fetch_capture_detail(*debugger, capture_id);
  if (!detail) co_return ipc::reject(invocation, from_core(std::move(detail).error()));
  // The lookup has two layers: an outer error means that it failed, while an empty inner value
  // means that it worked but the capture is no longer held. The second is answered as a validation
  // error, and only past this check may detail be dereferenced twice.
  if (!*detail) {
    co_return ipc::reject(invocation, core::CommandError::validation("CAPTURE_NOT_FOUND", "Capture 不存在或已被内存淘汰"));
  }
  const api_document::CaptureImportRequest import{request.interface_name, request.group_id, request.include_snapshot};
  auto imported =
      context.documents->import_capture_operation(entered->user_id, entered->project_id, **detail, import);
  if (!imported) co_return ipc::reject(invocation, from_core(std::move(imported).error()));
  boost::json::object out;
  out["operation_id"] = imported->operation_id;
  out["workspace"] = api_document::workspace_view_json(imported->workspace);
  ipc::resolve(invocation, std::move(out));
}

// Follows the same path as an import, but asks for a save-dialog grant, so the lookup is made
// under a different kind from that of an import source.
asio::awaitable<void> document_export(const DocumentContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_text = p.required<std::string>("projectId");
  const auto request = read_request<api_document::DocumentExportCommandRequest>(p);
  if (!p.ok()) co_return p.reject(invocation);
  auto entered = co_await enter_project_command(context, GateSide::shared, Online::not_required, project_text);
  if (!entered) co_return ipc::reject(invocation, entered.error());
  auto path = validate_exchange_path(request.target_path);
  if (!path) co_return ipc::reject(invocation, path.error());
  if (auto chosen = require_chosen_file(context, DialogPathKind::save_file, *path); !chosen) {
    co_return ipc::reject(invocation, chosen.error());
  }
  // The format is translated while the task is being built, so the pool only sees the exporter's
  // own enum. The captures are copies, as for an import.
  std::function<core::CoreResult<dx::DocumentExportResult>()> work =
      [service = context.documents, user = entered->user_id, project_id = entered->project_id,
       target = path->string(), format = exchange_format(request.format)] {
        return service->export_document(user, project_id, target, format);
      };
  auto failed = task_failed_error(cat::kApiDocument, "DOCUMENT_EXPORT_TASK_FAILED", "文档导出任务异常终止");
  auto exported = co_await run_blocking_task(*context.blocking_pool, std::move(work), std::move(failed));
  if (!exported) co_return ipc::reject(invocation, exported.error());
  reply_json_text(invocation, exported->to_json_text());
}

// Generates from the workspace as it is stored locally, so no connection is required. Nothing is
// written to a file; the snippet goes back in the reply.
asio::awaitable<void> document_snippet_generate(const DocumentContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_text = p.required<std::string>("projectId");
  const auto request = read_request<api_document::DocumentSnippetCommandRequest>(p);
  if (!p.ok()) co_return p.reject(invocation);
  auto entered = co_await enter_project_command(context, GateSide::shared, Online::not_required, project_text);
  if (!entered) co_return ipc::reject(invocation, entered.error());
  auto view = context.documents->load_workspace(entered->user_id, entered->project_id);
  if (!view) co_return ipc::reject(invocation, from_core(std::move(view).error()));
  // The headers are copied one by one into the generator's own type, in the order in which the
  // page sent them.
  std::vector<dx::RequestHeaderInput> headers;
  headers.reserve(request.session_headers.size());
  for (const auto& header : request.session_headers) headers.push_back(dx::RequestHeaderInput{header.name, header.value});
  // Only the operation identifier and base URL are trimmed, so an identifier sent as " op1 " is
  // looked up as "op1". The authorization and headers are passed on exactly as received.
  auto snippet = dx::generate_code_snippet(view->content, core::trim_unicode_whitespace(request.operation_id),
                                           core::trim_unicode_whitespace(request.base_url),
                                           exchange_language(request.language), request.authorization, headers);
  if (!snippet) co_return ipc::reject(invocation, from_core(std::move(snippet).error()));
  reply_json_text(invocation, snippet->to_json_text());
}

}  // namespace vuru::desktop::commands
