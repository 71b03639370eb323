// The document service end to end on a real content workspace: save and load, placeholders for
// missing models, the package opened independently, the legacy upgrade with its backup, and the
// file-then-record order of a save.

#include "core/api_document/service.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>

#include "core/api_document/files.hpp"
#include "core/api_document/model.hpp"
#include "core/common/sha256.hpp"
#include "core/document_keyring/envelope.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/api_document/document_ids.hpp"

namespace vuru::core::api_document {
namespace {

namespace fs = std::filesystem;
using document_keyring::Secret32;

// Takes the error itself, so callers must already hold a failed result. An ApiDocument error gives
// its bare message, which the tests compare in full.
std::string svc_message_of(const CoreError& e) {
  if (const auto* d = e.get_if<errors::ApiDocument>()) return d->message;
  return e.display();
}

// The tests run the service against real files in a directory of their own, with keys in an
// in-memory store. The stored key, its keyring id and version 2 are known to the tests, which lets
// one of them decrypt a package without going through the service.
class DocumentService : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = fs::temp_directory_path() / ("vuru-docsvc-" + Uuid::v4().value().to_string());
    workspace_ = content_workspace::ContentWorkspace::open_for_environment(app_, "production").value();
    workspace_->ensure_project_directory(test::kUser, test::kProject, "orders").value();
    store_ = std::make_shared<platform::InMemoryCredentialStore>();
    // The independent decryption below repeats the filled_key(3) and the version 2 given here, so
    // these values have to change together.
    ASSERT_TRUE(document_keyring::save_master_key({*store_, test::kOrigin}, test::kUser, test::kKeyring, 2, test::filled_key(3)));
    service_ = std::make_unique<ApiDocumentService>(workspace_, store_, std::string(test::kOrigin));
  }
  void TearDown() override { fs::remove_all(app_); }

