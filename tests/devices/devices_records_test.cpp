/*
 * Checks how the device, purge, lifecycle and elevation records are read from JSON and what they
 * look like when written back. Most tests pass a text through json::from_text and either compare
 * the rewritten text or search the error message for a fragment; the command requests go through
 * json::from_value over a value Boost.JSON has already parsed. Device answers are assembled around
 * one generated device object, which a case can bend by dropping or adding members. The tests
 * share constants and helpers but no changing state, so their order does not matter.
 */
#include "core/devices/records.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace vuru::core::devices {
namespace {

// Kept in the lower-case hyphenated form that the records write, so it can be pasted into expected
// texts as it stands.
const std::string kId = "6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11";

// Members in `drop` are erased first, then `extra` is spliced in as raw text. Dropping "status"
// and adding "status":4294967296 therefore replaces the value, while adding "id" without dropping
// it gives a text with the key twice, which a boost::json::object could not hold.
std::string device_text(const std::string& extra, const std::vector<std::string>& drop = {}) {
  // Fifteen of the twenty members; os_version, architecture, last_login_ip, last_seen_ip and
  // revoked_reason are left out so that reading has to fill them with null. The installation id
  // without hyphens and the fractions .120 and .000 are there to be normalized on writing.
  boost::json::object d{{"id", kId},
                        {"installation_id", "6F0C1C9E3A514B8E9A7E0D3C2B1A0F12"},
                        {"name", "dev"},
                        {"platform", "linux"},
                        {"client_version", "1.0.4"},
                        {"protocol_version", 4294967295u},
                        {"environment_summary", "x"},
                        {"status", 1},
                        {"online", true},
                        {"is_current", false},
                        {"last_login_at", nullptr},
                        {"last_seen_at", "2025-01-02T03:04:05.120+08:00"},
                        {"revoked_at", nullptr},
                        {"created_at", "2025-01-01T00:00:00.000Z"},
                        {"updated_at", "2025-01-01T00:00:00Z"}};
  for (const auto& key : drop) d.erase(key);
  std::string text = boost::json::serialize(d);
  // The last character is the object's closing brace, so the insertion lands just inside it, after
  // a comma.
  if (!extra.empty()) text.insert(text.size() - 1, "," + extra);
  return text;
}

template <class T>
std::string error_of(std::string_view text) {
  // EXPECT is used because a function with a return value cannot hold an ASSERT. If the read
  // succeeds by mistake, the empty string returned makes the caller's fragment search fail too.
  auto read = json::from_text<T>(text);
  EXPECT_FALSE(read) << text;
  return read ? std::string() : read.error().text();
}

TEST(DeviceRecords, DeviceReadsOptionalMembersAsNullAndWritesAllTwenty) {
  // The input puts devices before config_revision and carries an unknown nested member; the output
  // has its own member order and drops the unknown one. The revision is the largest 64-bit
  // unsigned value, which a detour through a double would change.
  auto read = json::from_text<DeviceListResponse>(R"({"devices":[)" + device_text(R"("extra":{"a":[1]})") +
                                                   R"(],"config_revision":18446744073709551615})");
  ASSERT_TRUE(read) << read.error().text();
  auto text = json::to_text(*read);
  ASSERT_TRUE(text);
  // The time of 03:04:05.120+08:00 comes back as .12 with its offset kept rather than turned into
  // UTC, and a fraction of .000 disappears altogether.
  EXPECT_EQ(*text,
            R"({"config_revision":18446744073709551615,"devices":[{"id":")" + kId +
                R"(","installation_id":"6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f12","name":"dev","platform":"linux",)"
                R"("os_version":null,"architecture":null,"client_version":"1.0.4","protocol_version":4294967295,)"
                R"("environment_summary":"x","status":1,"online":true,"is_current":false,"last_login_ip":null,)"
                R"("last_seen_ip":null,"last_login_at":null,"last_seen_at":"2025-01-02T03:04:05.12+08:00",)"
                R"("revoked_reason":null,"revoked_at":null,"created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:00Z"}]})");
}

