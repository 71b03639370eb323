// What goes over the wire and what comes back, run through plain HTTP and HTTPS alike.
#include "core/net/http_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "tests/fake_service/fake_service.hpp"
#include "tests/net/http_test_support.hpp"

namespace vuru::test {
namespace {

constexpr const char* kUserAgent = "Vexlin-Vuru-Client/1.0.4";

enum class Scheme { plain, tls };

class HttpExchangeTest : public ::testing::TestWithParam<Scheme> {
 protected:
  HttpExchangeTest() {
    HttpClientOptions options;
    options.user_agent = kUserAgent;
    client_ = make_client(fake_, options);
  }

  const FakeListener& listener() const { return GetParam() == Scheme::tls ? fake_.https() : fake_.http(); }
  std::string url(std::string_view path) const { return listener().url(path); }
  HttpResult send(HttpRequest request) { return run_awaitable(client_->send(std::move(request))); }

  FakeService fake_;
  std::shared_ptr<HttpClient> client_;
};

TEST_P(HttpExchangeTest, SendsHeadersInOrderWithTheBodyAndReturnsTheWholeAnswer) {
  FakeAnswer answer = FakeAnswer::text("created", 201);
  answer.headers.emplace_back("X-Reply", "one");
  answer.headers.emplace_back("X-Reply", "two");
  fake_.rest().answer({"POST", "/api/v1/things"}, answer);

  HttpRequest request = get(url("/api/v1/things?limit=5&q=a+%26b"));
  request.method = "POST";
  request.headers = {{"X-First", "1"}, {"X-Repeat", "a"}, {"Content-Type", "application/json"}, {"X-Repeat", "b"}};
  request.body = R"({"name":"x"})";
  const HttpResult result = send(request);

  ASSERT_TRUE(result) << describe(result);
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->body, "created");
  EXPECT_EQ(result->http_version, "HTTP/1.1");
  EXPECT_EQ(result->header("content-type"), "text/plain; charset=utf-8");
  std::vector<std::string> replies;
  for (const auto& [name, value] : result->headers) {
    if (name == "X-Reply") replies.push_back(value);
  }
  EXPECT_EQ(replies, (std::vector<std::string>{"one", "two"}));

  const auto seen = fake_.rest().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/v1/things");
  EXPECT_EQ(seen[0].query, "limit=5&q=a+%26b");
  EXPECT_EQ(seen[0].is_tls, GetParam() == Scheme::tls);
  EXPECT_EQ(seen[0].header_values("user-agent"), std::vector<std::string>{kUserAgent});
  EXPECT_EQ(seen[0].body, R"({"name":"x"})");
  EXPECT_EQ(seen[0].header("content-length"), "12");
  EXPECT_EQ(seen[0].header_values("content-type"), std::vector<std::string>{"application/json"});
  EXPECT_FALSE(seen[0].header("expect"));
  // The caller's headers keep their relative order, repeated names included.
  std::vector<std::string> own;
  for (const auto& [name, value] : seen[0].headers) {
    if (name.starts_with("X-")) own.push_back(name + "=" + value);
  }
  EXPECT_EQ(own, (std::vector<std::string>{"X-First=1", "X-Repeat=a", "X-Repeat=b"}));
}

// curl labels posted bodies as forms and holds large ones back for "100 Continue" by default;
// the client must do neither.
// One after another on the same client, so each request also shows that nothing of the one
// before it (a body, "no body", a forced method) carries over.
TEST_P(HttpExchangeTest, SendsBodiesWithoutAddingContentTypeOrExpect) {
  struct Case {
    const char* method;
    std::optional<std::string> body;
    const char* expected_length;
  };
  const Case cases[] = {
      {"POST", std::nullopt, "0"},
      {"POST", std::string("a=b"), "3"},
      {"PUT", std::string("raw"), "3"},
      {"PATCH", std::nullopt, "0"},
      {"DELETE", std::nullopt, nullptr},
      {"POST", std::string(2 << 20, 'b'), "2097152"},
      {"GET", std::nullopt, nullptr},
      {"HEAD", std::nullopt, nullptr},
      {"DELETE", std::nullopt, nullptr},
      {"GET", std::string("q"), "1"},
      {"GET", std::nullopt, nullptr},
  };
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE", "GET"}) {
    fake_.rest().answer({method, "/echo"}, FakeAnswer::text(std::string("answer to ") + method));
  }
  fake_.rest().answer({"HEAD", "/echo"}, FakeAnswer::empty(200));
  for (const Case& c : cases) {
    HttpRequest request = get(url("/echo"));
    request.method = c.method;
    request.body = c.body;
    const HttpResult result = send(request);
    ASSERT_TRUE(result) << c.method << ": " << describe(result);
    EXPECT_EQ(result->body, std::string_view(c.method) == "HEAD" ? "" : std::string("answer to ") + c.method);
    const FakeRequest seen = fake_.rest().requests().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_FALSE(seen.header("content-type")) << c.method;
    EXPECT_FALSE(seen.header("expect")) << c.method;
    EXPECT_EQ(seen.header("content-length"), c.expected_length ? std::optional<std::string>(c.expected_length) : std::nullopt)
        << c.method;
    EXPECT_EQ(seen.body, c.body.value_or(""));
  }
}

