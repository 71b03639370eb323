/*
 * Runs the command that lists the deliveries of a webhook item against the fake service, and
 * checks the query it sends, the arguments it refuses and the pages it passes on. Each test starts
 * online with one inbox and one item in it. Deliveries are added over HTTP at the service itself,
 * while hand-made pages are queued as the service's next answer just before the call that should
 * receive them.
 */
#include "desktop/commands/webhook_commands.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "tests/webhooks/webhooks_fixture.hpp"

namespace vuru::desktop::test {
namespace {

namespace json = boost::json;

class DeliveriesTest : public WebhooksTest {
 protected:
  void SetUp() override {
    WebhooksTest::SetUp();
    go_online();
    const auto inbox = create_inbox();
    inbox_id_ = std::string(inbox.at("inbox").at("id").as_string());
    // The item is stored under the inbox just created, so inbox_id_ must be set first.
    item_id_ = webhooks_->seed_item(inbox_id_, "POST", {{"X-A", "1"}}, "{}");
  }

  // The extra text is pasted in before the closing brace, so it has to start with its own comma,
  // as in ,"limit":1.
  std::string args(std::string extra = "") const {
    return R"({"inboxId":")" + inbox_id_ + R"(","itemId":")" + item_id_ + R"(")" + extra + "}";
  }
  // One delivery through the service's create endpoint, as a replay makes it.
  std::string add_delivery(const std::string& key) {
    // Counted before the request, so that exactly one new delivery is proved and the last one in
    // the list can be taken as the new one.
    const std::size_t before = webhooks_->delivery_jsons(inbox_id_, item_id_).size();
    const auto path = std::string(FakeWebhooks::kInboxesPath) + "/" + inbox_id_ + "/items/" + item_id_ + "/deliveries";
    const auto status = send_webhook(fake_.http().origin() + path,
                                     {"Authorization: Bearer t", "Content-Type: application/json"},
                                     R"({"delivery_type":1,"idempotency_key":")" + key + R"("})");
    EXPECT_EQ(status, 201);
    const auto all = webhooks_->delivery_jsons(inbox_id_, item_id_);
    EXPECT_EQ(all.size(), before + 1);
    return std::string(json::parse(all.back()).at("id").as_string());
  }

  std::string inbox_id_;
  std::string item_id_;
};

TEST_F(DeliveriesTest, ThePageSizeIsClampedAndTheCursorFollowsTheLimit) {
  struct Case {
    std::string extra;
    std::string query;
  };
  // A limit that is missing or null becomes 50, and others are brought into 1 to 100: 0 is sent as
  // 1, 101 as 100. 4294967295 is the largest unsigned 32-bit number, so it still reads and is then
  // clamped. The cursor is sent in lower case.
  const std::vector<Case> cases = {
      {"", "limit=50"},
      {R"(,"limit":null,"beforeId":null)", "limit=50"},
      {R"(,"limit":0)", "limit=1"},
      {R"(,"limit":1)", "limit=1"},
      {R"(,"limit":100)", "limit=100"},
      {R"(,"limit":101)", "limit=100"},
      {R"(,"limit":4294967295)", "limit=100"},
      {R"(,"limit":7,"beforeId":"6F0C1C9E-3A51-4B8E-9A7E-0D3C2B1A0F11")",
       "limit=7&before_id=6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    const auto reply = call("webhook_deliveries_list", args(c.extra));
    ASSERT_TRUE(reply.resolved) << reply.json;
    EXPECT_EQ(reply.json, R"({"items":[],"next_before_id":null})");
    EXPECT_EQ(webhooks_->requests().back().query, c.query);
  }
  // Unreadable limits fail while the arguments are read.
  const std::size_t before = webhook_requests();
  for (const char* limit : {"-1", "4294967296", "2.5", R"("20")"}) {
    const auto refused = call("webhook_deliveries_list", args(std::string(R"(,"limit":)") + limit));
    // A failure while reading arguments is a plain string, not an error object with a code.
    // 4294967296 is one too large to read, so it is refused here instead of being clamped to 100.
    EXPECT_TRUE(refused.value().is_string()) << limit << " " << refused.json;
  }
  EXPECT_EQ(webhook_requests(), before);
}

TEST_F(DeliveriesTest, IdentifiersAreCheckedCursorFirst) {
  const std::size_t before = webhook_requests();
  // All three identifiers are bad, and the cursor is the one reported. An empty cursor counts as a
  // bad identifier, not as a missing one.
  EXPECT_EQ(error_message(call("webhook_deliveries_list", R"({"inboxId":"x","itemId":"y","beforeId":""})")),
            "before_id 不是有效 UUID");
  EXPECT_EQ(error_message(call("webhook_deliveries_list", R"({"inboxId":"x","itemId":"y"})")), "inbox_id 不是有效 UUID");
  // The inbox id must be valid here, or the check would stop there before reaching the nil item
  // id.
  EXPECT_EQ(error_message(call("webhook_deliveries_list", R"({"inboxId":")" + inbox_id_ + R"(","itemId":")" + kNilId +
                                                               R"("})")),
            "item_id 不能是 Nil UUID");
  // None of the refused calls reached the service.
  EXPECT_EQ(webhook_requests(), before);
}

TEST_F(DeliveriesTest, PagesAreReadWholeAndWrittenBackWithTheirOffsets) {
  const auto first = add_delivery("key-one-1");
  const auto second = add_delivery("key-two-2");
  // With two deliveries and a limit of 1, the page holds the newer one and its id becomes the next
  // cursor. Passing that cursor back gives the older one.
  const auto page = call("webhook_deliveries_list", args(R"(,"limit":1)"));
  ASSERT_TRUE(page.resolved) << page.json;
  const auto listed = page.value();
  const auto& items = listed.at("items").as_array();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].at("id"), second.c_str());
  // All 21 members are written, including those without a value, such as started_at, which is
  // null.
  EXPECT_EQ(items[0].as_object().size(), 21u);
  EXPECT_EQ(items[0].at("created_at"), "2024-05-01T16:00:00.12+08:00");
  EXPECT_TRUE(items[0].at("started_at").is_null());
  EXPECT_EQ(page.value().at("next_before_id"), second.c_str());
  const auto next = call("webhook_deliveries_list", args(R"(,"beforeId":")" + second + R"(")"));
  ASSERT_TRUE(next.resolved) << next.json;
  EXPECT_EQ(next.value().at("items").at(0).at("id"), first.c_str());

