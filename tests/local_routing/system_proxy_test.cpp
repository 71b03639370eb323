// The system proxy controller over an in-memory settings store: the recovery lease, apply and
// restore with their failure branches, and the PAC URL rule.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/local_routing/system_proxy.hpp"
#include "platform/proxy_settings_store.hpp"

namespace vuru::core::local_routing {
namespace {

using platform::InMemoryProxySettings;
using platform::ProxyValue;
using Call = InMemoryProxySettings::Call;

constexpr std::string_view kUrl1 = "http://127.0.0.1:51234/pac/abc/proxy.pac";
constexpr std::string_view kUrl2 = "http://127.0.0.1:51235/pac/def/proxy.pac";

struct LeaseFolder {
  std::filesystem::path root;
  LeaseFolder() {
    root = std::filesystem::temp_directory_path() / ("vuru-lease-" + Uuid::v4().value().to_string());
    std::filesystem::create_directories(root);
  }
  ~LeaseFolder() { std::filesystem::remove_all(root); }
  std::filesystem::path lease() const { return root / "local-routing" / "proxy-lease-v1.json"; }
};

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

struct Fixture {
  LeaseFolder folder;
  std::shared_ptr<InMemoryProxySettings> settings = std::make_shared<InMemoryProxySettings>();
  SystemProxyController controller{folder.lease(), settings};

