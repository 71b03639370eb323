/*
 * Exercises the desktop settings store on real files: which texts parse, how loading falls back to
 * defaults, and how a save either replaces the whole file or changes nothing. The fixture gives a
 * test a fresh temporary folder; the test plants a file, link or mount in it, saves through a
 * store and then compares the store's current values with the bytes on disk. Failures are provoked
 * with a file size limit, a small tmpfs, a failing random source or a poisoned lock. Some tests
 * change process-wide state (environment, umask, log capture), so within one process they have to
 * run one after another.
 */
#include "desktop/settings/settings_store.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "core/error/command_error.hpp"
#include "core/log/log.hpp"
#include "platform/secure_random.hpp"
#include "tests/common/file_size_limit.hpp"
#include "tests/common/small_disk.hpp"

namespace vuru::desktop::settings {
namespace {

namespace fs = std::filesystem;

// Owns one temporary tree per test. path_ lies two folders below root_, and SetUp creates neither
// folder, so a test can tell whether loading or saving made them.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vuru-settings-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so it needs the mutable buffer of a named string;
    // afterwards pattern holds the real folder name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    path_ = root_ / "Vexlin" / "Vuru" / "settings.json";
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(std::string_view text) {
    fs::create_directories(path_.parent_path());
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file when
    // write() returns.
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string read(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened yields an empty string, the same as an empty file; tests that
    // care about absence check fs::exists instead.
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path root_;
  fs::path path_;
};

// In positional order these are close_to_tray, auto_start_agent_after_restore,
// native_notifications and local_routing_desired_enabled: true, true, true, false. The braced
// AppSettings and SettingsUpdateRequest values in these tests follow the same order.
constexpr AppSettings kDefaults{};

TEST(SettingsReadFormTest, AcceptsObjectsAndShortArraysAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<AppSettings> expected;  // nothing: invalid
  };
  // What is absent keeps its default, so "[false]" gives {false, true, true, false}. Unknown keys
  // are skipped even when repeated, and keys match by exact case. A known key given twice (even
  // with equal values), a value that is not a boolean, a fifth array element, a trailing comma,
  // text after the value, a leading byte order mark or empty input makes the whole text invalid.
  const Case cases[] = {
      {"{}", kDefaults},
      {" \n\t{ \"close_to_tray\" : false }\r\n", AppSettings{false, true, true, false}},
      {R"({"local_routing_desired_enabled":true,"native_notifications":false})", AppSettings{true, true, false, true}},
      {R"({"theme":{"nested":[1,null]},"close_to_tray":false,"theme":2})", AppSettings{false, true, true, false}},
      {R"({"Close_To_Tray":false})", kDefaults},
      {"[false]", AppSettings{false, true, true, false}},
      {"[false,false,false,true]", AppSettings{false, false, false, true}},
      {"[]", kDefaults},
      {"[false,false,false,true,true]", std::nullopt},
      {R"({"close_to_tray":null})", std::nullopt},
      {R"({"close_to_tray":0})", std::nullopt},
      {R"({"close_to_tray":"false"})", std::nullopt},
      {R"({"close_to_tray":true,"close_to_tray":true})", std::nullopt},
      {R"({"close_to_tray":true,})", std::nullopt},
      {R"({"close_to_tray":true} x)", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"", std::nullopt},
      {"true", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_settings_file(c.text);
    if (c.expected) {
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
      EXPECT_EQ(*parsed, *c.expected);
    } else {
      EXPECT_FALSE(parsed.has_value());
    }
  }
}

TEST(SettingsReadFormTest, WrittenFormIsSixLinesWithoutTrailingNewline) {
  // Pins the exact bytes, since the save tests compare the file on disk with written_form() and
  // would not notice a change in the form itself.
  EXPECT_EQ(written_form(AppSettings{false, true, true, false}),
            "{\n  \"close_to_tray\": false,\n  \"auto_start_agent_after_restore\": true,\n"
            "  \"native_notifications\": true,\n  \"local_routing_desired_enabled\": false\n}");
  EXPECT_EQ(AppSettings{}.serialize(),
            R"({"close_to_tray":true,"auto_start_agent_after_restore":true,"native_notifications":true,"local_routing_desired_enabled":false})");
  // Round trip with the defaults and with every field flipped, so a field that is dropped or
  // swapped with one of a different value shows up.
  for (const AppSettings& s : {AppSettings{}, AppSettings{false, false, false, true}}) {
    EXPECT_EQ(*parse_settings_file(written_form(s)), s);
  }
}

TEST_F(SettingsFileTest, AMissingFileGivesTheDefaultsAndCreatesNothing) {
  // Static because the last capture call passes its address again and nothing here withdraws it,
  // so the vector must outlive the test body. clear() covers a repeated run in the same process.
  static std::vector<std::string> lines;
  lines.clear();
  core::log::capture_for_test(&lines, core::log::Filter::default_filter());
  auto store = SettingsStore::load_from(path_);
  core::log::capture_for_test(&lines, *core::log::Filter::parse("off"));
  EXPECT_EQ(store->current(), kDefaults);
  EXPECT_TRUE(lines.empty());
  // Looks at the topmost folder, so a load that made just the parent folders would fail here too.
  EXPECT_FALSE(fs::exists(root_ / "Vexlin"));
}

TEST_F(SettingsFileTest, AnInvalidFileGivesAllDefaultsWithAWarning) {
  // The first value is valid and differs from its default; a parser that kept what it had read
  // before the bad value would leave close_to_tray false.
  write(R"({"close_to_tray":false,"native_notifications":"no"})");
  static std::vector<std::string> lines;
  lines.clear();
  core::log::capture_for_test(&lines, core::log::Filter::default_filter());
  auto store = SettingsStore::load_from(path_);
  core::log::capture_for_test(&lines, *core::log::Filter::parse("off"));
  EXPECT_EQ(store->current(), kDefaults) << "never a partial result";
  // Must be an ASSERT: lines[0] is read below and does not exist when nothing was logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("桌面设置文件格式无效，将使用默认设置"), std::string::npos);
  EXPECT_NE(lines[0].find("path="), std::string::npos);
}

TEST_F(SettingsFileTest, LoadReadsTheFileOfTheDataFolder) {
  write(R"({"native_notifications":false})");
  const char* previous = std::getenv("LOCALAPPDATA");
  // Copied before setenv, which may invalidate the pointer getenv returned. Afterwards the pointer
  // is just compared with null.
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("LOCALAPPDATA", root_.c_str(), 1);
  auto store = SettingsStore::load();
  // Restored ahead of the assertions, so a failed load cannot leave the variable pointing at a
  // deleted folder. A variable that was absent is unset, because an empty value is not the same as
  // none.
  if (previous != nullptr) ::setenv("LOCALAPPDATA", saved.c_str(), 1); else ::unsetenv("LOCALAPPDATA");
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ((*store)->path(), path_);
  EXPECT_FALSE((*store)->current().native_notifications);
}

TEST_F(SettingsFileTest, SaveWritesTheWholeFileAndLeavesNoTemporaryFile) {
  auto store = SettingsStore::load_from(path_);
  // A leftover from an interrupted save is never read and is overwritten.
  fs::create_directories(path_.parent_path());
  std::ofstream(path_.parent_path() / "settings.json.tmp") << "garbage";
  // Fields without a value keep the current one: {false, -, -, true} applied to {true, true, true,
  // false} gives {false, true, true, true}.
  auto saved = store->save(SettingsUpdateRequest{false, std::nullopt, std::nullopt, true});
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, (AppSettings{false, true, true, true}));
  EXPECT_EQ(read(path_), written_form(*saved));
  EXPECT_FALSE(fs::exists(path_.parent_path() / "settings.json.tmp"));

  // An empty request rewrites the file with the current values.
  fs::remove(path_);
  // The file is gone at this point, so what is written must come from the values the store holds
  // in memory.
  ASSERT_TRUE(store->save(SettingsUpdateRequest{}).has_value());
  EXPECT_EQ(read(path_), written_form(AppSettings{false, true, true, true}));
  EXPECT_EQ(SettingsStore::load_from(path_)->current(), (AppSettings{false, true, true, true}));
}

// Permission bits of p itself: lstat does not follow a link, and the mask drops the file type. If
// lstat fails, the expectation is recorded and the zeroed struct gives 0.
unsigned mode_of(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
  return info.st_mode & 07777;
}

TEST_F(SettingsFileTest, TheDataFolderAndTheSettingsFileAreTheUsersAlone) {
  // With no mask, the modes seen are the ones the store asked for. Under a mask of 077 a file
  // created with 0666 would also show 0600, and the check would prove nothing.
  const mode_t old_mask = ::umask(0);
  auto store = SettingsStore::load_from(path_);
  ASSERT_TRUE(store->save(SettingsUpdateRequest{}).has_value());
  ::umask(old_mask);
  EXPECT_EQ(mode_of(path_.parent_path()), 0700u);
  EXPECT_EQ(mode_of(path_), 0600u);

  // A folder and file that an earlier version left open are narrowed when the store is loaded.
  ::chmod(path_.parent_path().c_str(), 0755);
  ::chmod(path_.c_str(), 0644);
  const char* previous = std::getenv("LOCALAPPDATA");
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("LOCALAPPDATA", root_.c_str(), 1);
  // No save happens between the chmod calls and the checks, so load() alone must have changed both
  // modes.
  auto loaded = SettingsStore::load();
  if (previous != nullptr) ::setenv("LOCALAPPDATA", saved.c_str(), 1); else ::unsetenv("LOCALAPPDATA");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(mode_of(path_.parent_path()), 0700u);
  EXPECT_EQ(mode_of(path_), 0600u);
}

TEST_F(SettingsFileTest, SaveNeverRewritesTheOldFileInPlace) {
  write(written_form(AppSettings{}));
  // A second name of the old file keeps its contents: the save puts a new file in place by rename
  // instead of truncating and rewriting the old one.
  const fs::path keep = root_ / "old-settings";
  fs::create_hard_link(path_, keep);
  auto store = SettingsStore::load_from(path_);
  ASSERT_TRUE(store->save(SettingsUpdateRequest{std::nullopt, false, std::nullopt, std::nullopt}).has_value());
  EXPECT_EQ(read(keep), written_form(AppSettings{}));
  EXPECT_EQ(read(path_), written_form(AppSettings{true, false, true, false}));
}

TEST_F(SettingsFileTest, ARefusedSaveLeavesTheSettingsInForceAndOnDiskAsTheyWere) {
  write(written_form(AppSettings{}));
  auto store = SettingsStore::load_from(path_);
  // Too small a file size limit makes writing the temporary file fail, as a full disk would.
  auto saved = [&] {
    // The limit lasts until the lambda returns, so it covers the save and nothing after it. Eight
    // bytes are fewer than the first key of the written form needs.
    const test::ScopedFileSizeLimit limit(8);
    return store->save(SettingsUpdateRequest{std::nullopt, std::nullopt, false, std::nullopt});
  }();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), core::CoreError::Kind::Io);
  const auto error = core::CommandError::from_core(saved.error());
  EXPECT_EQ(error.code, "LOCAL_IO_ERROR");
  EXPECT_TRUE(error.retryable);
  // The new values may come into force only once the file is in place; otherwise the running
  // program and the next start would disagree.
  EXPECT_EQ(store->current(), AppSettings{});
  EXPECT_EQ(read(path_), written_form(AppSettings{}));

