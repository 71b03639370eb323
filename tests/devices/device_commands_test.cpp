/*
 * Calls the device, elevation and account security commands by name with JSON arguments, as the
 * front end would, and checks both the reply and the requests that reached the fake service. A
 * test goes online, prepares the fake's answers and, for a destructive command, obtains a grant
 * through elevate() before the call. That grant is the state the commands share: successes count
 * it down, some refusals drop it, and without it a destructive command is refused before anything
 * is sent. Purging this device also involves the proxy, the stored identity and a restart, which
 * the later tests follow into the next start.
 */
#include "desktop/commands/device_commands.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/devices/identity_reset.hpp"
#include "tests/devices/device_context_fixture.hpp"
#include "tests/devices/devices_fixture.hpp"

// The commands over their device context (DeviceContextTest), and the purge of this device, the
// elevation's end with the session and the project tree's reload over the whole state (DevicesTest).

namespace vuru::desktop::test {
namespace {

// The same id in both spellings; the upper-case one shows that ids are normalised before they go
// into a path or a body.
const std::string kOther = "6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11";
const std::string kOtherUpper = "6F0C1C9E-3A51-4B8E-9A7E-0D3C2B1A0F11";
constexpr std::string_view kNeedElevation = "请先完成设备安全短信验证";

TEST_F(DeviceContextTest, FullDeviceListShowsThisDeviceAsCurrent) {
  go_online();
  // The answer holds this device and the one named here, so two devices are expected, with 11 as
  // the configuration revision.
  devices_->answer_device_list({kOther}, 11);

  // A missing and a null includeRevoked both mean true; only an explicit false leaves revoked
  // devices out.
  for (const auto& [args, query] : std::vector<std::pair<std::string, std::string>>{
           {"{}", "include_revoked=true"}, {R"({"includeRevoked":null})", "include_revoked=true"},
           {R"({"includeRevoked":false})", "include_revoked=false"}}) {
    auto reply = call("device_list_full", args);
    ASSERT_TRUE(reply.resolved) << reply.json;
    EXPECT_EQ(fake_.rest().requests().back().query, query) << args;
    const auto list = reply.value();
    EXPECT_EQ(list.at("config_revision").to_number<std::uint64_t>(), 11u);
    const auto& devices = list.at("devices").as_array();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].at("id").as_string(), session_->device_id());
    EXPECT_TRUE(devices[0].at("is_current").as_bool());
    EXPECT_FALSE(devices[1].at("is_current").as_bool());
    // The exact member count fails the test when a field is added to or lost from what the front
    // end receives.
    EXPECT_EQ(devices[0].as_object().size(), 20u);
  }
  expect_clean_audit();
}

TEST_F(DeviceContextTest, DeviceCommandsNeedTheOnlineModeBeforeAnythingElse) {
  // Not signed in: even a malformed id meets the online check first, and nothing is sent.
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"device_list_full", "{}"},
           {"device_revoke_trust", R"({"deviceId":"not-a-uuid"})"},
           {"device_purge_current", "{}"},
           {"account_security_events", "{}"},
           {"device_elevation_sms_create", "{}"}}) {
    auto reply = call(name, args);
    EXPECT_EQ(error_code(reply), "ONLINE_AUTHENTICATION_REQUIRED") << name;
    EXPECT_EQ(reply.value().at("category").as_string(), "OFFLINE_ACCESS");
    EXPECT_TRUE(reply.value().at("retryable").as_bool());
  }
  EXPECT_TRUE(fake_.rest().requests().empty());
  // A purge of this device records "routing.stop" in the journal when it gets past its checks, so
  // an empty journal shows that device_purge_current was refused before it touched the proxy.
  EXPECT_TRUE(journal_->empty());
}

