#pragma once
// Secure storage of small text secrets, each under a service name and an entry name.
//
// Windows keeps each pair as one generic Credential Manager credential (target "<entry>.<service>",
// the secret as UTF-16LE). Here the desktop uses the Secret Service through libsecret
// (credential_store_secret_service.hpp) and tests use InMemoryCredentialStore
// (credential_store_in_memory.hpp). There is no plaintext fallback: when no secure store is
// reachable, every call fails with StoreErrorKind::unavailable.
//
// The Windows facility refuses a secret whose UTF-16 form exceeds 2560 bytes. Every implementation
// keeps that limit, so a secret accepted here would also be accepted there.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vuru::platform {

enum class StoreErrorKind {
  unavailable,       // no secure store is reachable (no session bus, no Secret Service provider)
  secret_too_large,  // the secret's UTF-16 form exceeds max_secret_utf16_bytes
  invalid_secret,    // the secret is not valid UTF-8 text
  invalid_name,      // the service or entry name is empty or contains a NUL character
  failed,            // the store answered with an error (refused, I/O...); see the message
  locked,            // the store is locked and was not unlocked (the unlock prompt was dismissed or failed)
};

struct StoreError {
  StoreErrorKind kind = StoreErrorKind::failed;
  std::string message;  // in words for the user; callers put their own prefix in front

  const std::string& text() const { return message; }
};

// The largest secret, in bytes of its UTF-16 form.
inline constexpr std::size_t max_secret_utf16_bytes = 2560;

// The number of UTF-16 code units the UTF-8 text takes (two for a character above U+FFFF), or
// nothing when the text is not valid UTF-8 (overlong forms, encoded surrogates, values above
// U+10FFFF and truncated sequences are invalid).
std::optional<std::size_t> utf16_code_units(std::string_view utf8);

// A store of secrets keyed by (service, entry). All calls are synchronous and may block (the Secret
// Service answers over D-Bus and may show an unlock prompt), so call them from a blocking pool, not
// from the GUI thread. Implementations may be called from any thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret of the entry, or nullopt when there is no such entry. An entry that may be there but
  // cannot be read (a locked store, an item whose secret does not come) is an error, never nullopt:
  // callers create and store a new secret on nullopt.
  Result<std::optional<std::string>, StoreError> read(std::string_view service, std::string_view entry);

  // Stores the secret as the entry's secret, replacing any earlier one. The names must be non-empty
  // and free of NUL characters, and the secret valid UTF-8 of at most max_secret_utf16_bytes in
  // UTF-16; these are checked before the store is touched.
  Result<void, StoreError> write(std::string_view service, std::string_view entry, std::string_view secret);

  // Removes the entry. A missing entry is success too; the value tells whether one was removed.
  Result<bool, StoreError> remove(std::string_view service, std::string_view entry);

  // What kind of secure store this is, for display: "secret_service", "in_memory".
  virtual std::string_view kind_name() const = 0;

 private:
  // The implementation's work, called once the names (and the secret) passed the checks above.
  virtual Result<std::optional<std::string>, StoreError> read_entry(std::string_view service,
                                                                    std::string_view entry) = 0;
  virtual Result<void, StoreError> write_entry(std::string_view service, std::string_view entry,
                                               std::string_view secret) = 0;
  virtual Result<bool, StoreError> remove_entry(std::string_view service, std::string_view entry) = 0;
};

}  // namespace vuru::platform
