/*
 * Maps four registry-style proxy values onto desktop GSettings keys, and also saves and restores
 * those keys in raw form. The automatic configuration URL and the enable switch share the key
 * "mode", so changing either one reads both as a pair, alters one half and writes the pair back.
 * The server value is split into host and port in a second schema. Presence is mostly judged by
 * whether the user has set a key, not by its effective value, which may be a default. Each
 * operation opens its own settings objects, and nothing is kept between calls.
 */
#include "platform/proxy_settings_gsettings.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <vector>

namespace vuru::platform {
namespace {

using Error = ProxySettingsError;

// Gives back the one reference that SettingsPtr owns; unique_ptr does not call it for null.
struct SettingsDeleter {
  void operator()(GSettings* s) const noexcept { g_object_unref(s); }
};
using SettingsPtr = std::unique_ptr<GSettings, SettingsDeleter>;

// Takes over full references, such as those returned by g_settings_get_user_value and
// g_variant_parse.
struct VariantDeleter {
  void operator()(GVariant* v) const noexcept { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

Error failed(std::string message) { return {Error::Kind::failed, std::move(message)}; }
// Uses not_found rather than failed, so a caller can tell a value that is not set from an
// operation that went wrong.
Error absent(ProxyValue value) { return {Error::Kind::not_found, std::string(proxy_value_name(value)) + " 不存在"}; }

// Settings for an installed schema; g_settings_new() would abort for a missing one.
Result<SettingsPtr, Error> open_schema(std::string_view id) {
  // The default source is borrowed from GLib and must not be released here.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return failed("没有可用的 GSettings 架构");
  // TRUE also searches the parent sources. The schema found is a new reference, released below
  // once the settings object holds its own.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, std::string(id).c_str(), TRUE);
  if (schema == nullptr) return failed("GSettings 架构 " + std::string(id) + " 未安装");
  GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
  g_settings_schema_unref(schema);
  if (settings == nullptr) return failed("无法打开 GSettings 架构 " + std::string(id));
  return SettingsPtr{settings};
}

// Tells a value the user set from a schema default, which the ordinary getters return without
// distinction.
bool has_user_value(GSettings* s, const char* key) {
  VariantPtr v{g_settings_get_user_value(s, key)};
  return v != nullptr;
}

std::string get_string(GSettings* s, const char* key) {
  gchar* raw = g_settings_get_string(s, key);
  std::string out = raw ? raw : "";
  g_free(raw);
  return out;
}

// A text that equals only the default is still written, so the key gains a user value and later
// reads as present. An identical user value succeeds without a write, even when the key is locked.
Result<void, Error> set_string(GSettings* s, const char* key, const std::string& text) {
  if (has_user_value(s, key) && get_string(s, key) == text) return {};
  if (!g_settings_set_string(s, key, text.c_str())) return failed(std::string("设置项 ") + key + " 不可写入");
  return {};
}

// g_settings_reset returns nothing, so writability has to be asked beforehand. A key with no user
// value is already reset and succeeds even when locked.
Result<void, Error> reset_key(GSettings* s, const char* key) {
  if (!has_user_value(s, key)) return {};
  if (!g_settings_is_writable(s, key)) return failed(std::string("设置项 ") + key + " 不可写入");
  g_settings_reset(s, key);
  return {};
}

// The two values that share "mode", each empty when it counts as not set.
struct ModePair {
  std::optional<std::string> auto_config_url;
  std::optional<std::uint32_t> proxy_enable;
};

// A user mode of 'manual' gives no URL and 1, 'none' gives no URL and 0, and 'auto' gives the URL
// and 0. With no user value for "mode" the switch is empty, though a default of 'auto' still
// yields the URL.
ModePair read_pair(GSettings* s) {
  ModePair pair;
  const std::string mode = get_string(s, "mode");
  if (mode == "auto") pair.auto_config_url = get_string(s, "autoconfig-url");
  if (has_user_value(s, "mode")) pair.proxy_enable = mode == "manual" ? 1u : 0u;
  return pair;
}

// `mode` follows the pair: a URL in force is 'auto'; else the fixed proxy switch, or no user value.
Result<void, Error> write_pair(GSettings* s, const ModePair& pair) {
  // The URL is stored before "mode" changes, so switching to 'auto' never exposes a URL that is
  // not yet in place. A pair without a URL also clears the stored one.
  if (pair.auto_config_url) {
    if (auto r = set_string(s, "autoconfig-url", *pair.auto_config_url); !r) return r;
  } else if (auto r = reset_key(s, "autoconfig-url"); !r) {
    return r;
  }
  if (pair.auto_config_url) return set_string(s, "mode", "auto");
  if (!pair.proxy_enable) return reset_key(s, "mode");
  return set_string(s, "mode", *pair.proxy_enable != 0 ? "manual" : "none");
}

// Uses effective values, so a half the user never set comes from its default. Host "::1" and port
// 8080 give "[::1]:8080"; the brackets keep the address's own colons apart from the port's.
std::string host_port_text(GSettings* http) {
  const std::string host = get_string(http, "host");
  const int port = g_settings_get_int(http, "port");
  const bool bracket = host.find(':') != std::string::npos;
  return (bracket ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Parses the whole text before writing, so malformed input changes nothing. "[::1]:3128" gives
// host "::1" and port 3128, while "proxy" gives a host alone and resets the port.
Result<void, Error> write_host_port(GSettings* http, std::string_view text) {
  std::string host(text);
  std::optional<int> port;
  std::string_view port_text;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string::npos) return failed("ProxyServer 格式无效");
    // Views the caller's text rather than host, because host is reassigned on the next line and a
    // view into it would not survive.
    if (close + 1 < host.size() && host[close + 1] == ':') port_text = std::string_view(text).substr(close + 2);
    host = host.substr(1, close - 1);
  } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
    port_text = std::string_view(text).substr(colon + 1);
    host = host.substr(0, colon);
  }
  // An empty port, as in "proxy:", is treated like no port at all.
  if (!port_text.empty()) {
    int value = 0;
    // Requires the number to fill the whole text, so "80x" fails instead of being read as 80.
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || value < 0 || value > 65535)
      return failed("ProxyServer 端口无效");
    port = value;
  }
  if (auto r = set_string(http, "host", host); !r) return r;
  if (!port) return reset_key(http, "port");
  if (has_user_value(http, "port") && g_settings_get_int(http, "port") == *port) return {};
  if (!g_settings_set_int(http, "port", *port)) return failed("设置项 port 不可写入");
  return {};
}

std::string joined_ignore_hosts(GSettings* s) {
  gchar** hosts = g_settings_get_strv(s, "ignore-hosts");
  std::string out;
  for (gchar** h = hosts; h && *h; ++h) {
    if (!out.empty()) out += ';';
    out += *h;
  }
  g_strfreev(hosts);
  return out;
}

// Empty pieces are dropped, so "a;;b;" stores "a" and "b". An empty text stores an empty list as a
// user value, which differs from resetting the key.
Result<void, Error> write_ignore_hosts(GSettings* s, std::string_view text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find(';', start);
    const auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty()) items.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (has_user_value(s, "ignore-hosts") && joined_ignore_hosts(s) == text) return {};
  // Borrows the character pointers of items, which must not change before the call below. The
  // closing null is how g_settings_set_strv finds the end.
  std::vector<const gchar*> raw;
  for (const auto& item : items) raw.push_back(item.c_str());
  raw.push_back(nullptr);
  if (!g_settings_set_strv(s, "ignore-hosts", raw.data())) return failed("设置项 ignore-hosts 不可写入");
  return {};
}

// Names a key and says which of the two opened settings objects holds it.
struct StoredKey {
  bool in_http_schema;
  const char* key;
};

// Every key the four values map to, in the order they are written back.
constexpr std::array<StoredKey, 5> kStoredKeys = {{
    {true, "host"},
    {true, "port"},
    {false, "ignore-hosts"},
    {false, "autoconfig-url"},
    {false, "mode"},
}};

// This schema, space and key text identifies a setting in saved records. write_stored_settings
// matches it exactly, so a changed spelling would make earlier records unknown.
std::string stored_name(const StoredKey& k) {
  return std::string(k.in_http_schema ? kProxyHttpSchema : kProxySchema) + " " + k.key;
}

struct SchemaKeyDeleter {
  void operator()(GSettingsSchemaKey* k) const noexcept { g_settings_schema_key_unref(k); }
};
using SchemaKeyPtr = std::unique_ptr<GSettingsSchemaKey, SchemaKeyDeleter>;

// The key must exist in the schema, as GLib treats asking for an unknown one as a programming
// error. Reading the property yields a schema reference of our own, hence the unref.
SchemaKeyPtr schema_key(GSettings* s, const char* key) {
  GSettingsSchema* schema = nullptr;
  g_object_get(s, "settings-schema", &schema, nullptr);
  SchemaKeyPtr out{g_settings_schema_get_key(schema, key)};
  g_settings_schema_unref(schema);
  return out;
}

// The recorded text as a value `key` can hold, or a failure naming the key.
Result<VariantPtr, Error> parse_stored(GSettings* s, const StoredKey& k, const std::string& text) {
  const std::string invalid = "设置项 " + stored_name(k) + " 的记录值无效";
  // The parser gets a C string and would otherwise stop at the first NUL, accepting only the part
  // before it.
  if (text.find('\0') != std::string::npos) return failed(invalid);
  const SchemaKeyPtr key = schema_key(s, k.key);
  GError* error = nullptr;
  // The key's own type guides the parser, which is needed for text saved without type annotations,
  // such as an empty list "[]". With no end pointer given, trailing text is an error.
  VariantPtr value{g_variant_parse(g_settings_schema_key_get_value_type(key.get()), text.c_str(), nullptr, nullptr, &error)};
  if (error != nullptr) g_error_free(error);
  // Parsing proves only the type; the range check also rejects a well-typed value outside the
  // choices or limits the schema sets.
  if (value == nullptr || !g_settings_schema_key_range_check(key.get(), value.get())) return failed(invalid);
  return value;
}

// A null value means the key had no user value and is reset. An equal user value succeeds without
// needing write access.
Result<void, Error> put_stored(GSettings* s, const char* key, const VariantPtr& value) {
  if (value == nullptr) return reset_key(s, key);
  VariantPtr current{g_settings_get_user_value(s, key)};
  if (current != nullptr && g_variant_equal(current.get(), value.get())) return {};
  if (!g_settings_is_writable(s, key) || !g_settings_set_value(s, key, value.get()))
    return failed(std::string("设置项 ") + key + " 不可写入");
  return {};
}

}  // namespace

