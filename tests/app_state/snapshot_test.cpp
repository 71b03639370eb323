/*
 * Pins down what app_get_state replies: the names and order of the keys, the values before a
 * session has been restored, and the defaults used when a part of the state cannot be read. The
 * snapshot is taken through the command, so the conversion to JSON is tested along with the
 * values. The device name is tested on its own by changing an environment variable for one scope
 * at a time.
 */
#include "desktop/commands/app_state_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/json/json.hpp"
#include "tests/app_state/app_state_fixture.hpp"

namespace vuru::desktop::test {
namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // Passing nullopt removes the variable, which is a different case from setting it to an empty
  // string.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_{name} {
    // Copies the old text before the change, because setenv and unsetenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not copied, so the name must outlive this object; the string literals used here do.
  const char* name_;
  // Stays empty if the variable was not set before, and the destructor then unsets it instead of
  // leaving an empty value.
  std::optional<std::string> old_;
};

// Returns the member names in the order the object stores them, so comparing the result checks
// order as well as presence. A value that is not an object makes as_object throw, which fails the
// test.
std::vector<std::string> keys(const boost::json::value& v) {
  std::vector<std::string> out;
  for (const auto& m : v.as_object()) out.emplace_back(m.key());
  return out;
}

// Nothing is initialized or restored before the call, so the values are the ones a window would
// get if it asked very early.
TEST_F(AppStateTest, SnapshotRightAfterConstruction) {
  const auto reply = call("app_get_state");
  ASSERT_TRUE(reply.resolved) << reply.json;
  // Held in a local because identity further down is a reference into it.
  const boost::json::value snapshot = reply.value();

  EXPECT_EQ(keys(snapshot), (std::vector<std::string>{"version", "protocol_version", "environment", "product", "identity",
                                                      "auth", "profile", "device_stability", "document_keyring",
                                                      "notification_center", "agent", "realtime", "settings",
                                                      "local_routing", "resources", "content_workspace",
                                                      "identity_reset_required", "startup_notices"}));
  EXPECT_EQ(snapshot.at("version"), "1.0.4");
  EXPECT_EQ(snapshot.at("protocol_version"), 2);
  EXPECT_EQ(snapshot.at("environment"), "production");
  EXPECT_EQ(snapshot.at("product").at("network").at("api_origin"), origin_.c_str());
  // The status is still initializing while the mode is already anonymous: no restore has run, and
  // there is no session to show.
  EXPECT_EQ(snapshot.at("auth"),
            boost::json::parse(R"({"status":"initializing","mode":"anonymous","session":null,"message":null})"));
  EXPECT_EQ(snapshot.at("profile"), nullptr);
  EXPECT_EQ(snapshot.at("device_stability"), nullptr);
  // Pins the key set alone; the values of this part are not compared here.
  EXPECT_EQ(keys(snapshot.at("document_keyring")),
            (std::vector<std::string>{"initialized", "keyring_id", "keyring_version", "algorithm",
                                      "current_device_key_registered", "current_device_key_version",
                                      "current_device_authorized", "authorization_request_id", "rotation_required",
                                      "local_device_key_available", "local_master_key_available", "ready",
                                      "pending_authorizations", "rotation_supported", "rotation_blocked_reason",
                                      "local_device_key_fingerprint_sha256"}));
  EXPECT_EQ(snapshot.at("notification_center"),
            boost::json::parse(R"({"unread_count":0,"notifications":[],"next_before_id":null,"has_more":false,)"
                               R"("announcements":[],"synchronized_at":null})"));
  EXPECT_EQ(snapshot.at("agent").at("phase"), "stopped");
  EXPECT_EQ(snapshot.at("agent").at("control_state"), "disconnected");
  EXPECT_EQ(snapshot.at("realtime").at("phase"), "disconnected");
  EXPECT_EQ(snapshot.at("settings"),
            boost::json::parse(R"({"close_to_tray":true,"auto_start_agent_after_restore":true,)"
                               R"("native_notifications":true,"local_routing_desired_enabled":false})"));
  EXPECT_EQ(snapshot.at("local_routing").at("service_status"), "disabled");
  EXPECT_EQ(snapshot.at("resources").at("complete"), false);
  EXPECT_EQ(snapshot.at("resources").at("total_working_set_bytes"), 0);
  EXPECT_EQ(keys(snapshot.at("content_workspace")),
            (std::vector<std::string>{"workspace_id", "current_path", "default_path", "environment_id",
                                      "manifest_version", "customized", "pending_cleanup_count", "migrating",
                                      "root_missing"}));
  EXPECT_EQ(snapshot.at("content_workspace").at("root_missing"), false);
  EXPECT_EQ(snapshot.at("content_workspace").at("environment_id"), "production");
  EXPECT_EQ(snapshot.at("content_workspace").at("customized"), false);
  EXPECT_EQ(snapshot.at("identity_reset_required"), false);
  EXPECT_EQ(snapshot.at("startup_notices"), boost::json::array());

  const auto& identity = snapshot.at("identity");
  EXPECT_EQ(keys(identity),
            (std::vector<std::string>{"installation_id", "secure_storage", "suggested_device_name", "device_fingerprint"}));
  // The id and the fingerprint are read back from the running device identity instead of being
  // written out, which ties the snapshot to the key actually in use.
  EXPECT_EQ(identity.at("installation_id"), state_->services()->device_identity->installation_id().to_string().c_str());
  EXPECT_EQ(identity.at("secure_storage"), "in_memory");
  EXPECT_EQ(identity.at("device_fingerprint"),
            core::device_identity::public_key_fingerprint(state_->services()->device_identity->public_key()).c_str());
}

