#pragma once
// The fixture of the command families whose context reaches the agent lifecycle: the session
// context fixture (session_context_fixture.hpp: a session service against the fake, no
// application state) with an agent lifecycle over that session service, publishing into an event
// channel of the test. A test completes its family's context in manage(); the lifecycle's runtime
// is shut down after each test.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/api/client_environment.hpp"
#include "desktop/commands/command_contexts.hpp"
#include "desktop/events/app_event.hpp"
#include "desktop/lifecycle/agent_host.hpp"
#include "tests/common/async.hpp"
#include "tests/common/session_context_fixture.hpp"

namespace vuru::desktop::test {

class LifecycleContextTest : public SessionContextTest {
 protected:
  void SetUp() override {
    SessionContextTest::SetUp();
    if (HasFatalFailure()) return;
    core::api::ProductProfile profile = core::api::PRODUCTION_PROFILE;
    profile.network.api_origin = origin_;
    profile.network.grpc_endpoint = grpc_endpoint_;
    profile.network.webhook_origin = "http://127.0.0.1:2";
    profile.network.realtime_url = "ws://127.0.0.1:3/v1/connect";
    auto environment = core::api::ClientEnvironment::resolve(profile);
    ASSERT_TRUE(environment) << environment.error().display();
    // The session service's own identity: the state hands the agent the one it signs in with.
    const std::shared_ptr<const core::device_identity::DeviceIdentity> identity(auth_, &auth_->device_identity());
    lifecycle_ = std::make_shared<lifecycle::AgentHost>(std::move(environment).value(), auth_, identity, events_);
  }
  void TearDown() override {
    if (lifecycle_) (void)vuru::test::run_to_completion(lifecycle::shutdown_runtime(*lifecycle_));
  }

  // Registers the contexts `fill` completes, as the shell registers the ones it built.
  void manage(const std::function<void(commands::CommandContexts&)>& fill) {
    auto contexts = std::make_shared<commands::CommandContexts>();
    fill(*contexts);
    desktop_.manage_command_contexts(std::move(contexts));
  }

  // The events published since the last call (of `kind` only, with one).
  std::vector<events::AppEvent> take_events(std::optional<events::EventKind> kind = std::nullopt) {
    std::vector<events::AppEvent> out;
    while (auto next = receiver_.try_recv()) {
      auto* event = std::get_if<events::AppEvent>(&*next);
      if (event && (!kind || event->kind == *kind)) out.push_back(std::move(*event));
    }
    return out;
  }

  // What the agent would connect to; a test with a fake tunnel sets it before SetUp.
  std::string grpc_endpoint_ = "http://127.0.0.1:1";
  events::EventSender events_{events::kEventChannelCapacity};
  events::EventReceiver receiver_ = events_.subscribe();
  std::shared_ptr<lifecycle::AgentHost> lifecycle_;
};

}  // namespace vuru::desktop::test