  ProxySettingsSnapshot current() { return system_proxy::read_current_settings(*settings).value(); }
};

TEST(PacUrlRule, AcceptsOnlyLoopbackHttpWithRandomPath) {
  const std::string rule = "GNOME 系统代理操作失败：PAC URL 必须是带随机路径的 127.0.0.1 HTTP 地址";
  struct Case {
    std::string_view url;
    std::string expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:51234/pac/abc/proxy.pac", "ok"},
      {"http://127.0.0.1:51234/pac/abc/proxy.pac?x=1", "ok"},
      {"https://127.0.0.1:51234/pac/abc/proxy.pac", rule},
      {"http://localhost:51234/pac/abc/proxy.pac", rule},
      {"http://127.0.0.1/pac/abc/proxy.pac", rule},
      {"http://127.0.0.1:80/pac/abc/proxy.pac", rule},
      {"http://127.0.0.1:51234/pac/abc/proxy.pac#f", rule},
      {"http://u@127.0.0.1:51234/pac/abc/proxy.pac", rule},
      {"http://127.0.0.1:51234/pac/abc/other.pac", rule},
      {"http://127.0.0.1:51234/x/pac/abc/proxy.pac", rule},
      {"not a url", "GNOME 系统代理操作失败：PAC URL 格式无效"},
  };
  for (const auto& c : cases) {
    auto r = system_proxy::validate_pac_url(c.url);
    EXPECT_EQ(r ? std::string("ok") : r.error().display(), c.expected) << c.url;
  }
}

TEST(SystemProxyController, OverrideRecordsForeignSettingsAndRestoreBringsThemBack) {
  Fixture f;
  f.settings->put(ProxyValue::auto_config_url, std::string("http://corp.example/proxy.pac"));
  f.settings->put(ProxyValue::proxy_enable, 1u);
  f.settings->put(ProxyValue::proxy_server, std::string("corp:3128"));
  const auto before = f.current();

  auto inspected = f.controller.inspect(std::nullopt).value();
  EXPECT_EQ(inspected.conflict_kind, SystemProxyConflictKind::multiple_proxy_modes);
  auto refused = f.controller.apply_pac_url(kUrl1, false).value();
  EXPECT_EQ(refused.kind, ProxyApplyOutcome::Kind::conflict);
  EXPECT_FALSE(std::filesystem::exists(f.folder.lease()));

  EXPECT_EQ(f.controller.apply_pac_url(kUrl1, true).value().kind, ProxyApplyOutcome::Kind::applied);
  EXPECT_EQ(f.current().auto_config_url, std::string(kUrl1));
  EXPECT_EQ(f.current().proxy_enable, 0u);
  EXPECT_EQ(f.current().proxy_server, "corp:3128");  // never touched by apply
  EXPECT_TRUE(f.controller.inspect(std::nullopt).value().vexlin_owned);

  // A refresh to a second URL keeps the snapshot from before the first apply.
  EXPECT_EQ(f.controller.apply_pac_url(kUrl2, false).value().kind, ProxyApplyOutcome::Kind::applied);
  EXPECT_EQ(ProxyLease::load(f.folder.lease()).value()->snapshot, before);

  ASSERT_TRUE(f.controller.restore());
  EXPECT_EQ(f.current(), before);
  EXPECT_FALSE(std::filesystem::exists(f.folder.lease()));
  EXPECT_TRUE(f.controller.restore());  // no lease: nothing to do
}

TEST(SystemProxyController, AbsentValuesAreDeletedAgainAndAlreadyAppliedWritesNothing) {
  Fixture f;
  ASSERT_EQ(f.controller.apply_pac_url(kUrl1, false).value().kind, ProxyApplyOutcome::Kind::applied);
  const std::string lease_text = file_text(f.folder.lease());
  EXPECT_NE(lease_text.find("\"owner_application\": \"com.vexlin.vuru.local-routing\""), std::string::npos);
  EXPECT_NE(lease_text.find("\"legacy_owner_installation_id\": null"), std::string::npos);
  EXPECT_EQ(f.controller.apply_pac_url(kUrl1, false).value().kind, ProxyApplyOutcome::Kind::already_applied);
  EXPECT_EQ(file_text(f.folder.lease()), lease_text);
  ASSERT_TRUE(f.controller.restore());
  EXPECT_FALSE(f.settings->get(ProxyValue::auto_config_url));
  EXPECT_FALSE(f.settings->get(ProxyValue::proxy_enable));
}

TEST(SystemProxyController, PolicyBlocksEvenOverrideAndAnAppliedUrl) {
  Fixture f;
  ASSERT_EQ(f.controller.apply_pac_url(kUrl1, false).value().kind, ProxyApplyOutcome::Kind::applied);
  f.settings->set_policy(true);
  for (bool override : {false, true}) {
    auto outcome = f.controller.apply_pac_url(kUrl1, override).value();
    EXPECT_EQ(outcome.kind, ProxyApplyOutcome::Kind::blocked_by_policy);
    EXPECT_EQ(outcome.inspection->conflict_kind, SystemProxyConflictKind::managed_by_policy);
  }
}

TEST(SystemProxyController, SettingsChangedByTheUserAreLeftAloneAndOnlyTheLeaseGoes) {
  Fixture f;
  ASSERT_TRUE(f.controller.apply_pac_url(kUrl1, false));
  f.settings->put(ProxyValue::auto_config_url, std::string("http://other.example/p.pac"));
  ASSERT_TRUE(f.controller.restore());
  EXPECT_FALSE(std::filesystem::exists(f.folder.lease()));
  EXPECT_EQ(f.current().auto_config_url, "http://other.example/p.pac");
}

TEST(SystemProxyController, FailuresRollBackOrKeepTheLease) {
  {  // a failed notification rolls the apply back
    Fixture f;
    f.settings->put(ProxyValue::proxy_override, std::string("localhost;*.lan"));
    const auto before = f.current();
    f.settings->fail(Call::announce_change, "bus gone");
    auto r = f.controller.apply_pac_url(kUrl1, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "GNOME 系统代理操作失败：通知 GNOME 代理设置变化失败：bus gone");
    f.settings->clear_failures();
    EXPECT_EQ(f.current(), before);
    EXPECT_FALSE(std::filesystem::exists(f.folder.lease()));
  }
  {  // a failed write of the PAC URL as well
    Fixture f;
    f.settings->fail(Call::set, "locked", ProxyValue::auto_config_url);
    auto r = f.controller.apply_pac_url(kUrl1, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "GNOME 系统代理操作失败：无法设置 Vexlin PAC URL：locked");
    f.settings->clear_failures();
    EXPECT_FALSE(f.settings->get(ProxyValue::proxy_enable));
    EXPECT_FALSE(std::filesystem::exists(f.folder.lease()));
  }
  {  // a failed restore keeps the lease for the next try
    Fixture f;
    ASSERT_TRUE(f.controller.apply_pac_url(kUrl1, false));
    f.settings->fail(Call::reset, "denied", ProxyValue::auto_config_url);
    auto r = f.controller.restore();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "GNOME 系统代理操作失败：无法删除代理设置 AutoConfigURL：denied");
    EXPECT_TRUE(std::filesystem::exists(f.folder.lease()));
    f.settings->clear_failures();
    EXPECT_TRUE(f.controller.restore());
    EXPECT_FALSE(std::filesystem::exists(f.folder.lease()));
  }
  {  // read failures name the operation
    Fixture f;
    f.settings->fail(Call::open_for_reading, "schema missing");
    EXPECT_EQ(f.controller.inspect(std::nullopt).error().display(),
              "GNOME 系统代理操作失败：无法读取当前用户 GNOME 代理设置：schema missing");
    f.settings->clear_failures();
    f.settings->put(ProxyValue::proxy_enable, std::string("text"));
    EXPECT_EQ(f.controller.inspect(std::nullopt).error().display(),
              "GNOME 系统代理操作失败：无法读取代理设置 ProxyEnable：ProxyEnable 的类型不符");
  }
}

TEST(SystemProxyController, EnabledFixedProxyWithoutServerIsNoConflict) {
  Fixture f;
  f.settings->put(ProxyValue::proxy_enable, 1u);
  f.settings->put(ProxyValue::proxy_server, std::string("  "));
  auto inspection = f.controller.inspect(std::nullopt).value();
  EXPECT_FALSE(inspection.manual_proxy_enabled);
  EXPECT_EQ(inspection.manual_proxy_server, "  ");
  EXPECT_EQ(inspection.conflict_kind, SystemProxyConflictKind::none);
  EXPECT_EQ(json::to_text(inspection).value(),
            R"({"existing_pac_url":null,"manual_proxy_enabled":false,"manual_proxy_server":"  ",)"
            R"("managed_by_policy":false,"vexlin_owned":false,"conflict_kind":"none"})");
}

TEST(ProxyLeaseFile, ForeignOwnerLegacyFormAndBadVersions) {
  Fixture f;
  write_file(f.folder.lease(),
             R"({"schema_version":2,"owner_application":"other","pac_url":"x","snapshot":{},"applied_at":"2026-01-01T00:00:00Z"})");
  const std::string owner = "GNOME 系统代理操作失败：代理恢复租约不属于 Vexlin Vuru";
  EXPECT_EQ(f.controller.inspect(std::nullopt).error().display(), owner);
  EXPECT_EQ(f.controller.apply_pac_url(kUrl1, true).error().display(), owner);
  EXPECT_EQ(f.controller.restore().error().display(), owner);
  EXPECT_TRUE(std::filesystem::exists(f.folder.lease()));

  write_file(f.folder.lease(),
             R"({"schema_version":1,"pac_url":"http://127.0.0.1:1/pac/a/proxy.pac","snapshot":{"proxy_enable":1},)"
             R"("owner_installation_id":"0190A000-0000-7000-8000-000000000001"})");
  auto legacy = ProxyLease::load(f.folder.lease()).value().value();
  EXPECT_EQ(legacy.schema_version, 2u);
  EXPECT_EQ(legacy.owner_application, kLeaseOwner);
  EXPECT_EQ(legacy.snapshot.proxy_enable, 1u);
  EXPECT_EQ(legacy.legacy_owner_installation_id->to_string(), "0190a000-0000-7000-8000-000000000001");

  struct Case {
    std::string_view text;
    std::string_view starts;
  };
  const Case cases[] = {
      {R"({"schema_version":3,"owner_application":"com.vexlin.vuru.local-routing","pac_url":"x","snapshot":{},"applied_at":"2026-01-01T00:00:00Z"})",
       "GNOME 系统代理操作失败：不支持的代理恢复租约版本：3"},
      {R"({"schema_version":1,"snapshot":{}})", "GNOME 系统代理操作失败：旧版代理恢复租约缺少 PAC URL"},
      {R"({"schema_version":1,"pac_url":"x"})", "GNOME 系统代理操作失败：旧版代理恢复租约缺少系统代理快照"},
      {R"({"schema_version":2,"owner_application":"com.vexlin.vuru.local-routing","pac_url":"x","snapshot":{}})",
       "Linux 本地 JSON 数据处理失败："},
      {R"({"schema_version":2,"owner_application":"com.vexlin.vuru.local-routing","owner_installation_id":null,)"
       R"("legacy_owner_installation_id":null,"pac_url":"x","snapshot":{},"applied_at":"2026-01-01T00:00:00Z"})",
       "Linux 本地 JSON 数据处理失败："},
      {"{", "Linux 本地 JSON 数据处理失败："},
  };
  for (const auto& c : cases) {
    write_file(f.folder.lease(), c.text);
    auto r = ProxyLease::load(f.folder.lease());
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().display().starts_with(c.starts)) << r.error().display();
  }
}

}  // namespace
}  // namespace vuru::core::local_routing

