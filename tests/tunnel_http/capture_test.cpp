// What the HTTP forwarder records through the request debugger for a tunnelled request.

#include "core/capture/request_debugger.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/capture/export.hpp"
#include "tests/common/echo_server.hpp"
#include "tests/tunnel_http/tunnel_fixture.hpp"

namespace vuru::test::tunnel {
namespace {

namespace capture = core::capture;

// Empties what is queued, so a later call returns the types sent since this one; events of another
// kind are dropped.
std::vector<std::string> event_types(capture::RequestDebugger::Events::Receiver& rx) {
  std::vector<std::string> types;
  while (auto next = rx.try_recv()) {
    if (auto* e = std::get_if<capture::CaptureChangeEvent>(&*next)) types.emplace_back(e->type());
  }
  return types;
}

TEST(TunnelCapture, ATunnelledRequestIsRecordedAndCompleted) {
  auto debugger = capture::RequestDebugger::new_default();
  // Subscribed before the request is sent, so that its created event is in the queue.
  auto rx = debugger->subscribe();
  TunnelFixture fx(4, debugger);
  ASSERT_TRUE(fx.wait_registered(4));
  // The length is given because the last byte is a NUL, which a plain literal would lose: the
  // recorded size must be 5, not 4.
  FakeAnswer answer = FakeAnswer::text(std::string("\x89PNG\0", 5), 200);
  answer.headers = {{"Content-Type", "image/png"}};
  fx.target.rest().answer({"POST", "/orders/7"}, answer);

  auto response = fx.send("POST", "/orders/7?x=1", "app.vuru.test", {{"Content-Type", "application/json"}},
                          std::string(R"({"n":1})"));
  ASSERT_EQ(response.status, 200);

  const auto summaries = debugger->store().list_summaries().value();
  ASSERT_EQ(summaries.size(), 1u);
  // Copies the record out, so the checks below read one fixed state.
  const capture::CaptureRecord r = *debugger->get_record(summaries[0].capture_id).value();
  EXPECT_EQ(r.execution_route, capture::CaptureExecutionRoute::VURU_PUBLIC);
  EXPECT_EQ(r.request_origin, capture::CaptureRequestOrigin::EXTERNAL_REQUEST);
  EXPECT_EQ(r.source_kind, capture::CaptureSourceKind::REMOTE_PUBLIC);
  EXPECT_TRUE(r.billable);
  EXPECT_EQ(r.status, capture::RequestExecutionStatus::completed);
  EXPECT_EQ(r.status_code, 200);
  EXPECT_EQ(r.project_id, web_project());
  EXPECT_EQ(r.domain_id, app_domain());
  // The fake target answers by path alone, while the record must keep the query as sent.
  EXPECT_EQ(r.public_path_and_query, "/orders/7?x=1");
  EXPECT_EQ(r.request_body.bytes, R"({"n":1})");
  EXPECT_EQ(r.request_body.total_size, 7u);
  EXPECT_EQ(r.response_body.total_size, 5u);
  EXPECT_EQ(r.origin_source_ip, r.source_ip);
  EXPECT_EQ(r.target_port, fx.target.http().port());
  EXPECT_EQ(event_types(rx), (std::vector<std::string>{"created", "updated"}));

  // Paused: the next request is served but not recorded.
  ASSERT_TRUE(debugger->set_paused(true));
  // Pausing stops the recording, not the forwarding: the answer is still 200 and the count stays
  // at 1.
  EXPECT_EQ(fx.send("POST", "/orders/7", "app.vuru.test").status, 200);
  EXPECT_EQ(debugger->stats().value().record_count, 1u);
  // The earlier event_types call emptied the queue, so the pause's own event is all that may
  // appear.
  EXPECT_EQ(event_types(rx), (std::vector<std::string>{"control_changed"}));
}

// The port of a loopback URL ("http://127.0.0.1:PORT/...").
std::string port_of(const std::string& url) {
  const std::size_t colon = url.rfind(':');
  return url.substr(colon + 1, url.find('/', colon) - colon - 1);
}

// Runs an exported command with the real curl, which connects to `echo_port` on loopback whatever
// host and port the command names; the command's own text is run unchanged.
int run_exported(const std::string& command, const std::string& authority, std::uint16_t echo_port) {
  // A writable array, since mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/vuru-curl-export-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return -1;
  const std::filesystem::path dir = pattern;
  // A wrapper named curl that adds its options and passes the command's arguments on unchanged. It
  // calls the real program by full path, or it would find itself through PATH. The authority
  // already holds host and port, so --connect-to gets its four parts. The temporary stream closes
  // at the end of the statement, before the script is run.
  std::ofstream(dir / "curl") << "#!/bin/sh\nexec /usr/bin/curl --silent --show-error --max-time 60 --connect-to " << authority
                              << ":127.0.0.1:" << echo_port << " \"$@\"\n";
  std::filesystem::permissions(dir / "curl", std::filesystem::perms::owner_all);
  // The wrapper's directory comes first in PATH, so the plain word curl in the exported command
  // finds it.
  const int rc = run_without_proxy("PATH=" + dir.string() + ":/usr/bin:/bin; " + command + " >/dev/null");
  std::filesystem::remove_all(dir);
  return rc;
}

// A captured request, exported as a cURL command and run: raw mode sends what the client sent (the
// public URL with its port, the headers, the body's bytes); safe mode the same with only the
// marked values replaced.
TEST(TunnelCapture, TheExportedCommandRepeatsTheCapturedRequest) {
  if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl missing";
  auto debugger = capture::RequestDebugger::new_default();
  TunnelFixture fx(4, debugger);
  ASSERT_TRUE(fx.wait_registered(4));
  // As the service does: the route names the domain's host, the client's Host carries the port.
  FrontRoute route = route_for(web_project(), app_domain());
  route.public_scheme = "http";
  route.public_host = "app.vuru.test";
  // The resolver holds its own copy of the route and returns it for whatever host is asked.
  fx.front->set_resolver([route](std::string_view) { return std::optional<FrontRoute>(route); });
  fx.target.rest().answer({"POST", "/api/orders"}, FakeAnswer::text("ok", 201));
  const std::string authority = "app.vuru.test:" + port_of(fx.front->url("/"));
  // Text that parsing and rewriting could alter: 1.50 might come back as 1.5, and the non-ASCII
  // value might be escaped.
  const std::string body = R"({"item":"键盘","amount":"99.00","n":1.50,"password":"pw-s3cr3t"})";
  // %7E is an escape that normalising would turn into ~, so it shows whether the target is kept
  // byte for byte.
  const std::string target = "/api/orders?token=t0k-s3cr3t&q=a%20b&x=%7E";
  auto response = fx.send("POST", target, authority,
                          {{"Content-Type", "application/json"}, {"X-Api-Key", "k3y-s3cr3t"}, {"X-Trace", "a  b;c"}}, body);
  ASSERT_EQ(response.status, 201);

  const auto summaries = debugger->store().list_summaries().value();
  ASSERT_EQ(summaries.size(), 1u);
  const capture::CaptureRecord r = *debugger->get_record(summaries[0].capture_id).value();
  EXPECT_EQ(r.public_host, authority);

  EchoServer echo;
  struct Case {
    capture::CaptureExportMode mode;
    std::string request_line, api_key, body;
  };
  // Safe mode replaces the token, the key header and the password. In the URL the marker's angle
  // brackets are percent-encoded, in the header and body they stand as they are.
  const Case cases[] = {
      {capture::CaptureExportMode::raw, "POST " + target + " HTTP/1.1\r\n", "k3y-s3cr3t", body},
      {capture::CaptureExportMode::safe, "POST /api/orders?token=%3CREDACTED%3E&q=a%20b&x=%7E HTTP/1.1\r\n", "<REDACTED>",
       R"({"item":"键盘","amount":"99.00","n":1.50,"password":"<REDACTED>"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request_line);
    const capture::CaptureCurlExport exported = capture::build_curl_export(r, c.mode);
    // front() is evaluated only when the check fails, and then there is a warning to read.
    EXPECT_TRUE(exported.warnings.empty()) << exported.warnings.front();
    ASSERT_EQ(run_exported(exported.command, authority, echo.port()), 0) << exported.command;
    const auto requests = echo.take();
    // One request per round, so take must not hand back the one from the round before.
    ASSERT_EQ(requests.size(), 1u) << exported.command;
    const auto& [head, sent] = requests[0];
    EXPECT_TRUE(head.starts_with(c.request_line)) << head;
    // Each text begins and ends with a line break, so a whole header line has to match; the double
    // space and semicolon in X-Trace test the command's shell quoting.
    const std::string lines[] = {"\r\nHost: " + authority + "\r\n", "\r\nContent-Type: application/json\r\n",
                                 "\r\nX-Api-Key: " + c.api_key + "\r\n", "\r\nX-Trace: a  b;c\r\n"};
    for (const std::string& line : lines) {
      EXPECT_NE(head.find(line), std::string::npos) << line << " in " << head;
    }
    EXPECT_EQ(sent, c.body);
  }
}

}  // namespace
}  // namespace vuru::test::tunnel
