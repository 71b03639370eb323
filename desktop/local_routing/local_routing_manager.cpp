/*
 * Runs local routing for the current account: a proxy on this machine serves the active domains of
 * projects that are eligible and chosen as local, and a PAC server, entered in the GNOME proxy
 * settings, lists those hostnames. A route plan is built from the account context and the stored
 * preferences, applied by a start or a refresh, and reported through the status view. Operations
 * that change routing, and the certificate renewal, hold operation_lock_ throughout. runtime_lock_
 * is taken inside it, briefly, to read or swap the running servers, which are stopped after it is
 * released.
 */
#include "desktop/local_routing/local_routing_manager.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <set>

#include "core/common/ascii.hpp"
#include "core/common/random_unavailable.hpp"
#include "core/error/core_error.hpp"
#include "core/local_routing/state_file.hpp"
#include "core/log/log.hpp"

namespace vuru::desktop::local_routing {
namespace {

namespace lr = core::local_routing;
namespace sdr = core::same_domain_routing;
namespace pt = core::project_tree;
using Text = core::Result<void, std::string>;

// Compared with a domain's status: a domain with another value counts for nothing here, neither
// for eligibility nor for a leaf, a route or the hostname count.
constexpr std::uint32_t kActiveDomain = 2;
constexpr std::uint32_t kActivationActive = 2;
// Also serves as a state marker: set_project_preference and repair_certificate compare the
// status's error code with it to tell a start that waits for the root certificate from any other
// failure. Whatever resets error_code therefore ends that wait.
constexpr std::string_view kCertificateConfirmationRequired = "LOCAL_CERTIFICATE_CONFIRMATION_REQUIRED";
// One day, 24 × 3,600 seconds, taken off the time left until the earliest leaf expires.
constexpr std::int64_t kRenewalMarginSeconds = 86'400;
constexpr std::string_view kContextReadBroken = "本机路由账号上下文读锁已经损坏";
constexpr std::string_view kContextWriteBroken = "本机路由账号上下文写锁已经损坏";
constexpr std::string_view kStartFailedCode = "LOCAL_ROUTING_START_FAILED";
constexpr std::string_view kCategory = "local_environment";
constexpr std::string_view kPacTokenUnavailable = core::random_unavailable_message<"无法生成 PAC 地址">;

std::string with(std::string_view prefix, const lr::PlatformError& e) { return std::string(prefix) + e.display(); }
std::string with(std::string_view prefix, const core::CoreError& e) { return std::string(prefix) + e.display(); }

LocalCertificateStatus from_trusted(bool trusted) {
  return trusted ? LocalCertificateStatus::ready : LocalCertificateStatus::missing;
}

// status() falls back to this view when its lock cannot be read, so readers get a failed state
// with a code and have no error of their own to handle.
LocalRoutingStatusView unavailable_status() {
  LocalRoutingStatusView v;
  v.service_status = LocalRoutingServiceStatus::failed;
  v.error_code = "LOCAL_ROUTING_STATE_UNAVAILABLE";
  v.message = "本机路由状态暂时不可用";
  return v;
}

std::string conflict_message(lr::SystemProxyConflictKind kind) {
  switch (kind) {
    case lr::SystemProxyConflictKind::external_pac:
      return "检测到当前用户已经配置其他 PAC。Vexlin Vuru 不会自动覆盖，请确认后继续。";
    case lr::SystemProxyConflictKind::manual_proxy:
      return "检测到当前用户已经启用固定代理。Vexlin Vuru 不会自动覆盖，请确认后继续。";
    case lr::SystemProxyConflictKind::multiple_proxy_modes:
      return "检测到当前用户同时存在 PAC 和固定代理。请确认覆盖后继续。";
    default: return "检测到系统代理冲突。";
  }
}

// The status's project and hostname counts, as `plan` figures them.
void put_project_counts(LocalRoutingStatusView& s, const LocalRoutePlan& plan) {
  s.local_project_count = plan.local_project_count;
  s.eligible_project_count = plan.eligible_project_count;
  // Counts distinct hostnames, since the plan removes repeats; the number can be lower than the
  // number of routes.
  s.active_hostname_count = plan.hostnames.size();
}

// Null is allowed and does nothing, so callers pass whatever they swapped out of a slot. The
// parameter is a reference, so the pointer must live until the await ends, as a temporary inside
// the co_await expression does.
boost::asio::awaitable<void> stop_pac(const std::shared_ptr<lr::PacServer>& pac) {
  if (pac) co_await pac->stop();
}

boost::asio::awaitable<void> stop_proxy(const std::shared_ptr<sdr::ControlledLocalProxy>& proxy) {
  if (proxy) co_await proxy->stop();
}

// What a start has put in place so far: the routes, the proxy, the PAC server. A failed later
// step undoes them newest first; a start that finishes commits them. Stopping a server is
// asynchronous, so the failing step awaits `undo()` rather than leaving it to a destructor.
class StartRollback {
 public:
  explicit StartRollback(std::shared_ptr<sdr::LocalRouteTable> routes) : routes_(std::move(routes)) {}

  void routes_applied() { has_routes_ = true; }
  void proxy_started(std::shared_ptr<sdr::ControlledLocalProxy> proxy) { proxy_ = std::move(proxy); }
  void pac_started(std::shared_ptr<lr::PacServer> pac) { pac_ = std::move(pac); }

  // Stops the PAC server and the proxy and clears the routes, as far as each was put in place.
  boost::asio::awaitable<void> undo() {
    // Each member is emptied before its stop is awaited, so a second undo finds nothing left to
    // do. The result of the clear is dropped because the caller already has the error that led
    // here to report.
    co_await stop_pac(std::exchange(pac_, nullptr));
    co_await stop_proxy(std::exchange(proxy_, nullptr));
    if (std::exchange(has_routes_, false)) (void)routes_->clear();
  }
  // The start finished: nothing is undone.
  void commit() {
    // Gives up this object's shares without stopping anything; the servers live on through the
    // pointers start_routing still holds and then puts into runtime_.
    pac_.reset();
    proxy_.reset();
    has_routes_ = false;
  }

