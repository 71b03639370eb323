/*
 * Collects one diagnostics report as a list of rows plus the system, contract and memory data
 * around them. The slow waits (memory sample, network probes, event credential) run side by side
 * first; the rest is then read from the state the client already holds. The helpers append to one
 * shared vector, so the order of the calls in collect_report is the order of the rows the user
 * sees. Trouble that a helper finds becomes a warning, failed or skipped row and the run goes on.
 * The overall status is judged from the finished list.
 */
#include "desktop/diagnostics/diagnostics_run.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/api/client_environment.hpp"
#include "desktop/app_state/app_services.hpp"
#include "desktop/app_state/app_snapshot.hpp"
#include "desktop/app_state/manager_controls.hpp"
#include "desktop/diagnostics/local_checks.hpp"
#include "desktop/lifecycle/agent_host.hpp"
#include "desktop/resource_monitor/resource_monitor.hpp"
#include "desktop/update/update_state.hpp"
#include "platform/data_folder.hpp"
#include "platform/os_info.hpp"

namespace vuru::desktop::diagnostics {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using core::diagnostics::DiagnosticsReport;

// With this token a timer wait returns its error code as a value instead of throwing, so expiry
// and cancellation both end the wait as plain results.
constexpr auto kRunAsTuple = asio::as_tuple(asio::use_awaitable);

// Readers of the JSON forms the realtime control and the keyring slot hand out.
std::uint64_t json_u64(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr) return 0;
  if (value->is_uint64()) return value->as_uint64();
  // Boost.JSON may hold the same non-negative number as either integer kind, so both are accepted:
  // 7 stored as int64 gives 7. A negative, fractional, textual or missing value gives 0, which a
  // row shows like a real zero.
  if (value->is_int64() && value->as_int64() >= 0) return static_cast<std::uint64_t>(value->as_int64());
  return 0;
}
// JSON null and other non-string values count as missing, so a caller's value_or fallback applies
// to them too. An empty string is present and is returned as it is.
std::optional<std::string> json_text(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}
// Only a JSON true sets the flag; a missing key, null, 1 or the text "true" all read as false.
bool json_flag(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value != nullptr && value->is_bool() && value->as_bool();
}

// Adds one row while the agent is not ready and two once it is: the worker counts are judged only
// after the control state is ready.
void append_agent_rows(const lifecycle::AgentStatusSnapshot& agent, std::vector<DiagnosticCheck>& checks) {
  if (agent.control_state != core::agent::control_state::kReady) {
    checks.push_back(
        DiagnosticCheck::warning("agent_runtime", "runtime", "Agent 运行状态", "AGENT_NOT_READY", "Agent 当前未处于就绪状态"));
    return;
  }
  checks.push_back(DiagnosticCheck::passed("agent_runtime", "runtime", "Agent 运行状态", 0, "Agent 与控制服务连接正常"));
  // Each transport needs at least one registered worker. With 4 HTTP and 0 WebSocket workers the
  // row below is the incomplete-registration warning, not a pass.
  if (agent.http_registered_workers > 0 && agent.websocket_registered_workers > 0) {
    checks.push_back(DiagnosticCheck::passed("worker_runtime", "runtime", "请求处理通道", 0,
                                             "HTTP " + std::to_string(agent.http_registered_workers) + " 个，WebSocket " +
                                                 std::to_string(agent.websocket_registered_workers) + " 个"));
    return;
  }
  checks.push_back(DiagnosticCheck::warning("worker_runtime", "runtime", "请求处理通道", "WORKER_REGISTRATION_INCOMPLETE",
                                            "Agent 已连接，但请求处理通道尚未全部注册"));
}

// A realtime value that is not an object is read as an empty one, so it ends in the warning with
// the default code and text instead of throwing in as_object.
void append_event_channel_row(const boost::json::value& realtime, std::vector<DiagnosticCheck>& checks) {
  static const boost::json::object empty;
  const auto& state = realtime.is_object() ? realtime.as_object() : empty;
  // A missing phase is nullopt, which never equals the wanted text, so it counts as not ready.
  if (json_text(state, "phase") == std::optional<std::string>{"ready"}) {
    checks.push_back(DiagnosticCheck::passed(
        "event_channel", "runtime", "事件通道", 0,
        "事件游标 " + std::to_string(json_u64(state, "local_processed_event_id")) + "，服务确认 " +
            std::to_string(json_u64(state, "last_server_acked_event_id")) + "，待刷新领域 " +
            std::to_string(json_u64(state, "pending_refresh_domains"))));
    return;
  }
  // Code and message fall back separately: a state with only last_error_code keeps that code
  // beside the default message.
  checks.push_back(DiagnosticCheck::warning("event_channel", "runtime", "事件通道",
                                            json_text(state, "last_error_code").value_or("EVENT_CHANNEL_NOT_READY"),
                                            json_text(state, "message").value_or("事件通道当前未就绪")));
}

