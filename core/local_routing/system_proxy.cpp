/*
 * Switches the user's proxy settings to a loopback PAC URL and back, with a lease file as the undo
 * record. Applying validates the URL, inspects settings, lease and policy, saves the lease and
 * only then writes and announces the settings; restoring puts the recorded settings back,
 * announces them and removes the lease last. Whether the settings are ours is decided by comparing
 * the URL in force with a known one, mostly the lease's. The controller itself holds just the
 * lease path and the store, so nothing is remembered between calls.
 */
#include "core/local_routing/system_proxy.hpp"

#include <boost/json/parse.hpp>

#include "core/common/atomic_file.hpp"
#include "core/common/text.hpp"
#include "core/json/pretty.hpp"
#include "core/log/log.hpp"
#include "core/local_routing/state_file.hpp"
#include "core/net/whatwg_url.hpp"

namespace vuru::core::local_routing {
namespace {

using platform::ProxySettingsError;
using platform::ProxySettingsStore;
using platform::ProxyValue;

constexpr std::string_view kPacUrlMalformed = "PAC URL 格式无效";
constexpr std::string_view kPacUrlRule = "PAC URL 必须是带随机路径的 127.0.0.1 HTTP 地址";

PlatformError proxy_error(std::string_view text, const ProxySettingsError& e) {
  return PlatformError::system_proxy(std::string(text) + e.text());
}

PlatformError value_error(std::string_view text, ProxyValue value, const ProxySettingsError& e) {
  return PlatformError::system_proxy(std::string(text) + std::string(platform::proxy_value_name(value)) + "：" + e.text());
}

// Not-found becomes an empty optional, so that a snapshot can record absence and restoring can
// bring it back as absence. Other failures are reported with the name of the value. T picks the
// accessor: std::string reads text, anything else a number.
template <class T>
Result<std::optional<T>, PlatformError> read_value(ProxySettingsStore& store, ProxyValue value) {
  auto read = [&] {
    if constexpr (std::is_same_v<T, std::string>) {
      return store.read_text(value);
    } else {
      return store.read_number(value);
    }
  }();
  if (read) return std::optional<T>{std::move(read).value()};
  if (read.error().is_not_found()) return std::optional<T>{};
  return value_error("无法读取代理设置 ", value, read.error());
}

// Resetting a value that is not there already gives the wanted result, so not-found is success.
Result<void, PlatformError> delete_value(ProxySettingsStore& store, ProxyValue value) {
  auto reset = store.reset(value);
  if (reset || reset.error().is_not_found()) return {};
  return value_error("无法删除代理设置 ", value, reset.error());
}

// No text means the value was absent and is deleted; a recorded empty string is written back as an
// empty string.
Result<void, PlatformError> restore_text(ProxySettingsStore& store, ProxyValue value, const std::optional<std::string>& text) {
  if (!text) return delete_value(store, value);
  if (auto set = store.set_text(value, *text); !set) return value_error("无法恢复代理设置 ", value, set.error());
  return {};
}

// Runs after the settings have been written, so a failure here does not mean they are unchanged.
// apply_pac_url answers it with an undo, restore by returning with the lease still on disk.
Result<void, PlatformError> notify_settings_changed(ProxySettingsStore& store) {
  if (auto r = store.announce_change(); !r) return proxy_error("通知 GNOME 代理设置变化失败：", r.error());
  if (auto r = store.refresh(); !r) return proxy_error("刷新 GNOME 代理设置失败：", r.error());
  return {};
}

// Turns the fixed proxy off before setting the URL and leaves proxy_server and proxy_override
// alone. A failure midway leaves the settings partly written; apply_pac_url then undoes them from
// the snapshot.
Result<void, PlatformError> write_pac_settings(ProxySettingsStore& store, std::string_view url) {
  if (auto r = store.open_for_writing(); !r) return proxy_error("无法打开当前用户 GNOME 代理设置：", r.error());
  if (auto r = store.set_number(ProxyValue::proxy_enable, 0); !r) return proxy_error("无法停用当前用户固定代理：", r.error());
  if (auto r = store.set_text(ProxyValue::auto_config_url, url); !r) return proxy_error("无法设置 Vexlin PAC URL：", r.error());
  return {};
}

Result<bool, PlatformError> proxy_managed_by_policy(ProxySettingsStore& store) {
  auto managed = store.managed_by_policy();
  if (!managed) return proxy_error("无法读取 GNOME 代理设置锁定状态：", managed.error());
  return *managed;
}

// The Json kind matters: it is the one for which restore_for_cleanup sets the lease file aside.
PlatformError json_error(const json::Error& e) { return PlatformError::json(e.text()); }

// The legacy form: read member by member, turned into a version-2 lease in memory.
Result<ProxyLease, PlatformError> read_legacy_lease(const boost::json::object& object) {
  ProxyLease lease;
  // Filled in, not read from the file: load returns a legacy lease without going through its
  // version and owner checks.
  lease.owner_application = std::string(kLeaseOwner);
  const auto* pac_url = object.if_contains("pac_url");
  if (pac_url == nullptr || !pac_url->is_string())
    return PlatformError::system_proxy("旧版代理恢复租约缺少 PAC URL");
  lease.pac_url = std::string(pac_url->as_string());
  const auto* snapshot = object.if_contains("snapshot");
  if (snapshot == nullptr) return PlatformError::system_proxy("旧版代理恢复租约缺少系统代理快照");
  auto read = json::from_value<ProxySettingsSnapshot>(*snapshot);
  if (!read) return json_error(read.error());
  lease.snapshot = std::move(read).value();
  // The time of loading stands in unless the file holds a timestamp that parses. A bad timestamp
  // or installation id is dropped without failing the load, since restore works from the URL and
  // the snapshot alone.
  lease.applied_at = Timestamp::now_utc();
  if (const auto* at = object.if_contains("applied_at"); at != nullptr && at->is_string()) {
    if (auto parsed = Timestamp::parse_rfc3339(std::string_view(at->as_string()))) lease.applied_at = *parsed;
  }
  if (const auto* id = object.if_contains("owner_installation_id"); id != nullptr && id->is_string()) {
    if (auto parsed = Uuid::parse(std::string_view(id->as_string()))) lease.legacy_owner_installation_id = *parsed;
  }
  return lease;
}

// True only for an object whose schema_version is the integer 1. Boost.JSON parses a plain 1 as
// int64, so the last line is the usual route. A missing version, another number or a value that is
// not an object goes on to the normal decoder.
bool is_legacy(const boost::json::value& value) {
  const auto* object = value.if_object();
  if (object == nullptr) return false;
  const auto* version = object->if_contains("schema_version");
  if (version == nullptr) return false;
  if (version->is_uint64()) return version->as_uint64() == 1;
  return version->is_int64() && version->as_int64() == 1;
}

}  // namespace

namespace system_proxy {

Result<void, PlatformError> validate_pac_url(std::string_view url) {
  auto parsed = net::whatwg::WhatwgUrl::parse(url);
  if (!parsed) return PlatformError::system_proxy(std::string(kPacUrlMalformed));
  const std::string path = parsed->serialized_path();
  const bool ok = parsed->scheme == "http" && parsed->host && *parsed->host == "127.0.0.1" && parsed->port &&
                  path.size() >= 5 && path.starts_with("/pac/") && path.size() >= 10 && path.ends_with("/proxy.pac") &&
                  parsed->username.empty() && parsed->password.empty() && !parsed->fragment;
  if (!ok) return PlatformError::system_proxy(std::string(kPacUrlRule));
  return {};
}

Result<ProxySettingsSnapshot, PlatformError> read_current_settings(ProxySettingsStore& store) {
  if (auto r = store.open_for_reading(); !r) return proxy_error("无法读取当前用户 GNOME 代理设置：", r.error());
  ProxySettingsSnapshot snapshot;
  // Any failing read abandons the whole snapshot, so a half-read state is never recorded as the
  // one to go back to.
  VURU_TRY(url, read_value<std::string>(store, ProxyValue::auto_config_url));
  VURU_TRY(enable, read_value<std::uint32_t>(store, ProxyValue::proxy_enable));
  VURU_TRY(server, read_value<std::string>(store, ProxyValue::proxy_server));
  VURU_TRY(bypass, read_value<std::string>(store, ProxyValue::proxy_override));
  snapshot.auto_config_url = std::move(url);
  snapshot.proxy_enable = enable;
  snapshot.proxy_server = std::move(server);
  snapshot.proxy_override = std::move(bypass);
  auto stored = store.read_stored_settings();
  if (!stored) return proxy_error("无法读取当前用户 GNOME 代理设置：", stored.error());
  if (!stored->empty()) {
    auto& records = snapshot.stored_settings.emplace();
    for (auto& setting : *stored) records.push_back({std::move(setting.name), std::move(setting.value)});
  }
  return snapshot;
}

Result<void, PlatformError> restore_settings(ProxySettingsStore& store, const ProxySettingsSnapshot& snapshot) {
  if (auto r = store.open_for_writing(); !r) return proxy_error("无法打开当前用户 GNOME 代理设置：", r.error());
  // Stored settings are put back alone. The early return keeps the four values from being written
  // on top of them.
  if (snapshot.stored_settings && !snapshot.stored_settings->empty()) {
    std::vector<platform::StoredProxySetting> settings;
    for (const auto& record : *snapshot.stored_settings) settings.push_back({record.name, record.value});
    if (auto r = store.write_stored_settings(settings); !r) return proxy_error("无法恢复代理设置：", r.error());
    return {};
  }
  if (auto r = restore_text(store, ProxyValue::auto_config_url, snapshot.auto_config_url); !r) return r;
  // A recorded 0 is a value and is written; only an absent number is deleted.
  if (snapshot.proxy_enable) {
    if (auto set = store.set_number(ProxyValue::proxy_enable, *snapshot.proxy_enable); !set)
      return value_error("无法恢复代理设置 ", ProxyValue::proxy_enable, set.error());
  } else if (auto r = delete_value(store, ProxyValue::proxy_enable); !r) {
    return r;
  }
  if (auto r = restore_text(store, ProxyValue::proxy_server, snapshot.proxy_server); !r) return r;
  return restore_text(store, ProxyValue::proxy_override, snapshot.proxy_override);
}

}  // namespace system_proxy

Result<std::optional<ProxyLease>, PlatformError> ProxyLease::load(const std::filesystem::path& path) {
  VURU_TRY(bytes, read_state_file(path));
  if (!bytes) return std::optional<ProxyLease>{};
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(*bytes, ec);
  if (ec) return PlatformError::json(ec.message());
  // Tested on the raw value before decoding, because the version check further down accepts only
  // 2.
  if (is_legacy(value)) {
    VURU_TRY(legacy, read_legacy_lease(value.as_object()));
    return std::optional<ProxyLease>{std::move(legacy)};
  }
  auto lease = json::from_value<ProxyLease>(value);
  if (!lease) return json_error(lease.error());
  // This and the owner check give SystemProxy errors, not Json ones, so a lease of version 3, say,
  // is reported by restore_for_cleanup and stays where it is.
  if (lease->schema_version != 2)
    return PlatformError::system_proxy("不支持的代理恢复租约版本：" + std::to_string(lease->schema_version));
  if (lease->owner_application != kLeaseOwner) return PlatformError::system_proxy("代理恢复租约不属于 Vexlin Vuru");
  return std::optional<ProxyLease>{std::move(lease).value()};
}

Result<void, PlatformError> ProxyLease::save(const std::filesystem::path& path, const ProxyLease& lease) {
  if (!path.has_parent_path()) return PlatformError::system_proxy("代理恢复租约路径没有父目录");
  auto value = json::to_value(lease);
  if (!value) return json_error(value.error());
  auto written = write_state_file(path, json::pretty_text(*value));
  if (!written) return std::move(written).error();
  // The lease has been written in either case; a path here only tells where the entry in its place
  // went, hence a warning and not an error.
  if (*written) {
    log::warn(log::kCoreTarget, "代理恢复租约的位置上不是普通文件，已移到一旁后写入租约", {{"moved_to", (*written)->string()}});
  }
  return {};
}

Result<void, PlatformError> ProxyLease::remove(const std::filesystem::path& path) { return remove_state_file(path); }

Result<SystemProxyController, PlatformError> SystemProxyController::create(std::shared_ptr<ProxySettingsStore> store) {
  auto path = local_routing_file(kProxyLeaseFile);
  if (!path) return PlatformError::system_proxy(std::string(kDataFolderMissing));
  return SystemProxyController{std::move(*path), std::move(store)};
}

Result<SystemProxyInspection, PlatformError> SystemProxyController::inspect(
    const std::optional<std::string>& expected_pac_url) const {
  VURU_TRY(current, system_proxy::read_current_settings(*store_));
  VURU_TRY(lease, ProxyLease::load(lease_path_));
  VURU_TRY(policy, proxy_managed_by_policy(*store_));
  SystemProxyInspection out;
  const auto& url = current.auto_config_url;
  // The URL in force has to match the lease's or the caller's; having a lease is not enough. If
  // the lease names P1 while the settings name P2, they are ours only when the caller expects P2.
  out.vexlin_owned = (lease && lease->owner_application == kLeaseOwner && url && *url == lease->pac_url) ||
                     (expected_pac_url && url && *url == *expected_pac_url);
  const bool external = !out.vexlin_owned && url && !is_blank(*url);
  // proxy_enable 1 with a blank or absent server does not count as a manual proxy, nor does a
  // server with proxy_enable 0.
  out.manual_proxy_enabled = current.proxy_enable && *current.proxy_enable != 0 && current.proxy_server &&
                             !is_blank(*current.proxy_server);
  // The order sets the priority: policy hides every other conflict, and both modes together are
  // tested before each alone. With our own PAC in force external is false, so a manual proxy
  // beside it is reported as manual_proxy.
  if (policy) {
    out.conflict_kind = SystemProxyConflictKind::managed_by_policy;
  } else if (external && out.manual_proxy_enabled) {
    out.conflict_kind = SystemProxyConflictKind::multiple_proxy_modes;
  } else if (external) {
    out.conflict_kind = SystemProxyConflictKind::external_pac;
  } else if (out.manual_proxy_enabled) {
    out.conflict_kind = SystemProxyConflictKind::manual_proxy;
  }
  out.existing_pac_url = url;
  out.manual_proxy_server = current.proxy_server;
  out.managed_by_policy = policy;
  return out;
}

Result<void, PlatformError> SystemProxyController::discard_stale_lease() const {
  VURU_TRY(lease, ProxyLease::load(lease_path_));
  if (!lease) return {};
  VURU_TRY(current, system_proxy::read_current_settings(*store_));
  // With another URL in force, or none, the recorded snapshot is out of date. Dropping the lease
  // keeps apply_pac_url from carrying that snapshot into the new one.
  if (!current.auto_config_url || *current.auto_config_url != lease->pac_url) return ProxyLease::remove(lease_path_);
  return {};
}

Result<ProxyApplyOutcome, PlatformError> SystemProxyController::apply_pac_url(std::string_view pac_url,
                                                                             bool allow_override) const {
  if (auto r = system_proxy::validate_pac_url(pac_url); !r) return std::move(r).error();
  // Passing the new URL as the expected one makes settings that already name it count as ours,
  // even without a lease.
  VURU_TRY(inspection, inspect(std::string(pac_url)));
  // Tested before allow_override is looked at, so an override does not get past a policy.
  if (inspection.managed_by_policy) return ProxyApplyOutcome{ProxyApplyOutcome::Kind::blocked_by_policy, inspection};
  // Returns without writing settings or lease, so repeating an apply cannot replace the recorded
  // snapshot.
  if (inspection.existing_pac_url && inspection.vexlin_owned && *inspection.existing_pac_url == pac_url)
    return ProxyApplyOutcome{ProxyApplyOutcome::Kind::already_applied, std::nullopt};
  if (!allow_override && inspection.conflict_kind != SystemProxyConflictKind::none)
    return ProxyApplyOutcome{ProxyApplyOutcome::Kind::conflict, inspection};
  // Must come before the load below, so that a lease still found there names the URL in force.
  // Example: the user has settings A, and applying P1 records A. Applying P2 then finds the lease
  // for P1 in force and keeps A; taking the current settings instead would make restore bring back
  // P1.
  if (auto r = discard_stale_lease(); !r) return std::move(r).error();
  VURU_TRY(kept, ProxyLease::load(lease_path_));
  VURU_TRY(current, system_proxy::read_current_settings(*store_));

  ProxyLease lease;
  lease.owner_application = std::string(kLeaseOwner);
  lease.pac_url = std::string(pac_url);
  // Our earlier PAC is in force: the settings from before the first apply stay recorded.
  lease.snapshot = kept ? kept->snapshot : current;
  lease.applied_at = Timestamp::now_utc();
  // Saved before the settings are touched. On a first apply, a crash right after this leaves a
  // lease whose URL is not in force, which restore just removes; the opposite order could leave
  // our PAC in force with no record of what preceded it.
  if (auto r = ProxyLease::save(lease_path_, lease); !r) return std::move(r).error();

  auto written = write_pac_settings(*store_, pac_url);
  // After a failed write there is nothing to announce; the success put here lets the return below
  // pick the write error.
  auto notified = written ? notify_settings_changed(*store_) : Result<void, PlatformError>{};
  // Both failures are undone to lease.snapshot. When P2 was replacing P1, that means the settings
  // from before P1, not P1 itself.
  if (!written || !notified) {
    // Best effort: every step is attempted, the first error is what the caller sees.
    (void)system_proxy::restore_settings(*store_, lease.snapshot);
    (void)notify_settings_changed(*store_);
    (void)ProxyLease::remove(lease_path_);
    return !written ? std::move(written).error() : std::move(notified).error();
  }
  return ProxyApplyOutcome{ProxyApplyOutcome::Kind::applied, std::nullopt};
}

Result<std::optional<std::filesystem::path>, PlatformError> SystemProxyController::restore_for_cleanup() const {
  auto lease = ProxyLease::load(lease_path_);
  // A lease that loads, or a missing one, goes to restore, which reads the file again. Errors of a
  // kind other than Json are returned and leave file and settings as they are.
  if (lease || lease.error().kind() != PlatformError::Kind::Json) {
    if (!lease) return std::move(lease).error();
    if (auto r = restore(); !r) return std::move(r).error();
    return std::optional<std::filesystem::path>{};
  }
  VURU_TRY(current, system_proxy::read_current_settings(*store_));
  // There is no lease URL to compare with, so the form of the URL serves as the test of ownership.
  if (current.auto_config_url && system_proxy::validate_pac_url(*current.auto_config_url)) {
    // In an empty snapshot every member is absent, so all four values are deleted, the manual
    // proxy's server included.
    if (auto r = system_proxy::restore_settings(*store_, ProxySettingsSnapshot{}); !r) return std::move(r).error();
    if (auto r = notify_settings_changed(*store_); !r) return std::move(r).error();
  }
  // Comes last, so that a failure above leaves the damaged lease in place and the next clean-up
  // takes this same path.
  auto aside = set_damaged_file_aside(lease_path_);
  if (!aside) return PlatformError::io(aside.error().text());
  return std::optional<std::filesystem::path>{std::move(aside).value()};
}

Result<void, PlatformError> SystemProxyController::restore() const {
  VURU_TRY(lease, ProxyLease::load(lease_path_));
  if (!lease) return {};
  VURU_TRY(current, system_proxy::read_current_settings(*store_));
  // Somebody else has changed the settings since: they are theirs now.
  if (!current.auto_config_url || *current.auto_config_url != lease->pac_url) return ProxyLease::remove(lease_path_);
  // The lease is removed only after both steps succeed; until then the snapshot stays on disk.
  if (auto r = system_proxy::restore_settings(*store_, lease->snapshot); !r) return r;
  if (auto r = notify_settings_changed(*store_); !r) return r;
  return ProxyLease::remove(lease_path_);
}

}  // namespace vuru::core::local_routing