// Each block ends before the next begins, so every variant starts from the restored environment.
TEST_F(AppStateTest, SuggestedDeviceNameIsTrimmedAndFallsBack) {
  {
    // The trailing part is an ideographic space, U+3000, followed by a plain one. Trimming ASCII
    // blanks alone would leave the U+3000 on the name.
    ScopedEnv name{"COMPUTERNAME", " \t研发机-01\u3000 "};
    EXPECT_EQ(suggested_device_name(), "研发机-01");
  }
  {
    // Blanks alone trim down to nothing, which has to count as no name and give the default.
    ScopedEnv name{"COMPUTERNAME", "   "};
    EXPECT_EQ(suggested_device_name(), kDefaultDeviceName);
  }
  {
    ScopedEnv name{"COMPUTERNAME", std::nullopt};
    // The exact name is left open without the variable; it just must not be empty.
    EXPECT_FALSE(suggested_device_name().empty());
  }
}

TEST_F(AppStateTest, SnapshotFallsBackOnPoisonedLocksAndShowsTheResetFlag) {
  // The defaults pinned in the first test are true, true, true, false, and this saves false,
  // false, false, true. A snapshot showing the defaults therefore cannot have come from the saved
  // settings.
  ASSERT_TRUE(state_->services()->settings->save(settings::SettingsUpdateRequest{false, false, false, true}).has_value());
  state_->services()->resource_usage->set(ResourceUsageSnapshot{1, 2, 3, 6, 1, true, 99});
  // Poisoned after the writes, so there are real values that the snapshot has to do without.
  state_->services()->settings->poison_for_test();
  state_->services()->resource_usage->poison_for_test();
  state_->mark_identity_reset_required();

  const auto reply = call("app_get_state");
  // Unreadable parts must not fail the command, or the window would get no state at all.
  ASSERT_TRUE(reply.resolved) << reply.json;
  const auto snapshot = reply.value();
  // Both parts equal a default-constructed value, so neither the saved flags nor the nonzero usage
  // numbers come through.
  EXPECT_EQ(snapshot.at("settings"), core::json::to_value(settings::AppSettings{}).value());
  EXPECT_EQ(snapshot.at("resources"), core::json::to_value(ResourceUsageSnapshot{}).value());
  EXPECT_EQ(snapshot.at("identity_reset_required"), true);
}

}  // namespace
}  // namespace vuru::desktop::test
