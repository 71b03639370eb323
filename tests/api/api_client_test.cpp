/*
 * Drives the HTTP client against a fake service and checks both ends: what arrives at the server
 * and what the caller gets back. The fixture points a copy of the production profile at the fake
 * and builds the client from it. A typical test then scripts an answer for a method and path, runs
 * a client coroutine to its end and reads the server's request log. Failures come back as error
 * values in the result, and the tests check their kind and text.
 */
#include "core/api/api_client.hpp"

#include <gtest/gtest.h>

#include "tests/common/async.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace vuru::core::api {
namespace {

using test::FakeAnswer;
using test::FakeRoute;
using test::FakeService;
using test::run_to_completion;

// The record that answers are decoded into. Its fields are required: an answer without `count` is
// refused.
struct Echo {
  std::string name;
  std::uint32_t count = 0;
  static constexpr std::string_view json_name = "Echo";
  static constexpr auto json_fields =
      std::make_tuple(json::field("name", &Echo::name), json::field("count", &Echo::count));
};

struct RenameBody {
  std::string name;
  static constexpr std::string_view json_name = "RenameBody";
  static constexpr auto json_fields = std::make_tuple(json::field("name", &RenameBody::name));
};

// Every case runs over plain HTTP and over HTTPS with the fake's test CA.
class ApiClientTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ProductProfile profile = PRODUCTION_PROFILE;
    // The parameter chooses the transport, true for HTTPS and false for plain HTTP.
    origin_ = GetParam() ? fake_.https().origin() : fake_.http().origin();
    profile.network.api_origin = origin_;
    // These loopback addresses replace the production values of endpoints that the tests do not
    // call.
    profile.network.grpc_endpoint = "http://127.0.0.1:1";
    profile.network.webhook_origin = "http://127.0.0.1:2";
    profile.network.realtime_url = "ws://127.0.0.1:3/v1/connect";
    auto env = ClientEnvironment::resolve(profile);
    // A fatal failure in SetUp keeps the test body from running, so client_ is set wherever a test
    // uses it.
    ASSERT_TRUE(env) << env.error().display();
    // The fake's certificate is signed by its own CA, which the client has to be given before it
    // can accept the HTTPS origin.
    auto client = ApiClient::create(*env, ApiClientOptions{fake_.ca().certificate_pem()});
    ASSERT_TRUE(client) << client.error().display();
    client_.emplace(std::move(client).value());
  }

  ApiRequest get(std::string path, std::optional<std::string> token = "tok") {
    return ApiRequest{"GET", std::move(path), std::move(token), {}, {}, std::nullopt};
  }

  // Null when the error is of another kind.
  const errors::Api* api_error(const CoreError& e) { return e.get_if<errors::Api>(); }

  // Declared before client_, so the service is still there while the client is destroyed.
  FakeService fake_;
  std::string origin_;
  std::optional<ApiClient> client_;
};

TEST_P(ApiClientTest, SendsBearerUserAgentQueryAndDecodesTheBody) {
  // The space after the closing brace is deliberate: whitespace may follow the value, while other
  // trailing text is an error.
  fake_.rest().answer({"GET", "/api/v1/echo"}, FakeAnswer::json(R"({"name":"x","count":3} )"));
  // The doubled slash at the front must not reach the server, which should see /api/v1/echo.
  ApiRequest request = get("//api/v1/echo");
  request.query = {{"q", "a &b"}, {"n", "1"}};
  auto result = run_to_completion(client_->send_json<Echo>(std::move(request)));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->name, "x");
  EXPECT_EQ(result->count, 3u);
  auto log = fake_.rest().requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/api/v1/echo");
  // In form encoding the space of "a &b" becomes + and its & becomes %26, so the value cannot be
  // taken for two parameters. The pairs keep their order.
  EXPECT_EQ(log[0].query, "q=a+%26b&n=1");
  EXPECT_EQ(log[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(log[0].header("user-agent"), "Vexlin-Vuru-Client/1.0.4");
  EXPECT_FALSE(log[0].header("content-type").has_value());
}

TEST_P(ApiClientTest, BodyRecordIsCompactJsonWithContentType) {
  fake_.rest().answer({"PATCH", "/api/v1/devices/x"}, FakeAnswer::json(R"({"name":"n","count":0})"));
  ApiRequest request{"PATCH", "api/v1/devices/x", std::nullopt, {}, {}, std::nullopt};
  auto result = run_to_completion(client_->send_json<Echo>(std::move(request), RenameBody{"新 名字"}));
  ASSERT_TRUE(result) << result.error().display();
  auto log = fake_.rest().requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body, R"({"name":"新 名字"})");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_FALSE(log[0].header("authorization").has_value()) << "no token, no authorization header";
}