  // A delivery of the service with every optional member left out, an unknown member and values
  // the client passes through.
  json::object lean = json::parse(webhooks_->delivery_jsons(inbox_id_, item_id_).front()).as_object();
  for (const char* key : {"target_domain_id", "target_path_and_query", "developer_request_id", "target_device_id",
                          "response_status_code", "response_duration_ms", "error_code", "error_message"}) {
    lean.erase(key);
  }
  // Numbers for the status, type and origin are passed on as they come, with no check against a
  // known set.
  lean["status"] = 7;
  lean["delivery_type"] = 9;
  lean["request_origin"] = 0;
  lean["completed_at"] = "2024-05-02T11:00:00-05:30";
  lean["extra"] = json::object{{"x", 1}};
  // The queued body replaces the next answer, and this one is readable despite the method's name.
  // It has no next_before_id, which is read as null.
  webhooks_->answer_next_malformed(json::serialize(json::object{{"items", json::array{lean}}}));
  const auto passed = call("webhook_deliveries_list", args());
  ASSERT_TRUE(passed.resolved) << passed.json;
  const auto written = passed.value().at("items").at(0).as_object();
  // The eight members removed come back as null and the unknown one is dropped, which gives 21
  // again.
  EXPECT_EQ(written.size(), 21u);
  EXPECT_TRUE(written.at("error_message").is_null());
  EXPECT_EQ(written.at("status"), 7);
  EXPECT_EQ(written.at("completed_at"), "2024-05-02T11:00:00-05:30");
  EXPECT_TRUE(passed.value().at("next_before_id").is_null());

  // One unreadable delivery fails the page as a whole.
  struct Broken {
    std::string key;
    json::value value;  // null: the member is removed
    std::string message;
  };
  // Both times may be null but not absent. 65536 is one more than an unsigned 16-bit number holds,
  // and a negative attempt number is refused.
  const std::vector<Broken> broken = {
      {"started_at", nullptr, "missing field `started_at`"},
      {"completed_at", nullptr, "missing field `completed_at`"},
      {"response_status_code", 65536, "PROTOCOL_ERROR"},
      {"attempt_no", -1, "PROTOCOL_ERROR"},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.key);
    json::object bad = json::parse(webhooks_->delivery_jsons(inbox_id_, item_id_).front()).as_object();
    if (b.value.is_null()) {
      bad.erase(b.key);
    } else {
      bad[b.key] = b.value;
    }
    json::object good = json::parse(webhooks_->delivery_jsons(inbox_id_, item_id_).back()).as_object();
    // The readable delivery comes first, so the error shows that the page is not cut down to the
    // part that could be read.
    webhooks_->answer_next_malformed(json::serialize(json::object{{"items", json::array{good, bad}}}));
    const auto failed = call("webhook_deliveries_list", args());
    EXPECT_EQ(error_code(failed), "PROTOCOL_ERROR");
    // Only the rows for missing members name a text to look for; for the others the code is
    // enough.
    if (b.message != "PROTOCOL_ERROR") {
      EXPECT_NE(error_message(failed).find(b.message), std::string::npos) << failed.json;
    }
  }
  // Unlike the cursor, the list of items is required, so a page without it is an error and not an
  // empty page.
  webhooks_->answer_next_malformed(R"({"next_before_id":null})");
  EXPECT_EQ(error_code(call("webhook_deliveries_list", args())), "PROTOCOL_ERROR");
}

}  // namespace
}  // namespace vuru::desktop::test
