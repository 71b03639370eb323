#include "core/credentials/names.hpp"

#include <algorithm>
#include <string>

#include "core/common/ascii.hpp"

namespace vuru::core::credentials {

std::string reduced_name(std::string_view name) {
  std::string reduced;
  reduced.reserve(name.size());
  for (const char c : name) {
    if (is_ascii_alnum(c)) reduced.push_back(ascii_lower(c));
  }
  return reduced;
}

bool is_credential_name(std::string_view name) {
  const std::string reduced = reduced_name(name);
  const auto holds = [&](std::string_view fragment) { return reduced.find(fragment) != std::string::npos; };
  return std::ranges::any_of(kCredentialNameFragments, holds) ||
         std::ranges::find(kCredentialWholeNames, reduced) != kCredentialWholeNames.end();
}

bool is_paging_token_name(std::string_view name) {
  static constexpr std::string_view kPagingWords[] = {"next",       "prev",   "previous", "page", "continuation",
                                                      "pagination", "cursor", "starting", "sync"};
  const std::string reduced = reduced_name(name);
  if (!reduced.ends_with("token")) return false;
  const std::string_view before = std::string_view(reduced).substr(0, reduced.size() - 5);
  return std::ranges::any_of(kPagingWords, [&](std::string_view word) { return before.ends_with(word); }) &&
         !is_credential_name(before);
}

bool is_password_name(std::string_view name) {
  const std::string reduced = reduced_name(name);
  return reduced.find("password") != std::string::npos || reduced.find("passwd") != std::string::npos;
}

}  // namespace vuru::core::credentials
