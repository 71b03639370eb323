// webhook_replay through the desktop shell: a stored item replayed to a loopback target that
// records what reaches it, directly (LOCAL_DIRECT) and through the fake public front, the ticket
// and the real tunnel (VURU_PUBLIC), with the delivery created and given its outcome.

#include "desktop/commands/webhook_commands.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/project_tree/records.hpp"
#include "tests/common/request_line_recorder.hpp"
#include "tests/fake_service/fake_control_plane.hpp"
#include "tests/common/routed_project.hpp"
#include "tests/fake_service/fake_http_work.hpp"
#include "tests/fake_service/fake_public_front.hpp"
#include "tests/fake_service/fake_tunnel.hpp"
#include "tests/webhooks/webhooks_fixture.hpp"

namespace vuru::desktop::test {
namespace replay_cases {

namespace json = boost::json;

using namespace vuru::test::routed;

// The payload is 35 bytes and ends in a newline, so a body that was trimmed or re-serialised as
// JSON on its way would fail the equality checks, and the Content-Length check as well.
const std::string kPayload = "{\"event\":\"order.paid\",\"amount\":42}\n";

// SetUp leaves one stored item and an answering target, so a test only has to call webhook_replay
// and then compare three views of it: what the target got, what the webhook service was told, and
// what the caller received.
class WebhookReplayTest : public WebhookStateTest {
 protected:
  // The members are already built when this body runs, so the ports of the tunnel and the front
  // are known, and the settings are in place before SetUp starts the shell. The connect entry
  // sends connections for kHost on port 443 to the front's loopback port, and the extra CA lets
  // the front's certificate verify.
  WebhookReplayTest() {
    grpc_endpoint_ = tunnel_.endpoint();
    agent_setup_.composer.extra_ca_pem_for_test = fake_.ca().certificate_pem();
    agent_setup_.composer.connect_to_for_test = {std::string(kHost) + ":443:127.0.0.1:" + std::to_string(front_.port())};
  }
  // The agent has to stop while the fakes it talks to still exist: they are members of this class
  // and are destroyed only after TearDown returns. state_ can be null when SetUp failed early,
  // hence the test.
  void TearDown() override {
    if (state_) run(stop_agent());
    WebhookStateTest::TearDown();
  }
  // The result is dropped on purpose, so a failed stop does not fail a test that has already
  // finished.
  boost::asio::awaitable<void> stop_agent() { (void)co_await lifecycle::stop_agent(*state_->services()->agent_host); }

  // Online, the tunnel ready, the routed tree cached and one inbox holding one stored webhook.
  void SetUp() override {
    WebhookStateTest::SetUp();
    // The name is set before the inbox exists and before anything is sent. The webhook below
    // carries its secret under this header, and the replay tests expect that header to be gone.
    webhooks_->set_secret_header("X-Hook-Token");
    const auto pair = store_signed_in_credential();
    // The tunnel must know the token and have its HTTP work installed before auth_restore, because
    // that call brings the agent online with this credential.
    tunnel_.expect_bearer(pair.access_token);
    http_work_.install(tunnel_);
    // target_port() is virtual and is called here, not in the constructor, so that a derived
    // fixture can put its own port into the tree; during construction the base version would be
    // chosen.
    fake_.rest().answer({"GET", "/api/v1/project-tree"},
                        FakeAnswer::json(tree_json(session_->device_id(), session_->installation_id(),
                                                          target_port())));
    ASSERT_TRUE(call("auth_restore").resolved);
    const std::size_t workers = state_->services()->agent_host->environment().http_worker_count;
    // A ready control state alone is not enough. Public replays travel through the HTTP workers,
    // so the wait also covers the registration of the full number taken from the agent's
    // environment.
    run_until([&] {
      const auto status = lifecycle::agent_status(*state_->services()->agent_host);
      return status.control_state == "ready" && status.http_registered_workers == workers;
    });
    take_events();

    const auto created = create_inbox();
    inbox_id_ = std::string(created.at("inbox").at("id").as_string());
    const std::string ingest_url(created.at("ingest_url").as_string());
    const std::string secret(created.at("ingest_secret").as_string());
    // The headers fall into two groups: the ticket, the forwarding address and the secret must not
    // survive a replay, while Authorization, Content-Type and X-Custom must. The tab in X-Custom
    // shows that a value is kept exactly.
    ASSERT_EQ(send_webhook(ingest_url + "?src=1",
                           {"Host: hooks.example", "X-Vexlin-Public-Request-Ticket: stale", "X-Forwarded-For: 198.51.100.7",
                            "X-Hook-Token: " + secret, "Authorization: Bearer provider", "X-Custom: a\tb",
                            "Content-Type: application/json"},
                           kPayload),
              200);
    item_id_ = webhooks_->item_ids(inbox_id_).back();
    // The eight-byte text and the status 202 come back later as response_body_size 8 and
    // response_status_code 202 in the delivery report.
    target_.rest().answer({"POST", "/hooks/pay"}, FakeAnswer::text("accepted", 202));
  }

