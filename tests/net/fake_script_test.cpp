// The fake's script rules, seen through the client: queued answers once each and in order, then
// the sticky one; routes bound to one query; 404 for the rest.
#include "tests/fake_service/fake_service.hpp"

#include <gtest/gtest.h>

#include "tests/net/http_test_support.hpp"

namespace vuru::test {
namespace {

TEST(FakeScriptTest, QueuedAnswersComeFirstThenTheStickyOne) {
  FakeService fake;
  const auto client = make_client(fake);
  fake.rest().answer({"GET", "/state"}, FakeAnswer::text("steady"));
  fake.rest().enqueue({"GET", "/state"}, FakeAnswer::empty(503));
  fake.rest().enqueue({"GET", "/state"}, FakeAnswer::text("second"));
  fake.rest().answer({"GET", "/state", "v=2"}, FakeAnswer::text("version two"));
  fake.rest().enqueue({"GET", "/queued-only"}, FakeAnswer::text("once"));

  auto fetch = [&](std::string_view path_and_query) {
    const HttpResult result = run_awaitable(client->send(get(fake.http().url(path_and_query))));
    return result ? std::to_string(result->status) + " " + result->body : describe(result);
  };
  EXPECT_EQ(fetch("/state?v=1"), "503 ");
  EXPECT_EQ(fetch("/state"), "200 second");
  EXPECT_EQ(fetch("/state"), "200 steady");
  EXPECT_EQ(fetch("/state?v=1"), "200 steady");
  EXPECT_EQ(fetch("/state?v=2"), "200 version two");
  EXPECT_EQ(fetch("/queued-only"), "200 once");
  EXPECT_EQ(fetch("/queued-only"), "404 ");
  EXPECT_EQ(fetch("/STATE"), "404 ");

  fake.rest().clear();
  EXPECT_EQ(fetch("/state"), "404 ");
  EXPECT_EQ(fake.rest().requests().size(), 9u);
}

TEST(FakeScriptTest, StopClosesConnectionsAndListeners) {
  FakeService fake;
  const auto client = make_client(fake);
  ASSERT_TRUE(run_awaitable(client->send(get(fake.http().url("/")))));
  fake.stop();
  const HttpResult result = run_awaitable(client->send(get(fake.http().url("/"))));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::connect) << result.error().message;
}

}  // namespace
}  // namespace vuru::test