 private:
  std::shared_ptr<sdr::LocalRouteTable> routes_;
  bool has_routes_ = false;
  std::shared_ptr<sdr::ControlledLocalProxy> proxy_;
  std::shared_ptr<lr::PacServer> pac_;
};

}  // namespace

// A failed conversion becomes JSON null, so publish_status still has a payload to send.
boost::json::value LocalRoutingStatusView::to_json() const {
  auto value = core::json::to_value(*this);
  return value ? std::move(value).value() : boost::json::value(nullptr);
}

// The checks run in a fixed order and the first one that fails supplies the code and message.
// build_route_plan depends on the target check: it dereferences device_config of an eligible
// project without testing it again.
ProjectRoutingEligibility check_project_eligibility(const pt::Project& project, const LocalRoutingAccountContext& context) {
  auto refuse = [](std::string_view code, std::string_view message) {
    return ProjectRoutingEligibility{false, std::string(code), std::string(message)};
  };
  if (!project.enabled || project.status != 1) return refuse("PROJECT_UNAVAILABLE", "项目未启用或已受限");
  std::optional<core::Uuid> current_device;
  for (const auto& device : context.project_tree.devices) {
    if (device.is_current) {
      current_device = device.id;
      break;
    }
  }
  // Both must be known and equal, as tunnel admission requires: an activation without a device
  // does not belong to a tree that lists no current device.
  const auto& activation = project.activation;
  if (activation.status != kActivationActive || !activation.device_id || !current_device ||
      *activation.device_id != *current_device)
    return refuse("PROJECT_NOT_ACTIVE_ON_CURRENT_DEVICE", "项目必须先由当前设备接管并激活");
  if (!project.device_config || !project.device_config->enabled)
    return refuse("TARGET_CONFIG_REQUIRED", "当前设备没有启用的项目运行目标");
  const bool any_active = std::any_of(project.domains.begin(), project.domains.end(),
                                      [](const pt::ProjectDomain& d) { return d.status == kActiveDomain; });
  if (!any_active) return refuse("ACTIVE_DOMAIN_REQUIRED", "项目没有可用的平台域名");
  return ProjectRoutingEligibility{};
}

// Adds one row each for the service, the system proxy and the certificate, in that order. It works
// from its arguments alone and takes no lock; append_diagnostic_checks gathers them.
void append_diagnostic_rows(const LocalRoutingStatusView& status,
                            const core::Result<lr::SystemProxyInspection, std::string>& inspection,
                            std::vector<core::diagnostics::DiagnosticCheck>& checks) {
  using core::diagnostics::DiagnosticCheck;
  switch (status.service_status) {
    case LocalRoutingServiceStatus::disabled:
    case LocalRoutingServiceStatus::starting:
      checks.push_back(DiagnosticCheck::skipped("local_routing", kCategory, "本机路由", "本机路由当前未启用"));
      break;
    case LocalRoutingServiceStatus::ready:
      checks.push_back(DiagnosticCheck::passed("local_routing", kCategory, "本机路由", 0,
                                               std::to_string(status.local_project_count) + " 个项目、" +
                                                   std::to_string(status.active_hostname_count) + " 个精确域名已启用"));
      break;
    case LocalRoutingServiceStatus::conflict:
    case LocalRoutingServiceStatus::blocked_by_policy:
      checks.push_back(DiagnosticCheck::warning("local_routing", kCategory, "本机路由",
                                                status.error_code.value_or("SYSTEM_NETWORK_CONFLICT"),
                                                status.message.value_or("当前系统网络设置存在冲突")));
      break;
    case LocalRoutingServiceStatus::failed:
      checks.push_back(DiagnosticCheck::failed("local_routing", kCategory, "本机路由", 0,
                                               status.error_code.value_or("LOCAL_ROUTING_FAILED"),
                                               status.message.value_or("本机路由服务异常")));
      break;
  }
  // The order decides which finding is shown: an unreadable setting first, then a policy, then a
  // conflict. A conflict kind is passed over when the inspection says vexlin_owned.
  if (!inspection) {
    checks.push_back(DiagnosticCheck::failed("system_network", kCategory, "系统网络设置", 0,
                                             "SYSTEM_NETWORK_INSPECTION_FAILED", "无法读取当前系统网络设置"));
  } else if (inspection->managed_by_policy) {
    checks.push_back(DiagnosticCheck::warning("system_network", kCategory, "系统网络设置",
                                              "SYSTEM_NETWORK_MANAGED_BY_POLICY", "当前系统网络设置由组织策略管理"));
  } else if (inspection->conflict_kind != lr::SystemProxyConflictKind::none && !inspection->vexlin_owned) {
    checks.push_back(DiagnosticCheck::warning("system_network", kCategory, "系统网络设置", "SYSTEM_NETWORK_CONFLICT",
                                              "检测到其他网络代理配置"));
  } else {
    checks.push_back(
        DiagnosticCheck::passed("system_network", kCategory, "系统网络设置", 0, "未发现需要处理的网络配置冲突"));
  }
  switch (status.certificate_status) {
    case LocalCertificateStatus::missing:
      checks.push_back(DiagnosticCheck::warning("local_certificate", kCategory, "当前用户证书",
                                                "LOCAL_CERTIFICATE_MISSING", "当前用户尚未安装本机开发证书"));
      break;
    case LocalCertificateStatus::ready:
      checks.push_back(DiagnosticCheck::passed("local_certificate", kCategory, "当前用户证书", 0, "当前用户证书环境已就绪"));
      break;
    case LocalCertificateStatus::invalid:
      checks.push_back(DiagnosticCheck::failed("local_certificate", kCategory, "当前用户证书", 0,
                                               "LOCAL_CERTIFICATE_INVALID", "当前用户证书环境异常"));
      break;
  }
}

// --- Construction ---

LocalRoutingManager::LocalRoutingManager(LocalRoutingDependencies deps, lr::SystemProxyController system_proxy,
                                         std::unique_ptr<lr::RoutingPreferencesStore> preferences)
    : deps_{std::move(deps)},
      system_proxy_{std::move(system_proxy)},
      preferences_{std::move(preferences)},
      route_table_{std::make_shared<sdr::LocalRouteTable>()} {
  // Records what is wanted without starting anything; a later operation such as reconcile or
  // set_service does the starting.
  auto status = status_.write();
  status->desired_enabled = deps_.desired_enabled;
}

// deps.folder, when set, moves both the proxy lease file and the preferences file into that
// folder. deps is read up to the last statement, so it is moved from only there.
core::Result<std::shared_ptr<LocalRoutingManager>, std::string> LocalRoutingManager::create(LocalRoutingDependencies deps) {
  auto controller = [&]() -> core::Result<lr::SystemProxyController, lr::PlatformError> {
    if (deps.folder) return lr::SystemProxyController{*deps.folder / lr::kProxyLeaseFile, deps.proxy_settings};
    return lr::SystemProxyController::create(deps.proxy_settings);
  }();
  if (!controller) return with("初始化 GNOME 系统代理控制器失败：", controller.error());
  // Runs before any server exists: a proxy setting left over from the last run must not stay in
  // force while nothing answers at its address. If it cannot be restored, no manager is created.
  if (auto restored = controller->restore(); !restored) return with("恢复上次本机路由代理状态失败：", restored.error());
  auto preferences = deps.folder ? lr::RoutingPreferencesStore::load_from(*deps.folder / lr::kRoutingPreferencesFile)
                                 : lr::RoutingPreferencesStore::load();
  if (!preferences) return with("加载本机路由项目偏好失败：", preferences.error());
  return std::make_shared<LocalRoutingManager>(std::move(deps), std::move(controller).value(),
                                               std::move(preferences).value());
}

// --- Status ---

template <class Fn>
void LocalRoutingManager::write_status(Fn&& fn) {
  (void)status_.with_write(std::forward<Fn>(fn));
}

LocalRoutingStatusView LocalRoutingManager::status() const { return status_.read_or(unavailable_status()); }

// Sends the current view and returns that same view, so a caller can answer with exactly what the
// page was told. Most mark_ functions only write, so a change reaches the page when the caller
// publishes it.
LocalRoutingStatusView LocalRoutingManager::publish_status() {
  auto view = status();
  deps_.events.send(events::AppEvent::of(events::EventKind::local_routing_state, view.to_json()));
  return view;
}

// Keeps the wish apart from the outcome: a refused or failed start leaves desired_enabled set, and
// repair_certificate later relies on that to resume the start.
void LocalRoutingManager::set_desired_enabled(bool desired) {
  write_status([&](LocalRoutingStatusView& s) { s.desired_enabled = desired; });
}

// Clears the error code, so a wait for the certificate is on record again only if this start ends
// in it too.
void LocalRoutingManager::mark_starting() {
  write_status([](LocalRoutingStatusView& s) {
    s.service_status = LocalRoutingServiceStatus::starting;
    s.service_enabled = false;
    s.error_code.reset();
    s.message = "正在启动同域本机路由服务";
  });
}

void LocalRoutingManager::mark_ready(const lr::PacServer& pac, std::uint16_t proxy_port, LocalCertificateStatus certificate,
                                     const LocalRoutePlan& plan) {
  write_status([&](LocalRoutingStatusView& s) {
    s.service_status = LocalRoutingServiceStatus::ready;
    s.service_enabled = true;
    s.pac_running = true;
    s.pac_port = pac.port();
    s.pac_url = pac.url();
    s.proxy_port = proxy_port;
    put_project_counts(s, plan);
    s.certificate_status = certificate;
    s.error_code.reset();
    s.message = "同域本机路由服务已经就绪";
  });
}

// With quiet set, the message stays as it was. A poisoned lock leaves the whole view untouched.
void LocalRoutingManager::mark_stopped(bool quiet) {
  auto guard = status_.write();
  if (guard.poisoned()) return;
  guard->service_status = LocalRoutingServiceStatus::disabled;
  guard->service_enabled = false;
  guard->pac_running = false;
  guard->pac_port.reset();
  guard->pac_url.reset();
  guard->proxy_port.reset();
  guard->local_project_count = 0;
  // Reads the account context while the status lock is held. Code that holds the account context's
  // lock must therefore not go on to take the status lock, or the two could wait for each other.
  guard->eligible_project_count = eligible_project_count();
  guard->active_hostname_count = 0;
  guard->error_code.reset();
  if (!quiet) guard->message = "同域本机路由服务已关闭，项目将使用公网完整链路";
}

namespace {

// The shape shared by the states in which a start did not come up. Desired state, certificate
// status and the two project counts are kept, so the page can still show what was wanted; just the
// details of a running service are cleared.
void mark_refused(LocalRoutingStatusView& s, LocalRoutingServiceStatus status, std::string code, std::string message) {
  s.service_status = status;
  s.service_enabled = false;
  s.pac_running = false;
  s.pac_port.reset();
  s.pac_url.reset();
  s.proxy_port.reset();
  s.active_hostname_count = 0;
  s.error_code = std::move(code);
  s.message = std::move(message);
}

}  // namespace

void LocalRoutingManager::mark_conflict(const lr::SystemProxyInspection& inspection) {
  write_status([&](LocalRoutingStatusView& s) {
    mark_refused(s, LocalRoutingServiceStatus::conflict, "SYSTEM_PROXY_CONFLICT", conflict_message(inspection.conflict_kind));
  });
}

void LocalRoutingManager::mark_blocked_by_policy() {
  write_status([](LocalRoutingStatusView& s) {
    mark_refused(s, LocalRoutingServiceStatus::blocked_by_policy, "SYSTEM_PROXY_MANAGED_BY_POLICY",
                 "GNOME 系统代理设置已被锁定，Vexlin Vuru 不会尝试覆盖。");
  });
}

void LocalRoutingManager::mark_certificate_confirmation_required(LocalCertificateStatus certificate) {
  write_status([&](LocalRoutingStatusView& s) {
    mark_refused(s, LocalRoutingServiceStatus::failed, std::string(kCertificateConfirmationRequired),
                 "启用本机直达前，需要确认安装当前用户开发根证书");
    s.certificate_status = certificate;
  });
}

// Records and publishes the failure, then hands the message back, so a failing step can report and
// return it in one expression. The status gets a copy, which leaves the original to return.
std::string LocalRoutingManager::fail_start(std::string message) {
  write_status([&](LocalRoutingStatusView& s) {
    mark_refused(s, LocalRoutingServiceStatus::failed, std::string(kStartFailedCode), message);
  });
  publish_status();
  return message;
}

void LocalRoutingManager::mark_routes_refreshed(const LocalRoutePlan& plan) {
  std::optional<std::uint16_t> pac_port;
  std::optional<std::string> pac_url;
  // This function is no coroutine and cannot await runtime_lock_, so it tries once and leaves port
  // and address empty if the lock is taken. The caller must have released the lock first, as
  // refresh_routes does.
  if (auto held = runtime_lock_.try_lock(); held && runtime_.pac_server) {
    pac_port = runtime_.pac_server->port();
    pac_url = runtime_.pac_server->url();
  }
  write_status([&](LocalRoutingStatusView& s) {
    s.pac_running = true;
    s.pac_port = pac_port;
    s.pac_url = pac_url;
    put_project_counts(s, plan);
    s.error_code.reset();
    s.message = "PAC 已刷新，项目路由切换立即生效";
  });
}

// For a refresh that kept its PAC server: the port and address fields stay valid and are not
// written.
void LocalRoutingManager::mark_projects_synced(const LocalRoutePlan& plan) {
  write_status([&](LocalRoutingStatusView& s) {
    put_project_counts(s, plan);
    s.error_code.reset();
    s.message = "本机路由项目状态已同步";
  });
}

void LocalRoutingManager::set_certificate_status(LocalCertificateStatus certificate) {
  write_status([&](LocalRoutingStatusView& s) {
    s.certificate_status = certificate;
    s.error_code.reset();
    s.message = "当前用户证书环境已经就绪";
  });
}

void LocalRoutingManager::clear_project_counts() {
  write_status([](LocalRoutingStatusView& s) { put_project_counts(s, LocalRoutePlan{}); });
}

// --- Account context, plan, project state ---

core::Result<void, std::string> LocalRoutingManager::set_account_context(std::optional<core::Uuid> account_id,
                                                                        std::optional<pt::ProjectTree> tree,
                                                                        bool available) {
  auto guard = account_context_.write();
  if (guard.poisoned()) return std::string(kContextWriteBroken);
  // Both values are needed; with either one missing the context is emptied, which later reads as
  // no account. The context is replaced as a whole under the lock, so no reader sees one account's
  // id with another's tree.
  if (account_id && tree) {
    *guard = LocalRoutingAccountContext{*account_id, std::move(*tree), available};
  } else {
    guard->reset();
  }
  return {};
}

// Returns a copy, so callers plan on a fixed snapshot and hold no lock while they do. An empty
// optional means no account; an error means the lock is poisoned.
core::Result<std::optional<LocalRoutingAccountContext>, std::string> LocalRoutingManager::account_context() const {
  auto guard = account_context_.read();
  if (guard.poisoned()) return std::string(kContextReadBroken);
  return *guard;
}

// Has no way to report an error, so a poisoned lock counts as 0, just like a missing account.
std::uint64_t LocalRoutingManager::eligible_project_count() const {
  auto context = account_context();
  if (!context || !*context) return 0;
  std::uint64_t count = 0;
  for (const auto& project : (*context)->project_tree.projects)
    if (check_project_eligibility(project, **context).eligible) ++count;
  return count;
}

// Works out the routes without applying them, so an error leaves the route table and the servers
// as they were. The first failing project or domain ends the whole plan; no partial plan is
// returned. Without an account the plan is empty, and that is a success. The stored preferences
// may change on the way, since they are trimmed to the account's current projects.
core::Result<LocalRoutePlan, std::string> LocalRoutingManager::build_route_plan(const lr::LocalCertificateAuthority& ca) const {
  VURU_TRY(context, account_context());
  LocalRoutePlan plan;
  if (!context) return plan;
  std::set<core::Uuid> known;
  // Holds each project of the tree, eligible or not, so a project that is disabled for a while
  // does not lose its stored choice.
  for (const auto& project : context->project_tree.projects) known.insert(project.id);
  auto chosen = preferences_->retain_account_projects(context->account_id, known);
  if (!chosen) return with("整理项目本机路由偏好失败：", chosen.error());
  std::set<core::Uuid> local_projects;
  for (const auto& project : context->project_tree.projects) {
    if (!check_project_eligibility(project, *context).eligible) continue;
    // Counted before the preference is looked at: with 5 eligible projects of which 2 are chosen,
    // this ends at 5, while routes are built for those 2.
    ++plan.eligible_project_count;
    if (!chosen->contains(project.id)) continue;
    const auto& config = *project.device_config;
    auto uses_tls = pt::ProjectDeviceConfig::target_uses_tls(config.target_scheme);
    if (!uses_tls) return uses_tls.error().display();
    for (const auto& domain : project.domains) {
      if (domain.status != kActiveDomain) continue;
      auto leaf = ca.issue_leaf(domain.hostname);
      if (!leaf) return "为项目域名 " + domain.hostname + " 签发本机证书失败：" + leaf.error().display();
      // Keeps the minimum over all routes so that one timer can serve them all: leaves that end in
      // 7 and in 6 days give 6 days.
      if (!plan.earliest_leaf_expiry || leaf->not_after < *plan.earliest_leaf_expiry)
        plan.earliest_leaf_expiry = leaf->not_after;
      auto route = sdr::SameDomainRoute::create(
          context->account_id, project.id, domain.id, project.activation.generation, context->project_tree.config_revision,
          domain.hostname, domain.upstream_path_prefix, domain.upstream_host_mode, domain.upstream_host_value, *uses_tls,
          config.target_host, config.target_port, config.tls_verify,
          sdr::RouteTlsIdentity{std::move(leaf->certificate_chain), std::move(leaf->private_key_der)});
      if (!route) return route.error().display();
      // Taken from the finished route rather than from the tree, so the list has the spelling the
      // route itself carries. It has to be read before the route is moved away on the next line.
      plan.hostnames.push_back(route->hostname);
      plan.routes.push_back(std::move(route).value());
      // Runs once per domain, but the set keeps one entry per project: a project with three active
      // domains adds 1 to local_project_count.
      local_projects.insert(project.id);
    }
  }
  // refresh_routes compares this list with the table's hostnames by ==, where order and repeats
  // matter. For example, [b, a, b] becomes [a, b].
  std::sort(plan.hostnames.begin(), plan.hostnames.end());
  plan.hostnames.erase(std::unique(plan.hostnames.begin(), plan.hostnames.end()), plan.hostnames.end());
  plan.local_project_count = local_projects.size();
  return plan;
}

// Fills the state step by step and returns early with a reason code when there is no account or
// the project is not in the tree. The stored preference is read before the project is looked up,
// so preferred_local is right even for a project that has not been synced yet.
core::Result<LocalRoutingProjectState, std::string> LocalRoutingManager::project_state(const core::Uuid& project_id) const {
  VURU_TRY(context, account_context());
  LocalRoutingProjectState state;
  state.project_id = project_id;
  if (!context) {
    state.reason_code = "AUTHENTICATION_REQUIRED";
    state.message = "登录后才能使用项目本机直达";
    return state;
  }
  auto preferred = preferences_->is_project_local(context->account_id, project_id);
  if (!preferred) return with("读取项目本机路由偏好失败：", preferred.error());
  state.preferred_local = *preferred;
  const auto& projects = context->project_tree.projects;
  auto it = std::find_if(projects.begin(), projects.end(), [&](const pt::Project& p) { return p.id == project_id; });
  if (it == projects.end()) {
    state.reason_code = "PROJECT_NOT_FOUND";
    state.message = "项目不存在或项目树尚未同步";
    return state;
  }
  auto eligibility = check_project_eligibility(*it, *context);
  state.eligible = eligibility.eligible;
  state.reason_code = eligibility.reason_code;
  state.message = eligibility.message;
  if (status().service_enabled) {
    auto hostnames = route_table_->hostnames();
    if (!hostnames) return hostnames.error().display();
    for (const auto& name : *hostnames) {
      const bool ours = std::any_of(it->domains.begin(), it->domains.end(), [&](const pt::ProjectDomain& d) {
        // Hostnames are matched without regard to ASCII case, as the tree and the table may spell
        // them differently.
        return d.status == kActiveDomain && core::ascii_iequals(d.hostname, name);
      });
      if (ours) ++state.active_hostname_count;
    }
    // Needs all of the conditions: an eligible, chosen project with 2 of its 3 active domains in
    // the table has a count of 2 and is active. The status is read a second time so that a service
    // that stopped during the count is not reported as active.
    state.active = state.eligible && state.preferred_local && state.active_hostname_count > 0 && status().service_enabled;
  }
  return state;
}

// Hands the running PAC server's address to the inspection as the expected one. When runtime_lock_
// is taken or no PAC server runs, the inspection is made without it instead of waiting.
core::Result<lr::SystemProxyInspection, std::string> LocalRoutingManager::inspect_system_proxy() {
  std::optional<std::string> expected;
  if (auto held = runtime_lock_.try_lock(); held && runtime_.pac_server) expected = runtime_.pac_server->url();
  auto inspected = system_proxy_.inspect(expected);
  if (!inspected) return inspected.error().display();
  return std::move(inspected).value();
}

// --- Start, stop, refresh ---

boost::asio::awaitable<core::Result<LocalRoutingStatusView, std::string>> LocalRoutingManager::start_routing(
    bool allow_proxy_override) {
  using Out = core::Result<LocalRoutingStatusView, std::string>;
  // The caller holds operation_lock_. The checks come first, then the routes, the proxy and the
  // PAC server, and the system setting last, so the desktop is pointed at the PAC address only
  // when everything behind it runs. A policy block, a conflict and a missing root certificate are
  // answers, returned as a status; other failures return text through fail_start.
  mark_starting();
  publish_status();

  auto inspection = system_proxy_.inspect(std::nullopt);
  if (!inspection) co_return Out{fail_start(with("检查 GNOME 系统代理失败：", inspection.error()))};
  if (inspection->managed_by_policy) {
    mark_blocked_by_policy();
    co_return publish_status();
  }
  // Ends the start before any server runs, unless the user agreed to override. The setting can
  // change before it is written, so the outcome of apply_pac_url is checked for the same two
  // refusals.
  if (inspection->conflict_kind != lr::SystemProxyConflictKind::none && !allow_proxy_override) {
    mark_conflict(*inspection);
    co_return publish_status();
  }
  auto loaded = lr::LocalCertificateAuthority::load_or_create(*deps_.credentials);
  if (!loaded) co_return Out{fail_start(with("加载本机开发 CA 失败：", loaded.error()))};
  std::shared_ptr<const lr::LocalCertificateAuthority> ca = std::move(loaded).value();
  auto roots = ca->inspect_root_store(*deps_.roots);
  if (!roots) co_return Out{fail_start(with("检查 NSS 用户根证书失败：", roots.error()))};
  // The root is not installed from here. The status asks for confirmation, and repair_certificate
  // does the installing. Routes of an earlier start are cleared, as their leaves need that root.
  if (!roots->installed) {
    (void)route_table_->clear();
    mark_certificate_confirmation_required(from_trusted(roots->trusted));
    co_return publish_status();
  }
  auto plan = build_route_plan(*ca);
  if (!plan) co_return Out{fail_start(std::move(plan).error())};
  StartRollback started(route_table_);
  if (auto replaced = route_table_->replace_routes(plan->routes); !replaced)
    co_return Out{fail_start(with("应用本机精确域名路由失败：", replaced.error()))};
  // From here on a failing step awaits undo() before it marks the failure, so the page hears of it
  // when the servers are already down.
  started.routes_applied();

  const auto executor = co_await boost::asio::this_coro::executor;
  // Servers an earlier start left running keep their ports until they are stopped below.
  std::uint16_t held_proxy_port = 0;
  std::uint16_t held_pac_port = 0;
  {
    auto held = co_await runtime_lock_.lock();
    if (runtime_.proxy) held_proxy_port = runtime_.proxy->port();
    if (runtime_.pac_server) held_pac_port = runtime_.pac_server->port();
  }
  // A copy, because the port is set for this start alone and deps_ must serve later starts as
  // well.
  auto proxy_options = deps_.proxy_options;
  proxy_options.port_for_test = LocalRoutingPorts::beside(deps_.ports_for_test.proxy, held_proxy_port);
  auto proxy = sdr::ControlledLocalProxy::start(executor, route_table_, deps_.request_debugger, std::move(proxy_options));
  if (!proxy) {
    co_await started.undo();
    co_return Out{fail_start(with("启动本机受控代理失败：", proxy.error()))};
  }
  started.proxy_started(*proxy);
  const auto pac_token = lr::generate_pac_token();
  if (!pac_token) {
    co_await started.undo();
    co_return Out{fail_start(std::string(kPacTokenUnavailable))};
  }
  // Starts after the proxy because the PAC text needs the port the proxy really got. Its hostnames
  // come from the same plan as the routes already in the table.
  auto pac = lr::PacServer::start(executor, LocalRoutingPorts::beside(deps_.ports_for_test.pac, held_pac_port), *pac_token,
                                  (*proxy)->port(), plan->hostnames);
  if (!pac) {
    co_await started.undo();
    co_return Out{fail_start(with("启动 PAC 服务失败：", pac.error()))};
  }
  started.pac_started(*pac);
  auto applied = system_proxy_.apply_pac_url((*pac)->url(), allow_proxy_override);
  // Conflict and policy block arrive as successful results with a kind, so they are tested beside
  // the error. All three undo the servers, but only the error goes through fail_start; the other
  // two are published as refusals.
  if (!applied || applied->kind == lr::ProxyApplyOutcome::Kind::conflict ||
      applied->kind == lr::ProxyApplyOutcome::Kind::blocked_by_policy) {
    co_await started.undo();
    if (!applied) co_return Out{fail_start(with("应用 GNOME PAC 失败：", applied.error()))};
    if (applied->kind == lr::ProxyApplyOutcome::Kind::conflict) {
      mark_conflict(*applied->inspection);
    } else {
      mark_blocked_by_policy();
    }
    co_return publish_status();
  }
  started.commit();

  Runtime old;
  {
    // The lock covers just the swap. Stopping the old servers awaits, and anyone who needs
    // runtime_lock_ would otherwise have to wait for it.
    auto held = co_await runtime_lock_.lock();
    old.proxy = std::exchange(runtime_.proxy, *proxy);
    old.pac_server = std::exchange(runtime_.pac_server, *pac);
    runtime_.certificate_authority = ca;
    // Has to be set, like the proxy above, before arm_renewal runs, which arms nothing when either
    // is missing.
    runtime_.executor = executor;
    // Taken out first, so arm_renewal finds the slot empty and the old timer is cancelled below
    // with the old servers.
    old.renewal = std::exchange(runtime_.renewal, nullptr);
    arm_renewal(runtime_, *plan);
  }
  // A server left running by an earlier start is stopped before it is dropped.
  if (old.renewal) old.renewal->cancel();
  co_await stop_pac(old.pac_server);
  co_await stop_proxy(old.proxy);
  mark_ready(**pac, (*proxy)->port(), from_trusted(roots->trusted), *plan);
  co_return publish_status();
}

boost::asio::awaitable<core::Result<void, std::string>> LocalRoutingManager::stop_routing_locked(bool quiet) {
  // The caller holds operation_lock_. The system setting is restored first, so the desktop no
  // longer points at the PAC server when it goes; if that fails, the servers are left running.
  // With nothing running, the empty slots are passed over and the service is still marked as
  // stopped.
  if (auto restored = system_proxy_.restore(); !restored) co_return Text{with("恢复 GNOME 系统代理失败：", restored.error())};
  if (auto cleared = route_table_->clear(); !cleared) co_return Text{cleared.error().display()};
  Runtime taken;
  {
    // The certificate authority and the executor stay in runtime_; a refresh still refuses to run
    // because the proxy and the PAC server are gone.
    auto held = co_await runtime_lock_.lock();
    taken.pac_server = std::exchange(runtime_.pac_server, nullptr);
    taken.proxy = std::exchange(runtime_.proxy, nullptr);
    taken.renewal = std::exchange(runtime_.renewal, nullptr);
  }
  if (taken.renewal) taken.renewal->cancel();
  co_await stop_pac(taken.pac_server);
  co_await stop_proxy(taken.proxy);
  mark_stopped(quiet);
  if (!quiet) publish_status();
  co_return Text{};
}

boost::asio::awaitable<core::Result<void, std::string>> LocalRoutingManager::refresh_routes() {
  // The caller holds operation_lock_ and the service must be running. The proxy keeps running
  // throughout, so its port does not change. Unchanged hostnames need new routes alone; changed
  // ones need a new PAC server, with its own token, and a new system setting.
  std::shared_ptr<const lr::LocalCertificateAuthority> ca;
  std::uint16_t proxy_port = 0;
  std::uint16_t old_pac_port = 0;
  std::string old_url;
  {
    // Copies what is needed and lets go of the lock, as planning and the awaits below must not
    // hold it. The shared pointer keeps the authority alive even if the slot is replaced
    // meanwhile.
    auto held = co_await runtime_lock_.lock();
    if (!runtime_.certificate_authority) co_return Text{std::string("本机路由运行时缺少证书颁发机构")};
    if (!runtime_.proxy) co_return Text{std::string("本机路由运行时缺少受控代理")};
    if (!runtime_.pac_server) co_return Text{std::string("本机路由运行时缺少 PAC 服务")};
    ca = runtime_.certificate_authority;
    proxy_port = runtime_.proxy->port();
    old_pac_port = runtime_.pac_server->port();
    old_url = runtime_.pac_server->url();
  }
  auto plan = build_route_plan(*ca);
  if (!plan) co_return Text{std::move(plan).error()};
  auto current = route_table_->hostnames();
  if (!current) co_return Text{current.error().display()};

  // With the same names the PAC text would say the same, so the system setting is left alone. A
  // changed target port or a renewed leaf takes this path.
  if (plan->hostnames == *current) {
    if (auto replaced = route_table_->replace_routes(plan->routes); !replaced)
      co_return Text{with("更新本机路由表失败：", replaced.error())};
    {
      // The new plan has new leaves, so the timer is set for their expiry. The renewal itself
      // usually passes through here, and this is what schedules the next one.
      auto held = co_await runtime_lock_.lock();
      arm_renewal(runtime_, *plan);
    }
    mark_projects_synced(*plan);
    publish_status();
    co_return Text{};
  }

  const auto executor = co_await boost::asio::this_coro::executor;
  const auto pac_token = lr::generate_pac_token();
  if (!pac_token) co_return Text{std::string(kPacTokenUnavailable)};
  // Runs beside the old PAC server, which goes on answering until the desktop has been given the
  // new address.
  auto pac = lr::PacServer::start(executor, LocalRoutingPorts::beside(deps_.ports_for_test.pac, old_pac_port), *pac_token,
                                  proxy_port, plan->hostnames);
  if (!pac) co_return Text{with("启动新版 PAC 服务失败：", pac.error())};
  // An override allowed at the start does not carry over: if the proxy setting was changed by
  // something else since, the refresh stops and the old routes stay.
  auto applied = system_proxy_.apply_pac_url((*pac)->url(), false);
  if (!applied) {
    co_await (*pac)->stop();
    co_return Text{with("刷新 GNOME PAC 地址失败：", applied.error())};
  }
  if (applied->kind == lr::ProxyApplyOutcome::Kind::conflict) {
    co_await (*pac)->stop();
    co_return Text{std::string("刷新 PAC 时检测到外部系统代理变化，已保留原本机路由")};
  }
  if (applied->kind == lr::ProxyApplyOutcome::Kind::blocked_by_policy) {
    co_await (*pac)->stop();
    co_return Text{std::string("GNOME 代理设置已被锁定，无法刷新 PAC，已保留原本机路由")};
  }
  if (auto replaced = route_table_->replace_routes(plan->routes); !replaced) {
    // The old PAC server is still running here, because it is stopped only after the swap further
    // down; that is why its address can be put back.
    auto rollback = system_proxy_.apply_pac_url(old_url, false);
    co_await (*pac)->stop();
    if (!rollback)
      co_return Text{"更新本机路由表失败，且恢复旧 PAC 失败：" + replaced.error().display() + "；" +
                     rollback.error().display()};
    co_return Text{"更新本机路由表失败，已恢复旧 PAC：" + replaced.error().display()};
  }
  std::shared_ptr<lr::PacServer> old_pac;
  {
    auto held = co_await runtime_lock_.lock();
    old_pac = std::exchange(runtime_.pac_server, *pac);
    arm_renewal(runtime_, *plan);
  }
  // Stopped last, when the desktop already uses the new address and runtime_ no longer refers to
  // this server.
  co_await stop_pac(old_pac);
  mark_routes_refreshed(*plan);
  publish_status();
  co_return Text{};
}

// Leaves live seven days and only a plan rebuild renews them: a day before the earliest routed
// leaf expires the routes are rebuilt, which changes only their TLS identity (tunnels stay).
void LocalRoutingManager::arm_renewal(Runtime& runtime, const LocalRoutePlan& plan) {
  // The caller holds runtime_lock_, under which run_renewal compares the slot with its own timer.
  // The previous timer is cancelled in every case, so at most one is armed even if nothing new is
  // set below.
  if (runtime.renewal) runtime.renewal->cancel();
  runtime.renewal.reset();
  if (!plan.earliest_leaf_expiry || !runtime.proxy) return;
  // A leaf with 7 days left gives 604,800 − 86,400 = 518,400 seconds, or six days. With 12 hours
  // left the result would be 43,200 − 86,400, which is negative, so the floor of 60 seconds
  // applies.
  const std::int64_t wait_seconds =
      std::max<std::int64_t>(60, plan.earliest_leaf_expiry->unix_seconds() - core::Timestamp::now_utc().unix_seconds() -
                                     kRenewalMarginSeconds);
  if (!runtime.executor) return;
  // Shared between the slot and the coroutine: it outlives a reset of the slot while being
  // awaited, and its address tells run_renewal whether it is still the current timer.
  auto timer = std::make_shared<boost::asio::steady_timer>(*runtime.executor);
  timer->expires_after(std::chrono::seconds(wait_seconds));
  runtime.renewal = timer;
  // The coroutine holds a share of the manager, which therefore lives at least until the timer
  // fires or is cancelled. Stopping the service cancels it and so lets that share go.
  boost::asio::co_spawn(
      *runtime.executor,
      [self = shared_from_this(), timer]() -> boost::asio::awaitable<void> { co_await self->run_renewal(timer); },
      boost::asio::detached);
}

boost::asio::awaitable<void> LocalRoutingManager::run_renewal(std::shared_ptr<boost::asio::steady_timer> timer) {
  // as_tuple delivers a cancel as an error code instead of an exception, so a cancelled renewal
  // ends quietly.
  auto [ec] = co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return;
  auto held = co_await operation_lock_.lock();
  {
    // A cancel does nothing to a timer that has already fired, and the wait for operation_lock_
    // can be long, so the slot is checked again. The block releases runtime_lock_ before
    // refresh_routes, which takes it itself.
    auto runtime = co_await runtime_lock_.lock();
    if (runtime_.renewal != timer) co_return;  // stopped or re-armed meanwhile
  }
  // Nobody awaits this coroutine, so a failure goes to the log. On success refresh_routes has
  // armed the next timer; the cancel it makes on the way meets this one, which has already fired.
  if (auto refreshed = co_await refresh_routes(); !refreshed)
    core::log::warn(core::log::kDesktopTarget, "本机路由证书续期失败", {{"error", refreshed.error()}});
}

boost::asio::awaitable<core::Result<LocalRoutingStatusView, std::string>> LocalRoutingManager::start_or_refresh(
    bool allow_proxy_override) {
  // A refresh needs both servers; with either one missing a full start is made. The override
  // matters for a start alone, since refresh_routes does not take it.
  bool running = false;
  {
    auto held = co_await runtime_lock_.lock();
    running = runtime_.proxy && runtime_.pac_server;
  }
  if (!running) co_return co_await start_routing(allow_proxy_override);
  if (auto refreshed = co_await refresh_routes(); !refreshed)
    co_return core::Result<LocalRoutingStatusView, std::string>{std::move(refreshed).error()};
  co_return publish_status();
}

// --- Whole operations ---

boost::asio::awaitable<core::Result<void, std::string>> LocalRoutingManager::stop_routing() {
  // Stops quietly: the last message is kept and no status event is sent.
  auto held = co_await operation_lock_.lock();
  co_return co_await stop_routing_locked(true);
}

boost::asio::awaitable<core::Result<void, std::string>> LocalRoutingManager::clear_account_routes() {
  // Takes the account's routes away but leaves the servers and the system setting in place. The
  // context goes first, so that no later plan can bring the old routes back, then the table, then
  // the PAC text.
  auto held = co_await operation_lock_.lock();
  if (auto cleared = set_account_context(std::nullopt, std::nullopt); !cleared) co_return cleared;
  if (auto cleared = route_table_->clear(); !cleared) co_return Text{cleared.error().display()};
  {
    auto runtime = co_await runtime_lock_.lock();
    if (runtime_.pac_server) {
      // An empty hostname list with the same proxy port. The text is replaced inside the running
      // server, so its address stays and the system setting needs no change.
      auto text = lr::build_pac_text(runtime_.pac_server->proxy_port(), {});
      if (!text) co_return Text{with("清空旧账号 PAC 域名失败：", text.error())};
      runtime_.pac_server->replace_pac_text(std::move(text).value());
    }
  }
  clear_project_counts();
  publish_status();
  co_return Text{};
}

boost::asio::awaitable<core::Result<void, std::string>> LocalRoutingManager::reconcile(std::optional<core::Uuid> account_id,
                                                                                      std::optional<pt::ProjectTree> tree,
                                                                                      bool available, bool desired) {
  // Applies an account context and the wanted state as one operation. The context is stored before
  // the start because the plan is built from it. No override is passed, and a start that is
  // refused counts as success here, since it returns a status and not an error.
  auto held = co_await operation_lock_.lock();
  if (auto stored = set_account_context(account_id, std::move(tree), available); !stored) co_return stored;
  set_desired_enabled(desired);
  if (desired) {
    auto started = co_await start_or_refresh(false);
    if (!started) co_return Text{std::move(started).error()};
    co_return Text{};
  }
  if (auto stopped = co_await stop_routing_locked(false); !stopped) co_return stopped;
  publish_status();
  co_return Text{};
}

// Takes no operation lock, so a diagnosis can run while a start or stop is under way and shows the
// state at that moment.
void LocalRoutingManager::append_diagnostic_checks(std::vector<core::diagnostics::DiagnosticCheck>& checks) {
  append_diagnostic_rows(status(), inspect_system_proxy(), checks);
}

boost::asio::awaitable<core::Result<LocalRoutingStatusView, std::string>> LocalRoutingManager::set_service(
    bool enabled, bool allow_proxy_override) {
  auto held = co_await operation_lock_.lock();
  set_desired_enabled(enabled);
  if (enabled) co_return co_await start_or_refresh(allow_proxy_override);
  if (auto stopped = co_await stop_routing_locked(false); !stopped)
    co_return core::Result<LocalRoutingStatusView, std::string>{std::move(stopped).error()};
  co_return publish_status();
}

boost::asio::awaitable<core::Result<LocalRoutingProjectState, std::string>> LocalRoutingManager::set_project_preference(
    core::Uuid project_id, bool enabled, bool desired, bool allow_proxy_override) {
  using Out = core::Result<LocalRoutingProjectState, std::string>;
  auto held = co_await operation_lock_.lock();
  auto context = account_context();
  if (!context) co_return Out{std::move(context).error()};
  if (!*context) co_return Out{std::string("当前没有可用于本机路由的登录账号")};
  // Saved before routing is touched, so the choice stays even if the start or refresh below fails.
  auto chosen = preferences_->set_project_local((*context)->account_id, project_id, enabled);
  if (!chosen) co_return Out{with("保存项目本机路由偏好失败：", chosen.error())};
  // A service that never started because it waits for the certificate, with no project of the
  // account left to route, has nothing to wait for: it is switched off rather than asked to ask
  // for the certificate again.
  const LocalRoutingStatusView before = status();
  const bool waits_for_certificate = before.desired_enabled && !before.service_enabled &&
                                     before.error_code.value_or("") == kCertificateConfirmationRequired;
  // chosen is the set after the change: if the only chosen project was just switched off it is
  // empty and desired drops to false, but if one of two was, the other remains and the start is
  // tried again.
  if (!enabled && desired && waits_for_certificate && chosen->empty()) desired = false;
  set_desired_enabled(desired);
  if (desired) {
    bool running = false;
    {
      auto runtime = co_await runtime_lock_.lock();
      running = runtime_.proxy && runtime_.pac_server;
    }
    if (running) {
      if (auto refreshed = co_await refresh_routes(); !refreshed) co_return Out{std::move(refreshed).error()};
    } else if (auto started = co_await start_routing(allow_proxy_override); !started) {
      co_return Out{std::move(started).error()};
    }
  } else if (auto stopped = co_await stop_routing_locked(false); !stopped) {
    co_return Out{std::move(stopped).error()};
  }
  // Read after the change and still under operation_lock_, so it shows the result. A start refused
  // by policy, conflict or certificate also arrives here, with active false.
  co_return project_state(project_id);
}

boost::asio::awaitable<core::Result<LocalRoutingStatusView, std::string>> LocalRoutingManager::repair_certificate() {
  using Out = core::Result<LocalRoutingStatusView, std::string>;
  auto held = co_await operation_lock_.lock();
  auto loaded = lr::LocalCertificateAuthority::load_or_create(*deps_.credentials);
  if (!loaded) co_return Out{with("加载本机开发证书失败：", loaded.error())};
  std::shared_ptr<const lr::LocalCertificateAuthority> ca = std::move(loaded).value();
  auto installed = ca->install_root(*deps_.roots);
  if (!installed) co_return Out{with("安装 NSS 用户根证书失败：", installed.error())};
  {
    auto runtime = co_await runtime_lock_.lock();
    // Later refreshes sign their leaves with the authority kept here, so it must be the one whose
    // root was just installed.
    runtime_.certificate_authority = ca;
  }
  // Routing that was switched on and waited only for this certificate starts now, as the user
  // asked; any other state is left for the user's own switch.
  const LocalRoutingStatusView before = status();
  const bool waited_for_certificate = before.desired_enabled && !before.service_enabled &&
                                      before.error_code.value_or("") == kCertificateConfirmationRequired;
  // Clears the error code that marks the wait, which is why the status is copied before this call
  // and not after it.
  set_certificate_status(from_trusted(installed->installed));
  // Starts only if the root really is installed now. No override is passed: agreeing to the
  // certificate is not agreeing to replace another proxy setting.
  if (installed->installed && waited_for_certificate) co_return co_await start_or_refresh(false);
  co_return publish_status();
}

boost::asio::awaitable<std::optional<std::string>> LocalRoutingManager::pac_url_for_test() {
  auto held = co_await runtime_lock_.lock();
  if (!runtime_.pac_server) co_return std::nullopt;
  co_return runtime_.pac_server->url();
}

}  // namespace vuru::desktop::local_routing