  // The domain's local target on 127.0.0.1.
  virtual std::uint16_t target_port() const { return target_.http().port(); }

  // The path goes through the JSON serialiser, so backslashes and quotes in it are escaped. The
  // idempotency argument is pasted in as raw JSON: pass null, or a string with its own quotes. An
  // empty item selects the one stored by SetUp.
  std::string replay_args(std::string_view path, std::string_view route = "local",
                          std::string idempotency = "null", std::string item = "") const {
    return R"({"request":{"inbox_id":")" + inbox_id_ + R"(","item_id":")" + (item.empty() ? item_id_ : item) +
           R"(","project_id":")" + std::string(kProject) + R"(","domain_id":")" + std::string(kDomain) +
           R"(","target_path_and_query":)" + json::serialize(json::value(path)) + R"(,"route":")" +
           std::string(route) + R"(","idempotency_key":)" + idempotency + "}}";
  }
  // The webhook service's requests of the deliveries endpoints, in order.
  std::vector<vuru::test::FakeRequest> delivery_requests() const {
    // A replay that gets as far as its delivery adds two entries, the creation and then the
    // report. After one replay they are at 0 and 1, and the next creation is at 2.
    std::vector<vuru::test::FakeRequest> out;
    for (auto& r : webhooks_->requests()) {
      if (r.path.find("/deliveries") != std::string::npos) out.push_back(std::move(r));
    }
    return out;
  }
  // Header names compare without regard to case, so they are lowered here once. Repeated names
  // stay in the list, in their order of arrival.
  static std::vector<std::string> names_of(const vuru::test::FakeHeaders& headers) {
    std::vector<std::string> names;
    for (const auto& [name, value] : headers) {
      std::string lower = name;
      // std::tolower is undefined for negative values other than EOF, which a plain char can hold,
      // so the character passes through unsigned char first.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      names.push_back(lower);
    }
    return names;
  }

  vuru::test::FakeService target_;  // the local target: records what reaches it
  vuru::test::FakeTunnel tunnel_;
  vuru::test::FakeHttpWork http_work_;  // destroyed before the tunnel
  // Declared after http_work_, which it is built from; members are initialised in declaration
  // order. Its certificate is issued for kHost by the same CA that the constructor hands to the
  // composer.
  vuru::test::FakePublicFront front_{http_work_, front_route(), fake_.ca().issue("shop", {std::string(kHost)})};
  // Takes the address of front_, so it stays below it: it is then built later and destroyed
  // earlier.
  vuru::test::FakeTickets tickets_{fake_, &front_};
  std::string inbox_id_;
  std::string item_id_;
};