  // Builds a workspace whose operation refers to the model Order, which no schema defines. The
  // operation also carries three header fields, an Authorization header and a password, so one
  // save exercises placeholders, header filtering and redaction together.
  boost::json::value workspace_with_missing_ref() const {
    auto ws = default_workspace(test::kProject);
    ws.get_object()["operations"].get_array().push_back(json::parse_value(
        R"({"id":"op1","name":"Get order","group_id":"default","method":"GET","path":"/orders/1",)"
        R"("header_fields":[{"name":"Accept"},{"name":"Cookie"},{"name":"User-Agent"}],)"
        R"("examples":[{"name":"真实请求示例 · HTTP 200","request":{"headers":[{"name":"Authorization","value":"x"}],)"
        R"("body":{"password":"p"}}}],)"
        R"("response_schema":{"$ref":"#/components/schemas/Order"}})")
                                                             .value());
    return ws;
  }

  fs::path app_;
  std::shared_ptr<content_workspace::ContentWorkspace> workspace_;
  std::shared_ptr<platform::InMemoryCredentialStore> store_;
  std::unique_ptr<ApiDocumentService> service_;
};

TEST_F(DocumentService, SaveAddsPlaceholdersAndTheFileOpensIndependently) {
  const auto fresh = service_->load_workspace(test::kUser, test::kProject).value();
  // Loading a project that was never saved yields revision 0 and, as the next check shows, does
  // not create the file.
  EXPECT_EQ(fresh.local_revision, 0u);
  EXPECT_FALSE(fs::exists(service_->workspace_file_path(test::kUser, test::kProject)));

  const auto saved = service_->save_workspace(test::kUser, test::kProject, workspace_with_missing_ref()).value();
  EXPECT_EQ(saved.local_revision, 1u);
  EXPECT_TRUE(saved.dirty);
  const auto& content = saved.content.get_object();
  // The operation's unresolved reference is the only source of a schema here, so the single entry
  // is the placeholder.
  ASSERT_EQ(content.at("schemas").get_array().size(), 1u);
  const auto& placeholder = content.at("schemas").get_array()[0].get_object();
  EXPECT_EQ(placeholder.at("name").get_string(), "Order");
  EXPECT_EQ(placeholder.at("import_status").get_string(), "unresolved");
  // The placeholder keeps the reference that caused it, which allows the missing model to be
  // traced later.
  EXPECT_EQ(placeholder.at("schema").get_object().at("x-vexlin-unresolved-ref").get_string(), "#/components/schemas/Order");
  // The example name marks the operation as captured: header fields are filtered strictly.
  const auto& operation = content.at("operations").get_array()[0].get_object();
  // One of the three fields Accept, Cookie and User-Agent survives the strict filter.
  EXPECT_EQ(operation.at("header_fields").get_array().size(), 1u);
  const auto& example = operation.at("examples").get_array()[0].get_object();
  // The two secrets are treated differently: the Authorization header is removed altogether, while
  // the password member stays in the body with its value replaced.
  EXPECT_TRUE(example.at("request").get_object().at("headers").get_array().empty());
  EXPECT_EQ(example.at("request").get_object().at("body").get_object().at("password").get_string(), "<redacted>");

  // An independent libsodium opening yields the canonical text the metadata hashes.
  const auto metadata = service_->load_local_metadata(test::kUser, test::kProject).value();
  const auto bytes = read_file(service_->workspace_file_path(test::kUser, test::kProject)).value();
  const auto package = json::from_text<DocumentEncryptedPackageV2>(bytes).value();
  const auto nonce = base64url_decode_either_padding(package.nonce).value();
  const auto ciphertext = base64url_decode_either_padding(package.ciphertext).value();
  // The associated data ties the package to its label, user, project, object name and keyring. It
  // has to match what the service used byte for byte, line breaks included, or the tag check
  // fails. The closing 2 equals the keyring version stored in SetUp.
  const std::string aad = std::string(kPackageAadLabelV2) + "\n" + test::kUser.to_string() + "\n" + test::kProject.to_string() +
                          "\nworkspace\n" + test::kKeyring.to_string() + "\n2";
  // The ciphertext ends with the 16-byte Poly1305 tag, so the plaintext is that much shorter.
  std::string plaintext(ciphertext.size() - 16, '\0');
  unsigned long long length = 0;
  const auto key = test::filled_key(3);
  // A result of 0 means that the tag verified for this key, nonce and associated data. The null
  // argument is a parameter this construction does not use.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plaintext.data()), &length,
                                                       nullptr, ciphertext.data(), ciphertext.size(),
                                                       reinterpret_cast<const unsigned char*>(aad.data()), aad.size(),
                                                       nonce.data(), key.data()),
            0);
  // The recorded hash covers the plaintext, so it can be compared without regard to the nonce or
  // key of a particular package.
  EXPECT_EQ(sha256_hex(plaintext), metadata.workspace_plaintext_hash.value());
  // What was encrypted is the content the save returned, with placeholder and redactions, in
  // canonical form, and not the value passed in.
  EXPECT_EQ(plaintext, canonical_json_text(saved.content).value());
  EXPECT_EQ(metadata.active_keyring_version, 2u);
  EXPECT_EQ(metadata.operation_count, 1u);

  // The bytes and the user are unchanged and only the project differs. That alters the associated
  // data, so a package copied into another project does not open.
  const auto other = service_->decrypt_package(test::kUser, Uuid::v4().value(), kWorkspaceObjectName, bytes);
  EXPECT_EQ(svc_message_of(other.error()), "文档 Keyring 加密包完整性验证失败");

  // Saving the same content again still counts.
  EXPECT_EQ(service_->save_workspace(test::kUser, test::kProject, saved.content).value().local_revision, 2u);
}

