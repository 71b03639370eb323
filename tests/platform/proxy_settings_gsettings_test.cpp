// The GSettings proxy store, always on GIO's memory backend (tests/common/gsettings_memory.hpp), so
// the desktop's own proxy settings are never touched.

#include "platform/proxy_settings_gsettings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/gsettings_memory.hpp"

namespace vuru::platform {
namespace {

TEST(LinuxProxySettings, MapsTheFourValuesOntoGnomeProxyKeys) {
  if (!vuru::test::on_memory_gsettings_backend()) {
    ASSERT_EQ(vuru::test::rerun_on_memory_gsettings_backend(), 0);
    return;
  }
  LinuxProxySettings s;
  if (!s.open_for_reading()) GTEST_SKIP() << "org.gnome.system.proxy is not installed";
  EXPECT_FALSE(s.managed_by_policy().value());
  // Nothing set: every value absent.
  EXPECT_TRUE(s.read_text(ProxyValue::auto_config_url).error().is_not_found());
  EXPECT_TRUE(s.read_number(ProxyValue::proxy_enable).error().is_not_found());
  EXPECT_TRUE(s.read_text(ProxyValue::proxy_server).error().is_not_found());
  EXPECT_TRUE(s.read_text(ProxyValue::proxy_override).error().is_not_found());

  // A manual proxy as the user sets it.
  ASSERT_TRUE(s.set_number(ProxyValue::proxy_enable, 1));
  ASSERT_TRUE(s.set_text(ProxyValue::proxy_server, "corp.example:3128"));
  ASSERT_TRUE(s.set_text(ProxyValue::proxy_override, "localhost;127.0.0.0/8"));
  EXPECT_EQ(s.read_number(ProxyValue::proxy_enable).value(), 1u);
  EXPECT_EQ(s.read_text(ProxyValue::proxy_server).value(), "corp.example:3128");
  EXPECT_EQ(s.read_text(ProxyValue::proxy_override).value(), "localhost;127.0.0.0/8");
  EXPECT_TRUE(s.read_text(ProxyValue::auto_config_url).error().is_not_found());

  // The PAC as apply writes it, then everything back to no user value.
  ASSERT_TRUE(s.set_number(ProxyValue::proxy_enable, 0));
  ASSERT_TRUE(s.set_text(ProxyValue::auto_config_url, "http://127.0.0.1:5/pac/a/proxy.pac"));
  EXPECT_EQ(s.read_text(ProxyValue::auto_config_url).value(), "http://127.0.0.1:5/pac/a/proxy.pac");
  EXPECT_EQ(s.read_number(ProxyValue::proxy_enable).value(), 0u);
  ASSERT_TRUE(s.announce_change());
  for (auto value : {ProxyValue::auto_config_url, ProxyValue::proxy_enable, ProxyValue::proxy_server,
                     ProxyValue::proxy_override})
    ASSERT_TRUE(s.reset(value));
  EXPECT_TRUE(s.read_number(ProxyValue::proxy_enable).error().is_not_found());
  EXPECT_TRUE(s.read_text(ProxyValue::proxy_server).error().is_not_found());
  EXPECT_FALSE(s.read_text(ProxyValue::proxy_enable));  // a number is not read as text
}

using vuru::test::kGnomeAutoconfigUrl;
using vuru::test::kGnomeHost;
using vuru::test::kGnomeIgnoreHosts;
using vuru::test::kGnomeMode;
using vuru::test::kGnomePort;

std::vector<StoredProxySetting> stored(LinuxProxySettings& s) { return s.read_stored_settings().value(); }

// What GNOME keeps beyond the four values (a PAC URL outside 'auto', a user value equal to the
// default) comes back exactly after the four values were rewritten as an apply does.
TEST(LinuxProxySettings, StoredSettingsPutEveryKeyBackExactly) {
  if (!vuru::test::on_memory_gsettings_backend()) {
    ASSERT_EQ(vuru::test::rerun_on_memory_gsettings_backend(), 0);
    return;
  }
  LinuxProxySettings s;
  if (!s.open_for_reading()) GTEST_SKIP() << "org.gnome.system.proxy is not installed";
  const std::vector<StoredProxySetting> nothing_set = {
      {kGnomeHost, std::nullopt}, {kGnomePort, std::nullopt}, {kGnomeIgnoreHosts, std::nullopt},
      {kGnomeAutoconfigUrl, std::nullopt}, {kGnomeMode, std::nullopt}};
  EXPECT_EQ(stored(s), nothing_set);

  const std::vector<std::vector<StoredProxySetting>> previous = {
      {{kGnomeHost, std::nullopt}, {kGnomePort, "0"}, {kGnomeIgnoreHosts, "['localhost', '*.corp.test']"},
       {kGnomeAutoconfigUrl, "'http://wpad.corp.test/proxy.pac'"}, {kGnomeMode, "'none'"}},
      {{kGnomeHost, "'proxy.corp.test'"}, {kGnomePort, "3128"}, {kGnomeIgnoreHosts, "@as []"},
       {kGnomeAutoconfigUrl, "'http://wpad.corp.test/it\\'s.pac'"}, {kGnomeMode, "'manual'"}},
      {{kGnomeHost, std::nullopt}, {kGnomePort, std::nullopt}, {kGnomeIgnoreHosts, "['localhost']"},
       {kGnomeAutoconfigUrl, "'http://wpad.corp.test/proxy.pac'"}, {kGnomeMode, "'auto'"}},
      nothing_set,
  };
  for (const auto& before : previous) {
    ASSERT_TRUE(s.write_stored_settings(before));
    const auto recorded = stored(s);
    // An apply: the fixed proxy off, then our PAC URL, which puts the mode to 'auto'.
    ASSERT_TRUE(s.set_number(ProxyValue::proxy_enable, 0));
    ASSERT_TRUE(s.set_text(ProxyValue::auto_config_url, "http://127.0.0.1:5/pac/a/proxy.pac"));
    ASSERT_NE(stored(s), recorded);
    ASSERT_TRUE(s.write_stored_settings(recorded));
    EXPECT_EQ(stored(s), recorded) << before.back().value.value_or("no mode");
  }
  ASSERT_TRUE(s.write_stored_settings(previous[0]));
  EXPECT_EQ(stored(s), previous[0]);
  // Mode 'none' with a kept URL: the URL is not in force, so AutoConfigURL stays absent.
  EXPECT_TRUE(s.read_text(ProxyValue::auto_config_url).error().is_not_found());
  EXPECT_EQ(s.read_number(ProxyValue::proxy_enable).value(), 0u);
}

TEST(LinuxProxySettings, AStoredRecordItCannotTakeWritesNothing) {
  if (!vuru::test::on_memory_gsettings_backend()) {
    ASSERT_EQ(vuru::test::rerun_on_memory_gsettings_backend(), 0);
    return;
  }
  LinuxProxySettings s;
  if (!s.open_for_reading()) GTEST_SKIP() << "org.gnome.system.proxy is not installed";
  ASSERT_TRUE(s.write_stored_settings({{kGnomeAutoconfigUrl, "'http://wpad.corp.test/proxy.pac'"}, {kGnomeMode, "'auto'"}}));
  const auto before = stored(s);
  struct Case {
    std::vector<StoredProxySetting> record;
    std::string error;
  };
  const std::string bad_mode = "设置项 org.gnome.system.proxy mode 的记录值无效";
  const Case cases[] = {
      {{{kGnomeHost, "'a'"}, {"org.gnome.system.proxy.socks host", "'b'"}},
       "未知的代理设置项 org.gnome.system.proxy.socks host"},
      {{{kGnomeMode, "'none'"}, {kGnomeMode, "'manual'"}}, "代理设置项 org.gnome.system.proxy mode 记录了两次"},
      {{{kGnomeHost, "'a'"}, {kGnomeMode, "'bogus'"}}, bad_mode},
      {{{kGnomeHost, "'a'"}, {kGnomeMode, "'none"}}, bad_mode},
      {{{kGnomeHost, "'a'"}, {kGnomeMode, std::string("'none'\0'", 8)}}, bad_mode},
      {{{kGnomeHost, "'a'"}, {kGnomePort, "'3128'"}}, "设置项 org.gnome.system.proxy.http port 的记录值无效"},
      {{{kGnomeHost, "'a'"}, {kGnomeIgnoreHosts, "'localhost'"}}, "设置项 org.gnome.system.proxy ignore-hosts 的记录值无效"},
  };
  for (const auto& c : cases) {
    auto written = s.write_stored_settings(c.record);
    ASSERT_FALSE(written) << c.error;
    EXPECT_EQ(written.error().text(), c.error);
    EXPECT_EQ(stored(s), before) << c.error;
  }
}

}  // namespace
}  // namespace vuru::platform
