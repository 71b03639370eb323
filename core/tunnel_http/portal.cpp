// The document portal branch of the request handler: requests of route kind 2 are answered from
// the project's published API document on this device instead of the local target.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <functional>
#include <variant>

#include "agent_tunnel.pb.h"

#include "core/common/blocking_pool.hpp"
#include "core/log/log.hpp"
#include "core/sync/bounded_queue.hpp"
#include "core/sync/unless_cancelled.hpp"
#include "core/common/thread_name.hpp"
#include "core/tunnel_http/forward_error.hpp"
#include "core/tunnel_http/forwarder.hpp"
#include "core/tunnel_http/limits.hpp"

namespace vuru::core::tunnel_http {
namespace {

// Answers a portal request by checking, in order, the portal, the project ID, its activation, the
// config revision and the signed-in account; the first failing check ends the request with an
// error reply. The request's fields are then moved into a PortalRequest and served on a small
// thread pool by a detached coroutine. The result returns through a one-place queue, where waiting
// for it races against the request's cancellation. The outcome is a reply or Cancelled.
constexpr std::string_view kPortalLogTarget = "vexlin_vuru_core::http_worker";
constexpr std::string_view kNotReady = "API_DOCUMENT_NOT_READY";
constexpr std::string_view kPathInvalid = "API_DOCUMENT_PATH_INVALID";
constexpr std::string_view kUpgradeRequired = "API_DOCUMENT_CLIENT_UPGRADE_REQUIRED";
constexpr std::string_view kNotFound = "API_DOCUMENT_RESOURCE_NOT_FOUND";
constexpr std::string_view kPublicMessage = "当前设备无法返回项目文档 Portal 资源";
constexpr std::size_t kPortalThreads = 2;

// Building a portal snapshot decrypts and hashes synchronously; it runs here, off the run time.
BlockingPool& portal_pool() {
  // Built on the first call and shared by every later one; the language runs this initialisation
  // once even when several threads arrive together.
  static BlockingPool pool{kPortalThreads, "vuru-portal"};
  return pool;
}

// A serving that threw, kept apart from an error the portal returned: its text goes to the log
// only, and the reply carries kNotReady.
struct AbnormalEnd {
  std::string error;
};
using PortalResult = std::variant<CoreResult<PortalResponse>, AbnormalEnd>;

// Serves `message` on the portal's pool and hands the answer to `answer`. It runs apart from the
// request, so that a cancelled request ends at once and leaves the answer unread.
boost::asio::awaitable<void> serve_on_pool(sync::BoundedQueue<PortalResult> answer, std::shared_ptr<PortalServer> portal,
                                           Uuid user, PortalRequest message, std::uint64_t max_body_bytes) {
  // The captured references point into this coroutine's frame, which has to stay alive until the
  // pool has run the function.
  std::function<PortalResult()> serve = [&]() -> PortalResult {
    try {
      return portal->serve(user, message, max_body_bytes);
    } catch (const std::exception& e) {
      return AbnormalEnd{e.what()};
    }
  };
  // None: serving threw something other than a std::exception.
  auto served = co_await portal_pool().run<PortalResult>(std::move(serve));
  (void)answer.try_send(served ? std::move(*served) : PortalResult{AbnormalEnd{"unknown exception"}});
}

// What the portal server reads of the tunnelled request.
PortalRequest portal_request(pb::HttpRequest& request) {
  // Leaves the moved-from fields of `request` unspecified, so every check that reads them, such as
  // the project ID, has to come first.
  PortalRequest out;
  out.method = std::move(*request.mutable_method());
  out.project_id = std::move(*request.mutable_project_id());
  out.document_id = std::move(*request.mutable_document_id());
  out.document_version_id = std::move(*request.mutable_document_version_id());
  out.document_portal_revision = request.document_portal_revision();
  out.public_path_and_query = std::move(*request.mutable_public_path_and_query());
  out.headers.reserve(static_cast<std::size_t>(request.headers_size()));
  // Each header is appended as its own pair, so order and repeated names are kept.
  for (auto& header : *request.mutable_headers()) {
    out.headers.emplace_back(std::move(*header.mutable_name()), std::move(*header.mutable_value()));
  }
  out.body = std::move(*request.mutable_body());
  return out;
}

ReplyMessage portal_failure(const std::string& request_id, std::string_view code, std::string_view message) {
  return error_reply(request_id, code, message);
}

}  // namespace

boost::asio::awaitable<ForwardOutcome> handle_portal_request(pb::HttpRequest& request, const ForwarderContext& context,
                                                     const project_tree::IndexedProjectTree& tree,
                                                     const HttpWorkerLimits& limits,
                                                     std::shared_ptr<RequestCancellation> cancellation) {
  // portal_request() leaves the id in place.
  const std::string& request_id = request.request_id();
  // This copy shares ownership, and the spawned coroutine gets one too, so the portal outlives a
  // request that is cancelled while serving still runs.
  const std::shared_ptr<PortalServer> portal = context.options().portal;
  if (!portal) co_return portal_failure(request_id, kUpgradeRequired, "当前 Agent 未启用项目文档 Portal 能力");

  // The nil UUID parses without error but names no project, so it is refused with the same code as
  // malformed text.
  const auto project_id = Uuid::parse(request.project_id());
  if (!project_id || project_id->is_nil()) co_return portal_failure(request_id, kPathInvalid, "Portal 项目 ID 无效");
  const project_tree::Project* project = tree.project_by_id(*project_id);
  if (project == nullptr) co_return portal_failure(request_id, kNotReady, "Portal 项目不存在于当前配置");
  // Both conditions must hold: a request of generation 7 is refused when the tree holds 8, even if
  // this device is still the active one.
  if (project->activation.generation != request.activation_generation() ||
      !project->activation.is_active_on(tree.current_device_id())) {
    co_return portal_failure(request_id, kNotReady, "Portal 项目运行权已经变化");
  }
  // Any difference is refused, in either direction: a request at revision 12 fails against a tree
  // at 11 and at 13 alike.
  if (request.config_revision() != tree.config_revision()) {
    co_return portal_failure(request_id, kNotReady, "Portal 项目配置版本已经变化");
  }
  // Stays empty when no session is configured or when the snapshot has no identity; both end in
  // the branch below.
  std::optional<control::SessionIdentity> identity;
  if (context.options().session) identity = co_await context.options().session->session_snapshot();
  if (!identity) {
    // Built only for the code it puts in the log; the reply carries kNotReady.
    const CoreError error = CoreError::api_document("API_DOCUMENT_CLIENT_ERROR", "当前没有可用的在线认证 Session");
    log::warn(kPortalLogTarget, "无法读取 Portal 当前账号", {{"code", std::string(error.code().value_or(""))}});
    co_return portal_failure(request_id, kNotReady, "Portal 当前账号状态不可用");
  }

  // The request may have been cancelled during the session await, so this is tested before its
  // fields are moved out and pool work begins.
  if (cancellation->is_cancelled()) co_return Cancelled{request_id, cancellation->reason()};

  // The blocking task hands its answer over here; a cancelled request leaves it unread.
  sync::BoundedQueue<PortalResult> answer{1};
  // Detached, so cancelling the request ends only the wait below, while work already on the pool
  // runs to its end.
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                        serve_on_pool(answer, portal, identity->user_id, portal_request(request),
                                      limits.max_response_body_size),
                        boost::asio::detached);

