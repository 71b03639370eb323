/*
 * Checks the argument rules of the device commands without a service or a session: how identifiers
 * are parsed, how idempotency keys are generated or accepted from the caller, and how page sizes
 * are clamped. Each test calls the rule directly and compares the result or the exact error the
 * user would see.
 */
#include "desktop/commands/device_commands.hpp"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/common/uuid_v7.hpp"
#include "core/devices/device_lifecycle_manager.hpp"
#include "core/error/command_error.hpp"
#include "desktop/ipc/uuid_rule.hpp"

namespace vuru::desktop::commands {
namespace {

using device_commands::parse_device_ids;

// The devices' identifier rule.
core::Result<core::Uuid, core::CommandError> parse_uuid_arg(std::string_view name, std::string_view text) {
  return ipc::parse_uuid(name, text, ipc::UuidRule::resource);
}

// Also the canonical form: the accepted spellings in the first test must come back as exactly this
// text.
const std::string kId = "6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11";

TEST(ParseUuidArg, AcceptsEveryStandardFormAndRefusesTheRest) {
  for (const std::string& text : {kId, std::string("6F0C1C9E-3A51-4B8E-9A7E-0D3C2B1A0F11"),
                                 std::string("6f0c1c9e3a514b8e9a7e0d3c2b1a0f11"), "{" + kId + "}", "urn:uuid:" + kId}) {
    auto id = parse_uuid_arg("device_id", text);
    ASSERT_TRUE(id) << text;
    EXPECT_EQ(id->to_string(), kId);
  }
  // Hex digits may be upper case but the "urn:uuid:" prefix may not, and surrounding white space
  // is not trimmed.
  for (const std::string& text : {"URN:UUID:" + kId, kId + " ", std::string(), std::string("xyz")}) {
    auto id = parse_uuid_arg("device_id", text);
    ASSERT_FALSE(id) << text;
    EXPECT_EQ(id.error().code, "INVALID_UUID");
    EXPECT_EQ(id.error().category, "VALIDATION");
    EXPECT_EQ(id.error().message, "device_id 不是有效 UUID");
    EXPECT_FALSE(id.error().retryable);
    EXPECT_FALSE(id.error().status);
  }
  // Well formed but refused with a message of its own, which carries the argument name passed in.
  auto nil = parse_uuid_arg("event_id", "00000000-0000-0000-0000-000000000000");
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().message, "event_id 不能是 Nil UUID");
}

TEST(ParseDeviceIds, KeepsOrderAndDuplicatesAndStopsAtTheFirstFault) {
  auto ids = parse_device_ids({kId, "{" + kId + "}"});
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->size(), 2u);
  // The nil id stands before "junk", so its message shows that parsing stopped there.
  auto bad = parse_device_ids({kId, "00000000-0000-0000-0000-000000000000", "junk"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "device_id 不能是 Nil UUID");
}

TEST(IdempotencyKeys, GeneratedFromTheAllowedCharactersOfTheName) {
  core::MonotonicUuidV7 ids;
  struct Case {
    std::string name;
    std::string prefix;
  };
  // The prefix keeps the allowed characters of the name, at most 16 of them: "device-batch-purge"
  // has 18 and loses its last two. A name with none left falls back to "vuru".
  for (const auto& c : std::vector<Case>{{"device-batch-purge", "device-batch-pur"},
                                         {"设备清理", "vuru"},
                                         {"a b", "ab"},
                                         {"abcdefghijklmnopqrst", "abcdefghijklmnop"}}) {
    const auto key = core::devices::new_idempotency_key(c.name, ids).value();
    EXPECT_EQ(key.substr(0, c.prefix.size() + 1), c.prefix + ":") << key;
    auto id = core::Uuid::parse(key.substr(c.prefix.size() + 1));
    ASSERT_TRUE(id) << key;
    // The high four bits of byte 6 hold the UUID version.
    EXPECT_EQ(id->bytes()[6] >> 4, 7);
  }
  // Keys made one after another are distinct and sort in the order they were made.
  std::vector<std::string> keys;
  // The prefix is the same for each key, so sorting the texts sorts the ids. Keys made this fast
  // can share a millisecond, where the time alone would not order them.
  for (int i = 0; i < 200; ++i) keys.push_back(core::devices::new_idempotency_key("k", ids).value());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

// Without random bits there is no key, rather than one that another client could also make.
TEST(IdempotencyKeys, AFailingRandomSourceFailsTheKey) {
  // The generator takes its random source as a function; returning false means that it could not
  // fill the bytes.
  core::MonotonicUuidV7 ids{[](std::span<std::uint8_t>) { return false; }};
  const auto key = core::devices::new_idempotency_key("device-batch-purge", ids);
  ASSERT_FALSE(key);
  const auto error = core::CommandError::from_core(key.error());
  EXPECT_EQ(error.code, "DEVICE_IDENTITY_ERROR");
  EXPECT_EQ(error.message, core::devices::kIdempotencyKeyUnavailable);
}

TEST(IdempotencyKeys, CallerKeysAreTrimmedAndChecked) {
  EXPECT_EQ(*core::devices::checked_idempotency_key("  abcdefgh \t"), "abcdefgh");
  EXPECT_TRUE(core::devices::checked_idempotency_key(std::string(128, 'a')));
  // Lengths 7 and 129 lie just outside the range of 8 to 128. The other two are long enough and
  // fail on a character: an inner space and a non-ASCII letter.
  for (const std::string& key : {std::string(7, 'a'), std::string(129, 'a'), std::string("abcd efgh"), std::string("abcdefgé")}) {
    auto checked = core::devices::checked_idempotency_key(key);
    ASSERT_FALSE(checked) << key;
    EXPECT_EQ(core::CommandError::from_core(checked.error()).message, "批量设备清理幂等键无效");
  }
}

TEST(PageSize, DefaultsAndClamps) {
  // Only an absent size gets the default of 50; a given 0 is raised to 1 and anything above 100 is
  // lowered to 100.
  EXPECT_EQ(core::devices::page_size(std::nullopt), 50u);
  EXPECT_EQ(core::devices::page_size(0), 1u);
  EXPECT_EQ(core::devices::page_size(100), 100u);
  EXPECT_EQ(core::devices::page_size(101), 100u);
  EXPECT_EQ(core::devices::page_size(4294967295u), 100u);
}

}  // namespace
}  // namespace vuru::desktop::commands
