// Encrypted document packages. First byte 0: the rest is a package as read from disk or the
// service, opened through the reader that picks the generation (a version 2 master key and a
// legacy per-document key are in the store). First byte 1: the rest is a plaintext, sealed and
// opened again, which gives it back unchanged.

#include <array>
#include <string>

#include "core/api_document/package.hpp"
#include "core/common/uuid.hpp"
#include "core/document_keyring/envelope.hpp"
#include "core/document_keyring/key_storage.hpp"
#include "fuzz/fuzz_target.hpp"
#include "platform/credential_store_in_memory.hpp"

namespace doc = vuru::core::api_document;
namespace keyring = vuru::core::document_keyring;
using vuru::core::Uuid;

namespace {

const Uuid kUser = Uuid::parse("0190a1b2-0000-7000-8000-0000000000a1").value();
const Uuid kProject = Uuid::parse("0190a1b2-0000-7000-8000-0000000000b2").value();
const Uuid kKeyring = Uuid::parse("0190a1b2-0000-7000-8000-0000000000c3").value();
const Uuid kLegacyKey = Uuid::parse("0190a1b2-0000-7000-8000-0000000000d4").value();

keyring::Secret32 key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return keyring::Secret32{std::span<const std::uint8_t, 32>(bytes)};
}

struct Keys {
  vuru::platform::InMemoryCredentialStore store;
  keyring::KeyStorage storage{store, "https://api.example.test"};

  Keys() {
    (void)keyring::save_master_key(storage, kUser, kKeyring, 3, key_of(7));
    const std::string record = R"({"version":1,"key_id":")" + kLegacyKey.to_string() + R"(","key":")" +
                               vuru::core::base64url_encode(key_of(5).span()) + "\"}";
    (void)store.write("com.vexlin.vuru", doc::legacy_key_entry_name(kUser, kLegacyKey), record);
  }
};

Keys& keys() {
  static Keys instance;
  return instance;
}

}  // namespace

VURU_FUZZ_TARGET(document_package) {
  if (size == 0) return 0;
  const std::string_view bytes = vuru::fuzz::as_text(data + 1, size - 1);
  const doc::PackageBinding binding{kUser, kProject, std::string(doc::kWorkspaceObjectName)};
  if (data[0] == 0) {
    (void)doc::read_package_version(bytes);
    (void)doc::decrypt_package(&keys().storage, keys().store, binding, bytes);
  } else if (data[0] == 1) {
    auto sealed = doc::encrypt_package(&keys().storage, binding, bytes);
    VURU_FUZZ_CHECK(sealed.has_value());
    auto opened = doc::decrypt_package(&keys().storage, keys().store, binding, sealed->package_bytes);
    VURU_FUZZ_CHECK(opened.has_value() && *opened == bytes);
  }
  return 0;
}
