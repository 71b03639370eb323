// The capture commands over the application's one capture store: a tunnelled request recorded by
// the agent's HTTP workers and announced on vexlin://capture, its list and detail, pausing and
// clearing at sign-out. The commands over a store alone are tests/desktop/capture_context_test.cpp;
// the inspector's errors are tests/desktop/websocket_inspector_commands_test.cpp.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/serialize.hpp>

#include "desktop/commands/capture_commands.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/common/routed_project.hpp"
#include "tests/fake_service/fake_http_work.hpp"
#include "tests/fake_service/fake_public_front.hpp"
#include "tests/fake_service/fake_tunnel.hpp"

namespace vuru::desktop::test {
namespace capture_cases {

namespace capture = core::capture;
using namespace std::chrono_literals;

using namespace vuru::test::routed;

// A plain HTTP/1.1 exchange with the public front, from the test thread.
struct PublicAnswer {
  unsigned status = 0;
  std::string body;
};
// Blocks the test thread until the whole answer is in. run_until is not driving the runtime
// meanwhile, so the front and the agent's workers have to complete the exchange without it.
PublicAnswer public_request(std::uint16_t port, std::string method, std::string target, std::string content_type,
                            std::string body) {
  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket{io};
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  // Beast writes the protocol version as major times ten plus minor, so 11 is HTTP/1.1.
  http::request<http::string_body> request{http::string_to_verb(method), target, 11};
  request.set(http::field::host, kHost);
  request.set(http::field::connection, "close");
  // An empty content type leaves the header out altogether instead of sending it blank.
  if (!content_type.empty()) request.set(http::field::content_type, content_type);
  request.body() = std::move(body);
  // Derives Content-Length from the body, so it has to follow the assignment above. Called
  // earlier, it would announce a length of zero.
  request.prepare_payload();
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  boost::system::error_code ec;
  http::read(socket, buffer, response, ec);
  return {response.result_int(), response.body()};
}

class CaptureCommandsTest : public AppStateTest {
 protected:
  // The member initialisers have run by now, so the tunnel already has its endpoint, and SetUp
  // comes later. Setting the endpoint in a SetUp override after the base call would be too late,
  // because state_options() has copied it into the profile by then.
  CaptureCommandsTest() { grpc_endpoint_ = tunnel_.endpoint(); }
  // Runs before the members are destroyed, so the agent stops while the tunnel and the HTTP work
  // still exist. The state is null when SetUp failed to build it, and TearDown is called even
  // then.
  void TearDown() override {
    if (state_) run(stop());
  }
  // Drops the result of stop_agent, which turns the task into the awaitable<void> that the plain
  // run() overload accepts.
  boost::asio::awaitable<void> stop() { (void)co_await lifecycle::stop_agent(*state_->services()->agent_host); }
  lifecycle::AgentStatusSnapshot status() const { return lifecycle::agent_status(*state_->services()->agent_host); }

  // Drains the receiver: events of other kinds waiting there are lost, and a second call returns
  // just what came after the first. Callers that wait for several events must therefore collect
  // the types themselves.
  std::vector<std::string> capture_event_types() {
    std::vector<std::string> types;
    for (const auto& e : of_kind(take_events(), events::EventKind::capture))
      types.emplace_back(e.payload.at("type").as_string());
    return types;
  }