// Bodies far larger than one socket read come back whole and in order, as one answer and as a
// stream of small chunks.
TEST_P(HttpExchangeTest, LargeBodiesArriveWhole) {
  std::string large(3 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + (i * 31 + i / 4099) % 26);
  fake_.rest().answer({"GET", "/large"}, FakeAnswer::text(large));
  FakeAnswer streamed;
  streamed.stream = FakeBodyStream{};
  streamed.stream->chunk_bytes = 1000;
  streamed.stream->chunk_count = 700;
  fake_.rest().answer({"GET", "/streamed"}, streamed);
  for (int round = 0; round < 2; ++round) {
    const HttpResult whole = send(get(url("/large"), 4 << 20));
    ASSERT_TRUE(whole) << describe(whole);
    EXPECT_EQ(whole->body.size(), large.size());
    EXPECT_TRUE(whole->body == large);
    const HttpResult chunks = send(get(url("/streamed"), 4 << 20));
    ASSERT_TRUE(chunks) << describe(chunks);
    EXPECT_EQ(chunks->body.size(), 700u * 1000u);
  }
  EXPECT_EQ(listener().accepted_connections(), 1u);
}

TEST_P(HttpExchangeTest, RequestUserAgentReplacesTheDefault) {
  HttpRequest request = get(url("/ua"));
  request.headers = {{"User-Agent", "browser/1"}};
  ASSERT_TRUE(send(request));
  EXPECT_EQ(fake_.rest().requests().at(0).header_values("user-agent"), std::vector<std::string>{"browser/1"});
}

TEST_P(HttpExchangeTest, ReturnsEveryStatusAsAnAnswerWithoutFollowingRedirects) {
  FakeAnswer moved = FakeAnswer::empty(301);
  moved.headers = {{"Location", "/elsewhere"}};
  FakeAnswer found = FakeAnswer::text("see there", 302);
  found.headers.emplace_back("Location", url("/elsewhere"));
  struct Case {
    const char* path;
    FakeAnswer answer;
    std::uint16_t status;
    std::string body;
  };
  const Case cases[] = {
      {"/moved", moved, 301, ""},
      {"/found", found, 302, "see there"},
      {"/unauthorised", FakeAnswer::empty(401), 401, ""},
      {"/bad-json", FakeAnswer::json("{not json", 200), 200, "{not json"},
      {"/gateway", FakeAnswer::text("bad gateway", 502), 502, "bad gateway"},
      {"/unavailable", FakeAnswer::json(R"({"code":"x"})", 503), 503, R"({"code":"x"})"},
      {"/gateway-timeout", FakeAnswer::empty(504), 504, ""},
      {"/no-content", FakeAnswer::empty(204), 204, ""},
      {"/unscripted", FakeAnswer{}, 404, ""},
  };
  for (const Case& c : cases) {
    if (std::string_view(c.path) != "/unscripted") fake_.rest().answer({"GET", c.path}, c.answer);
    const HttpResult result = send(get(url(c.path)));
    ASSERT_TRUE(result) << c.path << ": " << describe(result);
    EXPECT_EQ(result->status, c.status) << c.path;
    EXPECT_EQ(result->body, c.body) << c.path;
  }
  EXPECT_EQ(run_awaitable(client_->send(get(url("/moved"))))->header("location"), "/elsewhere");
  for (const FakeRequest& seen : fake_.rest().requests()) EXPECT_NE(seen.path, "/elsewhere");
}