// Opens both schemas only to show that they are installed, then lets them go; later calls open
// them again.
Result<void, ProxySettingsError> LinuxProxySettings::open_for_reading() {
  if (auto s = open_schema(kProxySchema); !s) return std::move(s).error();
  if (auto h = open_schema(kProxyHttpSchema); !h) return std::move(h).error();
  return {};
}

// Asks nothing about write access; a locked key is reported by the write that meets it.
Result<void, ProxySettingsError> LinuxProxySettings::open_for_writing() { return open_for_reading(); }

Result<std::string, ProxySettingsError> LinuxProxySettings::read_text(ProxyValue value) {
  auto s = open_schema(kProxySchema);
  if (!s) return std::move(s).error();
  switch (value) {
    case ProxyValue::auto_config_url: {
      auto pair = read_pair(s->get());
      // A URL counts only while "mode" is 'auto'. One left in the key under another mode is
      // reported as not_found.
      if (!pair.auto_config_url) return absent(value);
      return *pair.auto_config_url;
    }
    case ProxyValue::proxy_server: {
      auto http = open_schema(kProxyHttpSchema);
      if (!http) return std::move(http).error();
      // One user-set half is enough for the value to exist; host_port_text fills the other from
      // its default.
      if (!has_user_value(http->get(), "host") && !has_user_value(http->get(), "port")) return absent(value);
      return host_port_text(http->get());
    }
    case ProxyValue::proxy_override:
      if (!has_user_value(s->get(), "ignore-hosts")) return absent(value);
      return joined_ignore_hosts(s->get());
    case ProxyValue::proxy_enable: break;
  }
  return failed(std::string(proxy_value_name(value)) + " 的类型不符");
}

