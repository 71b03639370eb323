// The local copy's clean-up preflight, which fails closed on a record or workspace it cannot
// trust, and the verification of a project's files against their record.

#include "core/api_document/local_copy.hpp"

#include <gtest/gtest.h>

#include "core/api_document/files.hpp"
#include "core/api_document/version_upload.hpp"
#include "tests/api_document/document_flow_fixture.hpp"

namespace vuru::core::api_document::test {
namespace {

using vuru::test::run_to_completion;

class LocalCopy : public DocumentFlowTest {
 protected:
  // A saved workspace checkpointed into the cloud: the copy is synchronised.
  DocumentLocalVersion synchronised() {
    // The checkpoint is made from the saved workspace, so the save has to come first. If the
    // upload fails, the failure is recorded and a default version returned.
    save_workspace(1);
    DocumentCheckpointCommandRequest request;
    request.version_kind = 1;
    request.request_cloud_upload = true;
    auto version = run_to_completion(upload_new_version(*service_, identity(), project_, request));
    EXPECT_TRUE(version) << version.error().display();
    return version ? *version : DocumentLocalVersion{};
  }
  std::filesystem::path dir() { return service_->project_directory(user_, project_); }
};

TEST_F(LocalCopy, ThePreflightAllowsOnlyACopyItCanTrust) {
  // Nothing has been saved yet, so there is nothing to lose and clean-up is allowed, with a
  // message of its own.
  auto fresh = local_copy_cleanup_preflight(*service_, user_, project_);
  ASSERT_TRUE(fresh) << fresh.error().display();
  EXPECT_TRUE(fresh->can_cleanup);
  EXPECT_EQ(fresh->message, "当前项目没有需要保留的本机文档副本");

  synchronised();
  auto clean = local_copy_cleanup_preflight(*service_, user_, project_);
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->can_cleanup) << clean->message;
  EXPECT_EQ(clean->message, "本机文档已具备安全清理条件");

  // A workspace file whose own digest is not the one recorded holds a save the record never saw.
  const auto workspace_path = dir() / kWorkspaceFileName;
  // The exact bytes are kept so that the file can be put back after the tampering.
  const auto original = read_file(workspace_path).value();
  // Just the digest member changes. The file stays valid JSON and 64 letters "a" have the shape of
  // a SHA-256 digest, so the refusal must come from comparing it with the record.
  auto package = boost::json::parse(original).as_object();
  package["plaintext_sha256"] = std::string(64, 'a');
  ASSERT_TRUE(write_file_atomic(workspace_path, boost::json::serialize(package)));
  auto tampered = local_copy_cleanup_preflight(*service_, user_, project_);
  ASSERT_TRUE(tampered);
  // The preflight itself succeeds and answers no, with a reason code. The clean-up turns the same
  // reason into an error.
  EXPECT_FALSE(tampered->can_cleanup);
  EXPECT_EQ(tampered->reason_code, "DOCUMENT_LOCAL_COPY_UNSYNCED");
  auto refused = cleanup_local_copy(*service_, user_, project_, "orders");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "DOCUMENT_LOCAL_COPY_UNSYNCED");
  // Restored, so that the next refusal can be due to the record alone.
  ASSERT_TRUE(write_file_atomic(workspace_path, original));

  // A record that exists but cannot be read refuses the clean-up instead of allowing it.
  const auto metadata_path = dir() / kMetadataFileName;
  const auto record = read_file(metadata_path).value();
  // A directory under the record's name exists but cannot be read as a file. Unlike removed
  // permissions, this also works when the tests run as root.
  std::filesystem::remove(metadata_path);
  std::filesystem::create_directory(metadata_path);
  // Here the preflight fails as a call, instead of answering that clean-up is not allowed.
  auto unreadable = local_copy_cleanup_preflight(*service_, user_, project_);
  EXPECT_FALSE(unreadable);
  EXPECT_FALSE(cleanup_local_copy(*service_, user_, project_, "orders"));
  EXPECT_TRUE(std::filesystem::exists(workspace_path)) << "nothing was removed";
  std::filesystem::remove(metadata_path);
  ASSERT_TRUE(write_file_atomic(metadata_path, record));
  // With both files back as they were the clean-up goes through, so the earlier refusals left
  // nothing behind that blocks it.
  EXPECT_TRUE(cleanup_local_copy(*service_, user_, project_, "orders"));
}

TEST_F(LocalCopy, VerificationPassesIntactFilesAndNamesATamperedVersion) {
  const auto version = synchronised();
  // The verification fills in these counts; the second run below gets a fresh set.
  LocalDocumentVerification counts;
  ASSERT_TRUE(verify_project_documents(*service_, user_, project_, dir(), counts));
  EXPECT_EQ(counts.project_directories, 1u);
  EXPECT_EQ(counts.workspaces_verified, 1u);
  EXPECT_EQ(counts.versions_verified, 1u);
  EXPECT_GT(counts.bytes_read, 0u);

  const auto path = service_->version_file_path(user_, project_, version.version_id);
  auto bytes = read_file(path).value();
  // Flipping one bit a third of the way in keeps the length the same, so a size check would not
  // notice it. The digest has to.
  bytes[bytes.size() / 3] ^= 1;
  ASSERT_TRUE(write_file_atomic(path, bytes));
  LocalDocumentVerification again;
  auto failed = verify_project_documents(*service_, user_, project_, dir(), again);
  ASSERT_FALSE(failed);
  EXPECT_EQ(doc_message(failed.error()), "本地文档版本 " + version.version_id.to_string() + " 的密文摘要校验失败");
}

TEST_F(LocalCopy, VerificationAcceptsASaveStoppedBetweenTheFileAndItsRecord) {
  synchronised();
  // Returning false from the hook ends the save after the file is written and before its record
  // is. The save reports failure, yet the new content is on disk.
  service_->set_after_file_write_for_test([] { return false; });
  auto changed = service_->load_workspace(user_, project_).value().content;
  changed.get_object()["title"] = "changed after the checkpoint";
  ASSERT_FALSE(service_->save_workspace(user_, project_, changed));
  // Without this the hook would stop later saves as well.
  service_->set_after_file_write_for_test(nullptr);
  // The load takes the newer file and marks it dirty, as the record still describes the older one.
  ASSERT_TRUE(service_->load_workspace(user_, project_).value().dirty);

  LocalDocumentVerification counts;
  auto verified = verify_project_documents(*service_, user_, project_, dir(), counts);
  ASSERT_TRUE(verified) << verified.error().display();
  EXPECT_EQ(counts.workspaces_verified, 1u);
  // The clean-up still refuses it: the content exists only here.
  auto preflight = local_copy_cleanup_preflight(*service_, user_, project_);
  ASSERT_TRUE(preflight);
  EXPECT_FALSE(preflight->can_cleanup);
}

}  // namespace
}  // namespace vuru::core::api_document::test
