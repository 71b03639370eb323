// Encrypted packages: sealing with the keyring's active master key, an independent opening with
// libsodium, the binding of the associated data, the refusals in their order, and legacy packages.

#include "core/api_document/package.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "core/common/sha256.hpp"
#include "core/document_keyring/envelope.hpp"
#include "core/json/json.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/api_document/document_ids.hpp"

namespace vuru::core::api_document {
namespace {

using document_keyring::Secret32;

// Seals document packages under one stored master key, then opens them again through the package
// functions and through libsodium directly. The fixture puts the key into an in-memory credential
// store before each test; the tests then alter one JSON member, the binding or the stored record
// and compare the message that comes back. decrypt_package serves both package formats and so
// takes the credential store beside the keyring, while decrypt_package_v2 and
// decrypt_legacy_package are also called directly to see their own refusals. Results are reduced
// to one string, "<ok>" on success, so one table column can hold either outcome.
std::string pkg_message_of(const CoreResult<std::string>& r) {
  if (r) return "<ok>";
  if (const auto* doc = r.error().get_if<errors::ApiDocument>()) return doc->message;
  if (const auto* json = r.error().get_if<errors::Json>()) return json->error.message;
  return r.error().display();
}

class Packages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests repeat these values: version 3 appears in the expected package prefix and in the
    // rebuilt associated data, and the independent opening makes the same key with filled_key(7).
    ASSERT_TRUE(document_keyring::save_master_key(keys_, test::kUser, test::kKeyring, 3, test::filled_key(7)));
  }
  PackageBinding workspace() const { return {test::kUser, test::kProject, std::string(kWorkspaceObjectName)}; }
  // Rewrites one member of a sealed package.
  std::string with_member(const std::string& package, std::string_view key, boost::json::value value) {
    // Asking for the written member order keeps the rest of the package as sealed. The assignment
    // below adds the key when it is absent, which is how the "extra" row gets its unknown member.
    auto object = json::parse_value(package, json::MemberOrder::as_written).value();
    object.get_object()[key] = std::move(value);
    return json::to_text(object).value();
  }

  // Must stay above keys_, whose initializer uses it: members are built in declaration order and
  // destroyed in reverse.
  platform::InMemoryCredentialStore store_;
  document_keyring::KeyStorage keys_{store_, test::kOrigin};
};

