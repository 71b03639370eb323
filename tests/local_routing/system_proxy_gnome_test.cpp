// The system proxy controller over GNOME's proxy settings, on GIO's memory backend: whatever the
// user's mode, apply and a restore by the next process put every key back as it was, and a lease
// that records only the four values (as leases did before) still restores.

#include "core/local_routing/system_proxy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/proxy_settings_gsettings.hpp"
#include "tests/common/gsettings_memory.hpp"

namespace vuru::core::local_routing {
namespace {

using platform::LinuxProxySettings;
using platform::ProxyValue;
using platform::StoredProxySetting;

// The handwritten leases below carry this same URL as their pac_url, so change them together; the
// tests put it into the settings to stand for an address that routing applied.
constexpr std::string_view kGnomePacUrl = "http://127.0.0.1:51234/pac/abc/proxy.pac";
using test::kGnomeAutoconfigUrl;
using test::kGnomeHost;
using test::kGnomeIgnoreHosts;
using test::kGnomeMode;
using test::kGnomePort;

// The lease path is built from root, and members are initialised in the order of their
// declaration, so root has to stay first. The destructor removes the lease folder but leaves the
// settings alone, so each test writes the settings it starts from.
struct GnomeProxyFixture {
  std::filesystem::path root = std::filesystem::temp_directory_path() / ("vuru-gnome-lease-" + Uuid::v4().value().to_string());
  std::filesystem::path lease = root / "local-routing" / "proxy-lease-v1.json";
  std::shared_ptr<LinuxProxySettings> settings = std::make_shared<LinuxProxySettings>();

