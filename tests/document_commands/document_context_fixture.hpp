#pragma once
// The document commands over a document context of their own, with no application state: the
// document gate, the working mode and the signed-in identity as the test sets them (offline and
// signed out at first). The services stay empty: a test here checks what a command decides before
// it reaches one (its argument checks, its guard, the session, its identifiers).

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/sync/async_rw_gate.hpp"
#include "desktop/commands/command_contexts.hpp"
#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::test {

class DocumentContextTest : public ::testing::Test {
 protected:
  DocumentContextTest() {
    auto contexts = std::make_shared<commands::CommandContexts>();
    auto& document = contexts->document;
    document.gate = gate_;
    document.is_online = [this] { return online_; };
    document.session_identity = [this]() -> core::CoreResult<std::pair<core::Uuid, core::Uuid>> {
      if (!identity_) return core::CoreError::authentication("当前没有可用的认证会话");
      return *identity_;
    };
    desktop_.manage_command_contexts(std::move(contexts));
  }

  vuru::testing::IpcReply call(std::string_view name, std::string_view payload = "{}") {
    return desktop_.call(name, payload);
  }

  // The error object's code; the text itself when the call was rejected with a text.
  static std::string code_of(const vuru::testing::IpcReply& reply) {
    if (reply.resolved) return "<resolved>";
    const auto value = reply.value();
    if (!value.is_object()) return "<text> " + reply.json;
    return std::string(value.at("code").as_string());
  }

  // Every failed entry gives the gate back.
  void expect_gate_free() {
    EXPECT_EQ(gate_->shared_holders(), 0u);
    EXPECT_FALSE(gate_->exclusively_held());
  }

  vuru::testing::DesktopDriver desktop_;
  std::shared_ptr<core::sync::AsyncRwGate> gate_ = std::make_shared<core::sync::AsyncRwGate>();
  bool online_ = false;
  std::optional<std::pair<core::Uuid, core::Uuid>> identity_;  // (user id, device id); none: signed out
};

}  // namespace vuru::desktop::test
