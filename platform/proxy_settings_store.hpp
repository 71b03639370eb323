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
// means "no user value".
//
// The four values do not hold everything GNOME keeps: `autoconfig-url` stays stored while `mode` is
// 'manual' or 'none', and a user value equal to the default differs from no user value. So a state
// that is to be put back exactly is recorded as the store's own settings (read_stored_settings):
// every key the four values map to, as stored, and written back as recorded.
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

// One setting as the store itself keeps it: its name there ("org.gnome.system.proxy mode") and its
// value in the store's own text form (GVariant text), or none while it holds no user value.
struct StoredProxySetting {
  std::string name;
  std::optional<std::string> value;

  friend bool operator==(const StoredProxySetting&, const StoredProxySetting&) = default;
};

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

  // Every setting behind the four values, exactly as stored; empty when the four values are all
  // the store keeps (then they are the exact record themselves).
  virtual Result<std::vector<StoredProxySetting>, ProxySettingsError> read_stored_settings() = 0;
  // Puts each recorded setting back as recorded. The whole record is checked first: a name the
  // store does not keep, or a value it cannot take, fails with nothing written.
  virtual Result<void, ProxySettingsError> write_stored_settings(const std::vector<StoredProxySetting>& settings) = 0;

  // Tells running programs that the settings changed, then has them read the settings again.
  virtual Result<void, ProxySettingsError> announce_change() = 0;
  virtual Result<void, ProxySettingsError> refresh() = 0;

  // Whether a policy manages the proxy settings, so that they must not be written.
  virtual Result<bool, ProxySettingsError> managed_by_policy() = 0;
};

class InMemoryProxySettings final : public ProxySettingsStore {
 public:
  enum class Call { open_for_reading, open_for_writing, read, set, reset, stored, announce_change, refresh, policy };

  Result<void, ProxySettingsError> open_for_reading() override;
  Result<void, ProxySettingsError> open_for_writing() override;
  Result<std::string, ProxySettingsError> read_text(ProxyValue value) override;
  Result<std::uint32_t, ProxySettingsError> read_number(ProxyValue value) override;
  Result<void, ProxySettingsError> set_text(ProxyValue value, std::string_view text) override;
  Result<void, ProxySettingsError> set_number(ProxyValue value, std::uint32_t number) override;
  Result<void, ProxySettingsError> reset(ProxyValue value) override;
  // The four values are all this store keeps: no stored settings, and a record naming any fails.
  Result<std::vector<StoredProxySetting>, ProxySettingsError> read_stored_settings() override;
  Result<void, ProxySettingsError> write_stored_settings(const std::vector<StoredProxySetting>& settings) override;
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
  // What a call that keeps nothing here answers: its planned failure, or success.
  Result<void, ProxySettingsError> planned_outcome(Call call) const;
  // The value when it is held as a T; not_found when absent, failed when of the other kind.
  template <class T>
  Result<T, ProxySettingsError> read_as(ProxyValue value) const;

  mutable std::mutex mutex_;
  std::map<ProxyValue, std::variant<std::string, std::uint32_t>> values_;
  std::vector<Failure> failures_;
  bool policy_ = false;
  std::size_t announces_ = 0;
};

}  // namespace vuru::platform
