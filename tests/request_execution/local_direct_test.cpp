// LOCAL_DIRECT executions against a loopback target: the answer and its capture record, the
// Host and header rules on the wire, a closed port, the 16 MiB body bound, redirects that would
// leave the local network, paths that look like authorities, and the proxy variables that must
// not divert anything.

#include "core/request_execution/executor.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/common/request_line_recorder.hpp"
#include "tests/request_execution/execution_fixture.hpp"

namespace vuru::test::execution {
namespace {

using vuru::test::FakeAnswer;

class LocalDirectTest : public ExecutionTest {};

// Follows one request through all its forms: the input, what the target received, the result and
// the capture record.
TEST_F(LocalDirectTest, AnswerIsReturnedAndRecorded) {
  FakeAnswer answer = FakeAnswer::text("hello", 201);
  answer.headers = {{"X-Reply", "yes"}};
  // Registered under the path as the target sees it, with the /api prefix of target_domain() in
  // front of the public /items. The query is not part of the key.
  fake_.rest().answer({"POST", "/api/items"}, answer);
  auto input = get_input("/items?x=1", target_domain());
  // The surrounding spaces must be trimmed before the method is used: the answer above is keyed by
  // "POST", and the record shows the same.
  input.method = " POST ";
  // Decodes to {"a":1}, the text expected both on the wire and in the record.
  input.body_base64 = "eyJhIjoxfQ==";
  // X-Token must pass through unchanged, while the caller's Host must give way to the one the
  // executor chooses.
  input.headers = {{"Host", "evil"}, {"X-Token", "t1"}, {"Connection", "close"}};
  input.request_origin = capture::CaptureRequestOrigin::DOCUMENT_COMPOSER;

  auto result = execute(input);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->status_code, 201);
  // "aGVsbG8=" is "hello" in Base64. The size below counts the 5 decoded bytes, not the 8 encoded
  // characters.
  EXPECT_EQ(result->body_base64, "aGVsbG8=");
  EXPECT_EQ(result->body_size, 5u);
  EXPECT_FALSE(result->error_code);
  EXPECT_FALSE(result->developer_request_id);
  EXPECT_EQ(result->execution_route, capture::CaptureExecutionRoute::LOCAL_DIRECT);
  // The answer's header names as the target spelt them, in the result and in the record.
  bool has_reply_header = false;
  for (const auto& h : result->headers) has_reply_header |= h.name == "X-Reply" && h.value == "yes";
  EXPECT_TRUE(has_reply_header);

  const auto sent = fake_.rest().requests().back();
  EXPECT_EQ(sent.path, "/api/items");
  EXPECT_EQ(sent.query, "x=1");
  EXPECT_EQ(sent.body, R"({"a":1})");
  // This domain has Host mode 1, so the target sees its own address and port rather than
  // target.vuru.test.
  EXPECT_EQ(sent.header("host"), "127.0.0.1:" + std::to_string(fake_.http().port()));
  EXPECT_EQ(sent.header("user-agent"), "Vexlin-Vuru-Composer/1.0.4");
  EXPECT_EQ(sent.header("x-token"), "t1");
  // Exactly one value shows that the caller's Host was replaced, not sent beside the right one.
  EXPECT_EQ(sent.header_values("host").size(), 1u);

