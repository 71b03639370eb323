// Two client instances (each its own headless driver, data folder and in-memory secure storage)
// against one stateful fake keyring: initialisation, a request filed by the sync, its approval
// and the unlock on the other device, with the faults the fake can stage.

#include "core/document_keyring/service.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/common/hex.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/composition/app_state_builder.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/common/desktop_driver.hpp"
#include "tests/fake_service/fake_keyring.hpp"

namespace vuru::desktop::test {
namespace {

namespace keyring = core::document_keyring;
using vuru::test::FakeKeyring;

// Two complete desktop clients run in one process against one fake service, and the tests drive
// them through the same named commands that the interface sends. Each client has its own event
// loop, which advances only while one of its calls is being waited for, so the order of calls in a
// test is the order of events. Both are signed in as one user on different devices: the first
// creates the keyring, the second asks for access and the first approves. The tests then compare
// what each client stored with what the fake received.
struct Client {
  vuru::testing::DesktopDriver desktop;
  // Shared between the application state and the test, so that the test can look at stored entries
  // without going through the code under test.
  std::shared_ptr<platform::InMemoryCredentialStore> store = std::make_shared<platform::InMemoryCredentialStore>();
  std::shared_ptr<AppState> state;
  std::optional<FakeSession> session;
  std::string origin;  // the profile holds views of it

  void start(FakeService& fake) {
    // Stored in the member first, because the profile built next keeps views into it. A local
    // string would leave those views dangling after start returns.
    origin = fake.http().origin();
    core::api::ProductProfile profile = core::api::PRODUCTION_PROFILE;
    profile.network.api_origin = origin;
    profile.network.grpc_endpoint = "http://127.0.0.1:1";
    profile.network.webhook_origin = "http://127.0.0.1:2";
    profile.network.realtime_url = "ws://127.0.0.1:3/v1/connect";
    AppStateOptions options;
    options.credential_store = store;
    options.profile = profile;
    // Settings and the exchange-rate cache lie under this client's own temporary folder, so the
    // two clients do not share files.
    options.settings = settings::SettingsStore::load_from(desktop.temp_folder() / "Vexlin" / "Vuru" / "settings.json");
    options.exchange_rate_cache_path = desktop.temp_folder() / "exchange-rates.json";
    auto created = composition::build_app_state(std::move(options));
    ASSERT_TRUE(created) << created.error().display();
    state = std::move(created).value();
    desktop.register_state(state);
    // The fake session needs the installation identifier, which exists only once the state has
    // been built.
    session.emplace(fake, state->services()->device_identity->installation_id().to_string());
  }
  vuru::testing::IpcReply call(std::string_view name, std::string_view payload = "{}") {
    const std::size_t index = desktop.invoke(name, payload);
    auto& io = desktop.runtime().context();
    // An io_context that has run out of work stays stopped, and run_one_for would then return
    // without running a handler. Restarting makes it usable for this call.
    io.restart();
    // The loop waits in slices of 200 ms and gives up after 30 seconds, so a command that never
    // answers fails the test instead of hanging it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!desktop.reply(index) && std::chrono::steady_clock::now() < give_up) io.run_one_for(std::chrono::milliseconds(200));
    // EXPECT is needed because ASSERT would return without a value. On a timeout the caller gets
    // an empty reply.
    EXPECT_TRUE(desktop.reply(index)) << name << " got no reply";
    return desktop.reply(index).value_or(vuru::testing::IpcReply{});
  }
  // Restores a stored credential, so that the client is online (the activation syncs the keyring).
  void go_online() {
    // Writes the refresh token under the entry name derived from the API origin, where a session
    // from an earlier run would have left it.
    auto stored = core::auth::PlatformCredentialStore(
                      core::auth::session_entry_name(state->services()->auth_manager->api_client().environment().api_origin), store)
                      .save(state->services()->auth_manager->api_origin(), session->sign_in().refresh_token);
    ASSERT_TRUE(stored);
    // The fake must be ready to answer the refresh before the restore command sets it off.
    session->arm_refresh();
    auto reply = call("auth_restore");
    ASSERT_TRUE(reply.resolved) << reply.json;
    ASSERT_TRUE(state->is_online_mode());
  }
  keyring::DocumentKeyringService& service() { return *state->services()->document_keyring; }
  // Dereferenced without a check, so the client must be signed in.
  core::auth::AuthSessionSnapshot snapshot() { return *state->services()->auth_manager->session_snapshot(); }
  // The master key text of the current entry, or nothing.
  std::optional<std::string> current_master_key() {
    const auto storage = service().storage();
    // Reads the raw record instead of using the loader, which gives the key in its stored text
    // form, ready to be searched for in the recorded requests. The entry name depends on the
    // signed-in user.
    auto text = store->read(keyring::kKeyringCredentialService,
                            keyring::current_master_key_credential_name(storage, snapshot().user.id));
    // A failed read and a missing entry both come back as nothing.
    if (!text || !*text) return std::nullopt;
    return std::string(boost::json::parse(**text).at("master_key").as_string());
  }
};

class TwoDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both clients must be started before their sessions are used, as start creates them. The
    // accounts are then joined before the devices are registered with the fake keyring.
    a_.start(fake_);
    b_.start(fake_);
    // Puts B under A's user. Without it the two would be separate accounts and A would not be
    // asked to approve B.
    b_.session->share_user_with(*a_.session);
    fake_.rest().answer({"GET", "/api/v1/project-tree"},
                        FakeAnswer::json(project_tree_json(7, a_.session->device_id(), a_.session->installation_id())));
    keyring_.add_device(*a_.session, "设备 A");
    keyring_.add_device(*b_.session, "设备 B");
  }