// The comparison is exact, so the name must be given in lower case to match what names_of returns.
bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(WebhookReplayTest, LocalReplaySendsTheStoredRequestAndReportsTheOutcome) {
  // The blanks around the path are part of the case: the target must see /hooks/pay with the query
  // x=1, and the delivery must record the trimmed text.
  const auto reply = call("webhook_replay", replay_args("  /hooks/pay?x=1 "));
  ASSERT_TRUE(reply.resolved) << reply.json;

  const auto reached = target_.rest().requests();
  ASSERT_EQ(reached.size(), 1u);
  const auto& sent = reached[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/hooks/pay");
  EXPECT_EQ(sent.query, "x=1");
  EXPECT_EQ(sent.body, kPayload);
  EXPECT_EQ(sent.header("X-Custom"), "a\tb");
  EXPECT_EQ(sent.header("Authorization"), "Bearer provider");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Host"), std::string(kHost));  // the domain's Host rule, not the stored one
  const auto names = names_of(sent.headers);
  for (const char* dropped : {"x-vexlin-public-request-ticket", "x-forwarded-for", "x-hook-token",
                              "x-vexlin-webhook-secret"}) {
    EXPECT_FALSE(has(names, dropped)) << dropped;
  }
  // Comparing the whole list of values also catches a second Content-Length, for instance the
  // stored one sent beside the computed one.
  EXPECT_EQ(sent.header_values("Content-Length"), std::vector<std::string>{std::to_string(kPayload.size())});

  // The delivery: created (type 1, a generated key), then reported (status 3).
  const auto deliveries = delivery_requests();
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].method, "POST");
  const auto create = json::parse(deliveries[0].body).as_object();
  EXPECT_EQ(create.at("delivery_type"), 1);
  EXPECT_EQ(create.at("project_id"), kProject.data());
  EXPECT_EQ(create.at("target_domain_id"), kDomain.data());
  EXPECT_EQ(create.at("target_path_and_query"), "/hooks/pay?x=1");
  EXPECT_TRUE(create.at("developer_request_id").is_null());
  const std::string key(create.at("idempotency_key").as_string());
  // The prefix "webhook:" has 8 characters and a UUID in text form has 36, which gives 44. The
  // version digit is at index 14 of the UUID, after 8 digits, a hyphen, 4 digits and a hyphen, and
  // so at index 22 of the key.
  EXPECT_EQ(key.size(), 44u);
  EXPECT_EQ(key.rfind("webhook:", 0), 0u);
  EXPECT_EQ(key[8 + 14], '7');  // a version-7 UUID
  EXPECT_EQ(deliveries[1].method, "PATCH");
  const auto report = json::parse(deliveries[1].body).as_object();
  EXPECT_EQ(report.at("status"), 3);
  EXPECT_EQ(report.at("response_status_code"), 202);
  EXPECT_EQ(report.at("response_body_size"), 8);
  EXPECT_TRUE(report.at("error_code").is_null());

  // The reply: the reported delivery and the execution.
  const auto value = reply.value().as_object();
  EXPECT_EQ(value.at("delivery").at("status"), 3);
  EXPECT_EQ(value.at("delivery").at("completed_at"), "2024-05-02T11:00:01.25+02:00");
  EXPECT_EQ(value.at("execution").at("status_code"), 202);
  EXPECT_EQ(value.at("execution").at("execution_route"), "LOCAL_DIRECT");

  const auto listed = call("capture_list", R"({"request":{"offset":0,"limit":10}})");
  ASSERT_TRUE(listed.resolved) << listed.json;
  const auto summary = listed.value().at("items").as_array().at(0).as_object();
  // The capture_id in the reply has to be usable to find the exchange in the capture list.
  EXPECT_EQ(summary.at("capture_id"), value.at("execution").at("capture_id"));
  EXPECT_EQ(summary.at("request_origin"), "WEBHOOK_REPLAY");

  // A caller's key is trimmed and sent as it is.
  ASSERT_TRUE(call("webhook_replay", replay_args("/hooks/pay", "local", R"("  my-key-01  ")")).resolved);
  // Entries 0 and 1 belong to the first replay, so 2 is the creation made by this one.
  EXPECT_EQ(json::parse(delivery_requests()[2].body).at("idempotency_key"), "my-key-01");
}