TEST_P(ApiClientTest, UnexpectedSuccessBodiesAreProtocolErrors) {
  struct Case {
    FakeAnswer answer;
    std::string message_suffix;
  };
  // The columns can be counted by hand. {"name":"x"} has 12 characters, so the missing field is
  // noticed at the closing brace. {"name":"x","count":1} has 22, the space after it is column 23
  // and the stray x is column 24. An empty body gives the same error whether the status is 204 or
  // 200.
  std::vector<Case> cases = {
      {FakeAnswer::empty(204), "EOF while parsing a value at line 1 column 0"},
      {FakeAnswer::json(""), "EOF while parsing a value at line 1 column 0"},
      {FakeAnswer::json(R"({"name":"x"})"), "missing field `count` at line 1 column 12"},
      {FakeAnswer::json(R"({"name":"x","count":1} x)"), "trailing characters at line 1 column 24"},
  };
  for (auto& c : cases) {
    // The cases use the same route, so the fake is reset before the next answer is set.
    fake_.rest().clear();
    fake_.rest().answer({"GET", "/api/v1/echo"}, c.answer);
    auto result = run_to_completion(client_->send_json<Echo>(get("api/v1/echo")));
    ASSERT_FALSE(result);
    const auto* protocol = result.error().get_if<errors::Protocol>();
    ASSERT_NE(protocol, nullptr) << result.error().display();
    EXPECT_EQ(protocol->message, std::string(kUnexpectedSuccessBody) + c.message_suffix);
  }
}

TEST_P(ApiClientTest, ErrorStatusesBecomeApiErrorsAndRedirectsAreNotFollowed) {
  fake_.rest().answer({"GET", "/api/v1/moved"}, FakeAnswer{302, {{"location", "/api/v1/echo"}}, ""});
  fake_.rest().answer({"GET", "/api/v1/conflict"},
                      FakeAnswer::json(R"({"code":"CONFIG_REVISION_CONFLICT","message":"stale"})", 409));
  auto moved = run_to_completion(client_->send_json<Echo>(get("api/v1/moved")));
  ASSERT_FALSE(moved);
  ASSERT_NE(api_error(moved.error()), nullptr);
  EXPECT_EQ(api_error(moved.error())->status, 302);
  // The answer has no body to take a code from, so the code is made from the status: 302 gives
  // HTTP_302.
  EXPECT_EQ(api_error(moved.error())->code, "HTTP_302");
  // Tried through the bytes call too, because that one does accept another 3xx status, 304.
  auto moved_bytes = run_to_completion(client_->send_for_bytes(get("api/v1/moved")));
  ASSERT_FALSE(moved_bytes);
  EXPECT_EQ(api_error(moved_bytes.error())->status, 302);

  auto conflict = run_to_completion(client_->send_no_content(get("api/v1/conflict")));
  ASSERT_FALSE(conflict);
  EXPECT_EQ(api_error(conflict.error())->code, "CONFIG_REVISION_CONFLICT");
  EXPECT_EQ(api_error(conflict.error())->message, "stale");
  // Three calls gave three requests; following a redirect or trying again would have added to
  // them.
  EXPECT_EQ(fake_.rest().requests().size(), 3u) << "nothing is retried";
}