  // Obtains a grant for a limited number of key operations: request an SMS challenge, then trade
  // its identifier and the code for the grant.
  void elevate(Client& client, std::uint32_t uses) {
    auto sms = client.call("document_key_elevation_sms_create");
    ASSERT_TRUE(sms.resolved) << sms.json;
    // Tells the fake how many uses to hand out, so it has to come before the command that fetches
    // the grant.
    keyring_.issue_elevation(uses);
    auto issued = client.call("document_key_elevation_issue",
                              R"({"request":{"sms_challenge_id":")" + std::string(sms.value().at("challenge_id").as_string()) +
                                  R"(","code":"123456"}})");
    ASSERT_TRUE(issued.resolved) << issued.json;
    EXPECT_EQ(issued.value().at("remaining_operations"), uses);
  }

  // Requests to the keyring's endpoints; the signed-in states send others of their own meanwhile.
  std::size_t keyring_requests() {
    std::size_t n = 0;
    for (const auto& r : fake_.rest().requests()) n += r.path.find("/document-keyring") != std::string::npos;
    return n;
  }
  std::size_t count(std::string_view method, std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : fake_.rest().requests()) n += r.method == method && r.path == path;
    return n;
  }
  // Falls back to the whole reply when there is no code, so that a failed comparison shows what
  // arrived instead.
  static std::string code_of(const vuru::testing::IpcReply& reply) {
    const auto v = reply.value();
    return v.is_object() && v.as_object().contains("code") ? std::string(v.at("code").as_string()) : reply.json;
  }

  // A initialised with a 2-use grant, B online with its request filed by the activation's sync.
  void initialise_and_request() {
    // A has to finish initialising before B goes online, since B's first sync files a request only
    // for a keyring that exists. Initialising takes one of the two uses and leaves one for an
    // approval.
    a_.go_online();
    elevate(a_, 2);
    auto initialised = a_.call("document_keyring_initialize");
    ASSERT_TRUE(initialised.resolved) << initialised.json;
    EXPECT_EQ(initialised.value().at("ready"), true);
    b_.go_online();
  }

  // Members are built in this order and destroyed in reverse. The fake keyring is constructed on
  // the service, and the clients are gone before either of them.
  FakeService fake_;
  FakeKeyring keyring_{fake_};
  Client a_;
  Client b_;
};

