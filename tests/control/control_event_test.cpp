/*
 * Pins the JSON text that to_json() gives for twelve kinds of control event. One table pairs a
 * built event with its full expected string, and one loop serializes and compares them. Because
 * the comparison is on text and not on parsed values, a renamed, reordered, added or dropped
 * member fails it.
 */
#include "core/control/control_event.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace vuru::core::control {
namespace {

TEST(ControlEventTest, JsonFormHasTheTagFirstThenTheMembersInOrder) {
  struct Case {
    ControlEvent event;
    const char* json;
  };
  // Events are built by position, so neighbouring members of one type get different values where a
  // swap should show: generations 3 and 4 in the replaced activation, revisions 5 and 6 in the
  // portal change. An unset optional must come out as null and an empty message as "", with
  // neither key left out.
  const std::vector<Case> cases = {
      {event::Connecting{}, R"({"type":"connecting"})"},
      {event::Reconnecting{4}, R"({"type":"reconnecting","delay_seconds":4})"},
      {event::Disconnected{"服务端协议错误：等待ServerHello超时"},
       R"({"type":"disconnected","message":"服务端协议错误：等待ServerHello超时"})"},
      {event::ConfigApplyFailed{7, "m"}, R"({"type":"config_apply_failed","config_revision":7,"message":"m"})"},
      {event::ProjectActivationChanged{"p", "d", 3, 2},
       R"({"type":"project_activation_changed","project_id":"p","device_id":"d","activation_generation":3,"status":2})"},
      {event::ProjectActivationReplaced{"p", 3, 4, "d2", "m"},
       R"({"type":"project_activation_replaced","project_id":"p","previous_generation":3,"activation_generation":4,"replacement_device_id":"d2","message":"m"})"},
      {event::DeviceRevoked{"d", "DEVICE_REVOKED", ""},
       R"({"type":"device_revoked","device_id":"d","reason":"DEVICE_REVOKED","message":""})"},
      {event::DocumentSyncRequested{"r", "p", "doc", "d", "h", 9, 1700000000000},
       R"({"type":"document_sync_requested","request_id":"r","project_id":"p","document_id":"doc","requested_by_device_id":"d","workspace_plaintext_hash":"h","local_revision":9,"expires_at_ms":1700000000000})"},
      {event::DocumentEditorChanged{"p", "doc", std::nullopt, 1, 2},
       R"({"type":"document_editor_changed","project_id":"p","document_id":"doc","editor_device_id":null,"editor_revision":1,"document_revision":2})"},
      {event::DocumentPortalStateChanged{"p", "doc", true, std::string("v"), 5, 6},
       R"({"type":"document_portal_state_changed","project_id":"p","document_id":"doc","portal_enabled":true,"published_version_id":"v","portal_revision":5,"document_revision":6})"},
      {event::ServerShutdown{"maintenance", 120}, R"({"type":"server_shutdown","reason":"maintenance","retry_after_seconds":120})"},
      {event::Stopped{}, R"({"type":"stopped"})"},
  };
  // EXPECT lets the remaining cases run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(boost::json::serialize(c.event.to_json()), c.json);
}

}  // namespace
}  // namespace vuru::core::control
