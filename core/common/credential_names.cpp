/*
 * Judges a name by its reduced form, so case and separators make no difference; a name with no
 * ASCII letter or digit is no credential.
 */
#include "core/common/credential_names.hpp"

#include <algorithm>
#include <string>

#include "core/common/ascii.hpp"

namespace vuru::core {
namespace {

// The name's ASCII letters and digits, lower-cased; every other byte is dropped.
std::string reduced_name(std::string_view name) {
  std::string reduced;
  reduced.reserve(name.size());
  for (const char c : name) {
    const char lower = ascii_lower(c);
    if ((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'z')) reduced.push_back(lower);
  }
  return reduced;
}

}  // namespace

bool is_credential_name(std::string_view name) {
  const std::string reduced = reduced_name(name);
  const auto holds = [&](std::string_view fragment) { return reduced.find(fragment) != std::string::npos; };
  // "X-Auth" reduces to "xauth", which holds no fragment but equals a whole name; "X-Author"
  // matches neither way.
  return std::ranges::any_of(kCredentialNameFragments, holds) ||
         std::ranges::find(kCredentialWholeNames, reduced) != kCredentialWholeNames.end();
}

}  // namespace vuru::core
