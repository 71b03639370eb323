// The content workspace of the application: opened with the state in its data folder, shown by
// app_get_state and content_workspace_get, bound to the signed-in account's projects on each tree
// load and kept over a restart; and, over a document context of their own, the commands that open
// its root in the file manager and check a folder for a move.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/common/blocking_pool.hpp"
#include "core/content_workspace/layout.hpp"
#include "core/content_workspace/workspace.hpp"
#include "desktop/commands/command_contexts.hpp"
#include "desktop/commands/content_workspace_commands.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/common/folders.hpp"

namespace vuru::desktop::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kShopProjectId = "0190a1b2-0000-7000-8000-0000000000a1";
constexpr const char* kBillingProjectId = "0190a1b2-0000-7000-8000-0000000000b2";

// One project as it stands in the tree's "projects" array. Id and slug are pasted in unescaped, so
// they must not contain quotes or backslashes. The name is "p" for each project, which is why the
// warning checked further down names the shop project as p（shop）.
std::string tree_project_json(const char* id, const char* slug) {
  return std::string(R"({"id":")") + id + R"(","group_id":null,"name":"p","slug":")" + slug +
         R"(","enabled":true,"status":1,"restricted_reason":null,"revision":4,"sort_order":0,"domains":[],)"
         R"("activation":{"device_id":null,"generation":1,"status":3,"activated_at":null,"stopped_at":null,)"
         R"("last_error_code":null,"last_error_message":null},"device_config":null,)"
         R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})";
}

// Volume facts with a chosen amount of free space. The other two answers are fixed, so a test that
// varies the amount varies nothing else about the volume.
class FreeSpaceVolume final : public platform::VolumeFacts {
 public:
  explicit FreeSpaceVolume(std::uint64_t free) : free_{free} {}
  std::optional<long> filesystem_type(const fs::path&) const override { return 0xEF53; }
  bool is_removable(const fs::path&) const override { return false; }
  std::optional<std::uint64_t> available_bytes(const fs::path&) const override { return free_; }

 private:
  std::uint64_t free_;
};

class ContentWorkspaceState : public AppStateTest {
 protected:
  // The folder from which the fixture loads settings.json. The workspace's pointer file and
  // default root lie in it too, and a second state started on it finds both.
  fs::path data_folder() const { return desktop_.temp_folder() / "Vexlin" / "Vuru"; }
  // The fixture's tree (this device only) with these projects.
  std::string tree_with(std::uint64_t revision, const std::string& projects) const {
    // Works by replacing the literal text of the empty array, so the fixture's tree must contain
    // exactly that spelling; otherwise find() gives npos and replace() throws. The projects come
    // as comma-separated objects without brackets.
    std::string tree = project_tree_json(revision, session_->device_id(), session_->installation_id());
    const std::string empty = R"("projects":[])";
    tree.replace(tree.find(empty), empty.size(), R"("projects":[)" + projects + "]");
    return tree;
  }
};

// The workspace commands over a document context of their own, without an application state: a
// workspace opened in the driver's data folder, the system's volume facts and the process's
// blocking pool; the driver's opener records what it is asked to open.
class ContentWorkspaceContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Folders offered to the preflight lie outside the temporary directories: the temporary
    // directory, where the data folder is, is itself refused.
    picks_ = vuru::testing::make_folder_outside_temp("cw-picks-");
    auto workspace = open_workspace(desktop_.temp_folder() / "Vexlin" / "Vuru");
    ASSERT_TRUE(workspace);
    workspace_ = std::move(workspace);
    auto contexts = std::make_shared<commands::CommandContexts>();
    contexts->document.content_workspace = workspace_;
    contexts->document.volume_facts = std::make_shared<const platform::VolumeFacts>();
    // An aliasing pointer with an empty owner: it points at the process-wide pool without owning
    // it, so destroying the contexts does not delete the pool.
    contexts->document.blocking_pool =
        std::shared_ptr<core::BlockingPool>(std::shared_ptr<void>{}, &core::BlockingPool::shared());
    desktop_.manage_command_contexts(std::move(contexts));
  }
  // The picked folders lie outside the driver's temporary folder, so they are removed here.
  // remove_all deletes a symbolic link itself and does not follow it.
  void TearDown() override { fs::remove_all(picks_); }

  // The workspace of the data folder `app_data`, as the state opens it; null when it cannot be.
  static std::shared_ptr<core::content_workspace::ContentWorkspace> open_workspace(const fs::path& app_data) {
    auto opened = core::content_workspace::ContentWorkspace::open_for_environment(
        app_data, std::string(kContentWorkspaceEnvironment));
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void. The caller gets null and decides whether to stop.
    EXPECT_TRUE(opened) << opened.error().display();
    return opened ? std::move(opened).value() : nullptr;
  }
  // The request goes through the JSON serializer, so a path with quotes or backslashes stays valid
  // JSON.
  vuru::testing::IpcReply preflight(const std::string& selected) {
    boost::json::object request{{"selected_path", selected}};
    return desktop_.call("content_workspace_preflight",
                         boost::json::serialize(boost::json::object{{"request", request}}));
  }
  // For refused calls alone: it reads the error object, and at() throws when the reply has no
  // "code".
  static std::string code_of(const vuru::testing::IpcReply& reply) {
    return std::string(reply.value().at("code").as_string());
  }
  static std::string message_of(const vuru::testing::IpcReply& reply) {
    return std::string(reply.value().at("message").as_string());
  }

  vuru::testing::DesktopDriver desktop_;
  std::shared_ptr<core::content_workspace::ContentWorkspace> workspace_;
  fs::path picks_;
};

