#include "core/common/credential_names.hpp"

#include <algorithm>
#include <string>

namespace vuru::core {
namespace {

// The name's ASCII letters and digits, lower-cased; every other byte is dropped.
std::string reduced_name(std::string_view name) {
  std::string reduced;
  reduced.reserve(name.size());
  for (const char c : name) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) reduced.push_back(c);
    else if (c >= 'A' && c <= 'Z') reduced.push_back(static_cast<char>(c - 'A' + 'a'));
  }
  return reduced;
}

}  // namespace

bool is_credential_name(std::string_view name) {
  const std::string reduced = reduced_name(name);
  const auto holds = [&](std::string_view fragment) { return reduced.find(fragment) != std::string::npos; };
  return std::ranges::any_of(kCredentialNameFragments, holds) ||
         std::ranges::find(kCredentialWholeNames, reduced) != kCredentialWholeNames.end();
}

}  // namespace vuru::core
