#include "platform/proxy_settings_store.hpp"

namespace vuru::platform {
namespace {

ProxySettingsError absent_value(ProxyValue value) {
  return {ProxySettingsError::Kind::not_found, std::string(proxy_value_name(value)) + " 不存在"};
}

ProxySettingsError wrong_kind(ProxyValue value) {
  return {ProxySettingsError::Kind::failed, std::string(proxy_value_name(value)) + " 的类型不符"};
}

}  // namespace

std::string_view proxy_value_name(ProxyValue value) noexcept {
  switch (value) {
    case ProxyValue::auto_config_url: return "AutoConfigURL";
    case ProxyValue::proxy_enable: return "ProxyEnable";
    case ProxyValue::proxy_server: return "ProxyServer";
    case ProxyValue::proxy_override: return "ProxyOverride";
  }
  return "";
}

std::optional<ProxySettingsError> InMemoryProxySettings::failure(Call call, std::optional<ProxyValue> value) const {
  for (const auto& f : failures_) {
    if (f.call != call) continue;
    if (f.value && value && *f.value != *value) continue;
    return ProxySettingsError{ProxySettingsError::Kind::failed, f.message};
  }
  return std::nullopt;
}

Result<void, ProxySettingsError> InMemoryProxySettings::planned_outcome(Call call) const {
  std::lock_guard lock{mutex_};
  if (auto f = failure(call, std::nullopt)) return *f;
  return {};
}

template <class T>
Result<T, ProxySettingsError> InMemoryProxySettings::read_as(ProxyValue value) const {
  std::lock_guard lock{mutex_};
  if (auto f = failure(Call::read, value)) return *f;
  auto it = values_.find(value);
  if (it == values_.end()) return absent_value(value);
  if (const auto* held = std::get_if<T>(&it->second)) return *held;
  return wrong_kind(value);
}

Result<void, ProxySettingsError> InMemoryProxySettings::open_for_reading() {
  return planned_outcome(Call::open_for_reading);
}

Result<void, ProxySettingsError> InMemoryProxySettings::open_for_writing() {
  return planned_outcome(Call::open_for_writing);
}

Result<std::string, ProxySettingsError> InMemoryProxySettings::read_text(ProxyValue value) {
  return read_as<std::string>(value);
}

Result<std::uint32_t, ProxySettingsError> InMemoryProxySettings::read_number(ProxyValue value) {
  return read_as<std::uint32_t>(value);
}

Result<void, ProxySettingsError> InMemoryProxySettings::set_text(ProxyValue value, std::string_view text) {
  std::lock_guard lock{mutex_};
  if (auto f = failure(Call::set, value)) return *f;
  values_[value] = std::string(text);
  return {};
}

Result<void, ProxySettingsError> InMemoryProxySettings::set_number(ProxyValue value, std::uint32_t number) {
  std::lock_guard lock{mutex_};
  if (auto f = failure(Call::set, value)) return *f;
  values_[value] = number;
  return {};
}

Result<void, ProxySettingsError> InMemoryProxySettings::reset(ProxyValue value) {
  std::lock_guard lock{mutex_};
  if (auto f = failure(Call::reset, value)) return *f;
  values_.erase(value);
  return {};
}

Result<std::vector<StoredProxySetting>, ProxySettingsError> InMemoryProxySettings::read_stored_settings() {
  std::lock_guard lock{mutex_};
  if (auto f = failure(Call::stored, std::nullopt)) return *f;
  return std::vector<StoredProxySetting>{};
}

Result<void, ProxySettingsError> InMemoryProxySettings::write_stored_settings(
    const std::vector<StoredProxySetting>& settings) {
  std::lock_guard lock{mutex_};
  if (auto f = failure(Call::stored, std::nullopt)) return *f;
  if (!settings.empty())
    return ProxySettingsError{ProxySettingsError::Kind::failed, "未知的代理设置项 " + settings.front().name};
  return {};
}

Result<void, ProxySettingsError> InMemoryProxySettings::announce_change() {
  std::lock_guard lock{mutex_};
  if (auto f = failure(Call::announce_change, std::nullopt)) return *f;
  ++announces_;
  return {};
}

Result<void, ProxySettingsError> InMemoryProxySettings::refresh() {
  return planned_outcome(Call::refresh);
}

Result<bool, ProxySettingsError> InMemoryProxySettings::managed_by_policy() {
  std::lock_guard lock{mutex_};
  if (auto f = failure(Call::policy, std::nullopt)) return *f;
  return policy_;
}

void InMemoryProxySettings::fail(Call call, std::string message, std::optional<ProxyValue> value) {
  std::lock_guard lock{mutex_};
  failures_.push_back(Failure{call, value, std::move(message)});
}

void InMemoryProxySettings::clear_failures() {
  std::lock_guard lock{mutex_};
  failures_.clear();
}

void InMemoryProxySettings::set_policy(bool managed) {
  std::lock_guard lock{mutex_};
  policy_ = managed;
}

void InMemoryProxySettings::put(ProxyValue value, std::variant<std::string, std::uint32_t> content) {
  std::lock_guard lock{mutex_};
  values_[value] = std::move(content);
}

std::optional<std::variant<std::string, std::uint32_t>> InMemoryProxySettings::get(ProxyValue value) const {
  std::lock_guard lock{mutex_};
  auto it = values_.find(value);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::size_t InMemoryProxySettings::announce_count() const {
  std::lock_guard lock{mutex_};
  return announces_;
}

}  // namespace vuru::platform
