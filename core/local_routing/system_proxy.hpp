#pragma once
// SystemProxyController: points the current user's proxy settings at the loopback PAC URL and
// puts them back. Before it changes anything it writes a recovery lease recording the settings as
// they were (proxy-lease-v1.json in the local-routing data folder); the lease exists exactly while
// the settings may be ours. Every operation reads the settings and the lease afresh, so a running
// client and a clean-up process see the same truth. No lock: the caller runs apply and restore one
// at a time.
//
// The settings are the four Internet Settings values of platform::ProxySettingsStore. Texts that
// name a Windows facility name this platform's:
//   "无法读取当前用户 Internet Settings：{}"  -> "无法读取当前用户 GNOME 代理设置：{}"
//   "无法打开当前用户 Internet Settings：{}"  -> "无法打开当前用户 GNOME 代理设置：{}"
//   "无法读取 Windows 代理组策略：{}"         -> "无法读取 GNOME 代理设置锁定状态：{}"
//   "通知 Windows 代理设置变化失败：{}"       -> "通知 GNOME 代理设置变化失败：{}"
//   "刷新 Windows 代理设置失败：{}"           -> "刷新 GNOME 代理设置失败：{}"
//   "Windows LOCALAPPDATA 环境变量不存在"     -> kDataFolderMissing (state_file.hpp)

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/result.hpp"
#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/field.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/local_routing/platform_error.hpp"
#include "platform/proxy_settings_store.hpp"

namespace vuru::core::local_routing {
enum class SystemProxyConflictKind { none, external_pac, manual_proxy, multiple_proxy_modes, managed_by_policy };

}  // namespace vuru::core::local_routing

namespace vuru::core::json {
template <>
struct EnumTraits<local_routing::SystemProxyConflictKind> {
  using K = local_routing::SystemProxyConflictKind;
  static constexpr std::array variants = {
      std::pair{K::none, std::string_view{"none"}},
      std::pair{K::external_pac, std::string_view{"external_pac"}},
      std::pair{K::manual_proxy, std::string_view{"manual_proxy"}},
      std::pair{K::multiple_proxy_modes, std::string_view{"multiple_proxy_modes"}},
      std::pair{K::managed_by_policy, std::string_view{"managed_by_policy"}},
  };
};
}  // namespace vuru::core::json

namespace vuru::core::local_routing {

inline constexpr std::string_view kProxyLeaseFile = "proxy-lease-v1.json";
inline constexpr std::string_view kLeaseOwner = "com.vexlin.vuru.local-routing";

// One of the store's own settings (platform::StoredProxySetting) as the lease records it.
struct StoredProxySettingRecord {
  std::string name;
  std::optional<std::string> value;  // null: no user value

  friend bool operator==(const StoredProxySettingRecord&, const StoredProxySettingRecord&) = default;

  static constexpr std::string_view json_name = "StoredProxySettingRecord";
  static constexpr auto json_fields = json::fields(json::field("name", &StoredProxySettingRecord::name),
                                                   json::field("value", &StoredProxySettingRecord::value));
};

// The four values as they were and, where the store keeps more than they show, its own settings
// exactly (`stored_settings`, left out of the JSON when the store has none). A recorded state with
// stored settings is put back from them; one without (a store whose four values are everything,
// or a lease written before they were recorded; an empty list counts as none) from the four values.
struct ProxySettingsSnapshot {
  std::optional<std::string> auto_config_url;
  std::optional<std::uint32_t> proxy_enable;
  std::optional<std::string> proxy_server;
  std::optional<std::string> proxy_override;
  std::optional<std::vector<StoredProxySettingRecord>> stored_settings;

  friend bool operator==(const ProxySettingsSnapshot&, const ProxySettingsSnapshot&) = default;

  static constexpr std::string_view json_name = "ProxySettingsSnapshot";
  static constexpr auto json_fields = json::fields(
      json::field("auto_config_url", &ProxySettingsSnapshot::auto_config_url),
      json::field("proxy_enable", &ProxySettingsSnapshot::proxy_enable),
      json::field("proxy_server", &ProxySettingsSnapshot::proxy_server),
      json::field("proxy_override", &ProxySettingsSnapshot::proxy_override),
      json::field("stored_settings", &ProxySettingsSnapshot::stored_settings, json::omit_when_none));
};

struct ProxyLease {
  std::uint32_t schema_version = 2;
  std::string owner_application;
  std::optional<Uuid> legacy_owner_installation_id;
  std::string pac_url;
  ProxySettingsSnapshot snapshot;
  Timestamp applied_at;

