/*
 * Sends real webhooks to an inbox's ingest URL and checks what the item commands make of them:
 * lists, details, deletions and decoding errors. SetUp gives each test its own inbox, and the
 * tests use its id, URL and secret to post items and to build arguments. Item ids come from the
 * fake service's store or from a list reply. One test replaces the service's answer to feed in
 * broken Base64, and another records log lines and events to search them for sensitive text.
 */
#include "desktop/commands/webhook_commands.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "core/common/utf8.hpp"
#include "core/log/log.hpp"
#include "tests/webhooks/webhooks_fixture.hpp"

namespace vuru::desktop::test {
namespace {

// Used both as the body that is sent and as the text and size expected back.
const std::string kJsonBody = R"({"event":"order.paid","amount":42})";

class WebhookItemsTest : public WebhooksTest {
 protected:
  // The order matters: the base fixture has to be ready first, and the session has to be online
  // before an inbox can be created. The reply to the creation supplies the URL and the secret for
  // ingest.
  void SetUp() override {
    WebhooksTest::SetUp();
    go_online();
    created_ = create_inbox();
    inbox_id_ = std::string(created_.at("inbox").at("id").as_string());
    ingest_url_ = std::string(created_.at("ingest_url").as_string());
    secret_ = std::string(created_.at("ingest_secret").as_string());
  }

  // A webhook with a tab in one header value, a 0xFF byte in another and a JSON body.
  void send_signed_webhook(std::string_view query = "?a=1&b=2") {
    // A failed ASSERT ends only this helper, not the test that called it. The \t in the literal is
    // a real tab, so the header arrives with a control character in it.
    ASSERT_EQ(send_webhook(ingest_url_ + std::string(query),
                           {"X-Vexlin-Webhook-Secret: " + secret_, "X-Trace: a\tb", "X-Raw: a\xFF",
                            "Content-Type: application/json"},
                           kJsonBody),
              200);
  }

  // Fits the commands that take exactly an inbox id and an item id. The ids are pasted in without
  // escaping.
  std::string args(const std::string& item_id) const {
    return R"({"inboxId":")" + inbox_id_ + R"(","itemId":")" + item_id + R"("})";
  }