  const auto record = record_of(result->capture_id);
  bool recorded_reply_header = false;
  for (const auto& h : record.response_headers) recorded_reply_header |= h.name == "X-Reply";
  EXPECT_TRUE(recorded_reply_header);
  EXPECT_EQ(record.request_id, result->request_id.to_string());
  EXPECT_EQ(record.status, capture::RequestExecutionStatus::completed);
  EXPECT_EQ(record.execution_route, capture::CaptureExecutionRoute::LOCAL_DIRECT);
  EXPECT_EQ(record.source_kind, capture::CaptureSourceKind::LOCAL_DEVELOPER);
  EXPECT_EQ(record.request_origin, capture::CaptureRequestOrigin::DOCUMENT_COMPOSER);
  EXPECT_FALSE(record.billable);
  EXPECT_EQ(record.method, "POST");
  EXPECT_EQ(record.public_host, "target.vuru.test");
  // The record keeps both forms of the path: the public one as asked for, and the upstream one
  // with the prefix added.
  EXPECT_EQ(record.public_path_and_query, "/items?x=1");
  EXPECT_EQ(record.upstream_path_and_query, "/api/items?x=1");
  EXPECT_EQ(record.source_ip, "127.0.0.1");
  // Both numbers come from the fixture's tree: revision 12 and activation generation 9.
  EXPECT_EQ(record.config_revision, 12u);
  EXPECT_EQ(record.activation_generation, 9u);
  EXPECT_EQ(record.status_code, 201);
  EXPECT_EQ(record.request_body.bytes, R"({"a":1})");
  EXPECT_EQ(record.response_body.bytes, "hello");
}

// A target that can't be reached is not an error of the execution. The call succeeds, and the
// failure is carried in error_code and error_message with no status code.
TEST_F(LocalDirectTest, ClosedPortIsAResultAndAFailedRecord) {
  // The lambda is called on the spot, so the tree can be changed before it is stored. Its revision
  // goes one above the 12 that SetUp stored.
  store_tree([] {
    auto tree = execution_tree("127.0.0.1", closed_loopback_port());
    tree.config_revision = 13;
    return tree;
  }());
  auto result = execute(get_input());
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_FALSE(result->status_code);
  EXPECT_TRUE(result->headers.empty());
  EXPECT_EQ(result->body_base64, "");
  EXPECT_EQ(result->body_size, 0u);
  EXPECT_EQ(result->error_code, "TARGET_CONNECT_FAILED");
  EXPECT_EQ(result->error_message, "无法连接目标服务");
  const auto record = record_of(result->capture_id);
  EXPECT_EQ(record.status, capture::RequestExecutionStatus::failed);
  EXPECT_EQ(record.error_stage, "request");
  EXPECT_EQ(record.error_code, "TARGET_CONNECT_FAILED");
}

// The limit is inclusive: 16777216 bytes pass and 16777217 do not. Beyond it the execution returns
// an error rather than a result, yet still leaves a failed record.
TEST_F(LocalDirectTest, ResponseBodyOfSixteenMebibytesPassesOneByteMoreFails) {
  constexpr std::size_t kLimit = 16 * 1024 * 1024;
  fake_.rest().answer({"GET", "/whole"}, FakeAnswer::text(std::string(kLimit, 'a')));
  // One chunk more than the limit holds, sent without a declared length.
  FakeAnswer over;
  over.stream = FakeBodyStream{};
  over.stream->chunk_bytes = 64 * 1024;
  // 16777216 / 65536 is 256, so 257 chunks are sent and the limit is passed only with the last
  // one.
  over.stream->chunk_count = kLimit / over.stream->chunk_bytes + 1;
  fake_.rest().answer({"GET", "/over"}, over);

  auto whole = execute(get_input("/whole"));
  ASSERT_TRUE(whole) << whole.error().display();
  EXPECT_EQ(whole->body_size, kLimit);
  EXPECT_EQ(record_of(whole->capture_id).status, capture::RequestExecutionStatus::completed);

  fake_.rest().answer({"GET", "/one-more"}, FakeAnswer::text(std::string(kLimit + 1, 'a')));
  for (const char* path : {"/one-more", "/over"}) {
    SCOPED_TRACE(path);
    // A refused execution returns no result and so no capture id; the growing count is what shows
    // that a record was written.
    const auto before = debugger_->stats().value().record_count;
    auto refused = execute(get_input(path));
    ASSERT_FALSE(refused);
    EXPECT_EQ(text_of(refused.error()), "响应 Body 超过 16 MiB Composer 上限");
    EXPECT_EQ(debugger_->stats().value().record_count, before + 1);
  }
  // With no id to look them up by, the two failed records are found by their error code, one for
  // each refused path. The completed "/whole" record doesn't match.
  std::size_t too_large = 0;
  const auto summaries = debugger_->store().list_summaries().value();
  for (const auto& summary : summaries) {
    if (summary.error_code == "RESPONSE_BODY_TOO_LARGE") {
      ++too_large;
      EXPECT_EQ(summary.status, capture::RequestExecutionStatus::failed);
    }
  }
  EXPECT_EQ(too_large, 2u);
}

// Covers three outcomes: a redirect to a foreign host is handed back as the 302 itself even with
// following switched on, a relative one is followed on the target, and with following off the 302
// is kept.
TEST_F(LocalDirectTest, RedirectsLeaveTheLocalNetworkOnlyAsTheirOwnAnswer) {
  FakeAnswer away = FakeAnswer::empty(302);
  away.headers = {{"Location", "https://example.com/steal"}};
  fake_.rest().answer({"GET", "/away"}, away);
  FakeAnswer near = FakeAnswer::empty(302);
  near.headers = {{"Location", "/landing"}};
  fake_.rest().answer({"GET", "/near"}, near);
  fake_.rest().answer({"GET", "/landing"}, FakeAnswer::text("landed"));

  auto input = get_input("/away");
  input.follow_redirects = true;
  auto refused_hop = execute(input);
  ASSERT_TRUE(refused_hop) << refused_hop.error().display();
  EXPECT_EQ(refused_hop->status_code, 302);

  // execute takes its input by value, so the same object can be changed and sent again, still with
  // follow_redirects set.
  input.public_path_and_query = "/near";
  auto followed = execute(input);
  ASSERT_TRUE(followed) << followed.error().display();
  EXPECT_EQ(followed->status_code, 200);
  // "landed" in Base64: the body is that of the final answer, not of the redirect.
  EXPECT_EQ(followed->body_base64, "bGFuZGVk");

  input.follow_redirects = false;
  auto kept = execute(input);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status_code, 302);
}