TEST_F(DeviceContextTest, ArgumentsAreCheckedBeforeAnyRequest) {
  go_online();
  struct Case {
    std::string name;
    std::string args;
    std::string expected;  // the rejection text, or the message of the CommandError
  };
  // Arguments are camelCase at the top level, but the fields inside request are snake_case, which
  // is why "deviceIds" there counts as missing. An id with a leading space is refused, not
  // trimmed. In the list with two bad ids the message belongs to "x", the first one. Six idle days
  // is one below the range, and the key "abc def gh" is long enough but contains spaces.
  const std::vector<Case> cases = {
      {"device_revoke_trust", "{}", "invalid args `deviceId` for command `device_revoke_trust`: command device_revoke_trust missing required key deviceId"},
      {"device_revoke_trust", R"({"deviceId":"00000000-0000-0000-0000-000000000000"})", "device_id 不能是 Nil UUID"},
      {"device_purge_other", R"({"deviceId":" )" + kOther + R"("})", "device_id 不是有效 UUID"},
      {"device_batch_purge", R"({"request":{"deviceIds":[]}})", "invalid args `request` for command `device_batch_purge`: missing field `device_ids`"},
      {"device_batch_purge", R"({"request":{"device_ids":[")" + kOther + R"(","x","00000000-0000-0000-0000-000000000000"]}})", "device_id 不是有效 UUID"},
      {"device_batch_purge", R"({"request":{"device_ids":[]}})", "批量设备清理数量必须在 1 到 50 之间"},
      {"device_batch_purge", R"({"request":{"device_ids":[")" + kOther + R"("],"idle_days":6}})", "闲置设备清理天数必须在 7 到 3650 之间"},
      {"device_batch_purge", R"({"request":{"device_ids":[")" + kOther + R"("],"idempotency_key":"abc def gh"}})", "批量设备清理幂等键无效"},
      {"device_purge_preflight", R"({"request":{"device_ids":[]}})", "设备清理预检数量必须在 1 到 100 之间"},
      {"device_elevation_issue", R"({"request":{"sms_challenge_id":"00000000000000000000000000000000","code":"1"}})", "sms_challenge_id 不能是 Nil UUID"},
      {"account_security_events", R"({"beforeId":""})", "before_id 不是有效 UUID"},
      {"account_security_event_mark_read", R"({"eventId":"urn:uuid:zz"})", "event_id 不是有效 UUID"},
      {"device_lifecycle_events", R"({"limit":-1})", ""},
  };
  // Taken after go_online(), so that requests made while going online do not count against the
  // cases.
  const std::size_t sent_before = fake_.rest().requests().size();
  for (const auto& c : cases) {
    auto reply = call(c.name, c.args);
    EXPECT_FALSE(reply.resolved) << c.name << " " << c.args;
    const auto v = reply.value();
    // An empty expectation stands for a rejection of which only the beginning is compared.
    if (c.expected.empty()) {
      EXPECT_TRUE(v.is_string() && v.as_string().starts_with("invalid args `limit`")) << reply.json;
    } else if (v.is_string()) {
      EXPECT_EQ(v.as_string(), c.expected) << c.args;
    } else {
      EXPECT_EQ(error_message(reply), c.expected) << c.args;
    }
  }
  EXPECT_EQ(fake_.rest().requests().size(), sent_before);
}

TEST_F(DevicesTest, RevokingTrustNeedsAnElevationAndUsesItUp) {
  go_online();
  devices_->answer_revoke(kOther);

  auto refused = call("device_revoke_trust", R"({"deviceId":")" + kOther + R"("})");
  EXPECT_EQ(error_code(refused), "AUTHENTICATION_FAILED");
  EXPECT_EQ(error_message(refused), kNeedElevation);
  // The missing grant is noticed on the client, so the service never sees the attempt.
  EXPECT_EQ(requests_to("/api/v1/devices/" + kOther + "/revoke"), 0u);

  // Two operations: one for each of the two successful revocations below.
  elevate(2);
  // Upper-case id text goes out lower-case; the count goes down by one per success.
  auto first = call("device_revoke_trust", R"({"deviceId":")" + kOtherUpper + R"("})");
  ASSERT_TRUE(first.resolved) << first.json;
  EXPECT_EQ(first.value().at("device_id").as_string(), kOther);
  EXPECT_TRUE(first.value().at("config_revision").is_null());
  auto state = call("device_elevation_state").value();
  EXPECT_TRUE(state.at("available").as_bool());
  EXPECT_EQ(state.at("remaining_operations").to_number<std::uint64_t>(), 1u);
  EXPECT_EQ(state.at("scope").as_string(), "DEVICE_DESTRUCTIVE");
  // The front end learns what the grant allows, but the token itself is not part of the reply.
  EXPECT_FALSE(state.as_object().contains("elevation_token"));

  ASSERT_TRUE(call("device_revoke_trust", R"({"deviceId":")" + kOther + R"("})").resolved);
  // The second success took the count from 1 to 0, and a used-up grant reads exactly like none at
  // all.
  EXPECT_EQ(call("device_elevation_state").json, R"({"available":false,"scope":null,"expires_at":null,"remaining_operations":0})");
  EXPECT_EQ(error_message(call("device_revoke_trust", R"({"deviceId":")" + kOther + R"("})")), kNeedElevation);

  const auto elevated = devices_->elevated_requests();
  // The refused calls before and after the grant sent nothing, which leaves the two successes.
  ASSERT_EQ(elevated.size(), 2u);
  EXPECT_EQ(elevated[0].header("X-Vexlin-Elevation-Token"), devices_->grants()[0].token);
  // A successful revocation reloads the project context.
  EXPECT_GE(count("GET", "/api/v1/project-tree"), 1u);
  for (const auto& fault : devices_->audit()) ADD_FAILURE() << fault;
}