Result<std::uint32_t, ProxySettingsError> LinuxProxySettings::read_number(ProxyValue value) {
  if (value != ProxyValue::proxy_enable) return failed(std::string(proxy_value_name(value)) + " 的类型不符");
  auto s = open_schema(kProxySchema);
  if (!s) return std::move(s).error();
  auto pair = read_pair(s->get());
  // Without a user value for "mode" the switch is not_found, whatever the default mode says.
  if (!pair.proxy_enable) return absent(value);
  return *pair.proxy_enable;
}

Result<void, ProxySettingsError> LinuxProxySettings::set_text(ProxyValue value, std::string_view text) {
  auto s = open_schema(kProxySchema);
  if (!s) return std::move(s).error();
  switch (value) {
    case ProxyValue::auto_config_url: {
      // The current pair is read first so that write_pair receives both halves, though with a URL
      // present it picks 'auto' whatever the switch says.
      auto pair = read_pair(s->get());
      pair.auto_config_url = std::string(text);
      return write_pair(s->get(), pair);
    }
    case ProxyValue::proxy_server: {
      auto http = open_schema(kProxyHttpSchema);
      if (!http) return std::move(http).error();
      return write_host_port(http->get(), text);
    }
    case ProxyValue::proxy_override: return write_ignore_hosts(s->get(), text);
    case ProxyValue::proxy_enable: break;
  }
  return failed(std::string(proxy_value_name(value)) + " 的类型不符");
}

