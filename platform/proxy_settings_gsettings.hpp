#pragma once
// LinuxProxySettings: the ProxySettingsStore over GSettings org.gnome.system.proxy (and its child
// org.gnome.system.proxy.http), through GIO; the mapping is in proxy_settings_store.hpp. Each call
// opens the schemas afresh after checking that they are installed (creating settings for a missing
// schema aborts the process). Which backend is written is GIO's choice: dconf on a desktop,
// GSETTINGS_BACKEND=memory or keyfile in tests.

#include "platform/proxy_settings_store.hpp"

namespace vuru::platform {

inline constexpr std::string_view kProxySchema = "org.gnome.system.proxy";
inline constexpr std::string_view kProxyHttpSchema = "org.gnome.system.proxy.http";

class LinuxProxySettings final : public ProxySettingsStore {
 public:
  Result<void, ProxySettingsError> open_for_reading() override;
  Result<void, ProxySettingsError> open_for_writing() override;
  Result<std::string, ProxySettingsError> read_text(ProxyValue value) override;
  Result<std::uint32_t, ProxySettingsError> read_number(ProxyValue value) override;
  Result<void, ProxySettingsError> set_text(ProxyValue value, std::string_view text) override;
  Result<void, ProxySettingsError> set_number(ProxyValue value, std::uint32_t number) override;
  Result<void, ProxySettingsError> reset(ProxyValue value) override;
  // http `host` and `port`, `ignore-hosts`, `autoconfig-url` and `mode`, in this order (the order
  // they are written back: `mode` last, once the rest is in place); a value is GVariant text.
  Result<std::vector<StoredProxySetting>, ProxySettingsError> read_stored_settings() override;
  Result<void, ProxySettingsError> write_stored_settings(const std::vector<StoredProxySetting>& settings) override;
  Result<void, ProxySettingsError> announce_change() override;
  Result<void, ProxySettingsError> refresh() override;
  Result<bool, ProxySettingsError> managed_by_policy() override;
};

}  // namespace vuru::platform
