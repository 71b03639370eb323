#pragma once
// LocalRoutingManager: the one owner of same-domain local routing in the desktop client. It holds
// the routing preferences, the system proxy controller, the shared route table, the capture store
// handed to the proxy, the event sender, the account context, the status shown to the user and
// the runtime record of the running controlled proxy, PAC server and local CA.
//
// Locks: `status` and `account context` are blocking poisonable locks held only to copy or write;
// `runtime` and `operation` are AsyncMutexes. Start, stop, refresh, account switch, reconcile and
// certificate repair run one at a time under the operation lock; the runtime lock is taken after
// it and released before any server starts or stops. Order: operation, then runtime; status
// (write), then account context (read).
//
// Texts that name a Windows facility name this platform's (GSettings proxy settings, the NSS user
// database):
//   "检查 Windows 系统代理失败："        -> "检查 GNOME 系统代理失败："
//   "检查 Current User 根证书失败："     -> "检查 NSS 用户根证书失败："
//   "应用 Windows PAC 失败："            -> "应用 GNOME PAC 失败："
//   "恢复 Windows 系统代理失败："        -> "恢复 GNOME 系统代理失败："
//   "刷新 Windows PAC 地址失败："        -> "刷新 GNOME PAC 地址失败："
//   "Windows 组织策略阻止刷新 PAC，…"    -> "GNOME 代理设置已被锁定，无法刷新 PAC，已保留原本机路由"
//   "Windows 系统代理由组织策略管理，…"  -> "GNOME 系统代理设置已被锁定，Vexlin Vuru 不会尝试覆盖。"
//   "当前 Windows 用户" in the conflict texts -> "当前用户"; "Windows 系统代理冲突" -> "系统代理冲突"
//   "安装 Current User 根证书失败："     -> "安装 NSS 用户根证书失败："

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/capture_hooks.hpp"
#include "core/common/result.hpp"
#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"
#include "core/local_routing/certificate_authority.hpp"
#include "core/local_routing/pac.hpp"
#include "core/local_routing/routing_preferences.hpp"
#include "core/local_routing/system_proxy.hpp"
#include "core/project_tree/records.hpp"
#include "core/same_domain_routing/proxy.hpp"
#include "core/same_domain_routing/route_table.hpp"
#include "core/sync/async_mutex.hpp"
#include "core/sync/poisonable.hpp"
#include "desktop/app_state/manager_controls.hpp"
#include "desktop/events/app_event.hpp"
#include "desktop/local_routing/local_routing_ports.hpp"
#include "platform/credential_store.hpp"
#include "platform/proxy_settings_store.hpp"
#include "platform/root_certificate_store.hpp"

namespace vuru::desktop::local_routing {

enum class LocalRoutingServiceStatus { disabled, starting, ready, conflict, blocked_by_policy, failed };
enum class LocalCertificateStatus { missing, ready, invalid };

}  // namespace vuru::desktop::local_routing

template <>
struct vuru::core::json::EnumTraits<vuru::desktop::local_routing::LocalRoutingServiceStatus> {
  using S = vuru::desktop::local_routing::LocalRoutingServiceStatus;
  static constexpr std::array variants = {
      std::pair{S::disabled, std::string_view{"disabled"}},   std::pair{S::starting, std::string_view{"starting"}},
      std::pair{S::ready, std::string_view{"ready"}},         std::pair{S::conflict, std::string_view{"conflict"}},
      std::pair{S::blocked_by_policy, std::string_view{"blocked_by_policy"}},
      std::pair{S::failed, std::string_view{"failed"}}};
};

template <>
struct vuru::core::json::EnumTraits<vuru::desktop::local_routing::LocalCertificateStatus> {
  using S = vuru::desktop::local_routing::LocalCertificateStatus;
  static constexpr std::array variants = {std::pair{S::missing, std::string_view{"missing"}},
                                          std::pair{S::ready, std::string_view{"ready"}},
                                          std::pair{S::invalid, std::string_view{"invalid"}}};
};