TEST_F(WebhookReplayTest, StoredBytesAreSentAndNamesNoSenderCouldWriteAreSkipped) {
  // The item is seeded straight into the fake service because an ordinary HTTP request could not
  // carry an empty header name or one with a space. The body starts with a zero byte, so its
  // length is given explicitly; without it the string would be empty.
  const std::string seeded = webhooks_->seed_item(
      inbox_id_, "PUT",
      {{"X-Raw", std::string("a\xFF\tb")}, {"", "x"}, {"Bad Name", "v"}, {" Content-Length ", "999"}, {"Host", "evil"},
       {"X-Ok", "1"}},
      std::string("\x00\x01\xFE", 3));
  target_.rest().answer({"PUT", "/raw"}, FakeAnswer::empty(204));
  const auto reply = call("webhook_replay", replay_args("/raw", "local", "null", seeded));
  ASSERT_TRUE(reply.resolved) << reply.json;
  const auto sent = target_.rest().requests().back();
  EXPECT_EQ(sent.method, "PUT");
  // The byte 0xFF never occurs in valid UTF-8, so this equality fails if the value is converted as
  // text anywhere on the way.
  EXPECT_EQ(sent.header("X-Raw"), std::string("a\xFF\tb"));
  EXPECT_EQ(sent.header("X-Ok"), "1");
  EXPECT_EQ(sent.body, std::string("\x00\x01\xFE", 3));
  EXPECT_FALSE(has(names_of(sent.headers), "bad name"));
  // The stored name has blanks around it and the value 999. Only the length of the three-byte body
  // may go out, and only once.
  EXPECT_EQ(sent.header_values("Content-Length"), std::vector<std::string>{"3"});
  EXPECT_EQ(sent.header_values("Host"), std::vector<std::string>{std::string(kHost)});
}

TEST_F(WebhookReplayTest, PathsThatLookLikeAuthoritiesStayOnTheTarget) {
  // Resolved as a URL reference, the first path would name a new host. The second holds one
  // backslash, which some URL parsers read as a slash, and the third turns into the first once its
  // dot segment is removed.
  for (const char* path : {"//evil.example/x", "/\\evil.example/x", "/..//evil.example/x"}) {
    SCOPED_TRACE(path);
    const std::size_t before = target_.rest().requests().size();
    const auto reply = call("webhook_replay", replay_args(path));
    // The path is appended to the target's fixed authority, never resolved as a reference.
    ASSERT_TRUE(reply.resolved) << reply.json;
    EXPECT_EQ(target_.rest().requests().size(), before + 1);
    EXPECT_EQ(target_.rest().requests().back().header("Host"), std::string(kHost));
    EXPECT_EQ(reply.value().at("execution").at("status_code"), 404);  // the target's answer to an unknown path
  }
}

// The same, with a target that records each request line as it arrived.
class WebhookReplayPathTest : public WebhookReplayTest {
 protected:
  // SetUp writes this port into the project tree, so the domain leads to the recorder and target_
  // receives nothing.
  std::uint16_t target_port() const override { return recorder_.port(); }
  vuru::test::RequestLineRecorder recorder_;
};

TEST_F(WebhookReplayPathTest, ReplayedPathsReachTheTargetByteForByte) {
  std::size_t arrived = 0;
  for (const auto& c : vuru::test::kForwardedPaths) {
    SCOPED_TRACE(c.path);
    const auto reply = call("webhook_replay", replay_args(c.path));
    ASSERT_TRUE(reply.resolved) << reply.json;
    EXPECT_EQ(reply.value().at("execution").at("status_code"), 200);
    // The recorder keeps the lines of earlier rounds, so the expected total grows by one each
    // time. The equality below also shows that no request was sent twice.
    const auto lines = recorder_.wait_for_lines(++arrived);
    ASSERT_EQ(lines.size(), arrived);
    // The whole line is compared, so any decoding, re-encoding or collapsing of the path shows up.
    // POST is the method of the item stored by SetUp.
    EXPECT_EQ(lines.back(), "POST " + std::string(c.path) + " HTTP/1.1");
  }
}