TEST(DeviceRecords, StrictReadingFailsTheWholeRecord) {
  struct Case {
    std::string text;
    std::string fragment;
  };
  // A missing last_seen_at is an error although a missing os_version reads as null, so absence is
  // tolerated member by member. The status 4294967296 is one past the 32-bit unsigned maximum, and
  // the last text is a complete answer followed by a stray character.
  const std::vector<Case> cases = {
      {R"({"config_revision":1,"devices":[)" + device_text("", {"last_seen_at"}) + "]}", "missing field `last_seen_at`"},
      {R"({"config_revision":1,"devices":[)" + device_text(R"("id":")" + kId + R"(")") + "]}", "duplicate field `id`"},
      {R"({"config_revision":-1,"devices":[]})", "invalid value"},
      {R"({"config_revision":1,"devices":[)" + device_text(R"("status":4294967296)", {"status"}) + "]}", "invalid value"},
      {R"({"config_revision":1,"devices":[]} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    const auto error = error_of<DeviceListResponse>(c.text);
    EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
    // Errors of a read from text also carry the position, whichever case failed.
    EXPECT_NE(error.find(" at line "), std::string::npos) << error;
  }
}

TEST(PurgeRecords, ArrayFormsNullablesAndBounds) {
  // The array form of the preflight answer.
  auto preflight = json::from_text<DevicePurgePreflightResponse>("[7,1,0,[]]");
  ASSERT_TRUE(preflight);
  EXPECT_EQ(*json::to_text(*preflight), R"({"idle_days":7,"eligible_count":1,"ineligible_count":0,"items":[]})");
  // A short array is refused by its length; the absent items element does not become an empty
  // list.
  EXPECT_NE(error_of<DevicePurgePreflightResponse>("[7,1,0]").find(
                "invalid length 3, expected struct DevicePurgePreflightResponse with 4 elements"),
            std::string::npos);
  // Null does not stand for an empty list either.
  EXPECT_NE(error_of<DevicePurgePreflightResponse>(R"({"idle_days":7,"eligible_count":1,"ineligible_count":0,"items":null})")
                .find("invalid type"),
            std::string::npos);

  // The device id is wrapped in braces here, a form that is accepted on reading but written back
  // without them.
  const std::string item =
      R"({"device_id":"{)" + kId + R"(}","name":"n","platform":"p","status":1,"last_seen_at":null,"eligible":true,)"
      R"("active_session_count":0,"device_config_count":0,"active_project_count":4294967295})";
  auto read = json::from_text<DevicePurgePreflightItemResponse>(item);
  ASSERT_TRUE(read) << read.error().text();
  const auto written = *json::to_text(*read);
  EXPECT_NE(written.find(R"("device_id":")" + kId + R"(")"), std::string::npos) << written;
  // idle_days and reason_code were absent from the item and appear as null, next to last_seen_at,
  // which was given as null.
  EXPECT_NE(written.find(R"("last_seen_at":null,"idle_days":null,"eligible":true,"reason_code":null)"), std::string::npos)
      << written;
  std::string without = item;
  // The 20 characters are the member together with its comma, so the rest stays valid JSON and the
  // error can come only from the missing member.
  without.replace(without.find(R"("last_seen_at":null,)"), 20, "");
  EXPECT_NE(error_of<DevicePurgePreflightItemResponse>(without).find("missing field `last_seen_at`"), std::string::npos);

  EXPECT_NE(error_of<DeviceBatchPurgeItemResponse>(R"({"device_id":")" + kId +
                                                   R"(","deleted_sessions":0,"deleted_device_configs":0,"stopped_projects":0})")
                .find("missing field `succeeded`"),
            std::string::npos);
  // A number is not converted into the text status.
  EXPECT_NE(error_of<DevicePurgeResponse>(R"({"status":1})").find("invalid type"), std::string::npos);
}