// In a URL reference a leading "//" introduces a host, so joining this path carelessly to the
// target's address could send the request to evil.example. It must arrive as a plain path with
// both slashes kept.
TEST_F(LocalDirectTest, APathThatLooksLikeAnAuthorityStaysOnTheTarget) {
  fake_.rest().answer({"GET", "//evil.example/x"}, FakeAnswer::text("still here"));
  auto result = execute(get_input("//evil.example/x"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->status_code, 200);
  EXPECT_EQ(fake_.rest().requests().back().path, "//evil.example/x");
}

TEST_F(LocalDirectTest, PathsReachTheTargetByteForByteBehindThePrefix) {
  // Compares raw request lines, so that a path re-encoded or normalised on the way shows up as a
  // difference.
  vuru::test::RequestLineRecorder target;
  store_tree(execution_tree("127.0.0.1", target.port()));
  const std::pair<core::Uuid, std::string> domains[] = {{app_domain(), ""}, {target_domain(), "/api"}};
  std::size_t arrived = 0;
  for (const auto& c : vuru::test::kForwardedPaths) {
    for (const auto& [domain, prefix] : domains) {
      SCOPED_TRACE(std::string(c.path) + " behind \"" + prefix + "\"");
      auto result = execute(get_input(std::string(c.path), domain));
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(result->status_code, 200);
      // Counts requests over both loops, as the recorder keeps its lines between rounds. The exact
      // size check also catches a request sent twice, and makes back() the line of this round.
      const auto lines = target.wait_for_lines(++arrived);
      ASSERT_EQ(lines.size(), arrived);
      EXPECT_EQ(lines.back(), "GET " + prefix + std::string(c.path) + " HTTP/1.1");
      EXPECT_EQ(record_of(result->capture_id).upstream_path_and_query, prefix + std::string(c.path));
    }
  }
}

TEST_F(LocalDirectTest, ProxyVariablesNeverDivertTheRequest) {
  // A real listener, so a diverted request would arrive somewhere the test can see.
  FakeService proxy;
  const std::string proxy_url = proxy.http().origin();
  for (const char* name : {"http_proxy", "https_proxy", "ALL_PROXY", "HTTP_PROXY", "all_proxy"}) {
    ::setenv(name, proxy_url.c_str(), 1);
  }
  fake_.rest().answer({"GET", "/direct"}, FakeAnswer::text("ok"));
  auto result = execute(get_input("/direct"));
  // The variables belong to the whole process. They are cleared before the first ASSERT, which
  // could otherwise leave the test early and let them reach later ones.
  for (const char* name : {"http_proxy", "https_proxy", "ALL_PROXY", "HTTP_PROXY", "all_proxy"}) ::unsetenv(name);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->status_code, 200);
  EXPECT_TRUE(proxy.rest().requests().empty());
  // Stricter than the check above: not even a connection may be opened to the proxy.
  EXPECT_EQ(proxy.http().accepted_connections(), 0u);
}