// Follows the whole path from request to unlock, then searches the recorded traffic for the master
// key.
TEST_F(TwoDevicesTest, ApprovedDeviceUnlocksTheSameMasterKeyThatNeverReachesTheService) {
  initialise_and_request();
  auto b_status = b_.call("document_keyring_get");
  ASSERT_TRUE(b_status.resolved) << b_status.json;
  EXPECT_EQ(b_status.value().at("ready"), false);
  EXPECT_FALSE(b_status.value().at("authorization_request_id").is_null());
  ASSERT_EQ(keyring_.requests().size(), 1u);
  // B has synced twice by now, at activation and through the command above, and the second sync
  // reused the open request instead of filing another.
  EXPECT_EQ(count("POST", "/api/v1/account/document-keyring/authorization-requests"), 1u);

  auto listed = a_.call("document_key_authorizations_list");
  ASSERT_TRUE(listed.resolved) << listed.json;
  const auto listed_value = listed.value();
  ASSERT_EQ(listed_value.as_array().size(), 1u);
  const auto& summary = listed_value.as_array()[0].as_object();
  // The list offers a fingerprint in place of the key itself. The same value must come from B's
  // own status and from the key the fake holds, so that the user can compare the two screens.
  EXPECT_FALSE(summary.contains("requested_public_key"));
  const std::string fingerprint(summary.at("requested_key_fingerprint_sha256").as_string());
  EXPECT_EQ(fingerprint, b_status.value().at("local_device_key_fingerprint_sha256").as_string());
  EXPECT_EQ(fingerprint, keyring::key_fingerprint_sha256(keyring_.key_of(b_.session->device_id())->public_key));

  auto approved = a_.call("document_key_authorization_approve",
                          R"({"requestId":")" + std::string(summary.at("request_id").as_string()) +
                              R"(","expectedRequestedKeyFingerprintSha256":")" + fingerprint + R"("})");
  ASSERT_TRUE(approved.resolved) << approved.json;
  // B learns of the approval when this command syncs: it fetches the envelope, opens it and
  // becomes ready.
  auto unlocked = b_.call("document_keyring_get");
  ASSERT_TRUE(unlocked.resolved) << unlocked.json;
  EXPECT_EQ(unlocked.value().at("ready"), true);

  const auto a_key = a_.current_master_key();
  ASSERT_TRUE(a_key);
  EXPECT_EQ(a_key, b_.current_master_key());
  // The key could appear in three spellings: base64url as stored, standard base64 and lower-case
  // hex. Each one is looked for.
  const auto bytes = *vuru::core::base64url_decode_either_padding(*a_key);
  const std::string hex = vuru::core::hex_lower(bytes);
  std::string base64 = *a_key;
  std::replace(base64.begin(), base64.end(), '-', '+');
  std::replace(base64.begin(), base64.end(), '_', '/');
  for (const auto& r : fake_.rest().requests()) {
    std::string seen = r.body + r.query;
    for (const auto& [name, value] : r.headers) seen += value;
    EXPECT_EQ(seen.find(*a_key), std::string::npos) << r.path;
    // 40 characters are ten whole base64 groups, or 30 bytes, so the match does not depend on how
    // the text ends or whether it is padded.
    EXPECT_EQ(seen.find(base64.substr(0, 40)), std::string::npos) << r.path;
    EXPECT_EQ(seen.find(hex), std::string::npos) << r.path;
  }
  // Reports each fault the fake noted as a failure of its own.
  for (const auto& fault : keyring_.audit()) ADD_FAILURE() << fault;

  // A ready device syncs with two requests (state and list); nothing else is sent.
  const std::size_t before = keyring_requests();
  ASSERT_TRUE(a_.call("document_keyring_get").resolved);
  EXPECT_EQ(keyring_requests(), before + 2);
}

// The service is made to present a different key for B's request. A must notice before sealing the
// master key to it.
TEST_F(TwoDevicesTest, SubstitutedAndSmallOrderKeysAreCaughtBeforeTheApproval) {
  initialise_and_request();
  // An unauthorised device with an open request syncs with one request.
  const std::size_t before = keyring_requests();
  auto b_status = b_.call("document_keyring_get");
  ASSERT_TRUE(b_status.resolved) << b_status.json;
  EXPECT_EQ(keyring_requests(), before + 1);
  const std::string b_fingerprint(b_status.value().at("local_device_key_fingerprint_sha256").as_string());

  auto attacker = keyring::generate_key_pair();
  ASSERT_TRUE(attacker);
  // From here on the fake lists a key that B does not hold, while B still shows the fingerprint of
  // its own.
  keyring_.substitute_requested_key(keyring::encode_public_key(*attacker));
  auto listed = a_.call("document_key_authorizations_list");
  ASSERT_TRUE(listed.resolved);
  const auto listed_value = listed.value();
  ASSERT_EQ(listed_value.as_array().size(), 1u);
  const auto& summary = listed_value.as_array()[0].as_object();
  EXPECT_NE(summary.at("requested_key_fingerprint_sha256").as_string(), b_fingerprint);
  // Sends the fingerprint read from B's screen, as a user comparing the two devices would confirm
  // it. It no longer matches the listed key, so the approval is refused as a validation error.
  const std::string approve = R"({"requestId":")" + std::string(summary.at("request_id").as_string()) +
                              R"(","expectedRequestedKeyFingerprintSha256":")" + b_fingerprint + R"("})";
  auto changed = a_.call("document_key_authorization_approve", approve);
  EXPECT_FALSE(changed.resolved);
  EXPECT_EQ(changed.value().at("category"), "VALIDATION");
  EXPECT_EQ(changed.value().at("message").as_string(), keyring::kFingerprintChanged);

  keyring_.substitute_requested_key(vuru::core::base64url_encode(std::vector<std::uint8_t>(32, 0)));
  const std::size_t posts = keyring_requests();
  // No expected fingerprint is sent this time, so the refusal has to come from the check on the
  // key itself.
  auto small = a_.call("document_key_authorization_approve",
                       R"({"requestId":")" + std::string(summary.at("request_id").as_string()) + R"("})");
  EXPECT_EQ(code_of(small), "DOCUMENT_KEY_PUBLIC_KEY_INVALID");
  EXPECT_EQ(small.value().at("message"), "设备文档加密公钥格式无效");
  // Only the state and the list were fetched; the grant keeps its remaining use.
  EXPECT_EQ(keyring_requests(), posts + 2);
  // Of two uses, initialising took one. Neither refused approval may take the other.
  EXPECT_EQ(a_.call("document_key_elevation_state").value().at("remaining_operations"), 1);
  EXPECT_TRUE(keyring_.audit().empty());
}