  vuru::test::FakeTunnel tunnel_;
  vuru::test::FakeHttpWork http_work_;  // destroyed before the tunnel
};

TEST_F(CaptureCommandsTest, ATunnelledRequestIsListedDetailedPausedAndClearedAtSignOut) {
  // The order matters from here to auth_restore: the credential, the bearer the tunnel expects and
  // the fake's answers must all be in place before the restore starts the agent.
  const auto pair = store_signed_in_credential();
  tunnel_.expect_bearer(pair.access_token);
  http_work_.install(tunnel_);
  // Replaces the fixture's tree, which has no routed project. The port is that of the fake's own
  // listener, so a request that comes through the tunnel ends at the POST /orders answer below.
  fake_.rest().answer({"GET", "/api/v1/project-tree"},
                      FakeAnswer::json(tree_json(session_->device_id(), session_->installation_id(),
                                                        fake_.http().port())));
  // The explicit length of 10 keeps the two trailing zero bytes. Built from the bare literal, the
  // string would end before them at 8 bytes, and the size and hex checks below would fail.
  FakeAnswer binary = FakeAnswer::text(std::string("\x89PNG\r\n\x1a\n\0\0", 10), 200);
  binary.headers = {{"Content-Type", "application/octet-stream"}};
  fake_.rest().answer({"POST", "/orders"}, binary);
  vuru::test::FakePublicFront front{http_work_, front_route()};

  ASSERT_TRUE(call("auth_restore").resolved);
  const std::size_t workers = state_->services()->agent_host->environment().http_worker_count;
  // Being ready is not enough: the test waits until the registered workers reach the configured
  // count, so that the public request finds them in place.
  run_until([&] { return status().control_state == "ready" && status().http_registered_workers == workers; });
  // Throws away what the start published, leaving the type list below to the request alone.
  take_events();

  const auto answer = public_request(front.port(), "POST", "/orders?page=2", "application/json", R"({"b":1,"a":[1,2]})");
  EXPECT_EQ(answer.status, 200u);
  // The two events may arrive in different polls, and each poll empties the receiver, so the types
  // are gathered across polls and compared once.
  std::vector<std::string> types;
  run_until([&] {
    for (auto& t : capture_event_types()) types.push_back(std::move(t));
    return types.size() >= 2;
  });
  EXPECT_EQ(types, (std::vector<std::string>{"created", "updated"}));

  // The path is in lower case and the search term in upper case, so a hit also shows that the
  // search ignores case.
  const auto listed = call("capture_list", R"({"request":{"offset":0,"limit":10,"search":"ORDERS"}})");
  ASSERT_TRUE(listed.resolved) << listed.json;
  const auto page = listed.value().as_object();
  ASSERT_EQ(page.at("total"), 1);
  const auto summary = page.at("items").as_array().at(0).as_object();
  EXPECT_EQ(summary.at("execution_route"), "VURU_PUBLIC");
  EXPECT_EQ(summary.at("request_origin"), "EXTERNAL_REQUEST");
  EXPECT_EQ(summary.at("source_kind"), "REMOTE_PUBLIC");
  EXPECT_EQ(summary.at("billable"), true);
  EXPECT_EQ(summary.at("status"), "completed");
  EXPECT_EQ(summary.at("status_code"), 200);
  // The sizes count body bytes alone: the compact JSON sent above has 17 characters, and the
  // binary answer has 10 bytes.
  EXPECT_EQ(summary.at("request_size"), 17);
  EXPECT_EQ(summary.at("response_size"), 10);
  // Not the loopback address the test connects from, so the value must come with the tunnelled
  // request and not from a local socket.
  EXPECT_EQ(summary.at("source_ip"), "198.51.100.20");

  const std::string capture_id(summary.at("capture_id").as_string());
  const auto detail = call("capture_detail", R"({"captureId":")" + capture_id + R"("})");
  ASSERT_TRUE(detail.resolved) << detail.json;
  const auto view = detail.value().as_object();
  EXPECT_EQ(view.at("request_body").at("kind"), "json");
  // Readable, in the order sent; and as received.
  EXPECT_EQ(view.at("request_body").at("content"), "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(view.at("request_body").at("raw_content"), R"({"b":1,"a":[1,2]})");
  EXPECT_EQ(view.at("response_body").at("kind"), "hex");
  // 39 characters cover the eight-digit offset, two spaces and ten bytes as hex pairs with single
  // spaces between them (8 + 2 + 29). Whatever follows on the line is not compared.
  EXPECT_EQ(std::string(view.at("response_body").at("content").as_string()).substr(0, 39),
            "00000000  89 50 4E 47 0D 0A 1A 0A 00 00");
  EXPECT_EQ(view.at("query_string"), "page=2");

  const auto paused = call("capture_set_paused", R"({"paused":true})");
  ASSERT_TRUE(paused.resolved) << paused.json;
  EXPECT_EQ(paused.value().at("paused"), true);
  // Pausing stops the recording, not the traffic: the second request is still answered with 200,
  // while the record count below stays at 1.
  EXPECT_EQ(public_request(front.port(), "POST", "/orders", "", "").status, 200u);
  run_until([&] { return true; });
  EXPECT_EQ(state_->services()->agent_host->request_debugger()->stats().value().record_count, 1u);
  run_until([&] {
    for (auto& t : capture_event_types()) types.push_back(std::move(t));
    return types.size() >= 3;
  });
  // Comparing the whole list also guards the pause: a "created" or "updated" from the second
  // request among the collected events would break the match.
  EXPECT_EQ(types, (std::vector<std::string>{"created", "updated", "control_changed"}));

  // The logout answer has to be armed before the command is called, since the command talks to the
  // fake.
  session_->answer_logout();
  ASSERT_TRUE(call("auth_logout").resolved);
  const auto stats = call("capture_stats");
  ASSERT_TRUE(stats.resolved) << stats.json;
  // Signing out empties the store but leaves it usable: the statistics still answer, with no
  // records and the limit unchanged.
  EXPECT_EQ(stats.value().at("record_count"), 0);
  EXPECT_EQ(stats.value().at("global_record_limit"), 500);
}

}  // namespace capture_cases
}  // namespace vuru::desktop::test