  // The next save that succeeds writes its own change and nothing of the refused one.
  ASSERT_TRUE(store->save(SettingsUpdateRequest{false, std::nullopt, std::nullopt, std::nullopt}).has_value());
  // native_notifications is true although the refused save asked for false. Had that change stayed
  // in memory, this save would have written {false, true, false, false}.
  const AppSettings expected{false, true, true, false};
  EXPECT_EQ(store->current(), expected);
  EXPECT_EQ(read(path_), written_form(expected));
}

// The refusals of a real full and a real read-only disk, as the page shows them.
TEST(SettingsDiskTest, AFullOrReadOnlyDiskIsNamedWithTheFile) {
  struct Case {
    const char* name;
    bool read_only;
    const char* words;
  };
  for (const Case c : {Case{"full", false, "磁盘空间已满"}, Case{"read-only", true, "磁盘为只读"}}) {
    SCOPED_TRACE(c.name);
    test::SmallDisk disk;
    if (!disk.mounted()) {
      GTEST_SKIP() << "cannot mount a small tmpfs: " << disk.why_not_mounted();
    }
    const auto path = disk.path() / "Vexlin" / "Vuru" / "settings.json";
    SettingsStore store{path};
    // Done while the disk is still writable, so the folders and the file exist and the next save
    // meets the full or read-only disk when it writes, not when it creates folders.
    ASSERT_TRUE(store.save(SettingsUpdateRequest{false, std::nullopt, std::nullopt, std::nullopt}));
    if (c.read_only) {
      // A remount changes the flags of the existing mount; the source and file system type are
      // ignored, hence the null pointers.
      ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    } else {
      disk.fill();
    }
    auto saved = store.save(SettingsUpdateRequest{std::nullopt, false, std::nullopt, std::nullopt});
    if (c.read_only) {
      // Made writable again before the assertions, which may return early.
      ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT, nullptr), 0);
    }
    ASSERT_FALSE(saved.has_value());
    const auto error = core::CommandError::from_core(saved.error());
    EXPECT_EQ(error.code, "LOCAL_IO_ERROR");
    // The message is a fixed lead-in, the cause in words, then the path of the settings file in
    // full-width brackets, not that of a temporary file.
    EXPECT_EQ(error.message, std::string("客户端本地 I/O 操作失败：") + c.words + "（" + path.string() + "）");
    EXPECT_TRUE(store.current().auto_start_agent_after_restore);
  }
}