TEST_F(TwoDevicesTest, RefusalsSendNothingTheyShouldNot) {
  // Offline: the guard answers before any request.
  auto offline = a_.call("document_keyring_get");
  EXPECT_EQ(code_of(offline), "ONLINE_AUTHENTICATION_REQUIRED");
  EXPECT_EQ(offline.value().at("retryable"), true);
  // Neither client has gone online yet, so the fake must not have seen a single request.
  EXPECT_TRUE(fake_.rest().requests().empty());

  a_.go_online();
  auto no_grant = a_.call("document_keyring_initialize");
  EXPECT_EQ(code_of(no_grant), "AUTHENTICATION_FAILED");
  // The reply has the shape of a 401 from the service, but the client made it itself: the count
  // below shows that no initialise request went out.
  EXPECT_EQ(no_grant.value().at("status"), 401);
  EXPECT_EQ(no_grant.value().at("message"), "请先完成文档密钥管理短信验证");
  EXPECT_EQ(count("POST", "/api/v1/account/document-keyring/initialize"), 0u);

  elevate(a_, 2);
  // The fake answers with an envelope around a different key. The client has to compare it with
  // the key it generated and keep nothing when they differ.
  keyring_.seal_other_key_on_initialize();
  auto tampered = a_.call("document_keyring_initialize");
  EXPECT_EQ(code_of(tampered), "DOCUMENT_KEY_ENVELOPE_MISMATCH");
  EXPECT_FALSE(a_.current_master_key());
  // The service did process the request, so one of the two uses is spent even though the client
  // rejected the result.
  EXPECT_EQ(a_.call("document_key_elevation_state").value().at("remaining_operations"), 1);

  // A key the service reports registered that this device lacks: no new key, no PUT.
  const std::size_t puts = count("PUT", "/api/v1/account/document-keyring/device-key");
  keyring_.report_registered(b_.session->device_id());
  b_.go_online();
  auto lost = b_.call("document_keyring_get");
  EXPECT_EQ(code_of(lost), "DOCUMENT_KEY_PRIVATE_KEY_MISSING");
  EXPECT_EQ(lost.value().at("message").as_string(),
            "Server 已登记当前设备文档公钥，但本机对应的 X25519 私钥已经丢失。客户端不会静默生成新私钥，请清除并重新注册当前设备身份。");
  EXPECT_EQ(count("PUT", "/api/v1/account/document-keyring/device-key"), puts);
}

TEST_F(TwoDevicesTest, PurgingThisDeviceRemovesItsKeyringEntries) {
  a_.go_online();
  elevate(a_, 1);
  ASSERT_TRUE(a_.call("document_keyring_initialize").resolved);
  ASSERT_TRUE(a_.current_master_key());
  // The entry names are derived from the signed-in session, so snapshot and storage are taken
  // before the purge ends it.
  const auto session = a_.snapshot();
  const auto storage = a_.service().storage();
  const std::string device_entry = keyring::device_key_credential_name(storage, session);
  // Shows that the entry exists beforehand. Otherwise its absence after the purge would prove
  // nothing.
  ASSERT_TRUE(*a_.store->read(keyring::kKeyringCredentialService, device_entry));
  auto purged = [&]() {
    std::optional<core::CoreResult<void>> out;
    // The lambda captures nothing and takes its data as parameters. The lambda object is a
    // temporary that is gone before the coroutine finishes, while parameters live in the coroutine
    // frame. The pointer to out stays valid because the loop below waits for the result.
    a_.desktop.runtime().spawn([](AppState& state, std::optional<core::CoreResult<void>>* into) -> boost::asio::awaitable<void> {
      into->emplace(co_await state.reset_after_device_purge());
    }(*a_.state, &out));
    auto& io = a_.desktop.runtime().context();
    io.restart();
    while (!out) io.run_one_for(std::chrono::milliseconds(200));
    return std::move(*out);
  }();
  EXPECT_TRUE(purged) << purged.error().display();
  // The dereference takes the store's result, and what is tested is whether an entry was found:
  // the read must succeed and find none.
  EXPECT_FALSE(*a_.store->read(keyring::kKeyringCredentialService, device_entry));
  EXPECT_FALSE(*a_.store->read(keyring::kKeyringCredentialService,
                               keyring::current_master_key_credential_name(storage, session.user.id)));
  // The grant held in memory has to go as well, not only the stored entries.
  EXPECT_EQ(a_.call("document_key_elevation_state").value().at("available"), false);
}

}  // namespace
}  // namespace vuru::desktop::test