TEST_F(DeviceContextTest, PurgingAnotherDeviceSettlesTheGrantWithTheOutcome) {
  go_online();
  devices_->answer_purge(kOther);
  const std::string path = "/api/v1/devices/" + kOther + "/purge";
  const std::string args = R"({"deviceId":")" + kOther + R"("})";

  elevate(5);
  auto purged = call("device_purge_other", args);
  ASSERT_TRUE(purged.resolved) << purged.json;
  // The service's extra member is not passed on.
  EXPECT_EQ(purged.value().as_object().size(), 10u);
  // The purged device is another one, so nothing has to be removed on this machine.
  EXPECT_FALSE(purged.value().at("local_cleanup_required").as_bool());

  // Another refusal keeps the grant; an elevation refusal drops it.
  devices_->refuse_next("POST", path, "DEVICE_BUSY");
  EXPECT_EQ(error_code(call("device_purge_other", args)), "DEVICE_BUSY");
  // The success took the grant from 5 to 4, and the busy refusal left it there.
  EXPECT_EQ(call("device_elevation_state").value().at("remaining_operations").to_number<std::uint64_t>(), 4u);
  devices_->refuse_next("POST", path, "SECURITY_ELEVATION_BINDING_MISMATCH");
  EXPECT_EQ(error_code(call("device_purge_other", args)), "SECURITY_ELEVATION_BINDING_MISMATCH");
  // Four operations were left, so it is the refusal that ended the grant and not the count.
  EXPECT_FALSE(call("device_elevation_state").value().at("available").as_bool());
  EXPECT_EQ(error_message(call("device_purge_other", args)), kNeedElevation);
  // The success, the busy refusal and the binding refusal; the last call was stopped on the
  // client.
  EXPECT_EQ(requests_to(path), 3u);
  for (const auto& fault : devices_->audit()) ADD_FAILURE() << fault;
}

TEST_F(DeviceContextTest, AnElevationOfAnotherScopeOrPastItsExpiryIsNotUsed) {
  go_online();
  devices_->answer_force_logout(kOther);
  elevate(3);
  const auto challenge = devices_->answer_elevation_sms_challenge();
  // Differs from the supported scope only in letter case, and the comparison is exact.
  devices_->issue_elevation(9, "2099-01-01T00:00:00Z", "device_destructive");
  // The request is given as an array here, whose items fill the fields in order: the challenge id,
  // then the code.
  auto refused = call("device_elevation_issue", R"({"request":[")" + challenge + R"(","  12 "]})");
  EXPECT_EQ(error_code(refused), "PROTOCOL_ERROR");
  EXPECT_EQ(error_message(refused), "Server 返回了不支持的设备授权 Scope");
  // The code went out as typed, and the earlier grant is still the one held.
  EXPECT_EQ(boost::json::parse(fake_.rest().requests().back().body).at("code").as_string(), "  12 ");
  EXPECT_EQ(call("device_elevation_state").value().at("remaining_operations").to_number<std::uint64_t>(), 3u);

  // A grant already expired when issued is reported once and then dropped.
  elevate(3, "2020-01-01T00:00:00+08:00");
  EXPECT_FALSE(call("device_elevation_state").value().at("available").as_bool());
  EXPECT_EQ(error_message(call("device_force_logout", R"({"deviceId":")" + kOther + R"("})")), kNeedElevation);
  // The expired grant is turned down on the client although it still had operations left.
  EXPECT_EQ(requests_to("/api/v1/devices/" + kOther + "/force-logout"), 0u);
}