TEST_P(ApiClientTest, NoContentIgnoresTheBodyAndRevisionGoesInTheQuery) {
  // This body cannot be parsed, so a success shows that it was not decoded.
  fake_.rest().answer({"DELETE", "/api/v1/projects/p"}, FakeAnswer::json("not json at all"));
  // Zero is a real revision and must be sent; only an absent one leaves the query empty. The
  // largest 64-bit value would lose digits if it went through a double.
  for (std::optional<std::uint64_t> revision : {std::optional<std::uint64_t>(0), std::optional<std::uint64_t>(),
                                                std::optional<std::uint64_t>(18446744073709551615ull)}) {
    auto result = run_to_completion(client_->send_with_expected_revision("DELETE", "api/v1/projects/p", "t", revision));
    EXPECT_TRUE(result) << result.error().display();
  }
  auto log = fake_.rest().requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].query, "expected_config_revision=0");
  EXPECT_EQ(log[1].query, "");
  EXPECT_EQ(log[2].query, "expected_config_revision=18446744073709551615");
}

TEST_P(ApiClientTest, BytesKeepTheBodyAnd304IsEmpty) {
  // The length is given because the data contains a zero byte; without it the string would end
  // after 8 of the 10 bytes.
  std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
  // Queued answers are used up in order, so the first request gets the 200 and the second the 304.
  fake_.rest().enqueue({"GET", "/api/v1/avatar"}, FakeAnswer{200, {{"etag", "\"v1\""}}, bytes});
  fake_.rest().enqueue({"GET", "/api/v1/avatar"}, FakeAnswer{304, {{"etag", "\"v1\""}}, ""});
  auto first = run_to_completion(client_->send_for_bytes(get("api/v1/avatar")));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, bytes);
  ApiRequest again = get("api/v1/avatar");
  again.headers.emplace_back("If-None-Match", "\"v1\"");
  auto second = run_to_completion(client_->send_for_bytes(std::move(again)));
  ASSERT_TRUE(second) << second.error().display();
  // For this call 304 is a success: the body is empty, but the status and headers still reach the
  // caller.
  EXPECT_EQ(second->status, 304);
  EXPECT_TRUE(second->body.empty());
  EXPECT_EQ(net::find_header(second->headers, "etag"), "\"v1\"");
  EXPECT_EQ(fake_.rest().requests()[1].header("if-none-match"), "\"v1\"");
}

TEST_P(ApiClientTest, TokensThatCannotFormAHeaderFailBeforeSending) {
  // A line feed would end the header line early, so the request must fail before anything is sent.
  auto result = run_to_completion(client_->send_json<Echo>(get("api/v1/echo", std::string("a\nb"))));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Http);
  EXPECT_TRUE(fake_.rest().requests().empty());
}

TEST_P(ApiClientTest, OversizedBodiesAreRefused) {
  test::FakeBodyStream endless;
  // Chunks of 1 << 20 = 1,048,576 bytes, so the test needs no string as large as the body.
  endless.chunk_bytes = 1 << 20;
  fake_.rest().answer({"GET", "/api/v1/huge"}, FakeAnswer{200, {}, "", endless});
  auto result = run_to_completion(client_->send_json<Echo>(get("api/v1/huge")));
  ASSERT_FALSE(result);
  // The kind is Http, unlike the Protocol error for a body that was read but could not be decoded.
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Http) << result.error().display();
}

TEST_P(ApiClientTest, EndpointUrlJoinsUnderTheOrigin) {
  // None, one or three slashes must give the same URL. By the usual URL rules a path that starts
  // with two slashes would be taken as a host name.
  for (const char* path : {"api/v1/devices", "/api/v1/devices", "///api/v1/devices"}) {
    auto url = client_->endpoint_url(path);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->serialization(), origin_ + "/api/v1/devices");
  }
}

// The last argument names the two runs Http and Https in place of a bare index.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, ApiClientTest, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? std::string("Https") : std::string("Http"); });

}  // namespace
}  // namespace vuru::core::api
