#pragma once
// The device commands' fixture: the commands over a device context of their own, with no
// application state: the device service over a session service signed in through the fake
// (go_online), the online working mode as a flag of the test, and the session operations the
// context triggers written into a journal instead of run.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/devices/device_lifecycle_manager.hpp"
#include "desktop/commands/command_contexts.hpp"
#include "tests/common/desktop_driver.hpp"
#include "tests/common/fake_signed_in_session.hpp"
#include "tests/devices/device_calls.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace vuru::desktop::test {

using Journal = std::vector<std::string>;

class DeviceContextBase : public ::testing::Test {
 protected:
  void SetUp() override {
    signed_in_.start(fake_);
    if (HasFatalFailure()) return;
    session_ = &*signed_in_.session;

    auto contexts = std::make_shared<commands::CommandContexts>();
    auto& device = contexts->device;
    device.devices = std::make_shared<core::devices::DeviceLifecycleManager>(signed_in_.auth);
    device.is_online = [this] { return online_; };
    device.refresh_project_context = [journal = journal_]() -> boost::asio::awaitable<core::CoreResult<void>> {
      journal->push_back("project.refresh");
      co_return core::CoreResult<void>{};
    };
    device.restore_system_proxy = [journal = journal_]() -> boost::asio::awaitable<void> {
      journal->push_back("proxy.restore");
      co_return;
    };
    device.reset_after_device_purge = [journal = journal_]() -> boost::asio::awaitable<core::CoreResult<void>> {
      journal->push_back("device.reset");
      co_return core::CoreResult<void>{};
    };
    device.sync_device_stability = [journal = journal_](bool)
        -> boost::asio::awaitable<core::CoreResult<core::device_stability::DeviceStabilitySignalResponse>> {
      journal->push_back("stability.sync");
      co_return core::device_stability::DeviceStabilitySignalResponse{};
    };
    desktop_.manage_command_contexts(std::move(contexts));
  }

  // Signs in through the fake, as a sign-in flow installs its first pair; the mode turns online.
  void go_online() {
    signed_in_.sign_in();
    if (HasFatalFailure()) return;
    online_ = true;
  }

  vuru::testing::IpcReply call(std::string_view name, std::string_view payload = "{}") {
    return desktop_.call(name, payload);
  }
  void expect_clean_audit() {
    for (const auto& fault : session_->audit()) ADD_FAILURE() << fault;
  }

  vuru::test::FakeService fake_;
  vuru::test::FakeSignedInSession signed_in_;
  vuru::testing::DesktopDriver desktop_;
  bool online_ = false;
  vuru::test::FakeSession* session_ = nullptr;  // signed_in_'s
  // The session operations the commands asked for, in order.
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

using DeviceContextTest = DeviceCalls<DeviceContextBase>;

}  // namespace vuru::desktop::test
