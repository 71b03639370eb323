// The document-key commands over their context, with no application state: the online guard of
// every command but the elevation state, ahead of the identifier checks and of the keyring service,
// and the state's two keyring-slot operations reached only as the commands say.

#include "desktop/commands/document_key_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/document_keyring/service.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/common/session_context_fixture.hpp"
#include "tests/fake_service/fake_keyring.hpp"

namespace vuru::desktop::test {
namespace {

namespace keyring = core::document_keyring;

class DocumentKeyContextTest : public SessionContextTest {
 protected:
  void SetUp() override {
    SessionContextTest::SetUp();
    auto contexts = std::make_shared<commands::CommandContexts>();
    contexts->document_key.keyring =
        std::make_shared<keyring::DocumentKeyringService>(auth_, std::make_shared<platform::InMemoryCredentialStore>());
    contexts->document_key.is_online = is_online();
    // The state's sync and publish stand in as a recording: the sync fails with its own text.
    contexts->document_key.sync_keyring = [this]() -> boost::asio::awaitable<core::CoreResult<keyring::DocumentKeyringStatus>> {
      ++syncs_;
      co_return core::CoreError::authentication("sync stand-in");
    };
    contexts->document_key.publish_status = [this](const keyring::DocumentKeyringStatus&) { ++publishes_; };
    desktop_.manage_command_contexts(std::move(contexts));
    keyring_.emplace(fake_);
    keyring_->add_device(*session_);
  }

  std::size_t count(std::string_view method, std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : fake_.rest().requests()) n += r.method == method && r.path == path;
    return n;
  }

  std::optional<vuru::test::FakeKeyring> keyring_;
  int syncs_ = 0;
  int publishes_ = 0;
};

// Every identifier argument malformed: the guard's refusal comes first.
constexpr std::string_view kBadArguments =
    R"({"requestId":"abc","request":{"reason_code":"x","sms_challenge_id":"abc","code":"1"}})";

TEST_F(DocumentKeyContextTest, OfflineEveryCommandButTheElevationStateIsRefusedFirst) {
  const std::vector<std::string_view> guarded = {
      "document_keyring_get",          "document_key_device_register",
      "document_key_envelope_unlock",  "document_keyring_initialize",
      "document_key_authorization_request_create", "document_key_authorizations_list",
      "document_key_authorization_approve",        "document_key_authorization_reject",
      "document_key_elevation_issue",  "document_key_elevation_sms_create",
  };
  for (const auto command : guarded) {
    const auto reply = call(command, kBadArguments);
    EXPECT_EQ(error_field(reply, "category"), "OFFLINE_ACCESS") << command;
    EXPECT_EQ(error_field(reply, "code"), "ONLINE_AUTHENTICATION_REQUIRED") << command;
    EXPECT_EQ(error_field(reply, "message"), "文档密钥管理需要连接 Server") << command;
    EXPECT_EQ(error_field(reply, "retryable"), "true") << command;
  }
  // An argument that cannot be read is the shell's, offline too.
  const auto missing = call("document_key_authorization_reject", R"({"requestId":"abc"})");
  EXPECT_FALSE(missing.resolved);
  EXPECT_EQ(missing.json.find("ONLINE_AUTHENTICATION_REQUIRED"), std::string::npos) << missing.json;

  const auto elevation = call("document_key_elevation_state");
  ASSERT_TRUE(elevation.resolved) << elevation.json;
  EXPECT_EQ(elevation.value().at("available"), false);
  EXPECT_TRUE(fake_.rest().requests().empty());
  EXPECT_EQ(syncs_, 0);
  EXPECT_EQ(publishes_, 0);
}

TEST_F(DocumentKeyContextTest, OnlineRefusalsSendAndPublishNothing) {
  go_online();
  const std::size_t sent = fake_.rest().requests().size();
  for (const auto command :
       {"document_key_authorization_approve", "document_key_authorization_reject", "document_key_elevation_issue"}) {
    const auto reply = call(command, kBadArguments);
    EXPECT_EQ(error_field(reply, "category"), "VALIDATION") << command;
    EXPECT_EQ(error_field(reply, "code"), "INVALID_UUID") << command;
  }
  EXPECT_EQ(fake_.rest().requests().size(), sent);
  // Without an elevation grant the initialisation fails before its POST; nothing is published.
  const auto no_grant = call("document_keyring_initialize");
  EXPECT_EQ(error_field(no_grant, "code"), "AUTHENTICATION_FAILED");
  EXPECT_EQ(error_field(no_grant, "message"), "请先完成文档密钥管理短信验证");
  EXPECT_EQ(count("POST", "/api/v1/account/document-keyring/initialize"), 0u);
  EXPECT_EQ(publishes_, 0);

  // The keyring status is the state's sync, answered as it comes.
  const auto status = call("document_keyring_get");
  EXPECT_EQ(error_field(status, "message"), "sync stand-in");
  EXPECT_EQ(syncs_, 1);
  EXPECT_EQ(publishes_, 0);
}

}  // namespace
}  // namespace vuru::desktop::test
