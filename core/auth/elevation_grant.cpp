/*
 * Holds at most one grant and judges it lazily: no timer runs, so a void grant stays in memory
 * until usable() or token() looks at it. A grant enters through replace(), token() hands out its
 * secret, and settle() books the outcome of the request. The clock and session callbacks run under
 * the mutex there, so they must not call back into a locking method.
 */
#include "core/auth/elevation_grant.hpp"

#include <algorithm>
#include <iterator>

namespace vuru::core::auth {

ElevationGrantCache::ElevationGrantCache(Now now, CurrentSession current_session)
    : now_{std::move(now)}, current_session_{std::move(current_session)} {}

std::optional<Uuid> ElevationGrantCache::current_session() const {
  return current_session_ ? current_session_() : std::nullopt;
}

// Touches no mutex-guarded member, which lets is_usable() call it without the lock.
bool ElevationGrantCache::is_usable_locked(const ElevationGrant& grant) const {
  const Timestamp now = now_ ? now_() : Timestamp::now_utc();
  // No margin: a grant whose expiry is now is already void.
  if (!(grant.expires_at > now)) return false;
  if (grant.remaining_operations == 0) return false;
  if (!current_session_ || !grant.session_id) return true;
  // With nobody signed in the right side is empty, so a grant carrying a session id is void.
  return grant.session_id == current_session_();
}

bool ElevationGrantCache::is_usable(const ElevationGrant& grant) const { return is_usable_locked(grant); }

std::optional<ElevationGrantView> ElevationGrantCache::usable() {
  std::lock_guard lock{mutex_};
  if (grant_ && !is_usable_locked(*grant_)) grant_.reset();
  if (!grant_) return std::nullopt;
  return ElevationGrantView{grant_->scope, grant_->expires_at, grant_->remaining_operations};
}

std::optional<std::string> ElevationGrantCache::token(std::string_view scope) {
  std::lock_guard lock{mutex_};
  if (grant_ && !is_usable_locked(*grant_)) grant_.reset();
  // A scope mismatch leaves the grant held for requests of its own scope.
  if (!grant_ || grant_->scope != scope) return std::nullopt;
  return grant_->elevation_token;
}

void ElevationGrantCache::replace(ElevationGrant grant) {
  std::lock_guard lock{mutex_};
  grant_ = std::move(grant);
}

void ElevationGrantCache::clear() {
  std::lock_guard lock{mutex_};
  grant_.reset();
}

void ElevationGrantCache::settle(const CoreError* failure) {
  std::lock_guard lock{mutex_};
  if (!grant_) return;
  if (failure == nullptr) {
    // Catching 0 as well as 1 keeps the unsigned count from wrapping; a grant of 2 drops to 1,
    // then is removed.
    if (grant_->remaining_operations <= 1) {
      grant_.reset();
    } else {
      --grant_->remaining_operations;
    }
    return;
  }
  const auto code = failure->code();
  // A failure without a code keeps the grant and its count.
  if (code && std::find(std::begin(kVoidingElevationCodes), std::end(kVoidingElevationCodes), *code) !=
                  std::end(kVoidingElevationCodes)) {
    grant_.reset();
  }
}

}  // namespace vuru::core::auth
