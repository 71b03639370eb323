/*
 * Puts one set of behaviour checks to the credential store chosen for the run, then checks the
 * failure hooks of the in-memory store by themselves. The shared checks cover reading, replacing
 * and removing entries, keeping names apart, and refusing bad names and secrets. They go through
 * the common store interface, so they hold for either kind of store. Entries may outlive a test in
 * a real keyring, which is why service names are built from the test's name.
 */
#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/credential_store_in_memory.hpp"
#include "platform/credential_store_secret_service.hpp"
#include "tests/platform/platform_test_support.hpp"

namespace vuru::platform {
namespace {

// Holds a factory and not a store, so that a test can build its own instance in SetUp. The name
// becomes the last part of the test's name.
struct StoreUnderTest {
  std::string name;
  std::function<std::unique_ptr<CredentialStore>()> make;
};

// gtest finds this by argument lookup when it prints a parameter. Without it the struct would be
// shown as raw bytes.
void PrintTo(const StoreUnderTest& store, std::ostream* out) { *out << store.name; }

// The in-memory store everywhere; the Secret Service only inside the keyring session that
// secret_service_session_test.cpp sets up, where this table is the whole run.
std::vector<StoreUnderTest> stores_for_this_run() {
  if (test::inside_keyring_session()) {
    return {{"secret_service", [] { return std::make_unique<SecretServiceCredentialStore>(); }}};
  }
  return {{"in_memory", [] { return std::make_unique<InMemoryCredentialStore>(); }}};
}

// Counts repeats of the unit, not bytes: 640 times kEmoji is 2560 UTF-8 bytes and 1280 UTF-16
// units.
std::string repeat(std::string_view text_unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += text_unit;
  return text;
}

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600: four UTF-8 bytes, two UTF-16 units
const std::string kHan = "\xE4\xB8\xAD";        // U+4E2D: three UTF-8 bytes, one UTF-16 unit

class CredentialStoreBehaviour : public ::testing::TestWithParam<StoreUnderTest> {
 protected:
  void SetUp() override {
    store_ = GetParam().make();
    // The keyring lives for the whole session run, so every test keeps to services of its own.
    service_ = std::string("com.vexlin.vuru.test.") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // An empty result can mean that there is no entry or that the read failed, but a failed read has
  // already been recorded as a test failure.
  std::optional<std::string> read_ok(std::string_view service, std::string_view entry) {
    auto got = store_->read(service, entry);
    EXPECT_TRUE(got) << got.error().text();
    return got ? *got : std::nullopt;
  }

  // ASSERT_TRUE leaves this helper only. The calling test goes on after a failed write, so its
  // later checks may fail too.
  void write_ok(std::string_view service, std::string_view entry, std::string_view secret) {
    auto written = store_->write(service, entry, secret);
    ASSERT_TRUE(written) << written.error().text();
  }

  std::unique_ptr<CredentialStore> store_;
  std::string service_;
};

TEST_P(CredentialStoreBehaviour, ReadsNothingForAnEntryNeverWritten) {
  EXPECT_EQ(read_ok(service_, "device-identity-v1"), std::nullopt);
}

TEST_P(CredentialStoreBehaviour, ReadsBackTheLastSecretWritten) {
  // These go one after another into the same entry, so each write after the first must replace the
  // secret before it. The empty string must come back as an empty secret and not as a missing
  // entry. The last one is exactly at the limit, as an ASCII character takes two bytes in UTF-16.
  const std::vector<std::string> secrets = {
      R"({"version":1,"installation_id":"0190a4b2-0000-7000-8000-000000000000"})",
      "密钥 " + kEmoji,
      std::string("before\0after", 12),  // an embedded NUL must not cut the secret short
      "",
      repeat("a", max_secret_utf16_bytes / 2),
  };
  for (const auto& secret : secrets) {
    // Cut to 40 bytes so that the longest secret does not fill the failure message.
    SCOPED_TRACE(secret.substr(0, 40));
    write_ok(service_, "entry", secret);
    EXPECT_EQ(read_ok(service_, "entry"), secret);
  }
}

TEST_P(CredentialStoreBehaviour, RemoveSucceedsEitherWayAndSaysWhetherAnEntryWasThere) {
  auto missing = store_->remove(service_, "entry");
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_FALSE(*missing);

  write_ok(service_, "entry", "secret");
  auto removed = store_->remove(service_, "entry");
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_TRUE(*removed);
  EXPECT_EQ(read_ok(service_, "entry"), std::nullopt);

  // The entry is gone again, so the answer returns to false while the call still succeeds. A
  // caller can repeat a removal without treating the second one as an error.
  auto again = store_->remove(service_, "entry");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_FALSE(*again);
}

TEST_P(CredentialStoreBehaviour, KeepsEveryServiceAndEntryPairApart) {
  const std::string other = service_ + ".other";
  write_ok(service_, "entry", "one");
  write_ok(other, "entry", "two");
  write_ok(service_, "entry-2", "three");
  // Both of these give the text "a.b.<service>" as "<entry>.<service>"; they must stay apart too.
  write_ok("b." + service_, "a", "four");
  write_ok(service_, "a.b", "five");
  EXPECT_EQ(read_ok(service_, "entry"), "one");
  EXPECT_EQ(read_ok(other, "entry"), "two");
  EXPECT_EQ(read_ok(service_, "entry-2"), "three");
  EXPECT_EQ(read_ok("b." + service_, "a"), "four");
  EXPECT_EQ(read_ok(service_, "a.b"), "five");

  // The same entry name exists under two services. Removing it from one must leave the other's
  // secret readable.
  auto removed = store_->remove(other, "entry");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_EQ(read_ok(service_, "entry"), "one");
  EXPECT_EQ(read_ok(other, "entry"), std::nullopt);
}

// One secret near the size limit. The accepted flag decides whether the new secret or the earlier
// one must be found afterwards.
struct SizeCase {
  std::string description;
  std::string secret;
  bool accepted;
};

TEST_P(CredentialStoreBehaviour, RefusesASecretOverTheUtf16LimitBeforeStoringIt) {
  // The limit counts UTF-16 bytes, two for each unit. 640 emoji are 1280 units or 2560 bytes and
  // pass; one more letter makes 2562 and fails. 639 emoji and two letters are 1278 + 2 units and
  // pass again. A check on UTF-8 bytes would wrongly refuse the 1280 Han characters, and one on
  // characters would let through 641 emoji.
  const std::vector<SizeCase> cases = {
      {"1280 ASCII characters: exactly 2560 bytes", repeat("a", 1280), true},
      {"1281 ASCII characters", repeat("a", 1281), false},
      {"640 characters above U+FFFF: two units each", repeat(kEmoji, 640), true},
      {"640 characters above U+FFFF and one more unit", repeat(kEmoji, 640) + "a", false},
      {"639 characters above U+FFFF and two units", repeat(kEmoji, 639) + "ab", true},
      {"1280 three-byte characters: 3840 UTF-8 bytes but 2560 UTF-16 bytes", repeat(kHan, 1280), true},
      {"1281 three-byte characters", repeat(kHan, 1281), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Put back before each case, so that a refused write can be told from one that cleared or
    // changed the entry before failing.
    write_ok(service_, "entry", "earlier");
    auto written = store_->write(service_, "entry", c.secret);
    if (c.accepted) {
      ASSERT_TRUE(written) << written.error().text();
      EXPECT_EQ(read_ok(service_, "entry"), c.secret);
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().kind, StoreErrorKind::secret_too_large);
      EXPECT_FALSE(written.error().text().empty());
      EXPECT_EQ(read_ok(service_, "entry"), "earlier");
    }
  }
}

TEST_P(CredentialStoreBehaviour, RefusesASecretThatIsNotUtf8) {
  const std::vector<std::string> secrets = {
      "\x80",                 // a continuation byte alone
      "\xC0\xAF",             // an overlong form of '/'
      "\xE0\x80\xAF",         // another overlong form
      "\xED\xA0\x80",         // an encoded surrogate
      "\xF4\x90\x80\x80",     // above U+10FFFF
      "abc\xE4\xB8",          // cut off inside a character
      "\xE4\x41\xAD",         // a character broken by an ASCII byte
  };
  for (const auto& secret : secrets) {
    // PrintToString escapes the broken bytes, which keeps the trace readable.
    SCOPED_TRACE(::testing::PrintToString(secret));
    auto written = store_->write(service_, "entry", secret);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, StoreErrorKind::invalid_secret);
    // No valid secret is written under this test's service, so any value found here would come
    // from a write that should have been refused.
    EXPECT_EQ(read_ok(service_, "entry"), std::nullopt);
  }
}

TEST_P(CredentialStoreBehaviour, RefusesEmptyNamesAndNamesWithNul) {
  // The length is given because a string built from the bare literal would end at the NUL and
  // become the valid name "a".
  const std::string with_nul("a\0b", 3);
  // An empty name and one with a NUL are each tried as service and as entry. Read, write and
  // remove must all refuse the four pairs with the same error kind, so a bad name is never
  // reported as a missing entry.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"", "entry"}, {service_, ""}, {with_nul, "entry"}, {service_, with_nul}};
  for (const auto& [service, entry] : names) {
    SCOPED_TRACE(::testing::PrintToString(service) + " / " + ::testing::PrintToString(entry));
    auto read = store_->read(service, entry);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, StoreErrorKind::invalid_name);
    auto written = store_->write(service, entry, "secret");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, StoreErrorKind::invalid_name);
    auto removed = store_->remove(service, entry);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, StoreErrorKind::invalid_name);
  }
}