// Appends exactly two rows, the document keyring's and then the notification sync's.
void append_document_rows(const AppSnapshot& snapshot, std::vector<DiagnosticCheck>& checks) {
  static const boost::json::object empty;
  const auto& keyring = snapshot.document_keyring.is_object() ? snapshot.document_keyring.as_object() : empty;
  constexpr std::string_view id = "document_encryption";
  constexpr std::string_view label = "文档安全同步";
  // The first flag that holds decides the row, so ready wins over rotation_required when both are
  // set. The order must stay from usable to uninitialized for the row to name the nearest
  // obstacle.
  if (json_flag(keyring, "ready")) {
    checks.push_back(DiagnosticCheck::passed(id, "data", label, 0,
                                             "当前设备已获得文档加密密钥，版本 " +
                                                 std::to_string(json_u64(keyring, "keyring_version"))));
  } else if (json_flag(keyring, "rotation_required")) {
    checks.push_back(
        DiagnosticCheck::warning(id, "data", label, "DOCUMENT_KEY_ROTATION_REQUIRED", "文档加密密钥需要执行安全轮换"));
  } else if (json_flag(keyring, "initialized")) {
    // Tells apart two reasons for a missing key: an authorized device has yet to recover the
    // active key, while an unauthorized one waits for a grant.
    if (json_flag(keyring, "current_device_authorized")) {
      checks.push_back(
          DiagnosticCheck::warning(id, "data", label, "DOCUMENT_MASTER_KEY_UNAVAILABLE", "当前设备尚未恢复活动文档密钥"));
    } else {
      checks.push_back(DiagnosticCheck::warning(id, "data", label, "DOCUMENT_DEVICE_AUTHORIZATION_REQUIRED",
                                                "当前设备正在等待文档密钥授权"));
    }
  } else {
    // A keyring slot that is empty or not an object also ends here, as skipped rather than as a
    // warning.
    checks.push_back(DiagnosticCheck::skipped(id, "data", label, "当前账号尚未初始化文档安全同步"));
  }

  const auto& center = snapshot.notification_center;
  // The unread count is reported only once a synchronization time exists; before that a count of 0
  // would look like a real result.
  if (!center.synchronized_at) {
    checks.push_back(DiagnosticCheck::warning("notification_sync", "runtime", "通知同步",
                                              "NOTIFICATION_STATE_NOT_SYNCHRONIZED", "通知状态尚未完成同步"));
    return;
  }
  checks.push_back(DiagnosticCheck::passed("notification_sync", "runtime", "通知同步", 0,
                                           "通知状态已同步，当前未读 " + std::to_string(center.unread_count) + " 条"));
}

// The event credential row; the request ends at `timeout` from its start, or at the run's
// deadline when that comes first.
asio::awaitable<DiagnosticCheck> event_credential_row(const AppServices& services, const SessionView& session,
                                                      std::chrono::milliseconds timeout,
                                                      std::chrono::steady_clock::time_point run_deadline) {
  constexpr std::string_view id = "event_credential";
  constexpr std::string_view label = "事件连接凭证";
  // Returns before any ticket is requested, so an offline session costs no wait.
  if (!session.is_online()) co_return DiagnosticCheck::skipped(id, "runtime", label, "当前未处于在线认证状态");
  const auto start = std::chrono::steady_clock::now();
  asio::steady_timer deadline{co_await asio::this_coro::executor};
  // The earlier moment wins: with a timeout of 10 s and 6 s left in the run, the request gets 6 s.
  // A run deadline already past makes the timer finish at once.
  deadline.expires_at(std::min(start + timeout, run_deadline));
  auto ticket = services.realtime->fetch_connection_ticket();
  // The ticket coroutine does not start until this await. The operator cancels the loser and waits
  // for it to finish, so the outcome comes only when neither branch is running any more.
  auto outcome = co_await (std::move(ticket) || deadline.async_wait(kRunAsTuple));
  const auto duration = core::diagnostics::elapsed_ms(start);
  // The index follows the order of the operands: 0 is the ticket, 1 the timer.
  if (outcome.index() == 1) {
    co_return DiagnosticCheck::failed(id, "runtime", label, duration, "EVENT_CREDENTIAL_TIMEOUT",
                                      "一次性连接凭证签发超时");
  }
  auto issued = std::get<0>(std::move(outcome));
  if (issued) co_return DiagnosticCheck::passed(id, "runtime", label, duration, "一次性连接凭证签发正常");
  co_return DiagnosticCheck::failed(id, "runtime", label, duration,
                                    error_code_or(issued.error(), "EVENT_CREDENTIAL_FAILED"), "一次性连接凭证签发失败");
}