TEST_F(Packages, SealsForTheBindingAndOpensIndependently) {
  const std::string plaintext = R"({"schema_version":1})";
  auto first = encrypt_package(&keys_, workspace(), plaintext).value();
  auto second = encrypt_package(&keys_, workspace(), plaintext).value();
  // Two seals of the same text under the same key must differ, since a repeated nonce would break
  // XChaCha20-Poly1305. The digest covers the plaintext alone, so it stays equal.
  EXPECT_NE(first.package_bytes, second.package_bytes);
  EXPECT_EQ(first.plaintext_sha256, second.plaintext_sha256);
  EXPECT_EQ(first.keyring_id, test::kKeyring);
  EXPECT_EQ(first.keyring_version, 3u);
  EXPECT_EQ(first.package_size, first.package_bytes.size());
  // Pins the member order as well as the values, and stops at the opening quote of the nonce
  // because what follows changes with each seal.
  EXPECT_TRUE(first.package_bytes.starts_with(R"({"package_version":2,"encryption_algorithm":"XCHACHA20_POLY1305_V1",)"
                                              R"("keyring_id":"0190a1b2-0000-7000-8000-0000000000c3","keyring_version":3,"nonce":")"));

  // Opened with libsodium alone, from the documented associated data.
  const auto package = json::from_text<DocumentEncryptedPackageV2>(first.package_bytes).value();
  const auto nonce = base64url_decode_either_padding(package.nonce).value();
  const auto ciphertext = base64url_decode_either_padding(package.ciphertext).value();
  // libsodium gets only a pointer to the nonce and reads 24 bytes from it, so a shorter one has to
  // end the test here.
  ASSERT_EQ(nonce.size(), 24u);
  // Six parts joined by single newlines with none at the end: label, user, project, object name,
  // keyring and its version. One differing byte makes the tag check fail.
  const std::string aad = std::string(kPackageAadLabelV2) + "\n" + test::kUser.to_string() + "\n" + test::kProject.to_string() +
                          "\nworkspace\n" + test::kKeyring.to_string() + "\n3";
  // The ciphertext ends in a 16-byte tag. The 20-byte plaintext here gives 36 bytes, and 36 - 16
  // leaves room for exactly the text.
  std::string opened(ciphertext.size() - 16, '\0');
  unsigned long long length = 0;
  const auto key = test::filled_key(7);
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(opened.data()), &length, nullptr,
                                                       ciphertext.data(), ciphertext.size(),
                                                       reinterpret_cast<const unsigned char*>(aad.data()), aad.size(),
                                                       nonce.data(), key.data()),
            0);
  EXPECT_EQ(opened, plaintext);

  EXPECT_EQ(decrypt_package(&keys_, store_, workspace(), first.package_bytes).value(), plaintext);
  // Key and package stay the same below and just one part of the binding changes each time, so the
  // failures come from the associated data.
  const PackageBinding other_project{test::kUser, Uuid::v4().value(), "workspace"};
  const PackageBinding other_object{test::kUser, test::kProject, version_object_name(Uuid::v4().value())};
  EXPECT_EQ(pkg_message_of(decrypt_package_v2(&keys_, other_project, first.package_bytes)), "文档 Keyring 加密包完整性验证失败");
  EXPECT_EQ(pkg_message_of(decrypt_package_v2(&keys_, other_object, first.package_bytes)), "文档 Keyring 加密包完整性验证失败");
}

