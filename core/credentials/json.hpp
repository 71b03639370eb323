#pragma once
// Credentials inside JSON data: object members whose key names a credential
// (core/credentials/names.hpp), at any depth of objects and arrays. The walk keeps its own
// stack, so a deeply nested value cannot exhaust the thread's.

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/credentials/redacted.hpp"

namespace vuru::core::credentials {

// Decides whether a scalar (null, a boolean, a number or a string) found inside the value of a
// credential member stays as it is; `name` is the key of the innermost credential member it is in.
using KeepsCredentialScalar = bool (*)(std::string_view name, const boost::json::value& scalar);

// Gives every such member the string `marker` as its value, whatever the old value was, and does
// not look inside the old value. Keys and array elements stay. Returns how many were replaced.
// With `keeps`, the scalars inside a credential member's value are judged one by one: those it
// keeps stay, each other one becomes the marker (and counts), objects and arrays keep their shape.
std::uint64_t redact_json_members(boost::json::value& value, std::string_view marker,
                                  KeepsCredentialScalar keeps = nullptr);

// The value of a credential member named `name` treated alone, as the calls above with `keeps`
// treat it: each scalar inside it that `keeps` does not keep becomes `marker`. Returns how many.
std::uint64_t redact_json_credential_value(boost::json::value& value, std::string_view name, std::string_view marker,
                                          KeepsCredentialScalar keeps);

// Gives the new content of a string value found outside credential members, or none to keep it.
using RewritesText = std::function<std::optional<std::string>(std::string_view text)>;

// The same on JSON text: each such member's value (or, with `keeps`, each scalar not kept), as
// written, replaced by `marker` as a JSON string; with `rewrite`, each other string value (keys
// stay) that it rewrites is written anew as a JSON string and counts; every other byte stays. None
// when the text is not one value with the readers' rules.
std::optional<Redacted> redact_json_text(std::string_view text, std::string_view marker,
                                         KeepsCredentialScalar keeps = nullptr, const RewritesText& rewrite = nullptr);

// Whether `value` holds such a member (with `keeps`, one holding a scalar it does not keep).
bool holds_json_credentials(const boost::json::value& value, KeepsCredentialScalar keeps = nullptr);

}  // namespace vuru::core::credentials