// A save whose temporary file cannot be named, the random source failing, says so to the page.
TEST_F(SettingsFileTest, ASaveRefusedForTheRandomSourceSaysWhy) {
  write(written_form(AppSettings{}));
  auto store = SettingsStore::load_from(path_);
  platform::fail_random_source_for_test(true);
  auto saved = store->save(SettingsUpdateRequest{std::nullopt, false, std::nullopt, std::nullopt});
  // Switched off right after the save: an ASSERT that returned first would leave the random source
  // failing for later tests.
  platform::fail_random_source_for_test(false);
  ASSERT_FALSE(saved.has_value());
  const auto error = core::CommandError::from_core(saved.error());
  EXPECT_EQ(error.code, "LOCAL_IO_ERROR");
  EXPECT_EQ(error.message, "客户端本地 I/O 操作失败：系统随机源不可用（" + path_.string() + "）");
  EXPECT_TRUE(error.retryable);
  EXPECT_EQ(store->current(), AppSettings{});
  EXPECT_EQ(read(path_), written_form(AppSettings{}));
}

TEST_F(SettingsFileTest, EachFailedStepOfASaveNamesItself) {
  // One way for a save to fail: plant() puts the obstacle in place, path is where the store saves,
  // cannot_grow adds the file size limit, and text is the error the failed step must report.
  struct Case {
    const char* name;
    fs::path path;
    std::function<void()> plant;
    bool cannot_grow;
    const char* text;
  };
  const fs::path file = root_ / "a-file";
  bool is_mounted = false;
  // The first two cases plant the same file but stop at different steps. For
  // a-file/sub/settings.json the folder "sub" cannot be created; for a-file/settings.json the
  // failure is reported at the temporary file.
  const Case cases[] = {
      {"a folder of the chain is a file", file / "sub" / "settings.json", [&] { std::ofstream(file) << "x"; }, false,
       "无法创建桌面设置目录"},
      {"the parent is a file", file / "settings.json", [&] { std::ofstream(file) << "x"; }, false,
       "无法创建桌面设置临时文件"},
      {"the file cannot grow", path_, [] {}, true, "无法写入桌面设置临时文件"},
      // A folder in the name's place is set aside; one that cannot be moved (a mount point) stays.
      {"a mount point holds the name", path_,
       [&] {
         fs::create_directories(path_);
         is_mounted = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=16k") == 0;
       },
       false, "无法替换桌面设置文件"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case planted. This relies on its Unmount guard having run at the
    // end of that iteration, since a mount point cannot be removed.
    fs::remove_all(root_ / "Vexlin");
    fs::remove(file);
    fs::create_directories(path_.parent_path());
    is_mounted = false;
    c.plant();
    // Detaches the tmpfs however the iteration ends, by continue, a failed ASSERT or normally. It
    // refers to the outer flag and does nothing when no mount was made.
    struct Unmount {
      const fs::path& path;
      bool& is_mounted;
      ~Unmount() {
        if (is_mounted) ::umount2(path.c_str(), MNT_DETACH);
      }
    } unmount{path_, is_mounted};
    // Without the mount, path_ is an ordinary folder, which a save sets aside and so succeeds; the
    // case would then have no failure to check.
    if (fs::is_directory(path_) && !is_mounted) continue;  // mounting needs root
    SettingsStore store{c.path};
    auto saved = [&] {
      // An optional, so that the limit exists just for the case that wants it and still ends with
      // the lambda.
      std::optional<test::ScopedFileSizeLimit> limit;
      if (c.cannot_grow) limit.emplace(8);
      return store.save(SettingsUpdateRequest{false, std::nullopt, std::nullopt, std::nullopt});
    }();
    ASSERT_FALSE(saved.has_value()) << c.name;
    const auto* io = saved.error().get_if<core::errors::Io>();
    ASSERT_NE(io, nullptr) << c.name;
    EXPECT_EQ(io->error.text(), c.text) << c.name;
    // Nothing is left beside the target but what the case planted.
    for (const auto& entry : fs::directory_iterator(path_.parent_path())) {
      EXPECT_EQ(entry.path(), path_) << c.name;
    }
  }
}

TEST_F(SettingsFileTest, APlantedLinkIsReplacedNeverWrittenThrough) {
  const fs::path victim = root_ / "victim";
  // The link is planted once under a temporary file's name and once under the final name; a save
  // must write through neither.
  for (const char* name : {"settings.json.tmp", "settings.json"}) {
    std::ofstream(victim) << "victim";
    fs::permissions(victim, static_cast<fs::perms>(0644), fs::perm_options::replace);
    // Removing the folder deletes the link from the previous round, not the file it points to.
    fs::remove_all(path_.parent_path());
    fs::create_directories(path_.parent_path());
    fs::create_symlink(victim, path_.parent_path() / name);
    auto store = SettingsStore::load_from(path_);
    ASSERT_TRUE(store->save(SettingsUpdateRequest{false, std::nullopt, std::nullopt, std::nullopt}).has_value()) << name;
    EXPECT_EQ(read(victim), "victim") << name;
    // chmod follows links, so narrowing the mode through the planted link would show here as 0600.
    EXPECT_EQ(mode_of(victim), 0644u) << name;
    EXPECT_FALSE(fs::is_symlink(path_)) << name;
    // "victim" is not a settings text, so the store starts from the defaults and just the
    // requested field differs.
    EXPECT_EQ(read(path_), written_form(AppSettings{false, true, true, false})) << name;
  }
}

TEST_F(SettingsFileTest, APathWithoutAFolderIsAConfigurationError) {
  // A bare file name has an empty parent path, so there is no folder in which to create anything.
  SettingsStore store{"settings.json"};
  auto saved = store.save(SettingsUpdateRequest{false, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(core::CommandError::from_core(saved.error()).message, "桌面设置路径没有父目录");
  EXPECT_TRUE(store.current().close_to_tray) << "a refused save changes nothing";
}

TEST_F(SettingsFileTest, APoisonedLockReadsDefaultsAndRefusesSaves) {
  write(written_form(AppSettings{false, false, false, true}));
  auto store = SettingsStore::load_from(path_);
  store->poison_for_test();
  // The loaded values were the opposite of each default, so this shows that a poisoned store stops
  // handing out what it holds.
  EXPECT_EQ(store->current(), kDefaults);
  // Even a request that sets all four fields, and so needs none of the old values, is refused.
  auto saved = store->save(SettingsUpdateRequest{true, true, true, false});
  ASSERT_FALSE(saved.has_value());
  const auto* io = saved.error().get_if<core::errors::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->error.text(), "桌面设置写锁已经损坏");
  EXPECT_EQ(read(path_), written_form(AppSettings{false, false, false, true}));
}

}  // namespace
}  // namespace vuru::desktop::settings
