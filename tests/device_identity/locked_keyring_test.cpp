// Every credential that the client creates when nothing is stored, read from a real gnome-keyring
// whose collection is locked: the read is an error, nothing stored is replaced, and once the
// collection is unlocked the same credentials come back.

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/auth/credential_store.hpp"
#include "core/device_identity/device_identity.hpp"
#include "core/document_keyring/key_storage.hpp"
#include "core/local_routing/certificate_authority.hpp"
#include "platform/credential_store_secret_service.hpp"
#include "tests/common/keyring_session.hpp"

namespace vuru::core {
namespace {

constexpr const char* kInsideVariable = "VURU_LOCKED_KEYRING_SESSION";

struct ServiceUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};

// The process-wide Secret Service connection, the one the store uses too.
std::unique_ptr<SecretService, ServiceUnref> secret_service() {
  return std::unique_ptr<SecretService, ServiceUnref>(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr));
}

std::unique_ptr<SecretCollection, ServiceUnref> default_collection(SecretService* service) {
  return std::unique_ptr<SecretCollection, ServiceUnref>(
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr));
}

bool is_locked() {
  auto service = secret_service();
  auto collection = default_collection(service.get());
  return collection && secret_collection_get_locked(collection.get()) != FALSE;
}

void lock_default_collection() {
  auto service = secret_service();
  ASSERT_TRUE(service);
  auto collection = default_collection(service.get());
  ASSERT_TRUE(collection);
  GList objects{collection.get(), nullptr, nullptr};
  GError* error = nullptr;
  const gint locked = secret_service_lock_sync(service.get(), &objects, nullptr, nullptr, &error);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_EQ(locked, 1);
  ASSERT_TRUE(is_locked());
}

// What the user's typed password does at the prompt: gnome-keyring's own unlock with the
// collection's password, which needs no prompter.
void unlock_default_collection() {
  auto service = secret_service();
  ASSERT_TRUE(service);
  auto collection = default_collection(service.get());
  ASSERT_TRUE(collection);
  const std::string password(testing::kKeyringSessionPassword);
  SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
  GVariant* secret = secret_service_encode_dbus_secret(service.get(), value);
  secret_value_unref(value);
  ASSERT_NE(secret, nullptr);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get())), g_dbus_proxy_get_name(G_DBUS_PROXY(service.get())),
      g_dbus_proxy_get_object_path(G_DBUS_PROXY(service.get())),
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
      g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get())), secret), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_EQ(error, nullptr) << error->message;
  g_variant_unref(reply);
  ASSERT_FALSE(is_locked());
}

// One credential the client keeps, where it is kept, and its load path: "" when the path gave
// (or, the first time, created) the credential, else what it answered. All but the refresh
// credential are created when the read finds nothing stored.
struct KeptCredential {
  const char* name;
  std::string service;
  std::string entry;
  std::function<std::string()> load;
};

auth::AuthSessionSnapshot signed_in_session() {
  auth::AuthSessionSnapshot session;
  session.user.id = Uuid::v4().value();
  session.device.id = Uuid::v4().value();
  session.device.installation_id = Uuid::v4().value();
  return session;
}

std::vector<KeptCredential> kept_credentials(const std::shared_ptr<platform::CredentialStore>& store) {
  static const std::string origin = "https://api.example.test";
  static const auth::AuthSessionSnapshot session = signed_in_session();
  const document_keyring::KeyStorage keys{*store, origin};
  const auto identity = device_identity::secure_storage_entry();
  const auto refresh = std::make_shared<auth::PlatformCredentialStore>("refresh-test", store);
  const auto text = [](const auto& result) { return result ? std::string() : result.error().display(); };
  return {
      {"device identity", identity.service, identity.entry,
       [=] { return text(device_identity::load_or_create(*store, identity)); }},
      {"local certificate authority", std::string(local_routing::kCredentialService),
       std::string(local_routing::kCertificateAuthorityEntry),
       [=] { return text(local_routing::LocalCertificateAuthority::load_or_create(*store)); }},
      {"document device key", std::string(document_keyring::kKeyringCredentialService),
       document_keyring::device_key_credential_name(keys, session),
       [=] { return text(document_keyring::ensure_device_key(keys, session, true)); }},
      {"refresh credential", std::string(auth::kCredentialService), "refresh-test",
       [=] {
         auto loaded = refresh->load();
         if (loaded && !loaded->has_value()) return std::string("nothing stored");
         return text(loaded);
       }},
  };
}