// Sequential requests share one pooled connection.
TEST_P(HttpExchangeTest, ReusesTheConnection) {
  fake_.rest().answer({"GET", "/a"}, FakeAnswer::text("first"));
  fake_.rest().answer({"GET", "/b"}, FakeAnswer::text("second"));
  EXPECT_EQ(send(get(url("/a")))->body, "first");
  EXPECT_EQ(send(get(url("/b")))->body, "second");
  const auto seen = fake_.rest().requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].connection_id, seen[1].connection_id);
  EXPECT_EQ(listener().accepted_connections(), 1u);
}

TEST_P(HttpExchangeTest, BodyCapIsInclusive) {
  fake_.rest().answer({"GET", "/exact"}, FakeAnswer::text(std::string(1024, 'a')));
  FakeAnswer chunked;
  chunked.stream = FakeBodyStream{.chunk_bytes = 256, .chunk_count = 4};
  fake_.rest().answer({"GET", "/exact-chunked"}, chunked);
  fake_.rest().answer({"GET", "/one-more"}, FakeAnswer::text(std::string(1025, 'a')));

  EXPECT_EQ(send(get(url("/exact"), 1024))->body.size(), 1024u);
  EXPECT_EQ(send(get(url("/exact-chunked"), 1024))->body.size(), 1024u);
  const HttpResult over = send(get(url("/one-more"), 1024));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, HttpErrorKind::body);
  EXPECT_EQ(over.error().message, "response body exceeds 1024 bytes");
}

// A declared length over the cap is refused on the head alone: this body stalls after its first
// byte, so a client that waited for it would end with a time-out instead. The endless chunked
// body can only end if the client stops reading; either way the fake sees it go away mid-body.
TEST_P(HttpExchangeTest, OversizedBodyIsRefusedWithoutReadingIt) {
  FakeAnswer declared;
  declared.stream = FakeBodyStream{
      .chunk_bytes = 1, .pause = std::chrono::seconds(120), .declared_length = FakeBodyStream::kMaxStreamBytes};
  fake_.rest().answer({"GET", "/declared"}, declared);
  FakeAnswer endless;
  endless.stream = FakeBodyStream{.chunk_bytes = 64 * 1024};
  fake_.rest().answer({"GET", "/endless"}, endless);

  for (const char* path : {"/declared", "/endless"}) {
    const HttpResult result = send(get(url(path), 100 * 1024));
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().kind, HttpErrorKind::body) << path;
    EXPECT_EQ(result.error().message, "response body exceeds 102400 bytes") << path;
  }
  // Only the endless body ends before the fake stops: the stalled one is still in its pause.
  const auto outcomes = fake_.rest().wait_for_outcomes(1);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].request_index, 1u);
  EXPECT_FALSE(outcomes[0].is_complete);
  EXPECT_LT(outcomes[0].body_bytes_sent, FakeBodyStream::kMaxStreamBytes);
}

TEST_P(HttpExchangeTest, UnreadBodyIsDiscardedWithinTheCap) {
  fake_.rest().answer({"DELETE", "/small"}, FakeAnswer::json(R"({"ok":true})"));
  FakeAnswer endless;
  endless.stream = FakeBodyStream{.chunk_bytes = 64 * 1024};
  fake_.rest().answer({"DELETE", "/endless"}, endless);
  for (const char* path : {"/small", "/endless"}) {
    HttpRequest request = get(url(path), 1024);
    request.method = "DELETE";
    request.read_body = false;
    const HttpResult result = send(request);
    ASSERT_TRUE(result) << path << ": " << describe(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "");
  }
}

// The head filter stops an event stream that would otherwise never end.
TEST_P(HttpExchangeTest, HeadFilterLeavesTheBodyUnread) {
  FakeAnswer events;
  events.headers = {{"Content-Type", "text/event-stream"}};
  events.stream = FakeBodyStream{.chunk_bytes = 16};
  fake_.rest().answer({"GET", "/events"}, events);
  HttpRequest request = get(url("/events"));
  std::string seen_type;
  request.wants_body = [&](std::uint16_t, const core::net::HttpHeaders& headers) {
    seen_type = std::string(core::net::find_header(headers, "content-type").value_or(""));
    return false;
  };
  const HttpResult result = send(request);
  ASSERT_TRUE(result) << describe(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "");
  EXPECT_EQ(seen_type, "text/event-stream");
}