TEST(LifecycleRecords, ActionWithoutRevisionAndPageFailingOnOneEvent) {
  auto action = json::from_text<DeviceLifecycleActionResponse>(
      R"({"status":"OK","action":"REVOKE","device_id":")" + kId + R"(","revoked_sessions":0,"stopped_projects":1,"config_revision":null})");
  ASSERT_TRUE(action);
  EXPECT_EQ(*json::to_text(*action), R"({"status":"OK","action":"REVOKE","device_id":")" + kId +
                                         R"(","revoked_sessions":0,"stopped_projects":1,"config_revision":null})");
  // config_revision is absent here as well, yet the error names stopped_projects.
  EXPECT_NE(error_of<DeviceLifecycleActionResponse>(R"({"status":"OK","action":"A","device_id":")" + kId +
                                                    R"(","revoked_sessions":0})")
                .find("missing field `stopped_projects`"),
            std::string::npos);
  // The first event is complete and the second lacks its time: the page fails as a whole instead
  // of dropping the bad event.
  EXPECT_NE(error_of<DeviceLifecycleEventListResponse>(
                R"({"items":[{"id":1,"event_type":1,"occurred_at":"2025-01-01T00:00:00Z"},{"id":2,"event_type":1}]})")
                .find("missing field `occurred_at`"),
            std::string::npos);
}

TEST(ElevationRecords, ResponseReadStrictlyAndStateWrittenWithoutToken) {
  EXPECT_NE(error_of<SecurityElevationResponse>(
                R"({"scope":"DEVICE_DESTRUCTIVE","elevation_token":"t","expires_at":"2099-01-01T00:00:00Z","remaining_operations":1})")
                .find("missing field `status`"),
            std::string::npos);
  EXPECT_NE(error_of<SecurityElevationResponse>(
                R"({"status":"s","scope":"s","elevation_token":"t","expires_at":"2099-01-01T00:00:00Z","remaining_operations":-1})")
                .find("invalid value"),
            std::string::npos);
  // The whole text is compared, so a token member added to the written state would fail here.
  EXPECT_EQ(*json::to_text(SecurityElevationState{}), R"({"available":false,"scope":null,"expires_at":null,"remaining_operations":0})");
}

TEST(CommandRequests, ObjectAndArrayForms) {
  // The request's third member is left out and the read still succeeds; the array form below has
  // no such leniency.
  auto batch = json::from_value<DeviceBatchPurgeCommandRequest>(boost::json::parse(R"({"device_ids":[],"idle_days":null})"));
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->device_ids.empty());
  EXPECT_FALSE(batch->idle_days);

  struct Case {
    std::string text;
    std::string fragment;
  };
  // In the array form each position must be filled: two elements are too few and four too many,
  // even where the object form could omit a member. 30.0 fails by type because Boost.JSON parses
  // it as a double, while 4294967296 is an integer that is out of range.
  const std::vector<Case> cases = {
      {R"({"deviceIds":[]})", "missing field `device_ids`"},
      {R"([["a"],30])", "invalid length 2, expected struct DeviceBatchPurgeCommandRequest with 3 elements"},
      {R"([["a"],30,null,1])", "invalid length 4, expected fewer elements in array"},
      {R"({"device_ids":[],"idle_days":4294967296})", "invalid value"},
      {R"({"device_ids":[],"idle_days":30.0})", "invalid type"},
      {R"(null)", "invalid type"},
  };
  for (const auto& c : cases) {
    auto read = json::from_value<DeviceBatchPurgeCommandRequest>(boost::json::parse(c.text));
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().text().find(c.fragment), std::string::npos) << read.error().text();
  }
  // The largest 32-bit value is still accepted, one below the failing case above.
  EXPECT_TRUE(json::from_value<DeviceBatchPurgeCommandRequest>(boost::json::parse(R"([["a"],4294967295,null])")));
  EXPECT_TRUE(json::from_value<DevicePurgePreflightCommandRequest>(boost::json::parse("[null,null]")));
  // Two nulls are a valid request, but an empty array is not shorthand for them.
  auto empty = json::from_value<DevicePurgePreflightCommandRequest>(boost::json::parse("[]"));
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().text().find("invalid length 0, expected struct DevicePurgePreflightCommandRequest with 2 elements"),
            std::string::npos)
      << empty.error().text();
}

}  // namespace
}  // namespace vuru::core::devices