  boost::json::object created_;
  std::string inbox_id_;
  std::string ingest_url_;
  // The secret from the creation; a rotation in a test does not update it.
  std::string secret_;
};

std::string header_value(const boost::json::value& detail, std::string_view name) {
  for (const auto& h : detail.at("headers").as_array()) {
    if (h.at("name").as_string() == name) return std::string(h.at("value").as_string());
  }
  return "<none>";
}

TEST_F(WebhookItemsTest, AReceivedWebhookIsListedAndShownAsDisplayText) {
  send_signed_webhook();
  auto page = call("webhook_items_list", R"({"inboxId":")" + inbox_id_ + R"("})");
  ASSERT_TRUE(page.resolved) << page.json;
  // Kept in a variable because items below is a reference into it.
  const auto listed = page.value();
  const auto& items = listed.at("items").as_array();
  ASSERT_EQ(items.size(), 1u);
  // A list row has 18 members and the detail further down 26, so headers and body texts cannot
  // slip into the list unnoticed.
  EXPECT_EQ(items[0].as_object().size(), 18u);
  EXPECT_EQ(items[0].at("method"), "POST");
  EXPECT_EQ(items[0].at("request_body_size"), kJsonBody.size());
  const std::string item_id(items[0].at("id").as_string());

  auto detail = call("webhook_item_get", args(item_id));
  ASSERT_TRUE(detail.resolved) << detail.json;
  const auto value = detail.value();
  EXPECT_EQ(value.as_object().size(), 26u);
  // The tab is in a well-formed value and gets the short escape. The 0xFF byte makes its value
  // invalid UTF-8, so it is shown as a byte escape.
  EXPECT_EQ(header_value(value, "X-Trace"), "a\\tb");
  EXPECT_EQ(header_value(value, "X-Raw"), "a\\xFF");
  EXPECT_EQ(value.at("body_text"), kJsonBody.c_str());
  // The ingest path is built from the inbox's public id, not from the id the commands use.
  EXPECT_EQ(value.at("path").as_string(), "/ingest/" + std::string(created_.at("inbox").at("public_id").as_string()));
  EXPECT_EQ(value.at("path_and_query").as_string(), std::string(value.at("path").as_string()) + "?a=1&b=2");
  EXPECT_EQ(value.at("host").as_string(), "127.0.0.1:" + std::to_string(fake_.http().port()));
  // The stored content reaches the reply only as display text and Base64: no raw control bytes,
  // nothing that is not UTF-8.
  EXPECT_TRUE(core::is_valid_utf8(detail.json));
  // Control characters are the codes below 0x20. Without the cast, the bytes of non-ASCII text
  // would be negative where char is signed and would fail the check.
  for (const char c : detail.json) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << detail.json;

  // A body with a NUL byte has no text, but its Base64 is there.
  ASSERT_EQ(send_webhook(ingest_url_, {"X-Vexlin-Webhook-Secret: " + secret_}, std::string("a\0b", 3)), 200);
  // The body was built with an explicit length of 3, since a plain literal would end at the NUL.
  // The newest item is the last in the store's list.
  const auto second = webhooks_->item_ids(inbox_id_).back();
  auto binary = call("webhook_item_get", args(second));
  ASSERT_TRUE(binary.resolved) << binary.json;
  EXPECT_TRUE(binary.value().at("body_text").is_null());
  // The bytes 61 00 62 split into the six-bit values 24, 16, 1 and 34, which are Y, Q, B and i.
  EXPECT_EQ(binary.value().at("body_base64"), "YQBi");
  // Sent without a query, so no question mark is added.
  EXPECT_EQ(binary.value().at("path_and_query"), binary.value().at("path"));

  // The newest first, one a page, with the cursor of the next.
  auto first_page = call("webhook_items_list", R"({"inboxId":")" + inbox_id_ + R"(","limit":1})");
  ASSERT_TRUE(first_page.resolved);
  EXPECT_EQ(first_page.value().at("items").at(0).at("id"), second.c_str());
  // The cursor is the id of the last item on this page, and beforeId excludes that item: the next
  // page starts with the older one.
  EXPECT_EQ(first_page.value().at("next_before_id"), second.c_str());
  auto next = call("webhook_items_list",
                   R"({"inboxId":")" + inbox_id_ + R"(","limit":1,"beforeId":")" + second + R"("})");
  EXPECT_EQ(next.value().at("items").at(0).at("id"), item_id.c_str());
  // The last page is full, one item for a limit of 1, and still has no cursor. A full page alone
  // does not mean that more follows.
  EXPECT_TRUE(next.value().at("next_before_id").is_null());
}

TEST_F(WebhookItemsTest, ItemsAreDeletedOneByOneOrInBatches) {
  // Three identical webhooks are stored as three separate items.
  for (int i = 0; i < 3; ++i) send_signed_webhook("");
  const auto ids = webhooks_->item_ids(inbox_id_);
  ASSERT_EQ(ids.size(), 3u);

  auto single = call("webhook_item_delete", args(ids[0]));
  ASSERT_TRUE(single.resolved) << single.json;
  EXPECT_EQ(single.json, "null");
  // A single delete of an item that is already gone is an error from the service, with its status
  // 404 passed on.
  auto missing = call("webhook_item_delete", args(ids[0]));
  EXPECT_EQ(error_code(missing), "WEBHOOK_ITEM_NOT_FOUND");
  EXPECT_EQ(missing.value().at("status"), 404);

  // The same id twice: both go out in order, the service counts what it removed.
  auto batch = call("webhook_items_batch_delete", R"({"inboxId":")" + inbox_id_ + R"(","itemIds":[")" + ids[2] +
                                                      R"(",")" + ids[2] + R"(",")" + ids[1] + R"("]})");
  ASSERT_TRUE(batch.resolved) << batch.json;
  // Three ids went out, but ids[2] can be removed only once, so the count is 2. The repeat is not
  // an error, unlike in the single delete.
  EXPECT_EQ(batch.json, "2");
  EXPECT_EQ(webhooks_->requests().back().body,
            R"({"item_ids":[")" + ids[2] + R"(",")" + ids[2] + R"(",")" + ids[1] + R"("]})");
  // ids[0] went with the single delete, and the batch took the other two.
  EXPECT_TRUE(webhooks_->item_ids(inbox_id_).empty());
}

