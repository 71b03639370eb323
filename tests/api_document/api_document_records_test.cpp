// The metadata record and the server's document record: strict reading, older keys, the stored
// text, and the atomic writer that stores it.

#include "core/api_document/records.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/api_document/files.hpp"

namespace vuru::core::api_document {
namespace {

// rec_minimal_metadata spells these two ids out again, one in upper case and one without hyphens.
// Change them together, or the binding checks stop matching.
const Uuid kRecUser = Uuid::parse("0190a1b2-0000-7000-8000-000000000001").value();
const Uuid kRecProject = Uuid::parse("0190a1b2-0000-7000-8000-000000000002").value();

// The arguments are pasted in as raw JSON. `extra` stands right before the `versions` key, so it
// must be empty or end with a comma.
std::string rec_minimal_metadata(std::string_view extra, std::string_view versions = "[]",
                             std::string_view schema_version = "2") {
  return std::string(R"({"schema_version":)") + std::string(schema_version) +
         R"(,"user_id":"0190A1B2-0000-7000-8000-000000000001","project_id":"0190a1b2000070008000000000000002",)"
         R"("local_revision":3,"workspace_size":10,"group_count":1,"operation_count":0,"schema_count":0,"dirty":true,)" +
         std::string(extra) + R"("versions":)" + std::string(versions) + "}";
}

// Success gives an empty string and an error of another kind gives `<other>`, so comparing with an
// expected message fails in both cases.
std::string rec_json_error_of(const CoreResult<DocumentLocalMetadata>& r) {
  if (r) return "";
  const auto* e = r.error().get_if<errors::Json>();
  return e == nullptr ? "<other>" : e->error.message;
}

TEST(LocalMetadata, ReadsOlderKeysAndWritesCurrentOnes) {
  const std::string version =
      R"([{"version_id":"0190A1B2-0000-7000-8000-0000000000AA","plaintext_hash":"p","content_hash":"c",)"
      R"("content_size":9,"group_count":1,"operation_count":2,"schema_count":3,"local_revision":4,)"
      R"("version_kind":1,"cloud_available":false,"created_at":"2026-01-01T00:00:00Z","extra":1}])";
  auto metadata = parse_metadata(rec_minimal_metadata(R"("workspace_hash":"abc","unknown":[1],)", version, "1")).value();
  EXPECT_EQ(metadata.workspace_plaintext_hash, "abc");
  ASSERT_EQ(metadata.versions.size(), 1u);
  const auto& v = metadata.versions[0];
  // The older names mislead: `plaintext_hash` fills version_content_hash, while `content_hash` and
  // `content_size` describe the encrypted object. The older record holds no plaintext size or
  // format version, so these fall back to 0 and 1.
  EXPECT_EQ(v.version_content_hash, "p");
  EXPECT_EQ(v.encrypted_object_hash, "c");
  EXPECT_EQ(v.encrypted_object_size, 9u);
  EXPECT_EQ(v.plaintext_content_size, 0u);
  EXPECT_EQ(v.encryption_format_version, 1u);
  EXPECT_FALSE(v.project_name_snapshot);

  // Binding does more than compare ids: it also raises the schema version from 1 to 2 in the
  // object passed in. It has to run before the text is made, which is expected to start with
  // version 2.
  ASSERT_TRUE(check_metadata_binding(metadata, kRecUser, kRecProject));
  EXPECT_EQ(metadata.schema_version, 2u);
  const auto text = metadata_json_text(metadata).value();
  EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 2,\n  \"user_id\": \"0190a1b2-0000-7000-8000-000000000001\",\n"));
  EXPECT_TRUE(text.ends_with("\n}"));
  EXPECT_NE(text.find("\"workspace_plaintext_hash\": \"abc\""), std::string::npos);
  EXPECT_NE(text.find("\"server\": null"), std::string::npos);
  EXPECT_NE(text.find("\"version_content_hash\": \"p\""), std::string::npos);
  EXPECT_NE(text.find("\"version_id\": \"0190a1b2-0000-7000-8000-0000000000aa\""), std::string::npos);
  // Two names are searched with their quotes because the bare words also occur inside current
  // keys: `plaintext_hash` is part of `workspace_plaintext_hash`.
  for (auto gone : {"workspace_hash", "unknown", "extra", "project_name_snapshot", "\"content_size\"", "\"plaintext_hash\""}) {
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  }
  // What is written reads back to the same text.
  EXPECT_EQ(metadata_json_text(parse_metadata(text).value()).value(), text);
  EXPECT_TRUE(metadata_json_text(fresh_metadata(kRecUser, kRecProject)).value().ends_with("\"versions\": []\n}"));
}

