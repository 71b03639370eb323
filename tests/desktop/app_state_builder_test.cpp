// The state builder: the realtime and local-routing controls a caller hands in are the ones the
// state holds; without them it builds the real managers; without a credential store it fails.
#include "desktop/composition/app_state_builder.hpp"

#include <gtest/gtest.h>

#include "desktop/app_state/manager_controls.hpp"
#include "desktop/local_routing/local_routing_manager.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop {
namespace {

AppStateOptions options_in(const std::filesystem::path& folder) {
  AppStateOptions options;
  options.credential_store = std::make_shared<platform::InMemoryCredentialStore>();
  options.settings = settings::SettingsStore::load_from(folder / "Vexlin" / "Vuru" / "settings.json");
  options.exchange_rate_cache_path = folder / "exchange-rates.json";
  options.local_routing_folder = folder / "local-routing";
  return options;
}

TEST(AppStateBuilder, HoldsTheGivenControlsOrBuildsTheManagers) {
  testing::DesktopDriver desktop;
  struct Case {
    const char* name;
    bool given;
  };
  for (const Case c : {Case{"given", true}, Case{"built", false}}) {
    SCOPED_TRACE(c.name);
    auto options = options_in(desktop.temp_folder() / c.name);
    auto realtime = std::make_shared<IdleRealtime>();
    auto routing = std::make_shared<IdleLocalRouting>(false);
    if (c.given) {
      options.realtime = realtime;
      options.local_routing = routing;
    }
    auto built = composition::build_app_state(std::move(options));
    ASSERT_TRUE(built) << built.error().display();
    const auto& state = *built.value();
    if (c.given) {
      EXPECT_EQ(&state.realtime(), realtime.get());
      EXPECT_EQ(&state.local_routing(), routing.get());
    } else {
      EXPECT_NE(state.realtime().manager(), nullptr);
      EXPECT_NE(dynamic_cast<local_routing::LocalRoutingManager*>(&state.local_routing()), nullptr);
    }
  }
}

TEST(AppStateBuilder, RefusesToBuildWithoutACredentialStore) {
  testing::DesktopDriver desktop;
  auto options = options_in(desktop.temp_folder());
  options.credential_store = nullptr;
  auto built = composition::build_app_state(std::move(options));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind(), core::CoreError::Kind::InvalidConfig);
  EXPECT_EQ(built.error().display(), "客户端配置无效：缺少安全存储");
}

}  // namespace
}  // namespace vuru::desktop
