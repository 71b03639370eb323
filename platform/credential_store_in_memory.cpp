/*
 * Keeps secrets in a map and lets a test arm one error per kind of call. The base class's public
 * calls reach the private overrides after their checks. Each override holds the mutex throughout
 * and takes an armed error before touching the map, so a failed call leaves the entries unchanged.
 */
#include "platform/credential_store_in_memory.hpp"

namespace vuru::platform {
namespace {

// Takes the armed error out of its slot, leaving the slot empty.
std::optional<StoreError> take(std::optional<StoreError>& slot) {
  std::optional<StoreError> error = std::move(slot);
  // A moved-from optional still holds a value, so without this reset every later call would fail
  // too.
  slot.reset();
  return error;
}

}  // namespace

void InMemoryCredentialStore::fail_next_read_for_test(StoreError error) {
  std::lock_guard lock(mutex_);
  // Arming again before the next read replaces the earlier error; they do not queue.
  next_read_error_ = std::move(error);
}

void InMemoryCredentialStore::fail_next_write_for_test(StoreError error) {
  std::lock_guard lock(mutex_);
  next_write_error_ = std::move(error);
}

void InMemoryCredentialStore::fail_next_remove_for_test(StoreError error) {
  std::lock_guard lock(mutex_);
  next_remove_error_ = std::move(error);
}

std::size_t InMemoryCredentialStore::entry_count_for_test() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t InMemoryCredentialStore::write_count_for_test() const {
  std::lock_guard lock(mutex_);
  return write_count_;
}

Result<std::optional<std::string>, StoreError> InMemoryCredentialStore::read_entry(std::string_view service,
                                                                                   std::string_view entry) {
  std::lock_guard lock(mutex_);
  if (auto error = take(next_read_error_)) return std::move(*error);
  auto found = entries_.find(Key{service, entry});
  // Success without a value, which callers can tell from an error.
  if (found == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{found->second};
}

Result<void, StoreError> InMemoryCredentialStore::write_entry(std::string_view service, std::string_view entry,
                                                              std::string_view secret) {
  std::lock_guard lock(mutex_);
  // Counted before the armed error is taken, so a write failed by the hook counts, while one
  // refused by the base class's checks never gets here.
  ++write_count_;
  if (auto error = take(next_write_error_)) return std::move(*error);
  entries_.insert_or_assign(Key{service, entry}, std::string(secret));
  return {};
}

Result<bool, StoreError> InMemoryCredentialStore::remove_entry(std::string_view service, std::string_view entry) {
  std::lock_guard lock(mutex_);
  if (auto error = take(next_remove_error_)) return std::move(*error);
  // Keys are unique, so erase returns 0 or 1.
  return entries_.erase(Key{service, entry}) > 0;
}

}  // namespace vuru::platform