TEST_F(DevicesTest, AnElevationEndsWithTheSessionItWasIssuedIn) {
  go_online();
  elevate(3);
  session_->answer_logout();
  ASSERT_TRUE(call("auth_logout").resolved);
  // The grant had three operations left and expires in 2099, so only the logout can have ended it.
  EXPECT_FALSE(call("device_elevation_state").value().at("available").as_bool());
}

TEST_F(DevicesTest, PurgingThisDeviceWithoutAnElevationChangesNothingLocally) {
  go_online();
  devices_->answer_purge_current(true);
  // Read before the call, to be compared with what secure storage holds after the refusal.
  const auto before = stored_installation_id();

  auto refused = call("device_purge_current");
  EXPECT_EQ(error_message(refused), kNeedElevation);
  EXPECT_EQ(requests_to("/api/v1/devices/current/purge"), 0u);
  // Neither the proxy settings nor anything else was touched.
  EXPECT_TRUE(journal_->empty()) << journal_->front();
  EXPECT_EQ(stored_installation_id(), before);
  EXPECT_TRUE(state_->is_online_mode());
  // The marker lies in the folder of the settings file and makes the next start discard the stored
  // identity, so a refused purge must not leave one behind.
  EXPECT_FALSE(std::filesystem::exists(core::devices::identity_reset_marker(state_->services()->settings->path().parent_path())));
}

TEST_F(DevicesTest, PurgeOfThisDeviceWithoutLocalCleanupOnlyAnswers) {
  go_online();
  // The service's answer decides whether the local identity has to go. With false the session
  // stays online and no restart is requested, even though the command succeeded.
  devices_->answer_purge_current(false);
  elevate(1);
  auto reply = call("device_purge_current");
  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_TRUE(reply.value().at("current_device").as_bool());
  run_until([] { return true; });
  EXPECT_TRUE(desktop_.restarts.empty());
  EXPECT_TRUE(state_->is_online_mode());
  EXPECT_FALSE(state_->identity_reset_required());
  // The proxy was restored before the request, as for every purge of this device.
  EXPECT_EQ(*journal_, (Journal{"routing.stop"}));
}

TEST_F(DevicesTest, PurgingThisDeviceRemovesItsIdentityAndRestartsIntoAFreshOne) {
  go_online();
  devices_->answer_purge_current(true);
  // Kept for the comparison after the restart, because the purge removes it from storage.
  const auto old_installation = stored_installation_id();
  ASSERT_TRUE(old_installation);
  elevate(1);

  auto reply = call("device_purge_current");
  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_TRUE(reply.value().at("local_cleanup_required").as_bool());
  // By the time the command replies, the installation id, the refresh token and the session in
  // memory are all gone.
  EXPECT_FALSE(stored_installation_id());
  EXPECT_FALSE(stored_refresh_token());
  EXPECT_FALSE(state_->services()->auth_manager->session_snapshot());
  // The running process cannot go on with the purged identity, so it stays in the expired state
  // and tells the user to restart.
  EXPECT_TRUE(state_->identity_reset_required());
  const auto auth = state_->auth_state();
  EXPECT_EQ(auth.status, "authentication_expired");
  EXPECT_EQ(auth.mode, "expired");
  EXPECT_EQ(auth.message, "当前设备已经物理清除，请重启客户端以生成新的设备身份");
  EXPECT_FALSE(call("device_elevation_state").value().at("available").as_bool());

  // The restart is not expected to have happened when the reply arrives, so the loop runs until
  // exactly one is recorded.
  run_until([&] { return desktop_.restarts.size() == 1u; });

  // Plays the restarted client over the same storage: it finds no identity there and creates one.
  auto restarted = start_state();
  ASSERT_TRUE(restarted);
  EXPECT_NE(restarted->services()->device_identity->installation_id().to_string(), *old_installation);
  // The new identity must also be stored, or the following start would create yet another.
  EXPECT_EQ(stored_installation_id(), restarted->services()->device_identity->installation_id().to_string());
  for (const auto& fault : devices_->audit()) ADD_FAILURE() << fault;
}