  ~GnomeProxyFixture() { std::filesystem::remove_all(root); }
  // The list comes in a fixed order: host, port, ignored hosts, autoconfig URL, mode. Tests
  // compare whole vectors, so expected lists must follow it.
  std::vector<StoredProxySetting> stored() const { return settings->read_stored_settings().value(); }
  // A controller of its own, as the clean-up run or the next start builds one.
  SystemProxyController next_process() const { return {lease, std::make_shared<LinuxProxySettings>()}; }
  void write_lease(std::string_view text) const {
    std::filesystem::create_directories(lease.parent_path());
    std::ofstream(lease) << text;
  }
};

TEST(SystemProxyOverGnome, EveryPreviousModeComesBackExactly) {
  // A process that is not on the memory backend touches no proxy settings here: it checks that the
  // rerun returned 0 and leaves before the fixture is made.
  if (!vuru::test::on_memory_gsettings_backend()) {
    ASSERT_EQ(vuru::test::rerun_on_memory_gsettings_backend(), 0);
    return;
  }
  GnomeProxyFixture f;
  if (!f.settings->open_for_reading()) GTEST_SKIP() << "org.gnome.system.proxy is not installed";
  // The values are GVariant text, so strings carry their own single quotes and the port does not.
  // nullopt means that the key has no stored value, which is not the same as a stored default: the
  // port "0" in the third case must come back as "0", and the unset port in the first as unset.
  const std::vector<std::vector<StoredProxySetting>> previous = {
      {{kGnomeHost, std::nullopt}, {kGnomePort, std::nullopt}, {kGnomeIgnoreHosts, "['localhost', '*.corp.test']"},
       {kGnomeAutoconfigUrl, "'http://wpad.corp.test/proxy.pac'"}, {kGnomeMode, "'none'"}},
      {{kGnomeHost, "'proxy.corp.test'"}, {kGnomePort, "3128"}, {kGnomeIgnoreHosts, "['localhost', '*.corp.test']"},
       {kGnomeAutoconfigUrl, "'http://wpad.corp.test/proxy.pac'"}, {kGnomeMode, "'manual'"}},
      {{kGnomeHost, "'proxy.corp.test'"}, {kGnomePort, "0"}, {kGnomeIgnoreHosts, "['localhost', '*.corp.test']"},
       {kGnomeAutoconfigUrl, "'http://wpad.corp.test/proxy.pac'"}, {kGnomeMode, "'auto'"}},
      {{kGnomeHost, std::nullopt}, {kGnomePort, std::nullopt}, {kGnomeIgnoreHosts, std::nullopt},
       {kGnomeAutoconfigUrl, std::nullopt}, {kGnomeMode, std::nullopt}},
  };
  for (const auto& settings : previous) {
    // Mode is the last entry of each list, so it serves as the label for failures; the case with
    // no stored mode is labelled "no mode".
    const std::string mode = settings.back().value.value_or("no mode");
    // The cases run one after another on the same settings. Each lists all five keys, so nothing
    // from the previous case shows through.
    ASSERT_TRUE(f.settings->write_stored_settings(settings));
    const auto before = f.stored();
    // Makes sure that the starting state really took hold, or the comparison after the restore
    // would prove nothing.
    ASSERT_EQ(before, settings);
    const SystemProxyController controller{f.lease, f.settings};
    ASSERT_EQ(controller.apply_pac_url(kGnomePacUrl, true).value().kind, ProxyApplyOutcome::Kind::applied) << mode;
    // Shows that apply changed the settings, so the restore below has something to undo.
    EXPECT_EQ(f.settings->read_text(ProxyValue::auto_config_url).value(), kGnomePacUrl);

    // The new controller shares nothing with the first but the lease path and the settings
    // backend, so all it needs to know must come from the file.
    ASSERT_TRUE(f.next_process().restore()) << mode;
    EXPECT_EQ(f.stored(), before) << mode;
    // A finished restore removes the lease, so the next start has nothing left to put back.
    EXPECT_FALSE(std::filesystem::exists(f.lease)) << mode;
  }
}

TEST(SystemProxyOverGnome, ALeaseOfTheFourValuesStillRestores) {
  if (!vuru::test::on_memory_gsettings_backend()) {
    ASSERT_EQ(vuru::test::rerun_on_memory_gsettings_backend(), 0);
    return;
  }
  GnomeProxyFixture f;
  if (!f.settings->open_for_reading()) GTEST_SKIP() << "org.gnome.system.proxy is not installed";
  // Puts the settings in the state that an applied lease goes with: mode auto and the lease's own
  // URL, quoted as GVariant text.
  ASSERT_TRUE(f.settings->write_stored_settings(
      {{kGnomeAutoconfigUrl, "'" + std::string(kGnomePacUrl) + "'"}, {kGnomeMode, "'auto'"}}));
  f.write_lease(R"({
  "schema_version": 2,
  "owner_application": "com.vexlin.vuru.local-routing",
  "legacy_owner_installation_id": null,
  "pac_url": "http://127.0.0.1:51234/pac/abc/proxy.pac",
  "snapshot": {
    "auto_config_url": null,
    "proxy_enable": 1,
    "proxy_server": "proxy.corp.test:3128",
    "proxy_override": "localhost;*.corp.test"
  },
  "applied_at": "2026-01-01T00:00:00Z"
})");
  ASSERT_TRUE(f.next_process().restore());
  // What the four values turn into: proxy_enable 1 gives mode 'manual', "proxy.corp.test:3128"
  // splits into the host and port 3128, "localhost;*.corp.test" becomes a list of two, and the
  // null URL leaves that key unset.
  const std::vector<StoredProxySetting> manual = {
      {kGnomeHost, "'proxy.corp.test'"}, {kGnomePort, "3128"}, {kGnomeIgnoreHosts, "['localhost', '*.corp.test']"},
      {kGnomeAutoconfigUrl, std::nullopt}, {kGnomeMode, "'manual'"}};
  EXPECT_EQ(f.stored(), manual);
  EXPECT_FALSE(std::filesystem::exists(f.lease));
}

TEST(SystemProxyOverGnome, ARecordTheSettingsCannotTakeKeepsTheLease) {
  if (!vuru::test::on_memory_gsettings_backend()) {
    ASSERT_EQ(vuru::test::rerun_on_memory_gsettings_backend(), 0);
    return;
  }
  GnomeProxyFixture f;
  if (!f.settings->open_for_reading()) GTEST_SKIP() << "org.gnome.system.proxy is not installed";
  ASSERT_TRUE(f.settings->write_stored_settings(
      {{kGnomeAutoconfigUrl, "'" + std::string(kGnomePacUrl) + "'"}, {kGnomeMode, "'auto'"}}));
  const auto before = f.stored();
  // The first recorded entry is a key the settings know and the second is one they do not, so the
  // refusal is tested with a good entry standing before the bad one.
  f.write_lease(R"({"schema_version":2,"owner_application":"com.vexlin.vuru.local-routing",)"
                R"("pac_url":"http://127.0.0.1:51234/pac/abc/proxy.pac","applied_at":"2026-01-01T00:00:00Z",)"
                R"("snapshot":{"proxy_enable":1,"stored_settings":[)"
                R"({"name":"org.gnome.system.proxy mode","value":"'manual'"},)"
                R"({"name":"org.gnome.system.proxy.socks host","value":"'socks.corp.test'"}]}})");
  auto restored = f.next_process().restore();
  ASSERT_FALSE(restored);
  // The message names the entry that could not be restored.
  EXPECT_EQ(restored.error().display(),
            "GNOME 系统代理操作失败：无法恢复代理设置：未知的代理设置项 org.gnome.system.proxy.socks host");
  // Even the known mode entry has left no trace: the mode is still 'auto' and not the recorded
  // 'manual', so a record is restored whole or not at all.
  EXPECT_EQ(f.stored(), before);
  // The lease stays after a failure, so the record of the user's settings is still there for a
  // later attempt.
  EXPECT_TRUE(std::filesystem::exists(f.lease));
}

}  // namespace
}  // namespace vuru::core::local_routing
