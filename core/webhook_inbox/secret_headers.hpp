#pragma once
// SecretHeaderMemory: which header of each webhook inbox carries its ingestion secret.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/uuid.hpp"

namespace vuru::core::webhook_inbox {

// The names the signed-in account received as an inbox's `secret_header` (creation, secret
// rotation), kept in memory only, so that a replay never forwards the ingestion secret. Part of
// the account's state: its owner clears it when the account goes. Thread-safe.
class SecretHeaderMemory {
 public:
  // Keeps `name` trimmed and lower-cased; a blank name is ignored, a repeat kept once.
  void remember(Uuid inbox_id, std::string_view name);
  // The names kept for the inbox, in the order first kept.
  std::vector<std::string> names(Uuid inbox_id) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<Uuid, std::vector<std::string>> names_;
};

}  // namespace vuru::core::webhook_inbox
