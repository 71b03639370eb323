#include "desktop/app_state/repeated_warnings.hpp"

namespace vuru::desktop {

bool RepeatedWarnings::is_new(std::string_view code, std::string_view message) {
  std::lock_guard lock{mutex_};
  auto at = shown_.find(code);
  if (at != shown_.end() && at->second == message) return false;
  if (at == shown_.end()) {
    shown_.emplace(std::string(code), std::string(message));
  } else {
    at->second = std::string(message);
  }
  return true;
}

void RepeatedWarnings::succeeded(std::string_view code) {
  std::lock_guard lock{mutex_};
  if (auto at = shown_.find(code); at != shown_.end()) shown_.erase(at);
}

void RepeatedWarnings::reset() {
  std::lock_guard lock{mutex_};
  shown_.clear();
}

}  // namespace vuru::desktop