TEST(LocalMetadata, StrictReadingAndBinding) {
  // The older and the current key fill the same field, so having both counts as a duplicate,
  // reported under the current name.
  EXPECT_EQ(rec_json_error_of(parse_metadata(rec_minimal_metadata(R"("workspace_hash":"a","workspace_plaintext_hash":"b",)"))),
            "duplicate field `workspace_plaintext_hash`");
  std::string no_dirty = rec_minimal_metadata("");
  // 13 is the length of `"dirty":true,` with its comma, so the remaining text is still valid JSON
  // and only the field is missing.
  no_dirty.replace(no_dirty.find("\"dirty\":true,"), 13, "");
  EXPECT_TRUE(rec_json_error_of(parse_metadata(no_dirty)).starts_with("missing field `dirty`"));
  // An array is read by position. Both given values fit the first two fields, so the error is
  // about the length, 2 of 19.
  EXPECT_TRUE(rec_json_error_of(parse_metadata(R"([2,"0190a1b2-0000-7000-8000-000000000001"])"))
                  .starts_with("invalid length 2, expected struct DocumentLocalMetadata with 19 elements"));
  // Only the presence of an error is checked, not its wording: a negative revision must not be
  // read.
  EXPECT_TRUE(rec_json_error_of(parse_metadata(rec_minimal_metadata(R"("local_portal_revision":-1,)"))).size() > 0);

  struct Case {
    std::string schema_version;
    Uuid user;
    Uuid project;
    bool ok;
  };
  // Versions 1 and 2 bind and 3 does not. The last two rows use random ids, so user and project
  // are each shown to matter by themselves.
  const Case cases[] = {{"2", kRecUser, kRecProject, true}, {"1", kRecUser, kRecProject, true}, {"3", kRecUser, kRecProject, false},
                        {"2", Uuid::v4().value(), kRecProject, false}, {"2", kRecUser, Uuid::v4().value(), false}};
  for (const auto& c : cases) {
    // Calling value() here relies on parsing to accept version 3 and foreign ids; refusing them is
    // left to the binding check.
    auto metadata = parse_metadata(rec_minimal_metadata("", "[]", c.schema_version)).value();
    const auto bound = check_metadata_binding(metadata, c.user, c.project);
    EXPECT_EQ(static_cast<bool>(bound), c.ok) << c.schema_version;
    if (!bound) {
      EXPECT_EQ(bound.error().get_if<errors::ApiDocument>()->message, "本地文档元数据版本或账号绑定无效");
    }
  }
}

TEST(ServerRecord, ReadsTheServiceAnswerAndRoundTrips) {
  const std::string text =
      R"({"available":true,"document_id":"0190a1b2-0000-7000-8000-000000000003","project_id":"0190a1b2-0000-7000-8000-000000000002",)"
      R"("status":1,"editor_device_id":null,"editor_revision":4,"cloud_head_version_id":null,"published_version_id":null,)"
      R"("portal_enabled":false,"access_password_enabled":false,"access_password_configured":false,"portal_revision":null,)"
      R"("sync_enabled":true,"sync_interval_seconds":300,"document_revision":2,"created_at":"2026-01-01T00:00:00Z","updated_at":null})";
  auto record = json::from_text<ProjectApiDocumentResponse>(text).value();
  EXPECT_EQ(record.sync_interval_seconds, 300u);
  // Comparing with the input text shows that null members are written out, not dropped, and that
  // the order is kept.
  EXPECT_EQ(json::to_text(record).value(), text);
  // The other members are not optional as a group: `available` alone is not a record.
  EXPECT_FALSE(json::from_text<ProjectApiDocumentResponse>(R"({"available":true})"));
}

class AtomicWrite : public ::testing::Test {
 protected:
  // Only the name is chosen here; the directory is not created, so the first write has to make it.
  // The random id keeps parallel runs apart.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vuru-docfiles-" + Uuid::v4().value().to_string());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The walk covers all levels, so a temporary file left anywhere below the root shows up. Sorting
  // is needed because directory iteration has no fixed order. The root must already exist, or the
  // iterator throws.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::filesystem::path dir_;
};

TEST_F(AtomicWrite, CreatesParentsAndReplacesWithoutLeftovers) {
  const auto target = dir_ / "a" / "b" / "metadata.json";
  ASSERT_TRUE(write_file_atomic(target, "one"));
  ASSERT_TRUE(write_file_atomic(target, "two"));
  EXPECT_EQ(read_file(target).value(), "two");
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "metadata.json"}));
  // A bare file name has an empty parent path. It is refused with an error, not written to the
  // working directory.
  const auto missing = write_file_atomic("metadata.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get_if<errors::ApiDocument>()->message, "文档文件路径缺少父目录");
  EXPECT_TRUE(is_not_found(read_file(dir_ / "nothing").error()));
}

TEST_F(AtomicWrite, FailedReplaceKeepsTheOldContent) {
  // A directory in the target's place makes the final rename fail.
  const auto target = dir_ / "workspace.vxedoc";
  std::filesystem::create_directories(target / "inner");
  EXPECT_FALSE(write_file_atomic(target, "new"));
  // The list shows that the directory is untouched and that the temporary file of the failed write
  // is gone.
  EXPECT_EQ(names(), (std::vector<std::string>{"inner", "workspace.vxedoc"}));
  // The last extension is replaced, as in workspace.vxedoc to workspace.tmp-x; a name without one,
  // like README, gets it appended.
  EXPECT_EQ(sibling_with_extension(target, "tmp-x").filename(), "workspace.tmp-x");
  EXPECT_EQ(sibling_with_extension(dir_ / "README", "tmp-x").filename(), "README.tmp-x");
}

TEST(Times, Rfc3339) {
  EXPECT_EQ(format_utc_rfc3339(Timestamp::from_unix(0)), "1970-01-01T00:00:00Z");
  // 120,000,000 nanoseconds are written as .12, without trailing zeros. The one-hour offset does
  // not move the result, because the output is UTC.
  EXPECT_EQ(format_utc_rfc3339(Timestamp::from_unix(0, 120'000'000, 3600)), "1970-01-01T00:00:00.12Z");
  // Digits in the right places are not enough: 30 February is refused as a day that does not
  // exist, and below a date without a time is refused too.
  EXPECT_FALSE(parse_rfc3339("2026-02-30T00:00:00Z"));
  EXPECT_FALSE(parse_rfc3339("2026-02-03"));
  EXPECT_TRUE(now_rfc3339().ends_with("Z"));
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace vuru::core::api_document