TEST_F(DocumentService, SaveRefusalsWriteNothing) {
  auto bad_name = default_workspace(test::kProject);
  // %09 decodes to a tab, so the missing model would be called "a", tab, "b". No placeholder can
  // be made for such a name, and the save fails instead of dropping the reference.
  bad_name.get_object()["schemas"].get_array().push_back(
      json::parse_value(R"({"name":"A","schema":{"$ref":"#/components/schemas/a%09b"}})").value());
  EXPECT_EQ(svc_message_of(service_->save_workspace(test::kUser, test::kProject, bad_name).error()), "无法为无效模型名称创建兼容占位：a\tb");
  auto too_large = default_workspace(test::kProject);
  // The description alone fills the whole allowance, so the members around it push the text over
  // the limit.
  too_large.get_object()["description"] = boost::json::string(kMaxWorkspaceBytes, 'x');
  EXPECT_EQ(svc_message_of(service_->save_workspace(test::kUser, test::kProject, too_large).error()),
            "文档工作区大小必须在 1 字节到 64 MiB 之间");
  EXPECT_EQ(svc_message_of(service_->save_workspace(test::kUser, test::kProject, boost::json::array{}).error()), "文档工作区根节点必须是对象");
  // The three refusals share one project, so checking once at the end covers them all: neither the
  // encrypted file nor its record may exist.
  EXPECT_FALSE(fs::exists(service_->workspace_file_path(test::kUser, test::kProject)));
  EXPECT_FALSE(fs::exists(service_->project_directory(test::kUser, test::kProject) / "metadata.json"));
}

TEST_F(DocumentService, AnInterruptionBetweenFileAndRecordReadsDirty) {
  auto first = service_->save_workspace(test::kUser, test::kProject, default_workspace(test::kProject)).value();
  auto metadata = service_->load_local_metadata(test::kUser, test::kProject).value();
  metadata.dirty = false;  // as after an upload
  ASSERT_TRUE(service_->save_local_metadata(metadata));

  // Returning false from the hook stops the save after the workspace file is replaced and before
  // the record is written, as a crash at that point would.
  service_->set_after_file_write_for_test([] { return false; });
  auto changed = first.content;
  changed.get_object()["title"] = "changed";
  EXPECT_FALSE(service_->save_workspace(test::kUser, test::kProject, changed));
  // The hook stays set until it is cleared, and a later save would be interrupted too.
  service_->set_after_file_write_for_test(nullptr);

  const auto loaded = service_->load_workspace(test::kUser, test::kProject).value();
  EXPECT_EQ(loaded.content.get_object().at("title").get_string(), "changed");
  // The record still says clean, but its hash belongs to the earlier text. The load has to notice
  // the mismatch, or the change would pass for already uploaded.
  EXPECT_TRUE(loaded.dirty);
  // The hash reported is that of the content in the file, not the outdated one in the record.
  EXPECT_EQ(loaded.workspace_plaintext_hash, workspace_plaintext_hash(changed));
  // The revision lives in the record, which the interrupted save never reached, so it is still
  // that of the first save.
  EXPECT_EQ(loaded.local_revision, 1u);
}

TEST_F(DocumentService, AFailedRecordWriteRestoresTheFile) {
  service_->save_workspace(test::kUser, test::kProject, default_workspace(test::kProject)).value();
  const auto path = service_->workspace_file_path(test::kUser, test::kProject);
  // The encrypted bytes are kept, not the content, so the comparison at the end shows that the
  // earlier package itself came back.
  const auto before = read_file(path).value();
  // A directory in the place of metadata.json makes its replacement fail.
  const auto metadata_path = service_->project_directory(test::kUser, test::kProject) / "metadata.json";
  const auto saved_metadata = read_file(metadata_path).value();
  fs::remove(metadata_path);
  // The inner directory keeps metadata.json from being an empty directory, so it cannot simply be
  // swapped for a file.
  fs::create_directories(metadata_path / "blocker");
  auto changed = default_workspace(test::kProject);
  changed.get_object()["title"] = "t";
  // The caller sees the I/O error from writing the record, even though the file was put back in
  // the meantime.
  EXPECT_TRUE(service_->save_workspace(test::kUser, test::kProject, changed).error().get_if<errors::Io>());
  EXPECT_EQ(read_file(path).value(), before);
}

TEST_F(DocumentService, LegacyWorkspaceUpgradesWithABackup) {
  // The legacy package has a key of its own, with a different id and different bytes from the
  // keyring key in SetUp, so the upgrade has to decrypt with one and encrypt with the other.
  const auto key_id = Uuid::v4().value();
  const auto key = test::filled_key(9);
  const auto plaintext = canonical_json_text(default_workspace(test::kProject)).value();
  // XChaCha20-Poly1305 takes a nonce of 24 bytes; a fixed one keeps the legacy package
  // reproducible.
  std::array<std::uint8_t, 24> nonce{};
  nonce.fill(4);
  // The older associated data has its own label and ends with the key id, without a version line
  // after it.
  const std::string aad = std::string(kPackageAadLabelV1) + "\n" + test::kUser.to_string() + "\n" + test::kProject.to_string() +
                          "\nworkspace\n" + key_id.to_string();
  // Room for the 16-byte tag that encryption appends to the text.
  std::vector<std::uint8_t> ciphertext(plaintext.size() + 16);
  unsigned long long length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(ciphertext.data(), &length,
                                             reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
                                             reinterpret_cast<const unsigned char*>(aad.data()), aad.size(), nullptr,
                                             nonce.data(), key.data());
  LegacyDocumentEncryptedPackage legacy;
  legacy.key_id = key_id;
  legacy.nonce = base64url_encode(nonce);
  legacy.ciphertext = base64url_encode(ciphertext);
  legacy.plaintext_sha256 = sha256_hex(plaintext);
  const auto legacy_bytes = json::to_text(legacy).value();
  // The legacy key is stored as a small JSON record under a name made from the user and the key
  // id. The migration needs it there to open the old package.
  ASSERT_TRUE(store_->write("com.vexlin.vuru", legacy_key_entry_name(test::kUser, key_id),
                            R"({"version":1,"key_id":")" + key_id.to_string() + R"(","key":")" +
                                base64url_encode(key.span()) + "\"}"));
  const auto path = service_->workspace_file_path(test::kUser, test::kProject);
  ASSERT_TRUE(write_file_atomic(path, legacy_bytes));
  auto metadata = fresh_metadata(test::kUser, test::kProject);
  // A revision that no save in this test could have produced, so finding 7 afterwards proves that
  // it was carried over.
  metadata.local_revision = 7;
  ASSERT_TRUE(service_->save_local_metadata(metadata));

  ASSERT_TRUE(service_->migrate_legacy_workspace(test::kUser, test::kProject));
  // The backup beside the workspace file holds the legacy package byte for byte, so the upgrade
  // can be undone.
  EXPECT_EQ(read_file(sibling_with_extension(path, "legacy-v1")).value(), legacy_bytes);
  EXPECT_EQ(read_package_version(read_file(path).value()).value(), 2u);
  const auto upgraded = service_->load_local_metadata(test::kUser, test::kProject).value();
  EXPECT_EQ(upgraded.local_revision, 7u);
  // The record now names the current keyring, under which the new package is encrypted.
  EXPECT_EQ(upgraded.active_keyring_id, test::kKeyring);
  // Only the encryption changed: the plaintext hash is the one the legacy package carried, and the
  // load below gets the same value from the new file.
  EXPECT_EQ(upgraded.workspace_plaintext_hash, sha256_hex(plaintext));
  EXPECT_EQ(service_->load_workspace(test::kUser, test::kProject).value().workspace_plaintext_hash, sha256_hex(plaintext));
  // A second run finds a current package and changes nothing.
  const auto now = read_file(path).value();
  ASSERT_TRUE(service_->migrate_legacy_workspace(test::kUser, test::kProject));
  // Identical bytes show that the second run did not even encrypt the same text again.
  EXPECT_EQ(read_file(path).value(), now);
}

}  // namespace
}  // namespace vuru::core::api_document
