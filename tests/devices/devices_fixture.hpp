#pragma once
// The fixture of the device tests about the whole state: the application-state fixture with a
// credential store that can refuse to delete the device identity, the fake's device endpoints,
// restart recording, and a second start of the application over the same secure storage and data
// folder.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/device_identity/device_identity.hpp"
#include "desktop/commands/device_commands.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/devices/device_calls.hpp"

namespace vuru::desktop::test {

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

class DevicesTest : public DeviceCalls<AppStateTest> {
 protected:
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

  std::shared_ptr<GuardedStore> guarded_ = std::make_shared<GuardedStore>(store_);
};

}  // namespace vuru::desktop::test