// The list is built when gtest registers the tests, before any of them runs. The names used as
// suffixes must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, CredentialStoreBehaviour, ::testing::ValuesIn(stores_for_this_run()),
                         [](const ::testing::TestParamInfo<StoreUnderTest>& store) { return store.param.name; });

// The hooks are tried in turn on one entry, so each part relies on the value the part before it
// left: "kept" through the reads and the failed writes, then "replaced" until the final removal.
TEST(InMemoryCredentialStore, EachFailureHookFailsOneCallAndChangesNothing) {
  InMemoryCredentialStore store;
  ASSERT_TRUE(store.write("svc", "entry", "kept"));
  const StoreError injected{StoreErrorKind::unavailable, "injected"};

  // The hook is used up by one call: the first read returns the injected error, the second finds
  // the entry as it was.
  store.fail_next_read_for_test(injected);
  auto read = store.read("svc", "entry");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, StoreErrorKind::unavailable);
  EXPECT_EQ(read.error().text(), "injected");
  auto read_again = store.read("svc", "entry");
  ASSERT_TRUE(read_again);
  EXPECT_EQ(*read_again, "kept");

  store.fail_next_write_for_test(injected);
  // A write refused by the size check does not reach the store, so the hook stays armed.
  auto too_large = store.write("svc", "entry", repeat("a", 1281));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind, StoreErrorKind::secret_too_large);
  auto write = store.write("svc", "entry", "replaced");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().kind, StoreErrorKind::unavailable);
  // The failed write has used up the hook and left the old value, so the same write passes on the
  // next line.
  EXPECT_EQ(*store.read("svc", "entry"), "kept");
  EXPECT_TRUE(store.write("svc", "entry", "replaced"));

  store.fail_next_remove_for_test(injected);
  auto remove = store.remove("svc", "entry");
  ASSERT_FALSE(remove);
  // A failed removal must leave both the value and the entry count as they were. The retry then
  // answers true, since the entry is still there to remove.
  EXPECT_EQ(*store.read("svc", "entry"), "replaced");
  EXPECT_EQ(store.entry_count_for_test(), 1u);
  auto remove_again = store.remove("svc", "entry");
  ASSERT_TRUE(remove_again);
  EXPECT_TRUE(*remove_again);
  EXPECT_EQ(store.entry_count_for_test(), 0u);
}

}  // namespace
}  // namespace vuru::platform
