#pragma once
// Credentials inside JSON data: object members whose key names a credential
// (core/common/credential_names.hpp), at any depth of objects and arrays. The walk keeps its own
// stack, so a deeply nested value cannot exhaust the thread's.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vuru::core::json {

// Gives every such member the string `marker` as its value, whatever the old value was, and does
// not look inside the old value. Keys and array elements stay. Returns how many were replaced.
std::uint64_t redact_credential_members(boost::json::value& value, std::string_view marker);

struct RedactedJsonText {
  std::string text;
  std::uint64_t count = 0;
};

// The same on JSON text: each such member's value, as written, replaced by `marker` as a JSON
// string; every other byte stays. None when the text is not one value with the readers' rules.
std::optional<RedactedJsonText> redact_credential_members_in_text(std::string_view text, std::string_view marker);

// Whether `value` holds such a member.
bool holds_credential_members(const boost::json::value& value);

}  // namespace vuru::core::json
