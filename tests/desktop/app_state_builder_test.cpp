// The state builder: the realtime and local-routing controls a caller hands in are the ones the
// state holds; without them it builds the real managers; without a credential store it fails.
#include "desktop/composition/app_state_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "desktop/app_state/manager_controls.hpp"
#include "desktop/local_routing/local_routing_manager.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/common/desktop_driver.hpp"
#include "tests/common/small_disk.hpp"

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
      EXPECT_EQ(&*state.services()->realtime, realtime.get());
      EXPECT_EQ(&*state.services()->local_routing, routing.get());
    } else {
      EXPECT_NE(state.services()->realtime->manager(), nullptr);
      EXPECT_NE(dynamic_cast<local_routing::LocalRoutingManager*>(&*state.services()->local_routing), nullptr);
    }
  }
}

std::vector<std::string> notice_codes(const AppState& state) {
  std::vector<std::string> codes;
  for (const auto& notice : state.startup_notices()) codes.push_back(notice.code);
  return codes;
}

void put_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Damaged files of the program's own never stop the start: the window is told what happened.
TEST(AppStateBuilder, DamagedFilesStartWithNoticesForTheWindow) {
  testing::DesktopDriver desktop;
  {
    const auto folder = desktop.temp_folder() / "workspace-and-preferences";
    put_file(folder / "Vexlin" / "Vuru" / "content-workspace.json", "{\"pointer_ver");
    put_file(folder / "local-routing" / "local-routing-preferences-v1.json", "garbage");
    auto built = composition::build_app_state(options_in(folder));
    ASSERT_TRUE(built) << built.error().display();
    EXPECT_EQ(notice_codes(**built), (std::vector<std::string>{"CONTENT_WORKSPACE_POINTER_SET_ASIDE",
                                                               "LOCAL_ROUTING_PREFERENCES_SET_ASIDE"}));
    for (const auto& notice : (*built)->startup_notices()) {
      EXPECT_EQ(notice.level, "warning");
      EXPECT_NE(notice.message.find(".corrupt-"), std::string::npos) << notice.message;
    }
    EXPECT_NE(dynamic_cast<local_routing::LocalRoutingManager*>(&*(*built)->services()->local_routing), nullptr);
  }
  {
    const auto folder = desktop.temp_folder() / "lease";
    const auto lease = folder / "local-routing" / "proxy-lease-v1.json";
    put_file(lease, "{\"schema_version\":2,");
    auto built = composition::build_app_state(options_in(folder));
    ASSERT_TRUE(built) << built.error().display();
    EXPECT_EQ(notice_codes(**built), (std::vector<std::string>{"LOCAL_ROUTING_START_FAILED"}));
    const auto& message = (*built)->startup_notices().front().message;
    EXPECT_NE(message.find(lease.string()), std::string::npos) << message;
    EXPECT_NE(message.find("--cleanup-local-routing"), std::string::npos) << message;
    EXPECT_TRUE(std::filesystem::exists(lease)) << "the lease says what to restore and is kept";
  }
}

// A folder where one of the program's record files belongs is set aside as a damaged file is:
// the start goes on, the window is told where it went, and what the folder held is kept.
TEST(AppStateBuilder, AFolderInARecordFilesPlaceIsSetAsideAndTheStartGoesOn) {
  testing::DesktopDriver desktop;
  struct Case {
    const char* name;
    std::filesystem::path entry;  // below the data folder
    const char* notice;
  };
  const Case cases[] = {
      {"workspace pointer", "content-workspace.json", "CONTENT_WORKSPACE_POINTER_SET_ASIDE"},
      {"workspace manifest", "workspace/workspace-manifest.json", "CONTENT_WORKSPACE_MANIFEST_SET_ASIDE"},
      {"realtime cursors", "realtime/cursors-v1.json", "REALTIME_CURSORS_SET_ASIDE"},
      {"settings", "settings.json", "DESKTOP_SETTINGS_SET_ASIDE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = desktop.temp_folder() / "misplaced" / c.name;
    const auto entry = folder / "Vexlin" / "Vuru" / c.entry;
    put_file(entry / "kept.txt", "the user's");
    auto built = composition::build_app_state(options_in(folder));
    ASSERT_TRUE(built) << built.error().display();
    const auto codes = notice_codes(**built);
    ASSERT_NE(std::find(codes.begin(), codes.end(), c.notice), codes.end()) << ::testing::PrintToString(codes);
    for (const auto& notice : (*built)->startup_notices()) {
      if (notice.code != c.notice) continue;
      EXPECT_NE(notice.message.find(entry.string() + ".corrupt-"), std::string::npos) << notice.message;
    }
    EXPECT_FALSE(std::filesystem::is_directory(entry));
    std::vector<std::filesystem::path> aside;
    for (const auto& sibling : std::filesystem::directory_iterator(entry.parent_path())) {
      if (sibling.path().filename().string().starts_with(entry.filename().string() + ".corrupt-")) aside.push_back(sibling.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(aside.front() / "kept.txt"));
    // The store behind the entry works again: a settings change is saved.
    settings::SettingsUpdateRequest change;
    change.close_to_tray = false;
    auto saved = (*built)->services()->settings->save(change);
    EXPECT_TRUE(saved) << saved.error().display();
  }
}

// A start rewrites the workspace pointer; a full data disk must not stop it.
TEST(AppStateBuilder, AFullDataDiskStartsAndSaysSo) {
  vuru::test::SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs: " << disk.why_not_mounted();
  ASSERT_TRUE(composition::build_app_state(options_in(disk.path())));
  disk.fill();
  auto built = composition::build_app_state(options_in(disk.path()));
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(notice_codes(**built), (std::vector<std::string>{"CONTENT_WORKSPACE_DISK_FULL"}));
  EXPECT_NE((*built)->startup_notices().front().message.find("磁盘空间已满"), std::string::npos);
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