#include "core/local_routing/certificate_authority.hpp"
#include "core/local_routing/cleanup.hpp"
#include "core/local_routing/state_file.hpp"
#include "platform/credential_store_in_memory.hpp"

namespace vuru::core::local_routing {
namespace {

// Sets or clears environment variables for one scope.
class EnvironmentScope {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~EnvironmentScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1); else ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(LocalRoutingCleanup, WithoutDataFolderFailsYetRemovesTheAuthority) {
  platform::InMemoryCredentialStore credentials;
  platform::InMemoryRootCertificateStore roots;
  auto ca = LocalCertificateAuthority::load_or_create(credentials).value();
  ASSERT_TRUE(ca->install_root(roots));
  EnvironmentScope env;
  env.set("LOCALAPPDATA", nullptr);
  env.set("XDG_DATA_HOME", nullptr);
  env.set("HOME", nullptr);
  auto cleaned = cleanup_platform_local_routing(std::make_shared<platform::InMemoryProxySettings>(), credentials, roots);
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error().display(), "GNOME 系统代理操作失败：" + std::string(kDataFolderMissing));
  EXPECT_EQ(roots.size_for_test(), 0u);
  EXPECT_FALSE(credentials.read(kCredentialService, kCertificateAuthorityEntry).value());
}

TEST(LocalRoutingCleanup, RestoresALeftLeaseInTheDataFolder) {
  LeaseFolder folder;
  EnvironmentScope env;
  env.set("LOCALAPPDATA", folder.root.c_str());
  auto settings = std::make_shared<InMemoryProxySettings>();
  settings->put(ProxyValue::proxy_enable, 1u);
  settings->put(ProxyValue::proxy_server, std::string("corp:3128"));
  auto controller = SystemProxyController::create(settings).value();
  ASSERT_TRUE(controller.apply_pac_url(kUrl1, true));
  platform::InMemoryCredentialStore credentials;
  platform::InMemoryRootCertificateStore roots;
  ASSERT_TRUE(cleanup_platform_local_routing(settings, credentials, roots));
  EXPECT_EQ(std::get<std::uint32_t>(*settings->get(ProxyValue::proxy_enable)), 1u);
  EXPECT_FALSE(settings->get(ProxyValue::auto_config_url));
  EXPECT_FALSE(std::filesystem::exists(controller.lease_path()));
}

TEST(LocalRoutingCleanup, ADamagedLeaseIsSetAsideAndOnlyOurOwnProxyIsSwitchedOff) {
  for (const bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "the settings name our PAC URL" : "the settings are someone else's");
    LeaseFolder folder;
    EnvironmentScope env;
    env.set("LOCALAPPDATA", folder.root.c_str());
    auto settings = std::make_shared<InMemoryProxySettings>();
    settings->put(ProxyValue::auto_config_url, std::string(ours ? kUrl1 : "http://corp.example/proxy.pac"));
    auto controller = SystemProxyController::create(settings).value();
    write_file(controller.lease_path(), R"({"schema_version":2,"owner_appl)");
    // The client's own start keeps the lease: it says what to restore.
    ASSERT_FALSE(controller.restore());
    EXPECT_TRUE(std::filesystem::exists(controller.lease_path()));

    platform::InMemoryCredentialStore credentials;
    platform::InMemoryRootCertificateStore roots;
    auto cleaned = cleanup_platform_local_routing(settings, credentials, roots);
    ASSERT_TRUE(cleaned) << cleaned.error().display();
    EXPECT_FALSE(std::filesystem::exists(controller.lease_path()));
    std::size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(controller.lease_path().parent_path())) {
      if (entry.path().filename().string().starts_with("proxy-lease-v1.json.corrupt-")) {
        ++kept;
        EXPECT_EQ(file_text(entry.path()), R"({"schema_version":2,"owner_appl)");
      }
    }
    EXPECT_EQ(kept, 1u);
    if (ours) {
      EXPECT_FALSE(settings->get(ProxyValue::auto_config_url));
    } else {
      EXPECT_EQ(std::get<std::string>(*settings->get(ProxyValue::auto_config_url)), "http://corp.example/proxy.pac");
    }
    // A second run finds nothing left to do.
    EXPECT_TRUE(cleanup_platform_local_routing(settings, credentials, roots));
  }
}

}  // namespace
}  // namespace vuru::core::local_routing
