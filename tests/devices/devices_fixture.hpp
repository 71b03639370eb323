#pragma once
// The device tests' fixture: the application-state fixture with a credential store that can
// refuse to delete the device identity, the fake's device endpoints, restart recording, and a
// second start of the application over the same secure storage and data folder.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/device_identity/device_identity.hpp"
#include "desktop/commands/device_commands.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/fake_service/fake_devices.hpp"

namespace vuru::desktop::test {

using vuru::test::FakeDevices;

// The fixture's in-memory store behind a switch that refuses to delete the identity record.
class GuardedStore final : public platform::CredentialStore {
 public:
  explicit GuardedStore(std::shared_ptr<platform::InMemoryCredentialStore> inner) : inner_{std::move(inner)} {}
  bool refuse_identity_removal = false;
  std::string_view kind_name() const override { return "guarded"; }

 private:
  platform::Result<std::optional<std::string>, platform::StoreError> read_entry(std::string_view service,
                                                                              std::string_view entry) override {
    return inner_->read(service, entry);
  }
  platform::Result<void, platform::StoreError> write_entry(std::string_view service, std::string_view entry,
                                                           std::string_view secret) override {
    return inner_->write(service, entry, secret);
  }
  platform::Result<bool, platform::StoreError> remove_entry(std::string_view service, std::string_view entry) override {
    if (refuse_identity_removal && entry == core::device_identity::secure_storage_entry().entry) {
      return platform::StoreError{platform::StoreErrorKind::failed, "钥匙串已锁定"};
    }
    return inner_->remove(service, entry);
  }

  std::shared_ptr<platform::InMemoryCredentialStore> inner_;
};

class DevicesTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    devices_.emplace(fake_, *session_);
  }

  // Every state of this fixture keeps its secure storage behind the guarded store.
  void adjust_options(AppStateOptions& options) override { options.credential_store = guarded_; }

  // An application start over this fixture's secure storage and data folder.
  std::shared_ptr<AppState> start_state() {
    auto state = composition::build_app_state(state_options());
    EXPECT_TRUE(state) << state.error().display();
    return state ? std::move(state).value() : nullptr;
  }

  // The installation id of the stored identity record, or nothing.
  std::optional<std::string> stored_installation_id() {
    auto loaded = core::device_identity::load_from_secure_storage(*store_, core::device_identity::secure_storage_entry());
    EXPECT_TRUE(loaded);
    if (!loaded || !*loaded) return std::nullopt;
    return (*loaded)->installation_id().to_string();
  }

  // Online, with a grant of `remaining` operations obtained through the two elevation commands.
  void elevate(std::uint32_t remaining, std::string expires_at = "2099-01-01T00:00:00Z") {
    const auto challenge = devices_->answer_elevation_sms_challenge();
    auto sms = call("device_elevation_sms_create");
    ASSERT_TRUE(sms.resolved) << sms.json;
    ASSERT_EQ(sms.value().at("challenge_id").as_string(), challenge);
    devices_->issue_elevation(remaining, std::move(expires_at));
    auto issued = call("device_elevation_issue",
                       R"({"request":{"sms_challenge_id":")" + challenge + R"(","code":"123456"}})");
    ASSERT_TRUE(issued.resolved) << issued.json;
  }

  std::string error_code(const vuru::testing::IpcReply& reply) {
    EXPECT_FALSE(reply.resolved) << reply.json;
    const auto v = reply.value();
    return v.is_object() && v.as_object().contains("code") ? std::string(v.at("code").as_string()) : reply.json;
  }
  std::string error_message(const vuru::testing::IpcReply& reply) {
    const auto v = reply.value();
    return v.is_object() && v.as_object().contains("message") ? std::string(v.at("message").as_string()) : reply.json;
  }
  vuru::test::FakeRequest last_request_to(std::string_view path) {
    vuru::test::FakeRequest last;
    for (auto& r : fake_.rest().requests()) {
      if (r.path == path) last = std::move(r);
    }
    return last;
  }
  std::size_t requests_to(std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : fake_.rest().requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  std::shared_ptr<GuardedStore> guarded_ = std::make_shared<GuardedStore>(store_);
  std::optional<FakeDevices> devices_;
};

}  // namespace vuru::desktop::test
