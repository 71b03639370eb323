// What the HTTP forwarder records through the request debugger for a tunnelled request.

#include "core/capture/request_debugger.hpp"

#include <gtest/gtest.h>

#include "tests/tunnel_http/tunnel_fixture.hpp"

namespace vuru::test::tunnel {
namespace {

namespace capture = core::capture;

std::vector<std::string> event_types(capture::RequestDebugger::Events::Receiver& rx) {
  std::vector<std::string> types;
  while (auto next = rx.try_recv()) {
    if (auto* e = std::get_if<capture::CaptureChangeEvent>(&*next)) types.emplace_back(e->type());
  }
  return types;
}

TEST(TunnelCapture, ATunnelledRequestIsRecordedAndCompleted) {
  auto debugger = capture::RequestDebugger::new_default();
  auto rx = debugger->subscribe();
  TunnelFixture fx(4, debugger);
  ASSERT_TRUE(fx.wait_registered(4));
  FakeAnswer answer = FakeAnswer::text(std::string("\x89PNG\0", 5), 200);
  answer.headers = {{"Content-Type", "image/png"}};
  fx.target.rest().answer({"POST", "/orders/7"}, answer);

  auto response = fx.send("POST", "/orders/7?x=1", "app.vuru.test", {{"Content-Type", "application/json"}},
                          std::string(R"({"n":1})"));
  ASSERT_EQ(response.status, 200);

  const auto summaries = debugger->store().list_summaries().value();
  ASSERT_EQ(summaries.size(), 1u);
  const capture::CaptureRecord r = *debugger->get_record(summaries[0].capture_id).value();
  EXPECT_EQ(r.execution_route, capture::CaptureExecutionRoute::VURU_PUBLIC);
  EXPECT_EQ(r.request_origin, capture::CaptureRequestOrigin::EXTERNAL_REQUEST);
  EXPECT_EQ(r.source_kind, capture::CaptureSourceKind::REMOTE_PUBLIC);
  EXPECT_TRUE(r.billable);
  EXPECT_EQ(r.status, capture::RequestExecutionStatus::completed);
  EXPECT_EQ(r.status_code, 200);
  EXPECT_EQ(r.project_id, web_project());
  EXPECT_EQ(r.domain_id, app_domain());
  EXPECT_EQ(r.public_path_and_query, "/orders/7?x=1");
  EXPECT_EQ(r.request_body.bytes, R"({"n":1})");
  EXPECT_EQ(r.request_body.total_size, 7u);
  EXPECT_EQ(r.response_body.total_size, 5u);
  EXPECT_EQ(r.origin_source_ip, r.source_ip);
  EXPECT_EQ(r.target_port, fx.target.http().port());
  EXPECT_EQ(event_types(rx), (std::vector<std::string>{"created", "updated"}));

  // Paused: the next request is served but not recorded.
  ASSERT_TRUE(debugger->set_paused(true));
  EXPECT_EQ(fx.send("POST", "/orders/7", "app.vuru.test").status, 200);
  EXPECT_EQ(debugger->stats().value().record_count, 1u);
  EXPECT_EQ(event_types(rx), (std::vector<std::string>{"control_changed"}));
}

}  // namespace
}  // namespace vuru::test::tunnel
