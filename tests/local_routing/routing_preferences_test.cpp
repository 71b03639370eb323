// The per-account routing preferences file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "core/local_routing/routing_preferences.hpp"

namespace vuru::core::local_routing {
namespace {

// Each fixture gets a random folder name, so tests running side by side do not share files.
// Construction creates nothing on disk, which lets a test start with no file at all; the
// destructor removes whatever came to be there.
struct PreferencesFolder {
  std::filesystem::path root = std::filesystem::temp_directory_path() / ("vuru-prefs-" + Uuid::v4().value().to_string());
  ~PreferencesFolder() { std::filesystem::remove_all(root); }
  std::filesystem::path file() const { return root / "local-routing" / "local-routing-preferences-v1.json"; }
  // A missing file reads as empty text, so a search in it fails the expectation and does not
  // throw.
  std::string text() const {
    std::ifstream in(file());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(std::string_view text) const {
    // An ofstream does not create folders, so the parent comes first. The temporary stream on the
    // next line closes at the end of its statement, so the text is on disk before a test loads it.
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file()) << text;
  }
};

const Uuid kAccount = Uuid::parse("0190a000-0000-7000-8000-0000000000aa").value();
const Uuid kProject = Uuid::parse("0190a000-0000-7000-8000-000000000001").value();

TEST(RoutingPreferences, ChangesAreSavedAsASetPerAccount) {
  PreferencesFolder folder;
  auto store = RoutingPreferencesStore::load_from(folder.file()).value();
  // Loading with no file gives an empty store and does not create one; the file appears with the
  // first change.
  EXPECT_FALSE(std::filesystem::exists(folder.file()));
  EXPECT_FALSE(store->is_project_local(kAccount, kProject).value());
  ASSERT_TRUE(store->set_project_local(kAccount, kProject, true));
  // The same change a second time succeeds and must not add a second entry, as the exact text
  // below shows with one id in the list.
  ASSERT_TRUE(store->set_project_local(kAccount, kProject, true));
  // Pins the whole format: key order, two-space indent and no newline at the end.
  EXPECT_EQ(folder.text(), "{\n  \"schema_version\": 1,\n  \"accounts\": {\n    \"0190a000-0000-7000-8000-0000000000aa\": {\n"
                           "      \"local_project_ids\": [\n        \"0190a000-0000-7000-8000-000000000001\"\n      ]\n"
                           "    }\n  }\n}");
  EXPECT_TRUE(store->is_project_local(kAccount, kProject).value());
  // Retaining an empty list drops the account's one project, yet the account stays in the file
  // with an empty array.
  EXPECT_TRUE(store->retain_account_projects(kAccount, {}).value().empty());
  EXPECT_NE(folder.text().find("\"local_project_ids\": []"), std::string::npos);
  // A nil account id is refused with an error that names the rule, even though the project id is
  // valid.
  EXPECT_EQ(store->set_project_local(Uuid{}, kProject, true).error().display(),
            "本机路由偏好操作失败：账号 ID 和项目 ID 不能是 Nil UUID");
}

// A temporary file left at the old fixed name (by an earlier version, or planted) lends the saved
// file neither its mode nor, as a link, its target.
TEST(RoutingPreferences, SavesAPrivateFileWhateverLiesBesideIt) {
  PreferencesFolder folder;
  std::filesystem::create_directories(folder.file().parent_path());
  // This file is the link's target. Its mode of 0644 differs from the expected 0600, so a mode
  // carried over from it would show.
  const auto elsewhere = folder.root / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  ::chmod(elsewhere.c_str(), 0644);
  std::filesystem::create_symlink(elsewhere, folder.root / "local-routing" / "local-routing-preferences-v1.json.tmp");
  auto store = RoutingPreferencesStore::load_from(folder.file()).value();
  ASSERT_TRUE(store->set_project_local(kAccount, kProject, true));
  struct stat info {};
  // lstat looks at the path itself, where stat would follow a link and report a regular file even
  // if the saved file had become one.
  ASSERT_EQ(::lstat(folder.file().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The mask keeps the setuid, setgid and sticky bits along with the permissions, so none of them
  // may be set either.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  std::ifstream in(elsewhere);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  EXPECT_TRUE(store->is_project_local(kAccount, kProject).value());
}

TEST(RoutingPreferences, ReadsLooseFormsAndSetsDamagedFilesAside) {
  PreferencesFolder folder;
  // Two keys spell the same account in different case, and the second lists one project twice:
  // once as 32 digits without hyphens, once in braces.
  folder.write(R"({"schema_version":1,"extra":true,"accounts":{"0190A000-0000-7000-8000-0000000000AA":{"local_project_ids":[]},)"
               R"("0190a000-0000-7000-8000-0000000000aa":{"local_project_ids":["0190A000000070008000000000000001",)"
               R"("{0190a000-0000-7000-8000-000000000001}"]}}})");
  auto store = RoutingPreferencesStore::load_from(folder.file()).value();
  EXPECT_FALSE(store->set_aside_to());
  // Both spellings parse to the id ending in 0001, so the set holds one project and not two.
  EXPECT_EQ(store->local_project_ids(kAccount).value().size(), 1u);
  // The project ending in 0002 is not in the set, so removing it changes no preference, but the
  // file is still written again, which the next two checks rely on.
  ASSERT_TRUE(store->set_project_local(kAccount, Uuid::parse("0190a000-0000-7000-8000-000000000002").value(), false));
  // The upper-case account key survives the save as it was written.
  EXPECT_NE(folder.text().find("\"0190A000-0000-7000-8000-0000000000AA\""), std::string::npos);
  // The input had this id without hyphens or inside braces, so finding it directly between quotes
  // proves that the save wrote the hyphenated form.
  EXPECT_NE(folder.text().find("\"0190a000-0000-7000-8000-000000000001\""), std::string::npos);

  // A damaged file would keep routing off at every start: it is set aside and the state starts
  // empty, and the next change writes a sound file in its place.
  const std::string_view damaged[] = {
      R"({"schema_version":2,"accounts":{}})",
      R"({"schema_version":1,"accounts":{"a":{}}})",
      R"({"schema_version":1,"schema_version":1,"accounts":{}})",
      R"({"schema_version":1,"accounts":{"a":{"local_project_ids":["0190A00000007000800000000000000 1"]}}})",
      R"({"schema_version":1,"acc)",
      "",
  };
  // The cases include another schema version, an account without its id list, a repeated key, an
  // id with a space inside and JSON that breaks off. Each must load without an error.
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    // Clears the file and the set-aside copy of the previous case, so each text starts from a
    // fresh folder.
    std::filesystem::remove_all(folder.root);
    folder.write(text);
    auto recovered = RoutingPreferencesStore::load_from(folder.file());
    ASSERT_TRUE(recovered) << recovered.error().display();
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE((*recovered)->set_aside_to());
    const auto aside = *(*recovered)->set_aside_to();
    EXPECT_TRUE(aside.filename().string().starts_with("local-routing-preferences-v1.json.corrupt-")) << aside;
    std::ifstream kept(aside);
    // The copy set aside holds exactly the damaged text, so nothing the user had is lost.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), text);
    // The file was moved and not copied, and loading alone does not write a replacement.
    EXPECT_FALSE(std::filesystem::exists(folder.file()));
    EXPECT_TRUE((*recovered)->local_project_ids(kAccount).value().empty());
    ASSERT_TRUE((*recovered)->set_project_local(kAccount, kProject, true));
    auto reloaded = RoutingPreferencesStore::load_from(folder.file()).value();
    // A second load finds the file that the change just wrote, reads it as sound and sets nothing
    // aside.
    EXPECT_FALSE(reloaded->set_aside_to());
    EXPECT_TRUE(reloaded->is_project_local(kAccount, kProject).value());
  }
}

// A folder that comes to stand at the file while the client runs is set aside at the next save,
// which goes on, and the listener is told where it went.
TEST(RoutingPreferences, AFolderInTheFilesPlaceWhileRunningIsSetAsideAtTheNextSave) {
  PreferencesFolder folder;
  auto store = RoutingPreferencesStore::load_from(folder.file()).value();
  std::vector<std::filesystem::path> told;
  store->set_set_aside_listener([&](const std::filesystem::path& aside) { told.push_back(aside); });
  // The folder is made after the load, so the load had nothing to set aside and the listener can
  // be told only by a save.
  std::filesystem::create_directories(folder.file());
  std::ofstream(folder.file() / "kept.txt") << "the user's";

  ASSERT_TRUE(store->set_project_local(kAccount, kProject, true));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.file()));
  EXPECT_NE(folder.text().find("0190a000-0000-7000-8000-000000000001"), std::string::npos);
  // Must stop the test on failure, since front() on an empty vector is undefined.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told.front().filename().string().starts_with("local-routing-preferences-v1.json.corrupt-"));
  // The folder was moved whole, with the user's file still in it.
  EXPECT_TRUE(std::filesystem::exists(told.front() / "kept.txt"));
  // The next save finds the file and tells nothing.
  ASSERT_TRUE(store->set_project_local(kAccount, kProject, false));
  EXPECT_EQ(told.size(), 1u);
}

TEST(RoutingPreferences, BrokenLockIsReported) {
  PreferencesFolder folder;
  auto store = RoutingPreferencesStore::load_from(folder.file()).value();
  // From here on both kinds of access must return an error. The two messages differ in naming the
  // read lock or the write lock, so each expectation also shows which side the call took.
  store->poison_for_test();
  EXPECT_EQ(store->local_project_ids(kAccount).error().display(), "本机路由偏好操作失败：本机路由偏好读锁已经损坏");
  EXPECT_EQ(store->set_project_local(kAccount, kProject, true).error().display(),
            "本机路由偏好操作失败：本机路由偏好写锁已经损坏");
}

}  // namespace
}  // namespace vuru::core::local_routing
