#pragma once
// The current user's system proxy settings, as local routing reads and writes them.
//
// Windows keeps them as four values of the per-user Internet Settings registry key. This layer
// keeps those four value names and their meaning, and the Linux implementation maps them onto
// GSettings org.gnome.system.proxy (proxy_settings_gsettings.hpp):
//
//   AutoConfigURL  present while `mode` is 'auto'; the text is `autoconfig-url`
//   ProxyEnable    present while `mode` has a user value; 1 for 'manual', else 0
//   ProxyServer    present while http `host` or `port` has a user value; "host:port"
//   ProxyOverride  present while `ignore-hosts` has a user value; its entries joined by ";"
//
// Writing AutoConfigURL or ProxyEnable (or resetting them) sets `mode` from the pair: a URL gives
// 'auto', else ProxyEnable non-zero 'manual', zero 'none', absent no user value. Resetting a value
// means "no user value". One consequence: an `autoconfig-url` that was not in force (mode not
// 'auto') reads as absent and is therefore reset when a recorded state is put back.
//
// A policy that manages the settings (the Windows policy keys) is a lock here: `mode` or
// `autoconfig-url` not writable. Announcing a change (WinINet's settings-changed and refresh) is a
// flush of pending writes; GSettings notifies its readers itself.
//
// Tests use InMemoryProxySettings, whose every call can be made to fail.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace vuru::platform {

enum class ProxyValue { auto_config_url, proxy_enable, proxy_server, proxy_override };

// "AutoConfigURL", "ProxyEnable", "ProxyServer", "ProxyOverride".
std::string_view proxy_value_name(ProxyValue value) noexcept;

struct ProxySettingsError {
  enum class Kind { not_found, failed };
  Kind kind = Kind::failed;
  std::string message;  // the store's own words

  bool is_not_found() const noexcept { return kind == Kind::not_found; }
  const std::string& text() const { return message; }
};

// Synchronous; any thread. Every read tells an absent value (not_found) from a failure.
class ProxySettingsStore {
 public:
  virtual ~ProxySettingsStore() = default;

  // Whether the settings can be read at all, and written (Windows: opening the key).
  virtual Result<void, ProxySettingsError> open_for_reading() = 0;
  virtual Result<void, ProxySettingsError> open_for_writing() = 0;

  // A text value (AutoConfigURL, ProxyServer, ProxyOverride); a failure for ProxyEnable.
  virtual Result<std::string, ProxySettingsError> read_text(ProxyValue value) = 0;
  // The number value (ProxyEnable); a failure for the others.
  virtual Result<std::uint32_t, ProxySettingsError> read_number(ProxyValue value) = 0;
  virtual Result<void, ProxySettingsError> set_text(ProxyValue value, std::string_view text) = 0;
  virtual Result<void, ProxySettingsError> set_number(ProxyValue value, std::uint32_t number) = 0;
  // Back to "absent"; an absent value stays absent without error.
  virtual Result<void, ProxySettingsError> reset(ProxyValue value) = 0;

  // Tells running programs that the settings changed, then has them read the settings again.
  virtual Result<void, ProxySettingsError> announce_change() = 0;
  virtual Result<void, ProxySettingsError> refresh() = 0;

  // Whether a policy manages the proxy settings, so that they must not be written.
  virtual Result<bool, ProxySettingsError> managed_by_policy() = 0;
};

class InMemoryProxySettings final : public ProxySettingsStore {
 public:
  enum class Call { open_for_reading, open_for_writing, read, set, reset, announce_change, refresh, policy };

  Result<void, ProxySettingsError> open_for_reading() override;
  Result<void, ProxySettingsError> open_for_writing() override;
  Result<std::string, ProxySettingsError> read_text(ProxyValue value) override;
  Result<std::uint32_t, ProxySettingsError> read_number(ProxyValue value) override;
  Result<void, ProxySettingsError> set_text(ProxyValue value, std::string_view text) override;
  Result<void, ProxySettingsError> set_number(ProxyValue value, std::uint32_t number) override;
  Result<void, ProxySettingsError> reset(ProxyValue value) override;
  Result<void, ProxySettingsError> announce_change() override;
  Result<void, ProxySettingsError> refresh() override;
  Result<bool, ProxySettingsError> managed_by_policy() override;

  // Every later call of that kind (for read, set and reset: of that value, or of every value when
  // none is given) fails with `message` until clear_failures().
  void fail(Call call, std::string message, std::optional<ProxyValue> value = std::nullopt);
  void clear_failures();
  void set_policy(bool managed);
  // Stores a value of any kind, as another program could (a number under a text name, say).
  void put(ProxyValue value, std::variant<std::string, std::uint32_t> content);
  std::optional<std::variant<std::string, std::uint32_t>> get(ProxyValue value) const;
  std::size_t announce_count() const;

 private:
  struct Failure {
    Call call;
    std::optional<ProxyValue> value;
    std::string message;
  };
  std::optional<ProxySettingsError> failure(Call call, std::optional<ProxyValue> value) const;

  mutable std::mutex mutex_;
  std::map<ProxyValue, std::variant<std::string, std::uint32_t>> values_;
  std::vector<Failure> failures_;
  bool policy_ = false;
  std::size_t announces_ = 0;
};

}  // namespace vuru::platform
