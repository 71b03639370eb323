#pragma once
// The device commands' fixture: the commands over a device context of their own, with no
// application state: the device service over a session service signed in through the fake
// (go_online), the online working mode as a flag of the test, and the session operations the
// context triggers written into a journal instead of run.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

#include "core/devices/device_lifecycle_manager.hpp"
#include "desktop/commands/command_contexts.hpp"
#include "tests/common/session_context_fixture.hpp"
#include "tests/devices/device_calls.hpp"

namespace vuru::desktop::test {

using Journal = std::vector<std::string>;

class DeviceContextBase : public SessionContextTest {
 protected:
  void SetUp() override {
    SessionContextTest::SetUp();
    if (HasFatalFailure()) return;

    auto contexts = std::make_shared<commands::CommandContexts>();
    auto& device = contexts->device;
    device.devices = std::make_shared<core::devices::DeviceLifecycleManager>(auth_);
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

  // The session operations the commands asked for, in order.
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

using DeviceContextTest = DeviceCalls<DeviceContextBase>;

}  // namespace vuru::desktop::test
