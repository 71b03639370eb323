#pragma once
// The webhook tests' fixtures: the fake's webhook service and a sender that posts webhooks to an
// inbox's ingestion address with libcurl, over the commands' own context (WebhooksTest: a session
// service and an agent lifecycle against the fake, no application state) or over the whole
// application state (WebhookStateTest: headless desktop driver, real AppState against the fake).

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/webhook_inbox/secret_headers.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/common/lifecycle_context_fixture.hpp"
#include "tests/fake_service/fake_webhooks.hpp"

namespace vuru::desktop::test {

using vuru::test::FakeWebhooks;

inline const std::string kProjectId = "6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11";
inline const std::string kNilId = "00000000-0000-0000-0000-000000000000";

template <class Base>
class WebhooksFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    webhooks_.emplace(this->fake_);
  }

  std::string error_code(const vuru::testing::IpcReply& reply) {
    EXPECT_FALSE(reply.resolved) << reply.json;
    const auto v = reply.value();
    return v.is_object() && v.as_object().contains("code") ? std::string(v.at("code").as_string()) : reply.json;
  }
  // The CommandError's message, or the framework's plain-text rejection.
  std::string error_message(const vuru::testing::IpcReply& reply) {
    EXPECT_FALSE(reply.resolved) << reply.json;
    const auto v = reply.value();
    if (v.is_string()) return std::string(v.as_string());
    return v.is_object() && v.as_object().contains("message") ? std::string(v.at("message").as_string()) : reply.json;
  }

  // Creates an inbox through the command; the reply's value.
  boost::json::object create_inbox(std::string_view name = "orders") {
    auto reply = this->call("webhook_inbox_create", R"({"request":{"project_id":")" + kProjectId + R"(","name":")" +
                                                  std::string(name) + R"(","auth_mode":1,"response_mode":1}})");
    EXPECT_TRUE(reply.resolved) << reply.json;
    return reply.resolved ? reply.value().as_object() : boost::json::object{};
  }

  // Sends one request to `url` with the raw header lines and body; the answer's status, 0 when
  // the transfer failed.
  static long send_webhook(const std::string& url, const std::vector<std::string>& header_lines, std::string_view body,
                           const char* method = "POST") {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return 0;
    curl_slist* headers = nullptr;
    for (const auto& line : header_lines) headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    long status = 0;
    if (curl_easy_perform(easy) == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return status;
  }

  // The requests the webhook endpoints received so far.
  std::size_t webhook_requests() { return webhooks_->requests().size(); }

  std::optional<FakeWebhooks> webhooks_;
};

// The webhook context over the fixture's session service and agent lifecycle, with a secret
// header memory of its own.
class WebhookContextTest : public LifecycleContextTest {
 protected:
  void SetUp() override {
    LifecycleContextTest::SetUp();
    manage([&](commands::CommandContexts& contexts) {
      contexts.webhook.auth = auth_;
      contexts.webhook.secret_headers = std::make_shared<core::webhook_inbox::SecretHeaderMemory>();
      contexts.webhook.lifecycle = lifecycle_;
      contexts.webhook.is_online = is_online();
    });
  }
};

using WebhooksTest = WebhooksFixture<WebhookContextTest>;
using WebhookStateTest = WebhooksFixture<AppStateTest>;

}  // namespace vuru::desktop::test
