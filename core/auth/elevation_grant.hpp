#pragma once
// ElevationGrantCache: the one security-elevation grant a service holds in memory for the
// operations that need an SMS-confirmed elevation (destructive device operations, document-key
// management). The device service and the document keyring each keep their own cache.
//
// The grant is never written to disk, the log or the front end. The cache's mutex is held only
// to test, copy, count down or replace the grant, never across a request. A grant is void once
// its expiry is not after the clock's now (no margin), once it has no operations left, or, for a
// cache bound to sessions, once the session it was issued in is no longer the current one; a
// void grant is dropped the next time it is looked at.
//
// Every operation may be called from any thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::auth {

inline constexpr std::string_view kElevationHeader = "X-Vexlin-Elevation-Token";
// Service error codes after which a grant is of no further use.
inline constexpr std::string_view kVoidingElevationCodes[] = {"SECURITY_ELEVATION_EXHAUSTED", "SECURITY_ELEVATION_EXPIRED",
                                                              "SECURITY_ELEVATION_INVALID",
                                                              "SECURITY_ELEVATION_BINDING_MISMATCH"};

struct ElevationGrant {
  std::string elevation_token;
  std::string scope;
  Timestamp expires_at;
  std::uint32_t remaining_operations = 0;
  std::optional<Uuid> session_id;  // the session the grant was issued in, for a session-bound cache
};

// What may be shown of a usable grant: everything but the token.
struct ElevationGrantView {
  std::string scope;
  Timestamp expires_at;
  std::uint32_t remaining_operations = 0;
};

class ElevationGrantCache {
 public:
  using Now = std::function<Timestamp()>;
  using CurrentSession = std::function<std::optional<Uuid>()>;

  // `now` empty: the system clock. `current_session` empty: grants are bound to no session.
  explicit ElevationGrantCache(Now now = {}, CurrentSession current_session = {});

  // The held grant after a void one was dropped; nothing when none is usable.
  std::optional<ElevationGrantView> usable();
  // Whether `grant` would be usable now (it need not be the held one).
  bool is_usable(const ElevationGrant& grant) const;
  // The session to stamp on a grant issued now (nothing for an unbound cache).
  std::optional<Uuid> current_session() const;
  // The token of a usable grant of `scope`; nothing otherwise (a void grant is dropped).
  std::optional<std::string> token(std::string_view scope);
  // Replaces whatever grant is held.
  void replace(ElevationGrant grant);
  void clear();
  // After an elevated request: success (`failure` null) uses one operation up (the last one drops
  // the grant); one of the four voiding codes drops it; any other failure keeps it as it was.
  void settle(const CoreError* failure);

 private:
  bool is_usable_locked(const ElevationGrant& grant) const;

  Now now_;
  CurrentSession current_session_;
  std::mutex mutex_;
  std::optional<ElevationGrant> grant_;
};

}  // namespace vuru::core::auth