TEST_F(ContentWorkspaceState, FirstStartBindsTheTreeAndKeepsItOverARestart) {
  // The first start wrote the pointer beside settings.json and the manifest in the default root.
  const fs::path root = data_folder() / "workspace";
  EXPECT_TRUE(fs::exists(data_folder() / "content-workspace.json"));
  EXPECT_TRUE(fs::exists(root / "workspace-manifest.json"));
  const auto status = call("content_workspace_get");
  ASSERT_TRUE(status.resolved) << status.json;
  EXPECT_EQ(status.value().at("current_path"), root.string().c_str());
  EXPECT_EQ(status.value().at("environment_id"), "production");
  const auto snapshot = call("app_get_state");
  ASSERT_TRUE(snapshot.resolved) << snapshot.json;
  // The whole object is compared, so a field that one of the two commands filled differently would
  // show up here.
  EXPECT_EQ(snapshot.value().at("content_workspace"), status.value());

  // The tree has to be answered before go_online(), because the activation during sign-in loads it
  // and makes the project folders.
  const std::string tree =
      tree_with(8, tree_project_json(kShopProjectId, "shop") + "," + tree_project_json(kBillingProjectId, "billing-api"));
  fake_.rest().answer({"GET", "/api/v1/project-tree"}, FakeAnswer::json(tree));
  go_online();
  const auto account = state_->session_identity().value().first;
  const auto shop = core::Uuid::parse(kShopProjectId).value();
  const auto billing = core::Uuid::parse(kBillingProjectId).value();
  // The layout is u-<account>/docs/p<project>-<slug> below the root, with both ids in base 36. The
  // expected paths are built by hand here, so that a change of layout fails the test instead of
  // moving along with it.
  const fs::path docs = root / ("u-" + core::content_workspace::base36_id(account)) / "docs";
  const fs::path shop_dir = docs / ("p" + core::content_workspace::base36_id(shop) + "-shop");
  const fs::path billing_dir = docs / ("p" + core::content_workspace::base36_id(billing) + "-billing-api");
  for (const auto& dir : {shop_dir, billing_dir}) {
    for (auto name : {"versions", "portal", "project-manifest.json"}) EXPECT_TRUE(fs::exists(dir / name)) << dir / name;
  }
  // The document service must resolve the same folder as the workspace, or documents would be
  // written beside the prepared one.
  EXPECT_EQ(state_->services()->document_service->project_directory(account, shop), shop_dir);

  // The project-directory helper of the document commands.
  namespace cwc = commands::content_workspace_commands;
  const auto contexts = desktop_.command_contexts();
  auto located = run(cwc::resolve_project_directory(contexts->document, kShopProjectId));
  ASSERT_TRUE(located);
  EXPECT_EQ(located->directory, shop_dir);
  // The relative path starts below the workspace root and uses forward slashes, so it has the form
  // u-.../docs/p...-shop.
  EXPECT_EQ(located->relative_path, shop_dir.lexically_relative(root).generic_string());
  EXPECT_TRUE(located->exists);
  // A well-formed id that is not in the tree is a different error from text that is no id at all,
  // which is tried next.
  auto unknown = run(cwc::resolve_project_directory(contexts->document, "0190a1b2-0000-7000-8000-0000000000ff"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "PROJECT_NOT_FOUND");
  auto invalid = run(cwc::resolve_project_directory(contexts->document, "nope"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code, "INVALID_UUID");

  // Another start on the same data folder finds the bindings and the same workspace.
  const auto workspace_id = state_->services()->content_workspace->status().workspace_id;
  // The second state reads the same folder but is never signed in here and loads no tree, so the
  // billing folder it reports can only come from what the first state wrote to disk.
  auto restarted =
      composition::headless_app_state_for_test(settings::SettingsStore::load_from(data_folder() / "settings.json"));
  EXPECT_EQ(restarted->services()->content_workspace->status().workspace_id, workspace_id);
  EXPECT_EQ(restarted->services()->content_workspace->project_documents_directory(account, billing), billing_dir);
}

TEST_F(ContentWorkspaceState, AFailedReconciliationIsOneWarning) {
  // Signs in over the fixture's tree without projects. That gives an account id while its
  // directory is still absent, which the next step depends on: an ofstream could not open the path
  // if a directory were already there.
  go_online();
  const auto account = state_->session_identity().value().first;
  // The account directory cannot be made: a file stands where it belongs.
  const fs::path account_dir = state_->services()->content_workspace->root() / ("u-" + core::content_workspace::base36_id(account));
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // refresh begins.
  std::ofstream(account_dir) << "x";
  const std::string tree = tree_with(9, tree_project_json(kShopProjectId, "shop"));
  fake_.rest().answer({"GET", "/api/v1/project-tree"}, FakeAnswer::json(tree));
  // The refresh itself still succeeds: preparing the local folders is a follow-up to the tree
  // load, and its failure is reported as a notification and not as the result.
  const auto refreshed = run(state_->refresh_project_context());
  EXPECT_TRUE(refreshed);
  std::size_t warnings = 0;
  // go_online() has already taken the earlier events, so a warning counted here belongs to this
  // refresh. The text after the colon is left open because it carries the cause.
  for (const auto& line : notifications(take_events())) {
    if (line.starts_with("warning CONTENT_WORKSPACE_RECONCILE_FAILED 项目配置已同步，但本机内容目录暂未完整准备：")) ++warnings;
  }
  EXPECT_EQ(warnings, 1u);
}

// Two properties in one tree: a slug that cannot serve as a folder name is rewritten, and a
// project whose folder cannot be made does not keep the others from theirs.
TEST_F(ContentWorkspaceState, UnusualSlugsGetTheirFolderAndOneFailingProjectStopsNoOther) {
  constexpr const char* kApiProjectId = "0190a1b2-0000-7000-8000-0000000000c3";
  go_online();
  const auto account = state_->session_identity().value().first;
  const fs::path docs =
      state_->services()->content_workspace->root() / ("u-" + core::content_workspace::base36_id(account)) / "docs";
  // The slug given here is the expected folder form, which can differ from the slug in the tree.
  const auto folder_of = [&](const char* id, const char* slug) {
    return docs / ("p" + core::content_workspace::base36_id(core::Uuid::parse(id).value()) + "-" + slug);
  };
  // A file stands where the shop project's folder belongs.
  fs::create_directories(docs);
  std::ofstream(folder_of(kShopProjectId, "shop")) << "x";

  // The failing shop project stands between the other two. If the reconciliation stopped at the
  // first error, the billing folder would be missing.
  const std::string tree = tree_with(9, tree_project_json(kApiProjectId, "My API_v2!") + "," +
                                            tree_project_json(kShopProjectId, "shop") + "," +
                                            tree_project_json(kBillingProjectId, "billing"));
  fake_.rest().answer({"GET", "/api/v1/project-tree"}, FakeAnswer::json(tree));
  ASSERT_TRUE(run(state_->refresh_project_context()));

  // "My API_v2!" becomes "my-api-v2": letters go to lower case, the space and the underscore turn
  // into hyphens, and the exclamation mark at the end leaves nothing behind.
  for (const auto& dir : {folder_of(kApiProjectId, "my-api-v2"), folder_of(kBillingProjectId, "billing")}) {
    for (auto name : {"versions", "portal", "project-manifest.json"}) EXPECT_TRUE(fs::exists(dir / name)) << dir / name;
  }
  std::vector<std::string> warnings;
  for (const auto& line : notifications(take_events())) {
    if (line.find("CONTENT_WORKSPACE_RECONCILE_FAILED") != std::string::npos) warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 1u);
  // rfind with position 0 can match at the start alone, so this is a prefix test. The prefix names
  // the failing project by name and slug, and the cause follows it.
  EXPECT_EQ(warnings[0].rfind("warning CONTENT_WORKSPACE_RECONCILE_FAILED 项目配置已同步，但本机内容目录暂未完整准备：项目 p（shop）：", 0), 0u)
      << warnings[0];
  EXPECT_EQ(warnings[0].find("billing"), std::string::npos) << warnings[0];
}

TEST_F(ContentWorkspaceContextTest, OpenRootHandsTheRootToTheOpenerAfterTheIntegrityCheck) {
  const fs::path root = workspace_->root();
  // The opener receives the root after the integrity check.
  const auto opened = desktop_.call("content_workspace_open_root");
  ASSERT_TRUE(opened.resolved) << opened.json;
  ASSERT_EQ(desktop_.opened_directories.size(), 1u);
  // The driver records the directory instead of opening a file manager, which lets the test
  // compare the exact path.
  EXPECT_EQ(desktop_.opened_directories[0], root);

  // A missing manifest fails the integrity check before anything is opened.
  fs::remove(root / "workspace-manifest.json");
  const auto refused = desktop_.call("content_workspace_open_root");
  EXPECT_FALSE(refused.resolved);
  // Still 1, the entry of the first call: the refused call must not have reached the opener.
  EXPECT_EQ(desktop_.opened_directories.size(), 1u);
}

// Takes the preflight from accepted folders through refused ones to the free-space limit. The code
// tells the class of refusal, and the message tells which rule applied.
TEST_F(ContentWorkspaceContextTest, PreflightChecksThePickedFolder) {
  fs::create_directories(picks_ / "empty");
  const auto empty = preflight((picks_ / "empty").string());
  ASSERT_TRUE(empty.resolved) << empty.json;
  // The fingerprint is taken after the preflight and must equal the source it reported, so this
  // also relies on the preflight leaving the current root unchanged.
  const auto source = workspace_->root_fingerprint().value();
  // An empty folder becomes the target itself, while the busy one further down gets a subfolder,
  // so that the workspace is not mixed with files already there.
  EXPECT_EQ(empty.value().at("inspection").at("resolved_target_path"), (picks_ / "empty").string().c_str());
  EXPECT_EQ(empty.value().at("source").at("total_bytes"), source.total_bytes);
  // A small workspace needs its own size plus a fixed 67108864 bytes (64 MiB). The helper test at
  // the end shows the larger margin of a big one.
  EXPECT_EQ(empty.value().at("required_available_bytes"), source.total_bytes + 67108864);
  // Looks at the raw text because comparing parsed objects ignores key order: "inspection" has to
  // come first, and "selected_path" first inside it.
  EXPECT_TRUE(empty.json.starts_with(R"({"inspection":{"selected_path":)")) << empty.json;

  fs::create_directories(picks_ / "busy");
  std::ofstream(picks_ / "busy" / "note.txt") << "x";
  // The spaces around the path are trimmed before the folder is looked up.
  const auto busy = preflight("  " + (picks_ / "busy").string() + "  ");
  ASSERT_TRUE(busy.resolved) << busy.json;
  EXPECT_EQ(busy.value().at("inspection").at("resolved_target_path"),
            (picks_ / "busy" / "Vexlin Vuru Workspace").string().c_str());

  // One character over the limit of 1024. It is refused as invalid input, with a code of its own,
  // and not as a forbidden place.
  const auto too_long = preflight(std::string(1025, 'a'));
  EXPECT_FALSE(too_long.resolved);
  EXPECT_EQ(code_of(too_long), "CONTENT_WORKSPACE_PATH_INVALID");
  EXPECT_EQ(too_long.value().at("category"), "VALIDATION");

  fs::create_directories(picks_ / "tmp" / "ws");
  fs::create_directories(picks_ / "real");
  fs::create_directory_symlink(picks_ / "real", picks_ / "link");
  ::setenv("TMPDIR", (picks_ / "tmp").c_str(), 1);
  // With TMPDIR set to picks_/tmp, the folder below it counts as temporary although its siblings
  // do not. The last entry was never created, so a symbolic link in a parent is found even when
  // the selected folder does not exist.
  const std::pair<std::string, const char*> refused[] = {
      {"/", "不能将磁盘根目录作为内容工作空间"},
      {"/usr/x", "不能将系统目录作为内容工作空间"},
      {"/proc/x", "不能将系统目录作为内容工作空间"},
      {(picks_ / "tmp" / "ws").string(), "不能将临时目录作为内容工作空间"},
      {"/dev/shm/ws", "不能将系统目录作为内容工作空间"},
      {(picks_ / "link" / "ws").string(), "内容工作空间路径不能包含符号链接、挂载点或 Reparse Point"},
  };
  for (const auto& [path, message] : refused) {
    // Adds the path to a failure's output; without it the cases of the loop could not be told
    // apart.
    SCOPED_TRACE(path);
    const auto reply = preflight(path);
    ASSERT_FALSE(reply.resolved);
    EXPECT_EQ(code_of(reply), "CONTENT_WORKSPACE_PATH_REJECTED");
    EXPECT_EQ(message_of(reply), std::string("内容工作空间目录检查失败：") + message);
  }
  ::unsetenv("TMPDIR");

  // A folder nested with the root of a state whose data folder is outside the temporary directory.
  const auto local = open_workspace(picks_ / "data");
  ASSERT_TRUE(local);
  const fs::path local_root = local->root();
  for (const auto& nested : {local_root / "inner"}) {
    // Calls the function directly, since the command would check against the workspace in the
    // context and not against this local one.
    auto refused_nested =
        commands::content_workspace_commands::preflight(*local, {nested.string()}, platform::VolumeFacts{});
    ASSERT_FALSE(refused_nested) << nested;
    EXPECT_EQ(refused_nested.error().code, "CONTENT_WORKSPACE_PATH_REJECTED");
    EXPECT_EQ(refused_nested.error().message, "内容工作空间目录检查失败：新的内容工作空间不能与当前目录形成父子嵌套");
  }

  // Free space one byte short of what a move needs.
  const std::uint64_t required = commands::content_workspace_commands::required_migration_bytes(source.total_bytes);
  auto short_by_one = commands::content_workspace_commands::preflight(
      *workspace_, {(picks_ / "empty").string()}, FreeSpaceVolume(required - 1));
  ASSERT_FALSE(short_by_one);
  EXPECT_EQ(short_by_one.error().code, "CONTENT_WORKSPACE_DISK_SPACE_INSUFFICIENT");
  EXPECT_EQ(short_by_one.error().message, "目标磁盘可用空间不足，无法安全迁移内容工作空间");
  // The error carries both numbers, so the interface can say how much is missing: here exactly one
  // byte.
  EXPECT_EQ(*short_by_one.error().details,
            (boost::json::object{{"required_available_bytes", required}, {"available_bytes", required - 1}}));
  // The limit is inclusive: free space equal to the required amount is enough.
  EXPECT_TRUE(commands::content_workspace_commands::preflight(*workspace_, {(picks_ / "empty").string()},
                                                              FreeSpaceVolume(required)));
}

TEST(ContentWorkspaceCommandHelpers, SelectedPathsAndRequiredSpace) {
  namespace cwc = commands::content_workspace_commands;
  EXPECT_EQ(cwc::validate_selected_path("  /data/work  ").value(), fs::path("/data/work"));
  // Each of these characters takes three bytes in UTF-8, so 1024 of them are 3072 bytes and still
  // accepted. The limit therefore counts characters, not bytes, and one more character is refused.
  std::string cjk;
  for (int i = 0; i < 1024; ++i) cjk += "文";
  EXPECT_TRUE(cwc::validate_selected_path(cjk));
  EXPECT_FALSE(cwc::validate_selected_path(cjk + "文"));
  // Nothing is left after trimming, which counts as no selection.
  EXPECT_FALSE(cwc::validate_selected_path("   "));
  // The explicit length keeps the zero byte inside the string. Without it the value would be the
  // plain path "/a", and the refusal of embedded zero bytes would not be tested.
  EXPECT_FALSE(cwc::validate_selected_path(std::string("/a\0b", 4)));
  EXPECT_EQ(cwc::required_migration_bytes(0), 67108864u);
  // For this size the margin is a tenth, 100000000 bytes, which is more than the 67108864 an empty
  // workspace needs.
  EXPECT_EQ(cwc::required_migration_bytes(1000000000), 1100000000u);
  // The sum stops at the maximum instead of wrapping round. A wrapped value would be small, and a
  // nearly full disk would pass the space check.
  EXPECT_EQ(cwc::required_migration_bytes(UINT64_MAX - 5), UINT64_MAX);
  // On Linux this link names the running executable, so in this test the installation folder is
  // the one that holds the test binary.
  EXPECT_EQ(cwc::installation_directory().value(), fs::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace vuru::desktop::test