// Inside the keyring session.
TEST(LockedKeyring, InsideTheSession) {
  if (std::getenv(kInsideVariable) == nullptr) GTEST_SKIP() << "runs inside the keyring session started below";
  const auto shared_store = std::make_shared<platform::SecretServiceCredentialStore>();
  platform::CredentialStore& store = *shared_store;
  ASSERT_TRUE(auth::PlatformCredentialStore("refresh-test", shared_store).save("https://api.example.test", "refresh-1"));
  const auto credentials = kept_credentials(shared_store);
  std::vector<std::string> stored;
  for (const KeptCredential& c : credentials) {
    ASSERT_EQ(c.load(), "") << c.name;
    auto secret = store.read(c.service, c.entry);
    ASSERT_TRUE(secret && secret->has_value()) << c.name;
    stored.push_back(**secret);
  }

  // Locked, with nobody to answer the unlock prompt: the prompt is dismissed.
  lock_default_collection();
  for (std::size_t i = 0; i < credentials.size(); ++i) {
    const KeptCredential& c = credentials[i];
    SCOPED_TRACE(c.name);
    auto secret = store.read(c.service, c.entry);
    ASSERT_FALSE(secret) << "a locked credential read as " << (secret->has_value() ? "its secret" : "nothing stored");
    EXPECT_EQ(secret.error().kind, platform::StoreErrorKind::locked) << secret.error().text();
    EXPECT_NE(c.load(), "");
    auto written = store.write(c.service, c.entry, "replacement");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, platform::StoreErrorKind::locked) << written.error().text();
    auto removed = store.remove(c.service, c.entry);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, platform::StoreErrorKind::locked) << removed.error().text();
  }
  // A credential never stored reads as an error too while the collection is locked.
  auto never = store.read("com.vexlin.vuru.test", "never-stored");
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().kind, platform::StoreErrorKind::locked);

  // Unlocked: every credential is the one stored before, and its load path keeps it.
  unlock_default_collection();
  for (std::size_t i = 0; i < credentials.size(); ++i) {
    const KeptCredential& c = credentials[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.load(), "");
    auto secret = store.read(c.service, c.entry);
    ASSERT_TRUE(secret && secret->has_value());
    EXPECT_EQ(**secret, stored[i]) << "the stored credential was replaced";
  }
  auto still_never = store.read("com.vexlin.vuru.test", "never-stored");
  ASSERT_TRUE(still_never) << still_never.error().text();
  EXPECT_FALSE(still_never->has_value());

  // A process that is stopping asks for no prompt: an unlocked collection still reads, a locked one
  // fails as locked and says why. Last, as the stop holds for the rest of the process.
  platform::stop_secret_service_prompts();
  auto while_unlocked = store.read(credentials[0].service, credentials[0].entry);
  ASSERT_TRUE(while_unlocked && while_unlocked->has_value());
  EXPECT_EQ(**while_unlocked, stored[0]);
  lock_default_collection();
  auto while_stopping = store.read(credentials[0].service, credentials[0].entry);
  ASSERT_FALSE(while_stopping);
  EXPECT_EQ(while_stopping.error().kind, platform::StoreErrorKind::locked);
  EXPECT_NE(while_stopping.error().text().find("客户端正在退出"), std::string::npos) << while_stopping.error().text();
}

TEST(LockedKeyring, NeverReplacesACredentialItCannotRead) {
  if (std::getenv(kInsideVariable) != nullptr) GTEST_SKIP() << "already inside the keyring session";
  const auto run = testing::run_in_keyring_session(kInsideVariable, "LockedKeyring.InsideTheSession");
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  testing::expect_keyring_session_passed(run, 1);
}

}  // namespace
}  // namespace vuru::core
