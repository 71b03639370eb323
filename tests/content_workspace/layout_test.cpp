// Names, path texts and the four files of the content workspace.

#include "core/content_workspace/layout.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/common/atomic_file.hpp"
#include "core/content_workspace/rooted_files.hpp"
#include "tests/common/single_byte_locale.hpp"

namespace vuru::core::content_workspace {
namespace {

namespace fs = std::filesystem;

// An error without a code gives a text too, so a comparison fails with a readable message instead
// of reading an empty optional.
std::string layout_code_of(const CoreError& e) { return e.code() ? std::string(*e.code()) : "<none>"; }
// Workspace and JSON errors give their bare message, which the tests compare with exact text;
// other kinds fall back to the display text.
std::string layout_message_of(const CoreError& e) {
  if (const auto* w = e.get_if<errors::ContentWorkspace>()) return w->message;
  if (const auto* j = e.get_if<errors::Json>()) return j->error.message;
  return e.display();
}

// Gives each test a fresh folder with a random name, so runs side by side do not meet, and removes
// the whole tree afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vuru-cw-layout-" + Uuid::v4().value().to_string());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Creates the missing parent folders and replaces a file already there, so a test can write one
  // path again and again.
  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  fs::path dir_;
};

TEST(Names, EnvironmentSlugAndBase36) {
  // Outer dashes are dropped but outer underscores stay. The two characters of "测试" become two
  // dashes, which are then dropped as well, so nothing is left and the default workspace folder
  // below is plain "workspace-".
  const std::pair<const char*, const char*> environments[] = {
      {"Production", "production"}, {"staging env", "staging-env"}, {"_dev_", "_dev_"},
      {"--qa--", "qa"},             {"a.b", "a-b"},                 {"测试", ""}};
  for (const auto& [in, out] : environments) EXPECT_EQ(sanitize_environment_id(in), out) << in;
  // Only the exact id "production" gets the file name without a suffix. "Production" is another
  // id, though its slug is the same.
  EXPECT_EQ(pointer_file_path("/a", "production"), fs::path("/a/content-workspace.json"));
  EXPECT_EQ(pointer_file_path("/a", "Production"), fs::path("/a/content-workspace-production.json"));
  EXPECT_EQ(default_workspace_path("/a", "测试"), fs::path("/a/workspace-"));

  // Unlike an environment id, a slug turns "_" into a dash and is never empty: with no usable
  // character left it becomes "project". Dashes inside are not merged, as "A--B" shows, and 70
  // letters are cut to 64.
  const std::pair<std::string, std::string> slugs[] = {
      {"My API_v2!", "my-api-v2"}, {" Order API 2.0! ", "order-api-2-0"}, {"A--B", "a--b"},
      {"!!!", "project"},          {"订单服务", "project"},                {std::string(70, 'X'), std::string(64, 'x')}};
  for (const auto& [in, out] : slugs) EXPECT_EQ(directory_slug(in), out) << in;

  // The id is read as one 128-bit number. Zero gives "0" and not an empty text, 0x24 is 36 and
  // gives "10", and the largest value needs 25 digits, the longest a name can get.
  EXPECT_EQ(base36_id(Uuid{}), "0");
  EXPECT_EQ(base36_id(Uuid::parse("00000000-0000-0000-0000-000000000024").value()), "10");
  EXPECT_EQ(account_directory_name(Uuid::parse("00000000-0000-0000-0000-000000000001").value()), "u-1");
  EXPECT_EQ(base36_id(Uuid::parse("ffffffff-ffff-ffff-ffff-ffffffffffff").value()), "f5lxx1zz5pnorynqglhzmsp33");
}

// Names on disk: each non-ASCII lead byte and the continuation bytes after it make one "-",
// whether they make a character or not, so a directory's name never depends on how well-formed its
// source text was.
TEST(Names, NonAsciiBytesMakeOneDashPerLeadByte) {
  // In the fourth case C3 starts one dash and E4, with its two continuation bytes, a second one.
  // Two stray continuation bytes together make one dash. A dash that ends up at either end is
  // dropped, as in the last two cases.
  const std::pair<std::string, std::string> environments[] = {
      {"qa\xE4\xB8\xAD" "eu", "qa-eu"},
      {"qa\xE4\xB8" "eu", "qa-eu"},          // cut short
      {"qa\x80\x80" "eu", "qa-eu"},          // stray continuation bytes
      {"qa\xC3\xE4\xB8\xAD" "eu", "qa--eu"},
      {"\xF8\x88\x80\x80\x80" "Eu", "eu"},
      {"qa\xC3", "qa"},
  };
  for (const auto& [in, out] : environments) EXPECT_EQ(sanitize_environment_id(in), out) << ::testing::PrintToString(in);
  // ED A0 80 encodes a surrogate, which is no valid character, yet makes one dash like any lead
  // byte with its continuation bytes. In the next case C0 AF makes one and the second C0 another.
  const std::pair<std::string, std::string> slugs[] = {
      {"Shop\xED\xA0\x80" "API", "shop-api"},
      {"Shop\xC0\xAF\xC0" "API", "shop--api"},
      {"\x80Shop", "shop"},
  };
  for (const auto& [in, out] : slugs) EXPECT_EQ(directory_slug(in), out) << ::testing::PrintToString(in);
}

// Names on disk are the same whatever the process locale: where "I" lowers to a dotless i (0xFD in
// Turkish ISO-8859-9), a slug still lowers it to "i".
TEST(Names, AreTheSameInASingleByteLocale) {
  // The locale belongs to the whole process, so the object must live until the last check. Without
  // the locale the test skips, since a pass under another one would prove nothing about the
  // dotless i.
  const test::SingleByteLocale turkish("tr_TR", "ISO-8859-9");
  if (!turkish.active()) GTEST_SKIP() << "localedef cannot build tr_TR.ISO-8859-9";
  EXPECT_EQ(directory_slug("IMAGES API"), "images-api");
  EXPECT_EQ(sanitize_environment_id("QA_Istanbul"), "qa_istanbul");
}

TEST(PathTexts, BindingPathsStayBelowTheAccount) {
  const fs::path account = "/w/u-1";
  // A backslash separates folders on this platform too, so a manifest text gives the same folders
  // whichever separator it was written with. Doubled separators and an inner or final "." fall
  // away.
  EXPECT_EQ(resolve_binding_path(account, "docs\\p1-x").value(), fs::path("/w/u-1/docs/p1-x"));
  EXPECT_EQ(resolve_binding_path(account, "docs//p1-x/./").value(), fs::path("/w/u-1/docs/p1-x"));
  // All refusals share one code, while the message tells two kinds apart: dot parts that are not
  // allowed, and texts that give no relative path at all, such as a drive, a root or blanks. A
  // leading "." is refused although a later one is accepted above.
  const std::pair<const char*, const char*> refused[] = {
      {"../x", "Manifest 项目路径包含不允许的目录组成部分"},
      {"./docs", "Manifest 项目路径包含不允许的目录组成部分"},
      {"docs/../../victim", "Manifest 项目路径包含不允许的目录组成部分"},
      {"C:\\x", "Manifest 包含无效项目目录路径"},
      {"/etc", "Manifest 包含无效项目目录路径"},
      {"   ", "Manifest 包含无效项目目录路径"},
      {"//", "Manifest 包含无效项目目录路径"},
  };
  for (const auto& [text, message] : refused) {
    const auto r = resolve_binding_path(account, text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(layout_code_of(r.error()), "CONTENT_WORKSPACE_PATH_INVALID");
    EXPECT_EQ(layout_message_of(r.error()), message) << text;
  }
  EXPECT_EQ(relative_path_text("docs/p1-x").value(), "docs/p1-x");
  EXPECT_FALSE(relative_path_text("../x"));
  EXPECT_TRUE(same_path("/a/B", "/a/B"));
  EXPECT_FALSE(same_path("/a/B", "/a/b"));
  // Only the empty text is refused here; two blanks count as a name and are made absolute.
  EXPECT_EQ(absolute_target_path("").error().code().value(), "CONTENT_WORKSPACE_TARGET_INVALID");
  EXPECT_TRUE(absolute_target_path("  ").value().is_absolute());
}

TEST_F(TempDir, PointerReadingAndTheWrittenForm) {
  const auto path = dir_ / "content-workspace.json";
  // A pointer file that is not there is no error: the read succeeds and holds an empty optional.
  EXPECT_FALSE(read_pointer(path).value());
  WorkspacePointer pointer;
  pointer.workspace_id = Uuid::parse("0190a1b2-0000-7000-8000-000000000001").value();
  pointer.current_path = "/w";
  pointer.environment_id = "production";
  pointer.updated_at = "2026-01-01T00:00:00Z";
  ASSERT_TRUE(write_pointer(path, pointer));
  const auto text = read_whole_file(path).value();
  // The text is compared byte for byte, so the order of the fields, the two-space indent, the
  // explicit null and the missing final line feed are all fixed by this test.
  EXPECT_EQ(text,
            "{\n  \"pointer_version\": 1,\n  \"workspace_id\": \"0190a1b2-0000-7000-8000-000000000001\",\n"
            "  \"current_path\": \"/w\",\n  \"environment_id\": \"production\",\n"
            "  \"updated_at\": \"2026-01-01T00:00:00Z\",\n  \"pending_migration\": null\n}");
  EXPECT_EQ(read_pointer(path).value()->current_path, "/w");

  // The first three bodies have every required field but a wrong version, a nil workspace id or a
  // blank path, and share one message. The last two fail as JSON, on a missing and on a repeated
  // field.
  const std::pair<std::string, std::string> invalid[] = {
      {R"({"pointer_version":2,"workspace_id":"0190a1b2-0000-7000-8000-000000000001","current_path":"/w","environment_id":"p","updated_at":""})",
       "内容工作空间配置记录无效"},
      {R"({"pointer_version":1,"workspace_id":"00000000-0000-0000-0000-000000000000","current_path":"/w","environment_id":"p","updated_at":""})",
       "内容工作空间配置记录无效"},
      {R"({"pointer_version":1,"workspace_id":"0190a1b2-0000-7000-8000-000000000001","current_path":"   ","environment_id":"p","updated_at":""})",
       "内容工作空间配置记录无效"},
      {R"({"pointer_version":1,"workspace_id":"0190a1b2-0000-7000-8000-000000000001","current_path":"/w","environment_id":"p"})",
       "missing field `updated_at`"},
      {R"({"pointer_version":1,"pointer_version":1})", "duplicate field `pointer_version`"},
  };
  for (const auto& [body, message] : invalid) {
    write(path, body);
    const auto r = read_pointer(path);
    ASSERT_FALSE(r) << body;
    // Only the start is compared, which leaves open what the parser adds after it.
    EXPECT_TRUE(layout_message_of(r.error()).starts_with(message)) << layout_message_of(r.error());
  }
}

TEST_F(TempDir, ManifestsReadLenientlyWhereAllowedAndWriteCanonically) {
  const auto path = dir_ / "account-manifest.json";
  // The user id may come in braces and upper case, and the projects may be absent. Writing it back
  // below gives the plain lower-case id and an explicit empty object.
  write(path, R"({"manifest_version":1,"user_id":"{0190A1B2-0000-7000-8000-000000000001}","created_at":"a","updated_at":"b"})");
  auto manifest = read_account_manifest_checked(path, Uuid::parse("0190a1b2-0000-7000-8000-000000000001").value()).value();
  EXPECT_TRUE(manifest.projects.empty());
  // A fresh random id stands for another account: the file is well-formed, but the checked read
  // refuses it.
  const auto other = read_account_manifest_checked(path, Uuid::v4().value());
  EXPECT_EQ(layout_message_of(other.error()), "账号内容目录 Manifest 与当前账号不匹配");
  ASSERT_TRUE(write_account_manifest(dir_, path, manifest));
  EXPECT_NE(read_whole_file(path).value().find("\"user_id\": \"0190a1b2-0000-7000-8000-000000000001\""), std::string::npos);
  EXPECT_TRUE(read_whole_file(path).value().ends_with("\"projects\": {}\n}"));

  write(path, R"({"manifest_version":1,"user_id":"0190a1b2-0000-7000-8000-000000000001","created_at":"a","updated_at":"b","projects":[]})");
  EXPECT_TRUE(read_account_manifest(path).error().get_if<errors::Json>());
  // 4294967296 is 2^32, one more than 32 bits hold; it must be refused and not wrap round to 0.
  write(path, R"({"manifest_version":4294967296,"user_id":"0190a1b2-0000-7000-8000-000000000001","created_at":"a","updated_at":"b"})");
  EXPECT_TRUE(read_account_manifest(path).error().get_if<errors::Json>());

  const auto ws = dir_ / "workspace-manifest.json";
  write(ws, "\xEF\xBB\xBF{}");
  EXPECT_TRUE(read_workspace_manifest(ws).error().get_if<errors::Json>());
}

TEST_F(TempDir, TreeWalksRefuseLinksAndFingerprintsIgnoreLocation) {
  // This is the SHA-256 of no bytes at all: an empty folder adds nothing to the hash.
  EXPECT_EQ(fingerprint_directory(dir_).value().hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  write(dir_ / "src" / "a.b", "1");
  write(dir_ / "src" / "a" / "b", "22");
  write(dir_ / "src" / "B.txt", "333");
  fs::create_directories(dir_ / "src" / "empty");
  const auto before = fingerprint_directory(dir_ / "src").value();
  // Three files of 1, 2 and 3 bytes; the empty folder does not count as a file.
  EXPECT_EQ(before.file_count, 3u);
  EXPECT_EQ(before.total_bytes, 6u);
  ASSERT_TRUE(copy_project_content(dir_ / "src", dir_ / "copy"));
  EXPECT_EQ(fingerprint_directory(dir_ / "copy").value(), before);
  // The target exists by now, so the copy is refused and not merged into it.
  EXPECT_EQ(copy_project_content(dir_ / "src", dir_ / "copy").error().code().value(), "CONTENT_WORKSPACE_TARGET_CONFLICT");

  std::vector<FileEntry> files;
  ASSERT_TRUE(collect_files(dir_ / "src", dir_ / "src", files));
  EXPECT_EQ(files.size(), 3u);

  // The contents stay the same and only a name changes, so the names must be part of the hash.
  fs::rename(dir_ / "src" / "B.txt", dir_ / "src" / "C.txt");
  EXPECT_NE(fingerprint_directory(dir_ / "src").value().hash, before.hash);

  write(dir_ / "victim" / "keep", "k");
  // The link lies one level down and leads out of the tree, so a check of the top folder alone
  // would miss it.
  fs::create_directory_symlink(dir_ / "victim", dir_ / "src" / "a" / "link");
  const auto linked = fingerprint_directory(dir_ / "src");
  EXPECT_EQ(layout_message_of(linked.error()), "内容工作空间中存在符号链接");
  EXPECT_EQ(copy_project_content(dir_ / "src", dir_ / "copy2").error().code().value(),
            "CONTENT_WORKSPACE_REPARSE_POINT_REJECTED");
  // A refused copy leaves no partial target behind.
  EXPECT_FALSE(fs::exists(dir_ / "copy2"));
  // Here the source itself is the link, not something inside it, and the message is a different
  // one.
  fs::create_directory_symlink(dir_ / "victim", dir_ / "source-link");
  EXPECT_EQ(layout_message_of(copy_tree(dir_ / "source-link", dir_ / "copy3").error()), "内容工作空间不允许跟随符号链接");
  // The tree still holds the link to the victim folder. Removal must delete the link itself and
  // not go through it, which the surviving file shows.
  ASSERT_TRUE(remove_tree_below(dir_, dir_ / "src"));
  EXPECT_TRUE(fs::exists(dir_ / "victim" / "keep"));
  EXPECT_TRUE(fingerprint_directory(dir_ / "missing").error().get_if<errors::Io>());
}

}  // namespace
}  // namespace vuru::core::content_workspace
