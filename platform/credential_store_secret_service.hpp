#pragma once
// The desktop's CredentialStore: the freedesktop Secret Service (GNOME Keyring and others) through
// libsecret.
//
// Each (service, entry) pair is one item of the default collection, found by its attributes under
// the schema "com.vexlin.vuru.Credential" (attributes "service" and "entry") and labelled
// "<entry>.<service>" like the Windows credential's target name. The secret is stored as its UTF-8
// bytes with the content type "text/plain".
//
// When no session bus or no Secret Service provider is reachable, calls fail with
// StoreErrorKind::unavailable; nothing is ever written anywhere else. Every call first unlocks the
// default collection when it is locked, through the provider's own prompt, so a call can block
// until the user answers it; a dismissed or failed unlock, and an item that stays locked, is
// StoreErrorKind::locked. A provider that leaves the bus while its prompt is open ends the wait
// with StoreErrorKind::unavailable, and stop_secret_service_prompts() ends it with
// StoreErrorKind::locked. A read answers "no entry" only from an unlocked collection.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"

namespace vuru::platform {

// For a process that is stopping: every call waiting on an unlock prompt stops waiting and fails
// with StoreErrorKind::locked, and no later call asks for one. A prompt still open is left to the
// user (see the .cpp for why it is not dismissed). Safe from any thread, though not from a signal
// handler; it cannot be undone.
void stop_secret_service_prompts();

class SecretServiceCredentialStore final : public CredentialStore {
 public:
  // Connects lazily: the first call reaches the session bus, later calls reuse the connection.
  SecretServiceCredentialStore() = default;

  std::string_view kind_name() const override { return "secret_service"; }

 private:
  Result<std::optional<std::string>, StoreError> read_entry(std::string_view service,
                                                            std::string_view entry) override;
  Result<void, StoreError> write_entry(std::string_view service, std::string_view entry,
                                       std::string_view secret) override;
  Result<bool, StoreError> remove_entry(std::string_view service, std::string_view entry) override;

  // One request to the Secret Service at a time: each synchronous libsecret call spins its own
  // main context, and a second unlock prompt behind the first would only confuse the user.
  std::mutex mutex_;
};

}  // namespace vuru::platform
