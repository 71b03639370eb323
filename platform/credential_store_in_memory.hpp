#pragma once
// A CredentialStore that keeps its entries in memory, for tests. Thread-safe. Each failure hook
// makes the next call of its kind fail once with the given error; calls refused by the name or
// secret checks do not use up a hook.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/credential_store.hpp"

namespace vuru::platform {

class InMemoryCredentialStore final : public CredentialStore {
 public:
  std::string_view kind_name() const override { return "in_memory"; }

  void fail_next_read_for_test(StoreError error);
  void fail_next_write_for_test(StoreError error);
  void fail_next_remove_for_test(StoreError error);

  // The number of entries held.
  std::size_t entry_count_for_test() const;
  // The number of writes asked of the store, refused ones included.
  std::size_t write_count_for_test() const;

 private:
  Result<std::optional<std::string>, StoreError> read_entry(std::string_view service,
                                                            std::string_view entry) override;
  Result<void, StoreError> write_entry(std::string_view service, std::string_view entry,
                                       std::string_view secret) override;
  Result<bool, StoreError> remove_entry(std::string_view service, std::string_view entry) override;

  using Key = std::pair<std::string, std::string>;  // (service, entry)

  mutable std::mutex mutex_;
  std::map<Key, std::string> entries_;
  std::optional<StoreError> next_read_error_;
  std::optional<StoreError> next_write_error_;
  std::optional<StoreError> next_remove_error_;
  std::size_t write_count_ = 0;
};

}  // namespace vuru::platform