TEST_F(WebhookItemsTest, AStoredItemWithBadBase64FailsOnItsFirstBadPart) {
  send_signed_webhook();
  const auto item_id = webhooks_->item_ids(inbox_id_).back();
  const std::string path = "/api/v1/webhook-inboxes/" + inbox_id_ + "/items/" + item_id;
  // Shows that the stored item decodes normally, so the failures below come from the replaced
  // answers.
  auto good = call("webhook_item_get", args(item_id));
  ASSERT_TRUE(good.resolved);
  // Answers of the service whose headers and body carry broken Base64.
  struct Case {
    boost::json::array headers;
    std::string body;
    std::string message;
  };
  // The first two rows also have a bad body, which must not be the part reported: headers are
  // decoded before the body. "QQ" lacks its padding, "QR==" has spare bits that are not zero, and
  // the last body ends in a line break.
  const std::vector<Case> cases = {
      {{boost::json::object{{"name_base64", "QQ"}, {"value_base64", "QQ=="}}}, "%%", "Webhook Header 名称编码无效"},
      {{boost::json::object{{"name_base64", "QQ=="}, {"value_base64", "QR=="}}}, "%%", "Webhook Header 值编码无效"},
      {{}, "QQ==\n", "Webhook Body 编码无效"},
  };
  for (const auto& c : cases) {
    boost::json::object raw = boost::json::parse(R"({"id":")" + item_id + R"(","inbox_id":")" + inbox_id_ +
                                                 R"(","project_id":")" + kProjectId +
                                                 R"(","source_kind":1,"request_origin":1,"request_id":")" + item_id +
                                                 R"(","method":"POST","request_body_size":0,"stored_payload_size":0,)"
                                                 R"("status":1,"received_at":"2024-05-01T00:00:00Z",)"
                                                 R"("expires_at":"2024-05-02T00:00:00Z","viewed_at":null,)"
                                                 R"("path":"/x","query":"","payload_hash_sha256":"0"})")
                                  .as_object();
    raw["headers"] = c.headers;
    raw["body_base64"] = c.body;
    // Queued for exactly this item's path. Serialising the object escapes the line break in the
    // last body, so the answer is valid JSON and fails in the Base64 check, not in the parser.
    fake_.rest().enqueue({"GET", path}, vuru::test::FakeAnswer::json(boost::json::serialize(raw)));
    auto reply = call("webhook_item_get", args(item_id));
    EXPECT_EQ(error_code(reply), "WEBHOOK_OPERATION_FAILED");
    EXPECT_EQ(error_message(reply), c.message);
    EXPECT_EQ(reply.value().at("category"), "WEBHOOK");
    // The fault is found while decoding an answer that did arrive, so there is no HTTP status to
    // report.
    EXPECT_TRUE(reply.value().at("status").is_null());
  }
}

// Receives, reads, lists, rotates and creates while capturing at trace level, so that even the
// most detailed lines are searched.
TEST_F(WebhookItemsTest, NoLogLineCarriesASecretASenderHeaderOrABody) {
  std::vector<std::string> lines;
  core::log::capture_for_test(&lines, *core::log::Filter::parse("trace"));
  // Markers that occur nowhere else, so a hit can only come from what the sender supplied.
  const std::string marker_header = "X-Trace: trace-marker-7431";
  const std::string marker_body = R"({"card":"body-marker-5512"})";
  ASSERT_EQ(send_webhook(ingest_url_, {"X-Vexlin-Webhook-Secret: " + secret_, marker_header}, marker_body), 200);
  const auto item_id = webhooks_->item_ids(inbox_id_).back();
  auto detail = call("webhook_item_get", args(item_id));
  ASSERT_TRUE(detail.resolved);
  auto page = call("webhook_items_list", R"({"inboxId":")" + inbox_id_ + R"("})");
  ASSERT_TRUE(page.resolved);
  // Gives a second secret to look for, and the inbox created next gives a third. Each travels in a
  // reply that a careless log line could copy.
  auto rotated = call("webhook_secret_rotate", R"({"inboxId":")" + inbox_id_ + R"(","expectedRevision":1})");
  ASSERT_TRUE(rotated.resolved) << rotated.json;
  const std::string new_secret(rotated.value().at("ingest_secret").as_string());
  auto second = call("webhook_inbox_create", R"({"request":{"project_id":")" + kProjectId +
                                                 R"(","name":"second","auth_mode":2,"response_mode":1}})");
  ASSERT_TRUE(second.resolved);
  const std::string second_secret(second.value().at("ingest_secret").as_string());
  // Capturing stops before the lines are searched, so the vector does not grow while the loop runs
  // over it.
  core::log::capture_for_test(&lines, *core::log::Filter::parse("off"));

  for (const auto& line : lines) {
    // The literals are wrapped in std::string because a braced list in a range-for needs elements
    // of one type. The name of the secret header is searched for as well, not just its value.
    for (const auto& needle : {secret_, new_secret, second_secret, std::string("trace-marker-7431"),
                               std::string("body-marker-5512"), std::string("X-Vexlin-Webhook-Secret")}) {
      EXPECT_EQ(line.find(needle), std::string::npos) << line;
    }
  }
  // Nothing is published on the event channel either.
  for (const auto& event : take_events()) {
    // The payload is searched as serialised text, so a hit is found at any depth.
    const auto text = boost::json::serialize(event.payload);
    EXPECT_EQ(text.find(new_secret), std::string::npos) << text;
    EXPECT_EQ(text.find("body-marker-5512"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vuru::desktop::test