namespace vuru::desktop::local_routing {

namespace json = core::json;

struct LocalRoutingStatusView {
  bool desired_enabled = false;
  bool service_enabled = false;
  LocalRoutingServiceStatus service_status = LocalRoutingServiceStatus::disabled;
  std::uint64_t local_project_count = 0;
  std::uint64_t eligible_project_count = 0;
  std::uint64_t active_hostname_count = 0;
  bool pac_running = false;
  std::optional<std::uint16_t> pac_port;
  std::optional<std::uint16_t> proxy_port;
  LocalCertificateStatus certificate_status = LocalCertificateStatus::missing;
  std::optional<std::string> error_code;
  std::optional<std::string> message;
  // The running PAC server's address, for a browser pointed at it by hand; set with pac_port.
  std::optional<std::string> pac_url;

  boost::json::value to_json() const;

  static constexpr std::string_view json_name = "LocalRoutingStatusView";
  static constexpr auto json_fields = json::fields(
      json::field("desired_enabled", &LocalRoutingStatusView::desired_enabled),
      json::field("service_enabled", &LocalRoutingStatusView::service_enabled),
      json::field("service_status", &LocalRoutingStatusView::service_status),
      json::field("local_project_count", &LocalRoutingStatusView::local_project_count),
      json::field("eligible_project_count", &LocalRoutingStatusView::eligible_project_count),
      json::field("active_hostname_count", &LocalRoutingStatusView::active_hostname_count),
      json::field("pac_running", &LocalRoutingStatusView::pac_running),
      json::field("pac_port", &LocalRoutingStatusView::pac_port),
      json::field("proxy_port", &LocalRoutingStatusView::proxy_port),
      json::field("certificate_status", &LocalRoutingStatusView::certificate_status),
      json::field("error_code", &LocalRoutingStatusView::error_code),
      json::field("message", &LocalRoutingStatusView::message),
      json::field("pac_url", &LocalRoutingStatusView::pac_url));
};

struct LocalRoutingAccountContext {
  core::Uuid account_id;
  core::project_tree::ProjectTree project_tree;
  // Whether the session is online. Kept with the context; nothing reads it.
  bool available = true;
};

struct ProjectRoutingEligibility {
  bool eligible = true;
  std::optional<std::string> reason_code;
  std::optional<std::string> message;
};

struct LocalRoutePlan {
  std::vector<core::same_domain_routing::SameDomainRoute> routes;
  std::vector<std::string> hostnames;
  std::uint64_t eligible_project_count = 0;
  std::uint64_t local_project_count = 0;
  std::optional<core::Timestamp> earliest_leaf_expiry;
};

struct LocalRoutingProjectState {
  core::Uuid project_id;
  bool preferred_local = false;
  bool eligible = false;
  bool active = false;
  std::uint64_t active_hostname_count = 0;
  std::optional<std::string> reason_code;
  std::optional<std::string> message;