// The configuration row, or the five network rows.
asio::awaitable<std::vector<DiagnosticCheck>> configuration_rows(
    const core::CoreResult<core::api::ClientEnvironment>& environment, const core::api::ProductProfile& profile,
    const core::diagnostics::ProbeOptions& probes) {
  // Without a resolved environment there is nothing to probe, so one failed row stands in for the
  // network rows.
  if (!environment) {
    co_return std::vector<DiagnosticCheck>{DiagnosticCheck::failed("client_configuration", "configuration",
                                                                   "客户端配置", 0, "CLIENT_CONFIGURATION_INVALID",
                                                                   "构建期服务配置无效")};
  }
  const auto update_endpoint = core::net::Url::parse(profile.network.updater_endpoint);
  auto rows = co_await core::diagnostics::run_network_checks(*environment, update_endpoint, probes);
  co_return rows;
}

// A fresh memory sample; a failed one falls back to the latest, which is the zero sample before
// the first.
asio::awaitable<ResourceUsageSnapshot> memory_sample(const AppServices& services,
                                                     resource_monitor::ResourceMonitor& monitor) {
  auto refreshed = co_await monitor.refresh();
  co_return refreshed ? *refreshed : services.resource_usage->get();
}

// An unreadable system description does not fail the report: it yields a generic name, an empty
// version and the architecture the client was built for.
core::diagnostics::OsInfo system_of(const std::filesystem::path& root) {
  auto info = platform::read_os_info(root);
  // No Windows 11 correction here: the family is the os-release name as it stands.
  if (!info) return {"当前系统", "", std::string(platform::build_architecture())};
  return {info->family, info->version, info->architecture};
}

}  // namespace

// The parameters are references kept across every suspension, so the caller must keep all five
// objects alive until the report is returned. setup.profile is dereferenced at once and must not
// be null.
asio::awaitable<DiagnosticsReport> collect_report(const AppServices& services, const SessionView& session,
                                                  update::UpdateStateSlot& update_state,
                                                  resource_monitor::ResourceMonitor& monitor,
                                                  const DiagnosticsSetup& setup) {
  const core::api::ProductProfile& profile = *setup.profile;
  auto environment = core::api::ClientEnvironment::resolve(profile);

  // The waits that do not depend on each other run together under one deadline for the run: the
  // rows keep their order.
  const auto deadline = std::chrono::steady_clock::now() + setup.run_deadline;
  // A copy, because the deadline belongs to this run alone and the shared setup must stay
  // unchanged for the next one.
  core::diagnostics::ProbeOptions probes = setup.probes;
  probes.deadline = deadline;
  // These three calls only create the coroutines; they start together in the combined await below.
  // They refer to locals such as environment and probes, which live in this frame until that await
  // ends.
  auto sampling = memory_sample(services, monitor);
  auto probing = configuration_rows(environment, profile, probes);
  auto credential = event_credential_row(services, session, setup.event_credential_timeout, deadline);
  // Results arrive in operand order, whichever finishes first. An exception from one cancels the
  // others and leaves this function.
  auto [sample, checks, credential_row] =
      co_await (std::move(sampling) && std::move(probing) && std::move(credential));

  // Nothing is examined here at run time: the row is the same in every report.
  checks.push_back(DiagnosticCheck::passed("contract_integrity", "configuration", "冻结契约", 0,
                                           "OpenAPI、Agent 协议、事件协议和事件目录已通过构建期校验"));
  append_agent_rows(lifecycle::agent_status(*services.agent_host), checks);
  const auto realtime = co_await services.realtime->snapshot();
  append_event_channel_row(realtime, checks);
  services.local_routing->append_diagnostic_checks(checks);
  const auto snapshot = co_await session.snapshot();
  append_document_rows(snapshot, checks);
  check_updater_runtime(update_state.current(), checks);
  // An empty data_folder function means the platform's own folder.
  check_application_data(setup.data_folder ? setup.data_folder() : platform::vuru_data_folder(), checks);
  const auto workspace = view_of(services.content_workspace);
  check_content_workspace(workspace.get(), checks);
  // The same sample fills this row and report.resources below, so the two cannot disagree.
  check_resource_usage(sample, checks);
  // Obtained with the first waits but appended last, which keeps its place in the list fixed.
  checks.push_back(std::move(credential_row));

  DiagnosticsReport report;
  report.system = system_of(setup.os_root);
  report.contracts = core::diagnostics::DiagnosticsContracts::from(profile.contracts);
  report.resources = sample.to_json();
  // Must come after the last append and before the move on the next line; judged later, it would
  // look at a moved-from list.
  report.overall_status = std::string(core::diagnostics::overall_status(checks));
  report.checks = std::move(checks);
  // Wall-clock time at the end of the run, for display; the deadlines above use the steady clock,
  // which changes to the system time do not shift.
  report.generated_at_ms = core::diagnostics::unix_ms(std::chrono::system_clock::now());
  co_return report;
}

}  // namespace vuru::desktop::diagnostics