Result<void, ProxySettingsError> LinuxProxySettings::set_number(ProxyValue value, std::uint32_t number) {
  if (value != ProxyValue::proxy_enable) return failed(std::string(proxy_value_name(value)) + " 的类型不符");
  auto s = open_schema(kProxySchema);
  if (!s) return std::move(s).error();
  auto pair = read_pair(s->get());
  // With no URL in force, 1 turns 'none' into 'manual', and any nonzero number does the same. With
  // a URL in force, "mode" stays 'auto'.
  pair.proxy_enable = number;
  return write_pair(s->get(), pair);
}

Result<void, ProxySettingsError> LinuxProxySettings::reset(ProxyValue value) {
  auto s = open_schema(kProxySchema);
  if (!s) return std::move(s).error();
  switch (value) {
    case ProxyValue::auto_config_url: {
      auto pair = read_pair(s->get());
      // Under a user-set 'auto' the pair holds the URL and 0, so dropping the URL leaves "mode" at
      // 'none'. Under 'manual' the switch is 1 and the mode stays as it was.
      pair.auto_config_url.reset();
      return write_pair(s->get(), pair);
    }
    case ProxyValue::proxy_enable: {
      auto pair = read_pair(s->get());
      // With no URL left in the pair, write_pair resets "mode" to its default; with one, it stays
      // 'auto'.
      pair.proxy_enable.reset();
      return write_pair(s->get(), pair);
    }
    case ProxyValue::proxy_server: {
      auto http = open_schema(kProxyHttpSchema);
      if (!http) return std::move(http).error();
      if (auto r = reset_key(http->get(), "host"); !r) return r;
      return reset_key(http->get(), "port");
    }
    case ProxyValue::proxy_override: return reset_key(s->get(), "ignore-hosts");
  }
  return {};
}