// When secure storage refuses to delete the purged identity the command says so, and the next
// start still does not load it again.
TEST_F(DevicesTest, APurgedIdentityThatCouldNotBeDeletedIsNotLoadedAgain) {
  go_online();
  devices_->answer_purge_current(true);
  const auto old_installation = stored_installation_id();
  elevate(1);
  // Makes secure storage refuse only the deletion of the identity, which is the step this test
  // needs to fail.
  guarded_->refuse_identity_removal = true;

  auto reply = call("device_purge_current");
  EXPECT_EQ(error_code(reply), "SECURE_STORAGE_ERROR");
  // The old identity is still stored, yet the session has ended and the restart below is requested
  // all the same.
  EXPECT_EQ(stored_installation_id(), old_installation);
  EXPECT_EQ(state_->auth_state().mode, "expired");
  run_until([&] { return desktop_.restarts.size() == 1u; });

  auto restarted = start_state();
  ASSERT_TRUE(restarted);
  // The old identity was still readable at this start, so a new one appears only because the reset
  // marker was honoured. The new id then replaces the old one in storage.
  EXPECT_NE(restarted->services()->device_identity->installation_id().to_string(), *old_installation);
  EXPECT_EQ(stored_installation_id(), restarted->services()->device_identity->installation_id().to_string());
  // Honoured once: a further start keeps the new identity.
  EXPECT_FALSE(std::filesystem::exists(core::devices::identity_reset_marker(restarted->services()->settings->path().parent_path())));
  // With the marker gone, this start loads the stored identity like any other; a marker left in
  // place would discard a good identity each time.
  auto again = start_state();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->services()->device_identity->installation_id(), restarted->services()->device_identity->installation_id());
}

TEST_F(DeviceContextTest, BatchPurgeSendsTheKeyAndDefaultsAndPreflightSendsNullDevices) {
  go_online();
  devices_->answer_batch_purge({kOther});
  devices_->answer_preflight(30);
  // Covers the two batch purges below.
  elevate(2);

  auto generated = call("device_batch_purge", R"({"request":{"device_ids":[")" + kOtherUpper + R"("]}})");
  ASSERT_TRUE(generated.resolved) << generated.json;
  auto body = boost::json::parse(last_request_to("/api/v1/devices/batch-purge").body);
  const std::string key(body.at("idempotency_key").as_string());
  EXPECT_TRUE(key.starts_with("device-batch-pur:")) << key;
  // 16 characters of prefix, the colon and a UUID of 36 characters: 16 + 1 + 36 = 53.
  EXPECT_EQ(key.size(), 53u);
  // The whole body is compared: the id has become lower case, the generated key is included, and a
  // missing idle_days is sent as 30.
  EXPECT_EQ(last_request_to("/api/v1/devices/batch-purge").body,
            R"({"device_ids":[")" + kOther + R"("],"idempotency_key":")" + key + R"(","idle_days":30})");

  // Positional form again: the ids, the idle days and the key. The repeated id is sent twice, as
  // duplicates are not removed, and the key loses its surrounding spaces.
  ASSERT_TRUE(call("device_batch_purge",
                   R"({"request":[[")" + kOther + R"(",")" + kOther + R"("],7,"  abcdefgh  "]})").resolved);
  body = boost::json::parse(last_request_to("/api/v1/devices/batch-purge").body);
  EXPECT_EQ(body.at("idempotency_key").as_string(), "abcdefgh");
  EXPECT_EQ(body.at("device_ids").as_array().size(), 2u);
  EXPECT_EQ(body.at("idle_days").to_number<std::uint64_t>(), 7u);

  auto preflight = call("device_purge_preflight", R"({"request":{}})");
  ASSERT_TRUE(preflight.resolved) << preflight.json;
  // Without ids the member is sent as null and not left out, and idle_days takes the same default
  // as the batch purge.
  EXPECT_EQ(fake_.rest().requests().back().body, R"({"device_ids":null,"idle_days":30})");
  EXPECT_EQ(preflight.json, R"({"idle_days":30,"eligible_count":0,"ineligible_count":0,"items":[]})");
  for (const auto& fault : devices_->audit()) ADD_FAILURE() << fault;
}