  static constexpr std::string_view json_name = "ProxyLease";
  static constexpr auto json_fields = json::fields(
      json::field("schema_version", &ProxyLease::schema_version),
      json::field("owner_application", &ProxyLease::owner_application),
      json::field("legacy_owner_installation_id", &ProxyLease::legacy_owner_installation_id),
      json::field("pac_url", &ProxyLease::pac_url), json::field("snapshot", &ProxyLease::snapshot),
      json::field("applied_at", &ProxyLease::applied_at));
  static constexpr std::array<json::detail::KeyAlias, 1> json_aliases = {{
      {"owner_installation_id", "legacy_owner_installation_id"},
  }};

  // The lease file: none when missing; Io, Json or SystemProxy (version, owner, legacy form).
  static Result<std::optional<ProxyLease>, PlatformError> load(const std::filesystem::path& path);
  // Pretty JSON, replaced durably; SystemProxy "代理恢复租约路径没有父目录", Io.
  static Result<void, PlatformError> save(const std::filesystem::path& path, const ProxyLease& lease);
  static Result<void, PlatformError> remove(const std::filesystem::path& path);
};

struct SystemProxyInspection {
  std::optional<std::string> existing_pac_url;
  bool manual_proxy_enabled = false;
  std::optional<std::string> manual_proxy_server;
  bool managed_by_policy = false;
  bool vexlin_owned = false;
  SystemProxyConflictKind conflict_kind = SystemProxyConflictKind::none;

  static constexpr std::string_view json_name = "SystemProxyInspection";
  static constexpr auto json_fields = json::fields(
      json::field("existing_pac_url", &SystemProxyInspection::existing_pac_url),
      json::field("manual_proxy_enabled", &SystemProxyInspection::manual_proxy_enabled),
      json::field("manual_proxy_server", &SystemProxyInspection::manual_proxy_server),
      json::field("managed_by_policy", &SystemProxyInspection::managed_by_policy),
      json::field("vexlin_owned", &SystemProxyInspection::vexlin_owned),
      json::field("conflict_kind", &SystemProxyInspection::conflict_kind));
};

struct ProxyApplyOutcome {
  enum class Kind { applied, already_applied, conflict, blocked_by_policy };
  Kind kind = Kind::applied;
  std::optional<SystemProxyInspection> inspection;  // with conflict and blocked_by_policy
};

namespace system_proxy {
// "PAC URL 格式无效" or "PAC URL 必须是带随机路径的 127.0.0.1 HTTP 地址".
Result<void, PlatformError> validate_pac_url(std::string_view url);
Result<ProxySettingsSnapshot, PlatformError> read_current_settings(platform::ProxySettingsStore& store);
Result<void, PlatformError> restore_settings(platform::ProxySettingsStore& store, const ProxySettingsSnapshot& snapshot);
}  // namespace system_proxy

class SystemProxyController {
 public:
  // The lease in the data folder; SystemProxy kDataFolderMissing without one.
  static Result<SystemProxyController, PlatformError> create(std::shared_ptr<platform::ProxySettingsStore> store);
  SystemProxyController(std::filesystem::path lease_path, std::shared_ptr<platform::ProxySettingsStore> store)
      : lease_path_{std::move(lease_path)}, store_{std::move(store)} {}

  Result<SystemProxyInspection, PlatformError> inspect(const std::optional<std::string>& expected_pac_url) const;
  Result<ProxyApplyOutcome, PlatformError> apply_pac_url(std::string_view pac_url, bool allow_override) const;
  // Puts the recorded settings back and removes the lease; without a lease nothing; with a lease
  // whose URL is no longer in force only the lease goes.
  Result<void, PlatformError> restore() const;
  // The clean-up's restore: restore(), except for a lease that cannot be decoded. That one is set
  // aside as "<name>.corrupt-<UTC>" (kept for inspection, it may still show what the settings
  // were), after settings that still name one of our loopback PAC URLs are switched off, as what
  // they were before cannot be read; settings naming anything else are left alone. The path the
  // lease was set aside to, if it was.
  Result<std::optional<std::filesystem::path>, PlatformError> restore_for_cleanup() const;

  const std::filesystem::path& lease_path() const noexcept { return lease_path_; }
  platform::ProxySettingsStore& store() const noexcept { return *store_; }

 private:
  Result<void, PlatformError> discard_stale_lease() const;

  std::filesystem::path lease_path_;
  std::shared_ptr<platform::ProxySettingsStore> store_;
};

}  // namespace vuru::core::local_routing
