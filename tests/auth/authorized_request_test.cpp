/*
 * Checks how a request sent with the session's access token recovers when the service rejects that
 * token: one refresh, one resend, and the second answer is final. Each test queues answers at the
 * fake service, arms the refresh answers before the request runs, and then reads the fake's
 * request log to see which tokens were sent and how many refreshes left. Tasks that run together
 * must share a successful refresh. Errors that don't reject the token, and a token already
 * replaced, must cause no refresh at all.
 */
#include "core/auth/auth_manager.hpp"

#include <gtest/gtest.h>

#include "tests/auth/auth_test_support.hpp"

namespace vuru::core::auth::test {
namespace {

// The smallest record the JSON reader can fill; json_fields ties the member to its key. A body
// without name doesn't decode, which one of the tests below relies on.
struct Item {
  std::string name;
  static constexpr std::string_view json_name = "Item";
  static constexpr auto json_fields = std::make_tuple(json::field("name", &Item::name));
};

// The fake logs paths with a leading slash, while the ApiRequest below is given the same path
// without one.
constexpr std::string_view kItemPath = "/api/v1/items";

api::ApiRequest item_request() { return api::ApiRequest{"GET", "api/v1/items", std::nullopt, {}, {}, std::nullopt}; }

// Despite the name, the code decides whether the client treats the answer as a rejection of its
// token: FORBIDDEN with 401 is none, SESSION_REVOKED with 403 is one.
FakeAnswer rejection(std::string_view code, std::uint16_t status = 401) {
  return FakeAnswer::json(R"({"code":")" + std::string(code) + R"(","message":"refused"})", status);
}

class AuthorizedRequestTest : public AuthTest {
 protected:
  // The base set-up must come first, since it builds the manager that sign_in uses. The answer set
  // here is the standing one: queued answers are used up before it, so a test that queues one
  // rejection gets "second answer" on the resend.
  void SetUp() override {
    AuthTest::SetUp();
    sign_in();
    first_ = *session_.current();
    fake_.rest().answer({"GET", std::string(kItemPath)}, FakeAnswer::json(R"({"name":"second answer"})"));
  }

  // One entry for each item request, in the order logged. A request without the header gives an
  // empty string, so the size is also the number of attempts.
  std::vector<std::string> item_tokens() {
    std::vector<std::string> tokens;
    for (const auto& r : fake_.rest().requests()) {
      if (r.path == kItemPath) tokens.push_back(r.header("authorization").value_or(""));
    }
    return tokens;
  }