TEST_F(WebhookReplayTest, PublicReplayGoesThroughTheFrontWithATicket) {
  // The ticket answer has to be registered before the replay, which asks for a ticket on the
  // public route.
  tickets_.answer_for(std::string(kProject), "x-vuru-ticket");
  const auto reply = call("webhook_replay", replay_args("/hooks/pay?x=1", "public"));
  ASSERT_TRUE(reply.resolved) << reply.json;
  const auto value = reply.value().as_object();
  EXPECT_EQ(value.at("execution").at("execution_route"), "VURU_PUBLIC");
  EXPECT_EQ(value.at("execution").at("status_code"), 202);
  ASSERT_EQ(tickets_.issued().size(), 1u);
  EXPECT_EQ(tickets_.issued()[0].request_origin, "WEBHOOK_REPLAY");
  // The route decides the type: 2 here for public, where the local replay creates its delivery
  // with 1.
  EXPECT_EQ(json::parse(delivery_requests()[0].body).at("delivery_type"), 2);
  EXPECT_EQ(json::parse(delivery_requests()[1].body).at("status"), 3);

  // These are the headers as the front received them. The ticket must be present at this point,
  // and the header rules of the local route must already have been applied.
  const auto arrived = front_.received_headers();
  ASSERT_EQ(arrived.size(), 1u);
  const auto names = names_of(arrived[0]);
  EXPECT_TRUE(has(names, "x-vuru-ticket"));
  EXPECT_FALSE(has(names, "x-hook-token"));
  EXPECT_FALSE(has(names, "x-forwarded-for"));
  EXPECT_EQ(target_.rest().requests().back().body, kPayload);
  EXPECT_EQ(target_.rest().requests().back().header("X-Custom"), "a\tb");

  // On the public route too the path stays on the domain's own address.
  const auto authority_like = call("webhook_replay", replay_args("//evil.example/x", "public"));
  ASSERT_TRUE(authority_like.resolved) << authority_like.json;
  EXPECT_EQ(front_.received_headers().size(), 2u);
  EXPECT_EQ(target_.rest().requests().back().path, "//evil.example/x");
}

TEST_F(WebhookReplayTest, FailuresAreReportedWhereTheyHappen) {
  // Before any delivery: a short key, a bad path.
  const auto short_key = call("webhook_replay", replay_args("/hooks/pay", "local", R"(" 1234567 ")"));
  EXPECT_EQ(error_code(short_key), "WEBHOOK_OPERATION_FAILED");
  EXPECT_EQ(error_message(short_key), "Webhook Delivery 幂等键长度无效");
  const auto bad_path = call("webhook_replay", replay_args("/a#b"));
  EXPECT_EQ(error_code(bad_path), "WEBHOOK_REPLAY_PATH_INVALID");
  EXPECT_EQ(bad_path.value().at("category"), "VALIDATION");
  // All the identifiers are invalid here, and the error names inbox_id, so that one is checked
  // first.
  const auto bad_id = call("webhook_replay", R"({"request":{"inbox_id":"x","item_id":"y","project_id":"z",)"
                                             R"("domain_id":"w","target_path_and_query":"/","route":"local"}})");
  EXPECT_EQ(error_message(bad_id), "inbox_id 不是有效 UUID");
  EXPECT_TRUE(delivery_requests().empty());
  EXPECT_TRUE(target_.rest().requests().empty());

  // A stored method the composer refuses: status 4 with the fallback code, then the error.
  const std::string bad_method = webhooks_->seed_item(inbox_id_, "BREW", {}, "");
  const auto refused = call("webhook_replay", replay_args("/hooks/pay", "local", "null", bad_method));
  EXPECT_EQ(error_code(refused), "CAPTURE_ERROR");
  auto report = json::parse(delivery_requests().back().body).as_object();
  EXPECT_EQ(report.at("status"), 4);
  EXPECT_EQ(report.at("error_code"), "WEBHOOK_REPLAY_FAILED");
  EXPECT_EQ(report.at("error_message"), "Webhook 重放执行失败");
  // With no response the size is 0, while the status code and the duration are null.
  EXPECT_EQ(report.at("response_body_size"), 0);
  EXPECT_TRUE(report.at("response_status_code").is_null());
  EXPECT_TRUE(report.at("response_duration_ms").is_null());

  // An unreachable target: a result with an error code, reported as status 4; the reply stands.
  target_.rest().answer({"POST", "/hooks/pay"}, FakeAnswer::dropped());
  const auto unreachable = call("webhook_replay", replay_args("/hooks/pay"));
  ASSERT_TRUE(unreachable.resolved) << unreachable.json;
  report = json::parse(delivery_requests().back().body).as_object();
  EXPECT_EQ(report.at("status"), 4);
  // The service and the caller must be given the same code, so the report is compared with the
  // reply and not with a fixed text.
  EXPECT_EQ(report.at("error_code"), unreachable.value().at("execution").at("error_code"));
  EXPECT_FALSE(report.at("error_code").is_null());
  EXPECT_EQ(unreachable.value().at("delivery").at("status"), 4);
}

}  // namespace replay_cases
}  // namespace vuru::desktop::test