  static constexpr std::string_view json_name = "LocalRoutingProjectState";
  static constexpr auto json_fields = json::fields(
      json::field("project_id", &LocalRoutingProjectState::project_id),
      json::field("preferred_local", &LocalRoutingProjectState::preferred_local),
      json::field("eligible", &LocalRoutingProjectState::eligible),
      json::field("active", &LocalRoutingProjectState::active),
      json::field("active_hostname_count", &LocalRoutingProjectState::active_hostname_count),
      json::field("reason_code", &LocalRoutingProjectState::reason_code),
      json::field("message", &LocalRoutingProjectState::message));
};

// The eligibility checks, in order; the first failing one gives the result.
ProjectRoutingEligibility check_project_eligibility(const core::project_tree::Project& project,
                                                    const LocalRoutingAccountContext& context);

// The three diagnostics rows (category "local_environment") from a status view and an inspection.
void append_diagnostic_rows(const LocalRoutingStatusView& status,
                            const core::Result<core::local_routing::SystemProxyInspection, std::string>& inspection,
                            std::vector<core::diagnostics::DiagnosticCheck>& checks);

struct LocalRoutingDependencies {
  std::shared_ptr<core::capture::CaptureHooks> request_debugger;  // null records nothing
  bool desired_enabled = false;
  events::EventSender events{1};  // replaced by the application's sender
  std::shared_ptr<platform::CredentialStore> credentials;
  std::shared_ptr<platform::RootCertificateStore> roots;
  std::shared_ptr<platform::ProxySettingsStore> proxy_settings;
  // The folder of the lease and the preferences; none: <data folder>/local-routing.
  std::optional<std::filesystem::path> folder;
  core::same_domain_routing::ControlledLocalProxyOptions proxy_options;
  LocalRoutingPorts ports_for_test;  // all 0: the system picks
};

class LocalRoutingManager final : public LocalRoutingControl, public std::enable_shared_from_this<LocalRoutingManager> {
 public:
  // Creates the proxy controller, restores a lease left by an earlier run, loads the preferences.
  static core::Result<std::shared_ptr<LocalRoutingManager>, std::string> create(LocalRoutingDependencies deps);

  // --- LocalRoutingControl ---
  boost::json::value status_view() override { return status().to_json(); }
  // Stops quietly under the operation lock (quit, update, purge).
  boost::asio::awaitable<core::Result<void, std::string>> stop_routing() override;
  boost::asio::awaitable<core::Result<void, std::string>> clear_account_routes() override;
  boost::asio::awaitable<core::Result<void, std::string>> reconcile(std::optional<core::Uuid> account_id,
                                                                   std::optional<core::project_tree::ProjectTree> tree,
                                                                   bool available, bool desired) override;
  void append_diagnostic_checks(std::vector<core::diagnostics::DiagnosticCheck>& checks) override;

  // Where a damaged preferences file found at creation was set aside; none when it was sound.
  const std::optional<std::filesystem::path>& preferences_set_aside_to() const noexcept {
    return preferences_->set_aside_to();
  }
  const std::filesystem::path& preferences_path() const noexcept { return preferences_->path(); }
  // Told where an entry found in the preferences file's place by a later save went; set before
  // the manager is shared.
  void set_preferences_set_aside_listener(std::function<void(const std::filesystem::path& aside)> listener) {
    preferences_->set_set_aside_listener(std::move(listener));
  }

  // --- Status ---
  LocalRoutingStatusView status() const;
  LocalRoutingStatusView publish_status();
  void set_desired_enabled(bool desired);
  core::Result<void, std::string> set_account_context(std::optional<core::Uuid> account_id,
                                                      std::optional<core::project_tree::ProjectTree> tree,
                                                      bool available = true);
  core::Result<std::optional<LocalRoutingAccountContext>, std::string> account_context() const;
  std::uint64_t eligible_project_count() const;
  core::Result<LocalRoutingProjectState, std::string> project_state(const core::Uuid& project_id) const;
  core::Result<LocalRoutePlan, std::string> build_route_plan(const core::local_routing::LocalCertificateAuthority& ca) const;
  // Compares with the running PAC server's URL when the runtime lock is free at once.
  core::Result<core::local_routing::SystemProxyInspection, std::string> inspect_system_proxy();

  // --- Operations (the caller holds the operation lock) ---
  boost::asio::awaitable<core::Result<LocalRoutingStatusView, std::string>> start_routing(bool allow_proxy_override);
  boost::asio::awaitable<core::Result<void, std::string>> stop_routing_locked(bool quiet);
  boost::asio::awaitable<core::Result<void, std::string>> refresh_routes();

