// The state builder: the realtime and local-routing controls a caller hands in are the ones the
// state holds; without them it builds the real managers; without a credential store it fails.
#include "desktop/composition/app_state_builder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "core/common/atomic_file.hpp"
#include "core/realtime/manager.hpp"
#include "desktop/app_state/manager_controls.hpp"
#include "desktop/local_routing/local_routing_manager.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/common/desktop_driver.hpp"
#include "tests/common/small_disk.hpp"

namespace vuru::desktop {
namespace {

// Builds whole application states over temporary folders and checks what the builder holds,
// reports and leaves on disk. The options made here give each state an in-memory credential store
// and keep the listed paths under one folder, so a case is set up by writing into that folder.
// Damage placed before the build shows up in startup_notices, while damage placed after it shows
// up as notification events at the next write. The full-disk cases need a small mounted disk and
// are skipped without one.
AppStateOptions options_in(const std::filesystem::path& folder) {
  AppStateOptions options;
  options.credential_store = std::make_shared<platform::InMemoryCredentialStore>();
  // The settings file is loaded here, ahead of build_app_state, so a test has to put its files in
  // place before it calls options_in. The folder Vexlin/Vuru is the data folder that the cases'
  // entries are relative to.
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
    // Each case gets a folder of its own, so the second build does not start from files the first
    // one wrote.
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
      // Addresses are compared, so an equal but separate control would fail: the state must hold
      // the very object handed in.
      EXPECT_EQ(&*state.services()->realtime, realtime.get());
      EXPECT_EQ(&*state.services()->local_routing, routing.get());
    } else {
      EXPECT_NE(state.services()->realtime->manager(), nullptr);
      EXPECT_NE(dynamic_cast<local_routing::LocalRoutingManager*>(&*state.services()->local_routing), nullptr);
    }
  }
}

// Codes keep the order of the notices. Tests that compare the whole list therefore also fail on an
// extra notice or a changed order.
std::vector<std::string> notice_codes(const AppState& state) {
  std::vector<std::string> codes;
  for (const auto& notice : state.startup_notices()) codes.push_back(notice.code);
  return codes;
}

