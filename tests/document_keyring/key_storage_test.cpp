// Stored master keys: a record bound to another account or keyring, or holding no key, is refused
// with its own code, through the version entry and the current entry alike; whether a key is held.

#include "core/document_keyring/key_storage.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <string>

#include "platform/credential_store_in_memory.hpp"

namespace vuru::core::document_keyring::stored_key_test {
namespace {

// Saving a master key writes two entries to the credential store, one named for its keyring
// version and one for the account's current key. These tests save a known key, alter the stored
// JSON behind the loader's back, and read it again through both entries. Loading has three
// outcomes, a key, no key or an error, and the tests keep them apart, while the yes-or-no query
// folds a record that does not load into "no". An in-memory store takes the place of the
// platform's secure storage and can stage read failures.
constexpr std::string_view kOrigin = "https://api.example.test";
const Uuid kUser = Uuid::parse("00000000-0000-7000-8000-000000000001").value();
const Uuid kOtherUser = Uuid::parse("00000000-0000-7000-8000-000000000002").value();
const Uuid kKeyring = Uuid::parse("00000000-0000-7000-8000-000000000003").value();
constexpr std::uint64_t kVersion = 4;

// The bytes 1 to 32, none of them zero, so a key that was left blank or cut short cannot compare
// equal.
Secret32 sample_key() {
  Secret32 key;
  for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(i + 1);
  return key;
}

// Rewrites one member of the stored record.
void edit_entry(platform::CredentialStore& store, const std::string& entry, std::string_view member,
                boost::json::value value) {
  // The outer result tells whether the store could be read, the inner one whether the entry
  // exists. A failed assertion leaves only this helper, not the test that called it.
  auto text = store.read(kKeyringCredentialService, entry);
  ASSERT_TRUE(text && *text);
  auto record = boost::json::parse(**text);
  // Replaces the member, or adds it if absent. A misspelt name would therefore leave the record
  // valid, and the refusal expected by the caller would not come.
  record.as_object()[member] = std::move(value);
  ASSERT_TRUE(store.write(kKeyringCredentialService, entry, boost::json::serialize(record)));
}

TEST(StoredMasterKey, WrongBindingsAndBrokenKeysAreRefusedWithTheirCodes) {
  struct Case {
    std::string_view member;
    boost::json::value value;
    std::string_view code;
  };
  // A foreign user, origin or algorithm counts as a binding fault, and only an unusable key text
  // has the other code.
  const Case cases[] = {
      {"user_id", boost::json::value(kOtherUser.to_string()), "DOCUMENT_MASTER_KEY_BINDING_INVALID"},
      {"api_origin", boost::json::value("https://elsewhere.example.test"), "DOCUMENT_MASTER_KEY_BINDING_INVALID"},
      {"algorithm", boost::json::value("other"), "DOCUMENT_MASTER_KEY_BINDING_INVALID"},
      {"master_key", boost::json::value("not a key"), "DOCUMENT_MASTER_KEY_INVALID"},
  };
  for (const auto& c : cases) {
    // A new store for each case, so that one case's edit does not carry over into the next.
    platform::InMemoryCredentialStore store;
    const KeyStorage storage{store, kOrigin};
    ASSERT_TRUE(save_master_key(storage, kUser, kKeyring, kVersion, sample_key()));
    // Both entries load before the edit, which ties the later refusals to the edited member.
    ASSERT_TRUE(load_master_key_version(storage, kUser, kKeyring, kVersion).value().has_value());
    ASSERT_TRUE(load_active_master_key(storage, kUser).value().has_value());

    // The two entries are separate records, so each has to be edited for its own loader to meet
    // the fault.
    edit_entry(store, master_key_credential_name(storage, kUser, kKeyring, kVersion), c.member, c.value);
    edit_entry(store, current_master_key_credential_name(storage, kUser), c.member, c.value);
    auto version = load_master_key_version(storage, kUser, kKeyring, kVersion);
    // False here means an error, not an absent key: a damaged record must not look as if nothing
    // had been saved.
    ASSERT_FALSE(version) << c.member;
    EXPECT_EQ(version.error().code(), c.code) << c.member;
    auto active = load_active_master_key(storage, kUser);
    ASSERT_FALSE(active) << c.member;
    EXPECT_EQ(active.error().code(), c.code) << c.member;
  }
}

TEST(StoredMasterKey, TheSavedKeyReadsBackFromBothEntries) {
  platform::InMemoryCredentialStore store;
  const KeyStorage storage{store, kOrigin};
  ASSERT_TRUE(save_master_key(storage, kUser, kKeyring, kVersion, sample_key()));
  auto version = load_master_key_version(storage, kUser, kKeyring, kVersion);
  ASSERT_TRUE(version && *version);
  EXPECT_TRUE(**version == sample_key());
  auto active = load_active_master_key(storage, kUser);
  ASSERT_TRUE(active && *active);
  // The current entry is looked up by user alone, so its record must also tell which keyring and
  // version the key belongs to.
  EXPECT_TRUE((*active)->master_key == sample_key());
  EXPECT_EQ((*active)->keyring_id, kKeyring);
  EXPECT_EQ((*active)->keyring_version, kVersion);
}

// Whether a key is held: no entry and a record that does not load are "no"; a store that cannot
// be read (locked, unreachable) is its error, never "no".
TEST(StoredMasterKey, HeldOnlyWhenItLoadsAndUnknownWhenTheStoreFails) {
  platform::InMemoryCredentialStore store;
  const KeyStorage storage{store, kOrigin};
  EXPECT_EQ(has_active_master_key(storage, kUser).value(), false);
  ASSERT_TRUE(save_master_key(storage, kUser, kKeyring, kVersion, sample_key()));
  EXPECT_EQ(has_active_master_key(storage, kUser).value(), true);
  // The entry name includes the user, so another account at the same origin finds nothing.
  EXPECT_EQ(has_active_master_key(storage, kOtherUser).value(), false);

  for (const auto kind : {platform::StoreErrorKind::locked, platform::StoreErrorKind::unavailable,
                          platform::StoreErrorKind::failed}) {
    // The staged fault affects one read, so it is set again for each kind. By the time edit_entry
    // reads the store below, no fault is left over.
    store.fail_next_read_for_test(platform::StoreError{kind, "钥匙串已锁定"});
    auto held = has_active_master_key(storage, kUser);
    ASSERT_FALSE(held);
    // All three store failures reach the caller as the same kind of error.
    EXPECT_EQ(held.error().kind(), CoreError::Kind::SecureStorage);
  }

  edit_entry(store, current_master_key_credential_name(storage, kUser), "api_origin",
             boost::json::value("https://elsewhere.example.test"));
  EXPECT_EQ(has_active_master_key(storage, kUser).value(), false);
}

}  // namespace
}  // namespace vuru::core::document_keyring::stored_key_test