TEST_P(HttpExchangeTest, TotalTimeOutExpiresWhileTheBodyIsStillArriving) {
  FakeAnswer slow;
  slow.stream = FakeBodyStream{.chunk_bytes = 8, .chunk_count = 1000, .pause = std::chrono::milliseconds(200)};
  fake_.rest().answer({"GET", "/slow"}, slow);
  // A pooled connection first, so the short time-out bounds the exchange and not the handshake.
  ASSERT_TRUE(send(get(url("/warm-up"))));
  HttpRequest request = get(url("/slow"));
  request.total_timeout = std::chrono::milliseconds(500);
  const HttpResult result = send(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::timeout);
  EXPECT_TRUE(result.error().io_timed_out);
  EXPECT_TRUE(result.error().is_timeout());
  const auto outcomes = fake_.rest().wait_for_outcomes(2);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_FALSE(outcomes[1].is_complete);
  EXPECT_GT(outcomes[1].body_bytes_sent, 0u);
}

// A body's admission pauses the exchange: nothing more is taken until it is resumed (here from
// another thread, twice over), and then the chunk it refused comes again; the body arrives whole.
// A paused exchange still ends at its time-out.
TEST_P(HttpExchangeTest, AdmissionPausesTheBodyUntilResumedAndTimeOutsStillHold) {
  FakeAnswer streamed;
  streamed.stream = FakeBodyStream{.chunk_bytes = 1000, .chunk_count = 700, .declared_length = 700'000};
  fake_.rest().answer({"GET", "/streamed"}, streamed);
  std::mutex mutex;
  std::vector<std::size_t> asked;
  std::function<void()> resume;
  bool is_open = false;
  HttpRequest request = get(url("/streamed"));
  request.admit_body = [&](std::size_t body_bytes, std::optional<std::uint64_t> total, const std::function<void()>& go_on) {
    std::lock_guard lock{mutex};
    EXPECT_EQ(total, 700'000u);
    asked.push_back(body_bytes);
    if (is_open || body_bytes <= 100'000) return true;
    resume = go_on;
    return false;
  };
  std::jthread opener{[&](std::stop_token stop) {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (stop.stop_requested()) return;
      std::function<void()> go_on;
      {
        std::lock_guard lock{mutex};
        if (!resume) continue;
        go_on = std::exchange(resume, {});
        // Resumed once while still closed (it pauses again), then for good.
        is_open = asked.size() > 0 && std::count(asked.begin(), asked.end(), asked.back()) > 1;
      }
      go_on();
      go_on();  // a second call changes nothing
      if (is_open) return;
    }
  }};
  const HttpResult whole = send(request);
  ASSERT_TRUE(whole) << describe(whole);
  EXPECT_EQ(whole->body.size(), 700'000u);
  {
    std::lock_guard lock{mutex};
    ASSERT_TRUE(is_open);
    // The refused chunk was offered again each time, the body not grown meanwhile.
    const auto first_refused = std::find_if(asked.begin(), asked.end(), [](std::size_t n) { return n > 100'000; });
    ASSERT_NE(first_refused, asked.end());
    EXPECT_GE(std::count(asked.begin(), asked.end(), *first_refused), 3);
    EXPECT_EQ(asked.back(), 700'000u);
  }
  opener.request_stop();

  HttpRequest paused = get(url("/streamed"));
  paused.total_timeout = std::chrono::milliseconds(500);
  paused.admit_body = [](std::size_t body_bytes, std::optional<std::uint64_t>, const std::function<void()>&) {
    return body_bytes <= 100'000;
  };
  const HttpResult timed_out = send(paused);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, HttpErrorKind::timeout) << timed_out.error().message;
}

TEST_P(HttpExchangeTest, ConnectionDroppedWithoutAnAnswerIsARequestError) {
  fake_.rest().answer({"GET", "/drop"}, FakeAnswer::dropped());
  const HttpResult result = send(get(url("/drop")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::request) << result.error().message;
}

// A kept-alive connection that the server drops on the next request without answering: curl
// sends that request again on a new connection. A read may be repeated; a write must reach the
// server once and fail.
TEST_P(HttpExchangeTest, OnlyReadsAreResentAfterAKeptAliveConnectionDrops) {
  fake_.rest().answer({"GET", "/warm"}, FakeAnswer::text("warm"));
  const auto arrivals = [&](std::string_view method, std::string_view path) {
    std::vector<std::uint64_t> connections;
    for (const auto& r : fake_.rest().requests())
      if (r.method == method && r.path == path) connections.push_back(r.connection_id);
    return connections;
  };
  const auto warm_connection = [&] {
    const HttpResult warmed = send(get(url("/warm")));
    EXPECT_TRUE(warmed) << describe(warmed);
    return fake_.rest().requests().back().connection_id;
  };

  struct Case {
    std::string_view method;
    std::optional<std::string> body;
  };
  const Case writes[] = {{"POST", "{\"name\":\"a\"}"}, {"POST", std::nullopt}, {"PUT", "{}"},
                         {"PATCH", "{}"},                {"DELETE", std::nullopt}};
  for (const auto& c : writes) {
    const std::string path = "/write/" + std::string(c.method) + (c.body ? "/body" : "");
    SCOPED_TRACE(path);
    fake_.rest().enqueue({std::string(c.method), path}, FakeAnswer::dropped());
    fake_.rest().answer({std::string(c.method), path}, FakeAnswer::text("done"));
    const std::uint64_t kept = warm_connection();
    HttpRequest write;
    write.method = std::string(c.method);
    write.url = url(path);
    write.body = c.body;
    write.max_response_body_bytes = 1024;
    const HttpResult result = send(std::move(write));
    ASSERT_FALSE(result) << "a write was sent twice: " << describe(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::request) << result.error().message;
    const auto seen = arrivals(c.method, path);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0], kept) << "a write rode a kept-alive connection";
  }

  // A read rides the kept connection and is sent again when it drops.
  fake_.rest().enqueue({"GET", "/read"}, FakeAnswer::dropped());
  fake_.rest().answer({"GET", "/read"}, FakeAnswer::text("read"));
  const std::uint64_t kept = warm_connection();
  const HttpResult read = send(get(url("/read")));
  ASSERT_TRUE(read) << describe(read);
  EXPECT_EQ(read->body, "read");
  const auto seen = arrivals("GET", "/read");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], kept);
  EXPECT_NE(seen[1], kept);
}

TEST_P(HttpExchangeTest, MalformedRequestIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    HttpRequest request;
  };
  auto with_header = [&](std::string name, std::string value) {
    HttpRequest request = get(url("/x"));
    request.headers = {{"X-Fine", "ok"}, {std::move(name), std::move(value)}};
    return request;
  };
  HttpRequest bad_method = get(url("/x"));
  bad_method.method = "GE T";
  HttpRequest empty_method = get(url("/x"));
  empty_method.method = "";
  HttpRequest bad_scheme = get("ftp://127.0.0.1:" + std::to_string(listener().port()) + "/x");
  HttpRequest spaced_url = get(url("/a b"));
  const Case cases[] = {
      {"line feed in a value", with_header("X-Note", "one\ntwo")},
      {"carriage return in a value", with_header("X-Note", "one\rtwo")},
      {"NUL in a value", with_header("X-Note", std::string("one\0two", 7))},
      {"space in a name", with_header("X Note", "v")},
      {"colon in a name", with_header("X-Note:", "v")},
      {"empty name", with_header("", "v")},
      {"method with a space", bad_method},
      {"empty method", empty_method},
      {"non-http scheme", bad_scheme},
      {"space in the URL", spaced_url},
  };
  for (const Case& c : cases) {
    const HttpResult result = send(c.request);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, HttpErrorKind::builder) << c.what;
  }
  EXPECT_TRUE(fake_.rest().requests().empty());
  EXPECT_EQ(listener().accepted_connections(), 0u);
}

TEST_P(HttpExchangeTest, CredentialWithALineBreakIsRefusedWithoutQuotingIt) {
  HttpRequest request = get(url("/x"));
  request.headers = {{"Authorization", "Bearer top-secret\nsmuggled"}};
  HttpResult result = send(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::builder);
  EXPECT_EQ(result.error().message.find("top-secret"), std::string::npos) << result.error().message;
  EXPECT_TRUE(fake_.rest().requests().empty());
}

INSTANTIATE_TEST_SUITE_P(BothSchemes, HttpExchangeTest, ::testing::Values(Scheme::plain, Scheme::tls),
                         [](const auto& test_info) { return test_info.param == Scheme::tls ? "Https" : "Http"; });

}  // namespace
}  // namespace vuru::test