  // A cancelled request drops an answer that came in the same instant.
  auto receiving = answer.recv();
  auto raced = co_await sync::unless_cancelled(cancellation->token(), std::move(receiving));
  if (!raced || cancellation->is_cancelled()) co_return Cancelled{request_id, cancellation->reason()};
  auto& received = *raced;
  // An empty `received` means the queue closed without an answer, logged as "closed"; the order of
  // the tests keeps the variant from being read then.
  if (!received || std::holds_alternative<AbnormalEnd>(*received)) {
    const std::string error = received ? std::get<AbnormalEnd>(*received).error : std::string("closed");
    log::warn(kPortalLogTarget, "Portal 本地处理任务异常终止", {{"error", error}});
    co_return portal_failure(request_id, kNotReady, "Portal 本地处理任务异常终止");
  }
  auto& served = std::get<0>(*received);
  if (!served) {
    const std::string code(served.error().code().value_or(""));
    log::warn(kPortalLogTarget, "Portal 本地资源处理失败", {{"code", code}});
    // Only these three codes reach the caller unchanged. Any other, such as
    // API_DOCUMENT_CLIENT_ERROR or an error without a code, is reported as kNotReady, and the real
    // code is found in the log.
    const bool is_public = code == kPathInvalid || code == kUpgradeRequired || code == kNotFound;
    co_return portal_failure(request_id, is_public ? std::string_view(code) : kNotReady, kPublicMessage);
  }
  ReplyMessage message = new_reply(request_id);
  pb::HttpResponse& reply = *message->mutable_http_response();
  reply.set_status_code(served->status);
  for (auto& [name, value] : served->headers) {
    pb::Header* header = reply.add_headers();
    header->set_name(std::move(name));
    header->set_value(std::move(value));
  }
  reply.set_body(std::move(served->body));
  co_return message;
}

}  // namespace vuru::core::tunnel_http