  // The pair from the sign-in, copied because the fake's current pair changes with a refresh.
  FakeTokenPair first_;
};

// An expired access token is refreshed once and the request sent again with the new token.
TEST_F(AuthorizedRequestTest, RejectedAttemptIsRefreshedOnceAndResent) {
  fake_.rest().enqueue({"GET", std::string(kItemPath)}, rejection("ACCESS_TOKEN_EXPIRED"));
  // The refresh happens inside the request below, so its answer has to be armed beforehand.
  const FakeTokenPair next = session_.arm_refresh();
  auto item = run_to_completion(auth_->authorized_json<Item>(item_request()));
  ASSERT_TRUE(item) << item.error().display();
  EXPECT_EQ(item->name, "second answer");
  EXPECT_EQ(item_tokens(), (std::vector<std::string>{"Bearer " + first_.access_token, "Bearer " + next.access_token}));
  EXPECT_EQ(session_.refresh_requests().size(), 1u);
  // The refresh token rotates too; the store must hold the new one.
  EXPECT_EQ(stored_refresh_token(), next.refresh_token);
  expect_clean_audit();
}

TEST_F(AuthorizedRequestTest, SecondRejectionReachesTheCallerWithoutAThirdAttempt) {
  fake_.rest().enqueue({"GET", std::string(kItemPath)}, rejection("SESSION_REVOKED", 403));
  // Just two refusals are queued. A third attempt would meet the standing answer and succeed, so
  // the failure itself also shows that none was made.
  fake_.rest().enqueue({"GET", std::string(kItemPath)}, rejection("SESSION_REVOKED", 403));
  const FakeTokenPair next = session_.arm_refresh();
  auto item = run_to_completion(auth_->authorized_json<Item>(item_request()));
  ASSERT_FALSE(item);
  EXPECT_EQ(api_error(item.error())->code, "SESSION_REVOKED");
  EXPECT_EQ(item_tokens().size(), 2u);
  EXPECT_EQ(session_.refresh_requests().size(), 1u);
  // The refused resend doesn't end the session: the refreshed token is still held.
  EXPECT_EQ(auth_->unexpired_access_token(), next.access_token);
  expect_clean_audit();
}

TEST_F(AuthorizedRequestTest, TenRejectedTasksShareOneRefreshAndEachResendsOnce) {
  // The answer depends on the token, not on arrival order: a resend may reach the fake before
  // another task's first attempt.
  const std::string old_token = "Bearer " + first_.access_token;
  // The old token is captured by value, so the handler doesn't depend on what the session holds by
  // then.
  fake_.rest().respond({"GET", std::string(kItemPath)}, [old_token](const FakeRequest& request) {
    if (request.header("authorization").value_or("") == old_token) return rejection("ACCESS_TOKEN_EXPIRED");
    return FakeAnswer::json(R"({"name":"second answer"})");
  });
  const FakeTokenPair next = session_.arm_refresh();
  std::vector<boost::asio::awaitable<CoreResult<Item>>> tasks;
  for (int i = 0; i < 10; ++i) tasks.push_back(auth_->authorized_json<Item>(item_request()));
  for (auto& item : run_together(std::move(tasks))) EXPECT_TRUE(item) << item.error().display();
  EXPECT_EQ(session_.refresh_requests().size(), 1u);
  const auto tokens = item_tokens();
  // Ten first attempts with the old token and ten resends with the new one.
  ASSERT_EQ(tokens.size(), 20u);
  EXPECT_EQ(std::count(tokens.begin(), tokens.end(), "Bearer " + next.access_token), 10);
  expect_clean_audit();
}

TEST_F(AuthorizedRequestTest, ErrorsThatAreNoRejectionPassThroughWithoutARefresh) {
  // A 401 alone is not enough for a refresh.
  fake_.rest().enqueue({"GET", std::string(kItemPath)}, rejection("FORBIDDEN", 401));
  auto forbidden = run_to_completion(auth_->authorized_json<Item>(item_request()));
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(api_error(forbidden.error())->code, "FORBIDDEN");

  // The misspelt key leaves name missing, so a 200 answer ends as a Protocol error.
  fake_.rest().enqueue({"GET", std::string(kItemPath)}, FakeAnswer::json(R"({"nome":"x"})"));
  auto undecodable = run_to_completion(auth_->authorized_json<Item>(item_request()));
  ASSERT_FALSE(undecodable);
  EXPECT_NE(undecodable.error().get_if<errors::Protocol>(), nullptr);

  fake_.rest().enqueue({"GET", std::string(kItemPath)}, FakeAnswer::empty(503));
  auto unavailable = run_to_completion(auth_->authorized_json<Item>(item_request()));
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(api_error(unavailable.error())->status, 503);
  // Checked once at the end, for all three errors together.
  EXPECT_TRUE(session_.refresh_requests().empty());
}

TEST_F(AuthorizedRequestTest, RejectedRefreshEndsTheSessionAndTheNextRequestSendsNothing) {
  fake_.rest().enqueue({"GET", std::string(kItemPath)}, rejection("ACCESS_TOKEN_EXPIRED"));
  session_.arm_refresh_rejection("REFRESH_TOKEN_EXPIRED");
  auto item = run_to_completion(auth_->authorized_json<Item>(item_request()));
  ASSERT_FALSE(item);
  EXPECT_EQ(api_error(item.error())->code, "REFRESH_TOKEN_EXPIRED") << "the refresh's error, not the first one";
  EXPECT_FALSE(auth_->session_snapshot());
  EXPECT_FALSE(stored_secret());

  // Counts requests to every path, so a hidden refresh attempt would show up as well.
  const std::size_t sent = fake_.rest().requests().size();
  auto next = run_to_completion(auth_->authorized_json<Item>(item_request()));
  ASSERT_FALSE(next);
  EXPECT_EQ(message_of(next.error()), kNoRefreshToken);
  EXPECT_EQ(fake_.rest().requests().size(), sent);
}

TEST_F(AuthorizedRequestTest, RefreshLostOnTheNetworkIsRetriedByTheNextRejectedTask) {
  // One rejection for the first attempt of each task; the resend then meets the standing answer.
  for (int i = 0; i < 2; ++i) fake_.rest().enqueue({"GET", std::string(kItemPath)}, rejection("ACCESS_TOKEN_EXPIRED"));
  // Refresh answers are used in the order armed: the first refresh gets the 503, the second the
  // new pair. Swapped, the first refresh would succeed and nothing would be retried.
  session_.arm_refresh_answer(FakeAnswer::empty(503));
  const FakeTokenPair next = session_.arm_refresh();
  std::vector<boost::asio::awaitable<CoreResult<Item>>> tasks;
  tasks.push_back(auth_->authorized_json<Item>(item_request()));
  tasks.push_back(auth_->authorized_json<Item>(item_request()));
  auto results = run_together(std::move(tasks));
  const int failures = std::count_if(results.begin(), results.end(), [](const auto& r) { return !r; });
  EXPECT_EQ(failures, 1) << "one task meets the network error, the other refreshes on its own";
  // The lost refresh and the one that replaced it.
  EXPECT_EQ(session_.refresh_requests().size(), 2u);
  EXPECT_EQ(auth_->unexpired_access_token(), next.access_token);
  expect_clean_audit();
}

TEST_F(AuthorizedRequestTest, RejectionOfATokenAlreadyReplacedNeedsNoRefresh) {
  // Another task refreshed first; the stale token's rejection is answered with the held token.
  ASSERT_TRUE(run_to_completion(auth_->refresh_after_rejection("some older token")));
  EXPECT_TRUE(session_.refresh_requests().empty());
}

TEST_F(AuthorizedRequestTest, BytesAndNoContentForms) {
  // A 304 has no body but is a success in the bytes form, and the caller reads the status to tell
  // it from new content.
  fake_.rest().answer({"GET", "/api/v1/avatar"}, FakeAnswer{304, {{"ETag", "\"v1\""}}, ""});
  // The body is not JSON, so the delete succeeds only if the no-content form never decodes it.
  fake_.rest().answer({"DELETE", "/api/v1/items/1"}, FakeAnswer::json("not json"));
  api::ApiRequest avatar{"GET", "api/v1/avatar", std::nullopt, {}, {{"If-None-Match", "\"v1\""}}, std::nullopt};
  auto bytes = run_to_completion(auth_->authorized_bytes(avatar));
  ASSERT_TRUE(bytes) << bytes.error().display();
  EXPECT_EQ(bytes->status, 304);
  auto deleted = run_to_completion(
      auth_->authorized_no_content(api::ApiRequest{"DELETE", "api/v1/items/1", std::nullopt, {}, {}, std::nullopt}));
  EXPECT_TRUE(deleted) << deleted.error().display();
  EXPECT_TRUE(session_.refresh_requests().empty());
  expect_clean_audit();
}

}  // namespace
}  // namespace vuru::core::auth::test