TEST_F(Packages, RefusalsOfVersionTwo) {
  const auto sealed = encrypt_package(&keys_, workspace(), "{}").value().package_bytes;
  // Gives the text of an n-byte nonce. 24 bytes encode to exactly 32 characters, so a "=" after
  // them is never valid padding, and "+" belongs to the standard alphabet, not the URL one.
  auto nonce_text = [](std::size_t n) {
    std::vector<std::uint8_t> bytes(n, 1);
    return base64url_encode(bytes);
  };
  auto nonce_of = [&](std::size_t n) { return boost::json::value(boost::json::string(nonce_text(n))); };
  auto flipped = json::from_text<DocumentEncryptedPackageV2>(sealed).value();
  // Swapping to 'A', or to 'B' when it already is 'A', always changes the character and keeps the
  // encoding valid, so the row reaches the integrity check and not the encoding one.
  flipped.ciphertext[2] = flipped.ciphertext[2] == 'A' ? 'B' : 'A';
  // The direct column is the message of decrypt_package_v2, the dispatched column that of
  // decrypt_package; an entry left empty is not checked.
  struct Case {
    std::string key;
    boost::json::value value;
    std::string direct, dispatched;
  };
  // The same digest in capitals stands for the same bytes, yet its row expects a mismatch: the
  // comparison is one of text. The cast to unsigned char is needed because toupper is undefined
  // for negative values.
  const std::string upper_hash = [&] {
    auto h = json::from_text<DocumentEncryptedPackageV2>(sealed).value().plaintext_sha256;
    for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return h;
  }();
  // The two columns differ for package_version because the dispatcher looks at it first: 3 is an
  // unsupported version there but an invalid protocol for the direct call, and 2.0 or "2" counts
  // as no version at all. Keyring version 4 was never saved, so its row reports the missing key.
  const Case cases[] = {
      {"keyring_version", 0, "文档 Keyring 加密包协议无效", "文档 Keyring 加密包协议无效"},
      {"encryption_algorithm", "xchacha20_poly1305_v1", "文档 Keyring 加密包协议无效", "文档 Keyring 加密包协议无效"},
      {"package_version", 3, "文档 Keyring 加密包协议无效", "不支持的文档加密包版本"},
      {"package_version", 2.0, "invalid type: floating point `2.0`, expected u32", "文档加密包缺少版本字段"},
      {"package_version", "2", "", "文档加密包缺少版本字段"},
      {"nonce", boost::json::string(nonce_text(24) + "="), "文档 Keyring 加密包 Nonce 无效", ""},
      {"nonce", boost::json::string("+" + nonce_text(24).substr(1)), "文档 Keyring 加密包 Nonce 无效", ""},
      {"nonce", nonce_of(23), "文档 Keyring 加密包 Nonce 长度无效", ""},
      {"nonce", nonce_of(25), "文档 Keyring 加密包 Nonce 长度无效", ""},
      {"ciphertext", "!!", "文档 Keyring 密文编码无效", ""},
      {"ciphertext", boost::json::value(flipped.ciphertext), "文档 Keyring 加密包完整性验证失败", ""},
      {"plaintext_sha256", boost::json::value(upper_hash), "文档 Keyring 明文摘要不一致", ""},
      {"extra", true, "<ok>", "<ok>"},
      {"keyring_version", 4, "当前设备缺少文档 Keyring 4 的解密密钥", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + "=" + json::to_text(c.value).value());
    const auto package = with_member(sealed, c.key, c.value);
    if (!c.direct.empty()) {
      EXPECT_EQ(pkg_message_of(decrypt_package_v2(&keys_, workspace(), package)), c.direct);
    }
    if (!c.dispatched.empty()) {
      EXPECT_EQ(pkg_message_of(decrypt_package(&keys_, store_, workspace(), package)), c.dispatched);
    }
  }
  auto object = json::parse_value(sealed).value();
  object.get_object().erase("nonce");
  // Compares just the beginning, so the rest of the parser's message may change.
  EXPECT_TRUE(pkg_message_of(decrypt_package_v2(&keys_, workspace(), json::to_text(object).value())).starts_with("missing field `nonce`"));
  EXPECT_EQ(pkg_message_of(decrypt_package_v2(nullptr, workspace(), sealed)), "当前文档服务没有 Keyring 解密能力");
  EXPECT_EQ(pkg_message_of(decrypt_package(&keys_, store_, workspace(), "not json")).substr(0, 8), "expected");
  // One byte over the limit and not JSON either; getting the size message shows that the size is
  // checked before parsing.
  const std::string too_large(kMaxPackageBytes + 1, ' ');
  EXPECT_EQ(pkg_message_of(decrypt_package(&keys_, store_, workspace(), too_large)), "文档加密包超过 96 MiB 上限");
}