TEST_F(DeviceContextTest, SecurityEventsListAndMarkRead) {
  go_online();
  const std::string first = core::Uuid::v4().value().to_string();
  const std::string second = core::Uuid::v4().value().to_string();
  // The first event is unread, with a null read_at; the second has been read.
  devices_->answer_security_events(R"({"items":[)" + FakeDevices::security_event_json(first, std::nullopt) + "," +
                                   FakeDevices::security_event_json(second, "2025-03-01T09:00:00Z") + "]}");
  devices_->answer_mark_read(first);

  // The limit defaults to 50 and is clamped to 1 through 100 on the client, so even the largest
  // 32-bit value goes out as 100. A null beforeId is the same as none.
  for (const auto& [args, query] : std::vector<std::pair<std::string, std::string>>{
           {"{}", "limit=50"}, {R"({"limit":0})", "limit=1"}, {R"({"limit":4294967295})", "limit=100"},
           {R"({"beforeId":null,"limit":100})", "limit=100"},
           {R"({"beforeId":")" + second + R"("})", "limit=50&before_id=" + second}}) {
    auto page = call("account_security_events", args);
    ASSERT_TRUE(page.resolved) << page.json;
    EXPECT_EQ(fake_.rest().requests().back().query, query);
    const auto items = page.value().at("items").as_array();
    ASSERT_EQ(items.size(), 2u);
    // The details member does not reach the front end; the count below pins the rest of the event.
    EXPECT_FALSE(items[0].as_object().contains("details"));
    EXPECT_EQ(items[0].as_object().size(), 11u);
    EXPECT_TRUE(items[0].at("read_at").is_null());
    EXPECT_TRUE(items[0].at("device_id").is_null());
    EXPECT_EQ(items[0].at("occurred_at").as_string(), "2025-03-01T00:00:00.12Z");
    EXPECT_TRUE(page.value().at("next_before_id").is_null());
  }

  // The id is passed in braces, and the path has to carry the plain form.
  auto marked = call("account_security_event_mark_read", R"({"eventId":"{)" + first + R"(}"})");
  ASSERT_TRUE(marked.resolved) << marked.json;
  EXPECT_EQ(fake_.rest().requests().back().path, "/api/v1/account/security/events/" + first + "/read");
  EXPECT_EQ(marked.value().at("read_at").as_string(), "2025-03-01T08:00:00+08:00");
  expect_clean_audit();
}

TEST_F(DeviceContextTest, SecurityEventWithoutReadAtFailsTheWholePage) {
  go_online();
  // Starts from a valid unread event and removes the key. A null read_at is accepted, as the test
  // above shows, but an absent one is a protocol error, and one such event is enough to fail the
  // page.
  auto broken = boost::json::parse(FakeDevices::security_event_json(core::Uuid::v4().value().to_string(), std::nullopt));
  broken.as_object().erase("read_at");
  devices_->answer_security_events(R"({"items":[)" + boost::json::serialize(broken) + "]}");
  auto reply = call("account_security_events");
  EXPECT_EQ(error_code(reply), "PROTOCOL_ERROR");
  EXPECT_NE(error_message(reply).find("missing field `read_at`"), std::string::npos) << reply.json;
}

TEST_F(DeviceContextTest, LifecycleEventsPageQueryAndNulls) {
  go_online();
  // Only three members are given; the reply below has to show the others as null and to drop the
  // zero fraction from the time.
  devices_->answer_lifecycle_events(R"({"items":[{"id":3,"event_type":1,"occurred_at":"2025-01-02T03:04:05.000Z"}]})");
  // A blank cursor is left out and a limit of 101 becomes 100. A cursor with other characters is
  // sent untrimmed, each space encoded as "+", so " c 1" becomes "+c+1".
  for (const auto& [args, query] : std::vector<std::pair<std::string, std::string>>{
           {"{}", "limit=50"}, {R"({"cursor":"   ","limit":101})", "limit=100"},
           {R"({"cursor":" c 1","limit":3})", "limit=3&cursor=+c+1"}}) {
    auto page = call("device_lifecycle_events", args);
    ASSERT_TRUE(page.resolved) << page.json;
    EXPECT_EQ(fake_.rest().requests().back().query, query) << args;
    // Compared as text, so the order of the members and the explicit nulls, next_cursor included,
    // are part of the check.
    EXPECT_EQ(page.json,
              R"({"items":[{"id":3,"device_id":null,"device_name":null,"platform":null,"event_type":1,)"
              R"("status_before":null,"status_after":null,"reason_code":null,"occurred_at":"2025-01-02T03:04:05Z"}],"next_cursor":null})");
  }
}

}  // namespace
}  // namespace vuru::desktop::test