// Some cases carry several faults to pin the order of the checks: a bad path is reported before a
// bad body or route, the route before a missing project, and the project before its domain. The
// "bad body" text "aGk" lacks the padding that "aGk=" has.
TEST_F(LocalDirectTest, ChecksRefuseBeforeAnythingIsSentOrRecorded) {
  struct Case {
    const char* name;
    std::function<void(rx::RequestExecuteInput&)> change;
    std::string message;
  } cases[] = {
      {"bad path first", [](auto& i) { i.public_path_and_query = "x"; i.body_base64 = "!"; i.execution_route = capture::CaptureExecutionRoute::LOCAL_SAME_DOMAIN; }, "请求 Path 和 Query 格式无效"},
      {"bad body", [](auto& i) { i.body_base64 = "aGk"; }, "请求 Body 不是有效 Base64"},
      {"same domain", [](auto& i) { i.execution_route = capture::CaptureExecutionRoute::LOCAL_SAME_DOMAIN; i.project_id = tagged(0x7f); }, "同域本机路由由 PAC 批次负责，Composer 请使用本地目标直达"},
      {"missing project first", [](auto& i) { i.project_id = tagged(0x7f); i.domain_id = tagged(0x7e); }, "项目不存在"},
      {"missing domain", [](auto& i) { i.domain_id = tagged(0x7e); }, "项目域名不存在"},
      {"foreign domain", [](auto& i) { i.domain_id = other_domain(); }, "域名不属于当前项目"},
      {"lower-case method", [](auto& i) { i.method = "get"; }, "当前 Composer 不支持该 HTTP Method"},
      {"bad header", [](auto& i) { i.headers = {{"X", "a\nb"}}; }, "请求 Header 值无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh, valid input for each case, so that it carries only the faults its own change puts
    // in.
    auto input = get_input();
    c.change(input);
    auto refused = execute(input);
    ASSERT_FALSE(refused);
    EXPECT_EQ(text_of(refused.error()), c.message);
  }
  // Checked after the whole loop, so it covers every case. Unlike a closed port or an oversized
  // answer, a request refused here leaves no record.
  EXPECT_TRUE(fake_.rest().requests().empty());
  EXPECT_EQ(debugger_->stats().value().record_count, 0u);
}

// A body must not change the method, so even GET and OPTIONS are sent with one. "aGk=" decodes to
// "hi".
TEST_F(LocalDirectTest, MethodsKeepTheirNameWithABodyAndWithout) {
  for (const char* method : {"GET", "DELETE", "OPTIONS", "PUT"}) {
    fake_.rest().answer({method, "/m"}, FakeAnswer::text("ok"));
    for (const char* body : {"aGk=", ""}) {
      SCOPED_TRACE(std::string(method) + " " + body);
      auto input = get_input("/m");
      input.method = method;
      input.body_base64 = body;
      auto result = execute(input);
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(result->status_code, 200);
      const auto sent = fake_.rest().requests().back();
      EXPECT_EQ(sent.method, method);
      EXPECT_EQ(sent.body, *body ? "hi" : "");
    }
  }
}

// Pausing stops the recording, not the request, so capture_id can be absent from a successful
// result. record_of would fail the test here.
TEST_F(LocalDirectTest, PausedCaptureStillSendsWithoutARecord) {
  ASSERT_TRUE(debugger_->set_paused(true));
  fake_.rest().answer({"GET", "/hello"}, FakeAnswer::text("hi"));
  auto result = execute(get_input());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status_code, 200);
  EXPECT_FALSE(result->capture_id);
}

// Builds its own context instead of using the fixture, whose SetUp would already have stored a
// tree. A public target is refused when the tree is stored, not when a request is executed.
TEST(LocalDirectTreeTest, NoTreeAndPublicTargetsAreRefused) {
  rx::RequestExecutionContext context{std::make_shared<pt::ProjectTreeCache>(), capture::RequestDebugger::new_default(),
                                      nullptr, {}};
  auto none = run_to_completion(rx::execute_request(context, get_input()));
  ASSERT_FALSE(none);
  EXPECT_EQ(text_of(none.error()), "当前没有可用项目树");
  // A tree whose target leaves the local network never gets into the cache.
  auto refused = pt::store_fetched_tree(*context.project_tree, execution_tree("93.184.216.34", 80));
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace vuru::test::execution