TEST_F(Packages, SealingNeedsAKeyring) {
  EXPECT_EQ(encrypt_package(nullptr, workspace(), "{}").error().get_if<errors::ApiDocument>()->message,
            "当前文档服务未启用跨设备 Keyring");
  // A keyring over an empty store is a different failure from no keyring at all: it carries its
  // own error code.
  platform::InMemoryCredentialStore empty;
  document_keyring::KeyStorage none{empty, test::kOrigin};
  const auto missing = encrypt_package(&none, workspace(), "{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(*missing.error().code(), "DOCUMENT_MASTER_KEY_MISSING");
}

// Seals a legacy package the way the older client did.
std::string pkg_seal_legacy(const Uuid& key_id, const Secret32& key, const PackageBinding& b, std::string_view plaintext) {
  std::array<std::uint8_t, 24> nonce{};
  // A fixed nonce will do because this key seals a single package in the test.
  nonce.fill(9);
  // Ends with the key id and, unlike version two, has no version line after it.
  const std::string aad = std::string(kPackageAadLabelV1) + "\n" + b.user_id.to_string() + "\n" +
                          b.project_id.to_string() + "\n" + b.object_name + "\n" + key_id.to_string();
  std::vector<std::uint8_t> ciphertext(plaintext.size() + 16);
  unsigned long long length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(ciphertext.data(), &length,
                                             reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
                                             reinterpret_cast<const unsigned char*>(aad.data()), aad.size(), nullptr,
                                             nonce.data(), key.data());
  LegacyDocumentEncryptedPackage package;
  package.key_id = key_id;
  package.nonce = base64url_encode(nonce);
  package.ciphertext = base64url_encode(ciphertext);
  package.plaintext_sha256 = sha256_hex(plaintext);
  return json::to_text(package).value();
}

TEST_F(Packages, LegacyPackagesOpenWithTheStoredKey) {
  const auto key_id = Uuid::v4().value();
  const auto key = test::filled_key(5);
  const auto package = pkg_seal_legacy(key_id, key, workspace(), "legacy");
  // Runs before any record is written, so the key cannot be found yet.
  EXPECT_EQ(pkg_message_of(decrypt_package(&keys_, store_, workspace(), package)), "当前设备缺少旧文档版本的本地解密密钥");

  const auto entry = legacy_key_entry_name(test::kUser, key_id);
  const auto encoded = base64url_encode(key.span());
  struct Case {
    std::string record;
    std::string message;
  };
  // The first two rows show that a record may be an object or a positional array, even with an
  // extra element. "AAAA" is valid base64url but decodes to 3 bytes, so it fails on length and not
  // on encoding.
  const Case cases[] = {
      {R"({"version":1,"key_id":")" + key_id.to_string() + R"(","key":")" + encoded + "\"}", "<ok>"},
      {R"([1,")" + key_id.to_string() + R"(",")" + encoded + R"(",true])", "<ok>"},
      {R"({"version":2,"key_id":")" + key_id.to_string() + R"(","key":")" + encoded + "\"}", "文档密钥存储版本不受支持"},
      {R"({"version":1,"key_id":")" + key_id.to_string() + R"(","key":"***"})", "文档密钥编码无效"},
      {R"({"version":1,"key_id":")" + key_id.to_string() + R"(","key":"AAAA"})", "文档密钥长度无效"},
      {R"({"version":1,"key_id":")" + Uuid::v4().value().to_string() + R"(","key":")" + encoded + "\"}",
       "文档密钥标识与安全存储记录不一致"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // Each row overwrites the same entry, so a row sees just its own record.
    ASSERT_TRUE(store_.write("com.vexlin.vuru", entry, c.record));
    const auto opened = decrypt_package(&keys_, store_, workspace(), package);
    EXPECT_EQ(pkg_message_of(opened), c.message);
    if (opened) {
      EXPECT_EQ(*opened, "legacy");
    }
  }
  const PackageBinding other{test::kUser, Uuid::v4().value(), "workspace"};
  // The last row left a record with a foreign key id; the good one is put back so that the binding
  // is the sole cause of the next failure.
  ASSERT_TRUE(store_.write("com.vexlin.vuru", entry, cases[0].record));
  EXPECT_EQ(pkg_message_of(decrypt_legacy_package(store_, other, package)), "旧文档加密包完整性验证失败");
  auto zero = json::parse_value(package, json::MemberOrder::as_written).value();
  zero.get_object()["package_version"] = 0;
  EXPECT_EQ(pkg_message_of(decrypt_legacy_package(store_, workspace(), json::to_text(zero).value())), "旧文档加密包版本无效");
  // Record and package are both good at this point, so the message can come only from the injected
  // read failure.
  store_.fail_next_read_for_test({platform::StoreErrorKind::failed, "locked"});
  EXPECT_EQ(pkg_message_of(decrypt_legacy_package(store_, workspace(), package)), "安全凭证存储失败：locked");
}

}  // namespace
}  // namespace vuru::core::api_document