// Missing parent folders are created, so writing settings.json/kept.txt makes settings.json itself
// a folder. The stream is a temporary that closes at the end of its statement, so the text is on
// disk before a build reads it.
void put_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Damaged files of the program's own never stop the start: the window is told what happened.
TEST(AppStateBuilder, DamagedFilesStartWithNoticesForTheWindow) {
  testing::DesktopDriver desktop;
  {
    const auto folder = desktop.temp_folder() / "workspace-and-preferences";
    // The text breaks off inside a key, as a half-written file would, and cannot be parsed. The
    // preferences file below is not JSON at all, and each of the two must give its own notice.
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
    // Losing the preferences costs only the preferences: local routing still gets its real
    // manager.
    EXPECT_NE(dynamic_cast<local_routing::LocalRoutingManager*>(&*(*built)->services()->local_routing), nullptr);
  }
  {
    // A damaged lease is treated differently from the files above. It stays in place under its own
    // name, and the one notice gives its path and the command-line option for the cleanup.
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
    // A file below the entry's path turns the entry into a folder, and kept.txt later proves that
    // its content moved along.
    put_file(entry / "kept.txt", "the user's");
    auto built = composition::build_app_state(options_in(folder));
    ASSERT_TRUE(built) << built.error().display();
    const auto codes = notice_codes(**built);
    // The code is searched for among the notices, so this test allows others beside it, unlike the
    // whole-list comparisons above.
    ASSERT_NE(std::find(codes.begin(), codes.end(), c.notice), codes.end()) << ::testing::PrintToString(codes);
    for (const auto& notice : (*built)->startup_notices()) {
      if (notice.code != c.notice) continue;
      EXPECT_NE(notice.message.find(entry.string() + ".corrupt-"), std::string::npos) << notice.message;
    }
    // Either nothing or a regular file may stand here now, since a store may already have written
    // a new file in the freed place.
    EXPECT_FALSE(std::filesystem::is_directory(entry));
    std::vector<std::filesystem::path> aside;
    for (const auto& sibling : std::filesystem::directory_iterator(entry.parent_path())) {
      // The name is matched by prefix, such as settings.json.corrupt-, because what follows it is
      // not fixed by the test.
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

// A folder or other entry that comes to stand where a record file belongs while the client runs
// is set aside at the next write as the start would set it aside, the window is told with the
// start's code, and the write is done. On a full disk the write fails with its error and moves
// nothing.
TEST(AppStateBuilder, AnEntryInARecordFilesPlaceWhileRunningIsSetAsideAtTheNextWrite) {
  namespace fs = std::filesystem;
  using Write = std::function<core::CoreResult<void>(const AppServices&)>;
  struct Case {
    const char* name;
    fs::path entry;  // below the data folder
    const char* notice;
    // The operation that makes the store behind the entry write its file, reduced to success or an
    // error so that one loop can run every row.
    Write write;
    bool is_fifo = false;
  };
  const Write save_settings = [](const AppServices& services) -> core::CoreResult<void> {
    settings::SettingsUpdateRequest change;
    change.close_to_tray = false;
    auto saved = services.settings->save(change);
    // A successful save carries a value that Write has no room for, so only the error is passed
    // on.
    if (!saved) return std::move(saved).error();
    return {};
  };
  const Case cases[] = {
      {"settings", "settings.json", "DESKTOP_SETTINGS_SET_ASIDE", save_settings},
      {"settings, a FIFO", "settings.json", "DESKTOP_SETTINGS_SET_ASIDE", save_settings, true},
      {"workspace pointer", "content-workspace.json", "CONTENT_WORKSPACE_POINTER_SET_ASIDE",
       [](const AppServices& services) { return services.content_workspace->save_pointer(std::nullopt); }},
      {"workspace manifest", "workspace/workspace-manifest.json", "CONTENT_WORKSPACE_MANIFEST_SET_ASIDE",
       [](const AppServices& services) { return services.content_workspace->retry_pending_cleanup(); }},
      {"realtime cursors", "realtime/cursors-v1.json", "REALTIME_CURSORS_SET_ASIDE",
       [](const AppServices& services) {
         const core::realtime::RealtimeCursorContext context{"test", "https://api.example", core::Uuid::v4().value(),
                                                             core::Uuid::v4().value()};
         // manager() gives the real realtime manager here, because options_in hands in no control
         // of its own.
         return services.realtime->manager()->cursor_store().mark_all_domains_pending(context, 1);
       }},
  };
  // The entry's parent folder must exist, or the directory iterator throws; put_entry creates it
  // beforehand.
  const auto asides_of = [](const fs::path& entry) {
    std::vector<fs::path> found;
    for (const auto& sibling : fs::directory_iterator(entry.parent_path())) {
      if (sibling.path().filename().string().starts_with(entry.filename().string() + ".corrupt-")) found.push_back(sibling.path());
    }
    return found;
  };
  const auto put_entry = [](const fs::path& entry, bool is_fifo) {
    // The start may have left a regular file here, which would block both the folder and the FIFO.
    // Removing a missing path is no error, so the first write of a file is covered too.
    fs::remove(entry);
    fs::create_directories(entry.parent_path());
    if (is_fifo) {
      ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
    } else {
      put_file(entry / "kept.txt", "the user's");
    }
  };

  testing::DesktopDriver desktop;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = desktop.temp_folder() / "running" / c.name;
    auto built = composition::build_app_state(options_in(folder));
    ASSERT_TRUE(built) << built.error().display();
    const auto& services = *(*built)->services();
    // The subscription comes before the write, so the notification is already waiting when the
    // events are drained below.
    auto events = services.events.subscribe();
    const auto entry = folder / "Vexlin" / "Vuru" / c.entry;
    put_entry(entry, c.is_fifo);

    auto written = c.write(services);
    ASSERT_TRUE(written) << written.error().display();
    // symlink_status does not follow links, so the entry itself has to be a regular file again.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
    const auto aside = asides_of(entry);
    ASSERT_EQ(aside.size(), 1u);
    // A FIFO holds no files, so for that row the single entry set aside is evidence enough.
    EXPECT_TRUE(c.is_fifo || fs::exists(aside.front() / "kept.txt"));
    std::vector<std::string> told;
    // try_recv ends the loop once nothing is waiting. Other kinds of event and notifications with
    // other codes are passed over.
    while (auto received = events.try_recv()) {
      const auto* event = std::get_if<events::AppEvent>(&*received);
      if (event == nullptr || event->kind != events::EventKind::notification) continue;
      if (event->payload.at("code") != c.notice) continue;
      told.emplace_back(event->payload.at("message").as_string());
    }
    // One write tells the window once, and the message must name the exact path found on disk.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told.front().find(aside.front().string()), std::string::npos) << told.front();
  }

  // A full disk: the write reports its error, and the entry stays where it was.
  vuru::test::SmallDisk disk;
  // The skip comes after the loop above, so the cases that need no special disk have run in any
  // event.
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs: " << disk.why_not_mounted();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", full disk");
    const auto folder = disk.path() / c.name;
    auto built = composition::build_app_state(options_in(folder));
    ASSERT_TRUE(built) << built.error().display();
    const auto entry = folder / "Vexlin" / "Vuru" / c.entry;
    put_entry(entry, c.is_fifo);
    // The disk is filled only after the state is built and the entry is in place, so the write is
    // the step that meets the lack of space.
    disk.fill();
    auto written = c.write(*(*built)->services());
    // The cases share this disk, so room is needed again before the next one builds its state.
    disk.make_room();
    ASSERT_FALSE(written);
    const auto* io = written.error().get_if<core::errors::Io>();
    ASSERT_NE(io, nullptr) << written.error().display();
    EXPECT_TRUE(core::is_disk_full(io->error.code)) << written.error().display();
    // The entry must be untouched: still a FIFO, or still a folder with its file inside. With
    // nothing set aside either, the failed write has moved nothing.
    EXPECT_TRUE(c.is_fifo ? fs::is_fifo(entry) : fs::exists(entry / "kept.txt"));
    EXPECT_TRUE(asides_of(entry).empty());
  }
}

// A start rewrites the workspace pointer; a full data disk must not stop it.
TEST(AppStateBuilder, AFullDataDiskStartsAndSaysSo) {
  vuru::test::SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs: " << disk.why_not_mounted();
  // The first build runs with room to spare and leaves its files behind. Its state is a temporary,
  // gone by the end of this statement, so the second build starts over those files on a full disk,
  // as a restart would.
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
  // Everything else in the options stays as in the builds that succeed, so the refusal can only
  // come from the absent store.
  options.credential_store = nullptr;
  auto built = composition::build_app_state(std::move(options));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind(), core::CoreError::Kind::InvalidConfig);
  EXPECT_EQ(built.error().display(), "客户端配置无效：缺少安全存储");
}

}  // namespace
}  // namespace vuru::desktop
