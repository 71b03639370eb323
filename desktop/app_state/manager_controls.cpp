/*
 * Builds the JSON states of realtime and local routing before either has run, and answers the idle
 * controls' operations without doing any work. The one thing that changes is the desired flag:
 * reconciling stores it and the next status view shows it, while the service fields stay as they
 * began.
 */
#include "desktop/app_state/manager_controls.hpp"

namespace vuru::desktop {

boost::json::object disconnected_realtime_state() {
  boost::json::object o;
  // The object keeps insertion order, so the order of these assignments is the member order in the
  // output. Null members are written out, not left out.
  o["phase"] = "disconnected";
  o["connection_id"] = nullptr;
  o["server_resume_after_event_id"] = 0;
  o["local_processed_event_id"] = 0;
  o["last_ack_sent_event_id"] = 0;
  o["last_server_acked_event_id"] = 0;
  o["pending_refresh_domains"] = 0;
  o["reconnect_attempt"] = 0;
  o["ready_since_at_ms"] = nullptr;
  o["last_error_code"] = nullptr;
  o["message"] = nullptr;
  return o;
}

boost::json::object initial_local_routing_status(bool desired_enabled) {
  boost::json::object o;
  o["desired_enabled"] = desired_enabled;
  o["service_enabled"] = false;
  o["service_status"] = "disabled";
  o["local_project_count"] = 0;
  o["eligible_project_count"] = 0;
  o["active_hostname_count"] = 0;
  o["pac_running"] = false;
  o["pac_port"] = nullptr;
  o["proxy_port"] = nullptr;
  o["certificate_status"] = "missing";
  o["error_code"] = nullptr;
  o["message"] = nullptr;
  return o;
}

boost::asio::awaitable<core::CoreResult<void>> RealtimeControl::fetch_connection_ticket() {
  // The idle realtime control does not override this, so the caller gets this error when it
  // awaits, and no request is sent.
  co_return core::CoreError::invalid_config("实时事件服务当前不可用");
}

// Nothing of realtime runs in this build, so starting has nothing to do and nothing can fail.
boost::asio::awaitable<core::CoreResult<void>> IdleRealtime::start() { co_return core::CoreResult<void>{}; }

boost::asio::awaitable<void> IdleRealtime::stop() { co_return; }

boost::asio::awaitable<boost::json::value> IdleRealtime::snapshot() { co_return disconnected_realtime_state(); }

// Built anew on each call, so it follows the last reconcile.
boost::json::value IdleLocalRouting::status_view() { return initial_local_routing_status(desired_enabled_); }

// Routing never ran, so no proxy setting was changed and no route exists.
boost::asio::awaitable<core::Result<void, std::string>> IdleLocalRouting::stop_routing() {
  co_return core::Result<void, std::string>{};
}

boost::asio::awaitable<core::Result<void, std::string>> IdleLocalRouting::clear_account_routes() {
  co_return core::Result<void, std::string>{};
}

// Nothing runs, so there is nothing to bring in line.
boost::asio::awaitable<core::Result<void, std::string>> IdleLocalRouting::reconcile(
    std::optional<core::Uuid>, std::optional<core::project_tree::ProjectTree>, bool, bool desired) {
  // Only the flag is kept; account, tree and availability are ignored. Constructed with false and
  // reconciled with true, the status shows desired_enabled true and service_enabled still false.
  desired_enabled_ = desired;
  co_return core::Result<void, std::string>{};
}

void IdleLocalRouting::append_diagnostic_checks(std::vector<core::diagnostics::DiagnosticCheck>& checks) {
  constexpr std::string_view kCategory = "local_environment";
  checks.push_back(core::diagnostics::DiagnosticCheck::skipped("local_routing", kCategory, "本机路由", "本机路由当前未启用"));
  checks.push_back(core::diagnostics::DiagnosticCheck::skipped("system_network", kCategory, "系统网络设置", "本机路由当前未启用"));
  // A warning where the other two rows are skipped: it matches the "missing" certificate status of
  // the initial state.
  checks.push_back(core::diagnostics::DiagnosticCheck::warning("local_certificate", kCategory, "当前用户证书",
                                                         "LOCAL_CERTIFICATE_MISSING", "当前用户尚未安装本机开发证书"));
}

}  // namespace vuru::desktop