  // --- Command operations (each takes the operation lock itself) ---
  boost::asio::awaitable<core::Result<LocalRoutingStatusView, std::string>> set_service(bool enabled,
                                                                                      bool allow_proxy_override);
  // Saves the project's choice and starts, refreshes or stops routing as `desired` says; a service
  // waiting for the certificate is wished off instead when the last chosen project is let go.
  boost::asio::awaitable<core::Result<LocalRoutingProjectState, std::string>> set_project_preference(
      core::Uuid project_id, bool enabled, bool desired, bool allow_proxy_override);
  boost::asio::awaitable<core::Result<LocalRoutingStatusView, std::string>> repair_certificate();

  core::sync::AsyncMutex& operation_lock() noexcept { return operation_lock_; }
  const std::shared_ptr<core::same_domain_routing::LocalRouteTable>& route_table() const noexcept { return route_table_; }
  const core::local_routing::SystemProxyController& system_proxy() const noexcept { return system_proxy_; }
  // The running PAC server's URL; none when stopped (tests).
  boost::asio::awaitable<std::optional<std::string>> pac_url_for_test();

  void poison_status_for_test() noexcept { status_.poison_for_test(); }
  void poison_account_context_for_test() noexcept { account_context_.poison_for_test(); }

  // Status setters: each writes under the status lock; a poisoned lock changes nothing.
  void mark_starting();
  // The project counts of the status are always the figures of one route plan.
  void mark_ready(const core::local_routing::PacServer& pac, std::uint16_t proxy_port, LocalCertificateStatus certificate,
                  const LocalRoutePlan& plan);
  void mark_stopped(bool quiet);
  void mark_conflict(const core::local_routing::SystemProxyInspection& inspection);
  void mark_blocked_by_policy();
  void mark_certificate_confirmation_required(LocalCertificateStatus certificate);
  // Writes the failure, publishes, and gives the message back as the error.
  std::string fail_start(std::string message);
  void mark_routes_refreshed(const LocalRoutePlan& plan);
  void mark_projects_synced(const LocalRoutePlan& plan);
  void set_certificate_status(LocalCertificateStatus certificate);
  // Zero projects and hostnames: the account's routes are gone.
  void clear_project_counts();

  LocalRoutingManager(LocalRoutingDependencies deps, core::local_routing::SystemProxyController system_proxy,
                      std::unique_ptr<core::local_routing::RoutingPreferencesStore> preferences);

 private:
  struct Runtime {
    std::shared_ptr<core::same_domain_routing::ControlledLocalProxy> proxy;
    std::shared_ptr<core::local_routing::PacServer> pac_server;
    std::shared_ptr<const core::local_routing::LocalCertificateAuthority> certificate_authority;
    // Fires when the earliest routed leaf is within a day of its expiry.
    std::shared_ptr<boost::asio::steady_timer> renewal;
    std::optional<boost::asio::any_io_executor> executor;  // the one the servers run on
  };

  boost::asio::awaitable<core::Result<LocalRoutingStatusView, std::string>> start_or_refresh(bool allow_proxy_override);
  // Arms the leaf renewal for the plan; the caller holds the runtime lock.
  void arm_renewal(Runtime& runtime, const LocalRoutePlan& plan);
  boost::asio::awaitable<void> run_renewal(std::shared_ptr<boost::asio::steady_timer> timer);
  template <class Fn>
  void write_status(Fn&& fn);

  LocalRoutingDependencies deps_;
  core::local_routing::SystemProxyController system_proxy_;
  std::unique_ptr<core::local_routing::RoutingPreferencesStore> preferences_;
  std::shared_ptr<core::same_domain_routing::LocalRouteTable> route_table_;
  core::sync::PoisonableRw<std::optional<LocalRoutingAccountContext>> account_context_;
  core::sync::PoisonableRw<LocalRoutingStatusView> status_;
  core::sync::AsyncMutex runtime_lock_;
  Runtime runtime_;  // under runtime_lock_
  core::sync::AsyncMutex operation_lock_;
};

}  // namespace vuru::desktop::local_routing