// Returns one entry per key in kStoredKeys order. A key without a user value still gets an entry,
// with no value, so that restoring resets it instead of leaving a later change behind.
Result<std::vector<StoredProxySetting>, ProxySettingsError> LinuxProxySettings::read_stored_settings() {
  auto s = open_schema(kProxySchema);
  if (!s) return std::move(s).error();
  auto http = open_schema(kProxyHttpSchema);
  if (!http) return std::move(http).error();
  std::vector<StoredProxySetting> out;
  for (const auto& k : kStoredKeys) {
    StoredProxySetting setting{stored_name(k), std::nullopt};
    if (VariantPtr value{g_settings_get_user_value(k.in_http_schema ? http->get() : s->get(), k.key)}) {
      // FALSE leaves out type annotations; parse_stored supplies the type from the schema when the
      // text is read back.
      gchar* text = g_variant_print(value.get(), FALSE);
      setting.value = text;
      g_free(text);
    }
    out.push_back(std::move(setting));
  }
  return out;
}

Result<void, ProxySettingsError> LinuxProxySettings::write_stored_settings(const std::vector<StoredProxySetting>& settings) {
  auto s = open_schema(kProxySchema);
  if (!s) return std::move(s).error();
  auto http = open_schema(kProxyHttpSchema);
  if (!http) return std::move(http).error();
  // Checked whole before anything is written: the value for each key, none for no user value.
  std::array<std::optional<VariantPtr>, kStoredKeys.size()> recorded;
  // A slot has three states: empty when the key is not in the list and will be left alone, a null
  // pointer when it is to be reset, and a value when it is to be written.
  for (const auto& setting : settings) {
    const auto k = std::find_if(kStoredKeys.begin(), kStoredKeys.end(),
                                [&](const StoredKey& key) { return stored_name(key) == setting.name; });
    if (k == kStoredKeys.end()) return failed("未知的代理设置项 " + setting.name);
    auto& slot = recorded[static_cast<std::size_t>(k - kStoredKeys.begin())];
    // A null pointer still makes the slot engaged, so a repeated name is caught even when its
    // first entry was a reset.
    if (slot) return failed("代理设置项 " + setting.name + " 记录了两次");
    GSettings* owner = k->in_http_schema ? http->get() : s->get();
    if (!setting.value) {
      // Engages the slot with a null pointer, which put_stored turns into a reset.
      slot.emplace();
      continue;
    }
    auto value = parse_stored(owner, *k, *setting.value);
    if (!value) return std::move(value).error();
    slot = std::move(value).value();
  }
  // Follows the order of kStoredKeys, not that of the list, so "mode" comes last and takes effect
  // once host, port and URL are in place. The first failure ends the loop, and keys written before
  // it keep their new values.
  for (std::size_t i = 0; i < kStoredKeys.size(); ++i) {
    if (!recorded[i]) continue;
    const auto& k = kStoredKeys[i];
    if (auto r = put_stored(k.in_http_schema ? http->get() : s->get(), k.key, *recorded[i]); !r) return r;
  }
  return {};
}

Result<void, ProxySettingsError> LinuxProxySettings::announce_change() {
  // Readers of GSettings are notified by the backend; the flush makes the change durable and
  // visible to other processes before anyone is told to look.
  g_settings_sync();
  return {};
}

// Nothing needs reloading, since each read opens its settings afresh.
Result<void, ProxySettingsError> LinuxProxySettings::refresh() { return {}; }

// One locked key of these two is enough, because write_pair may need to change both. Locks on
// host, port or ignore-hosts do not count here.
Result<bool, ProxySettingsError> LinuxProxySettings::managed_by_policy() {
  auto s = open_schema(kProxySchema);
  if (!s) return std::move(s).error();
  return !g_settings_is_writable(s->get(), "mode") || !g_settings_is_writable(s->get(), "autoconfig-url");
}

}  // namespace vuru::platform
