#pragma once
// Credentials inside application/x-www-form-urlencoded text ("a=1&password=2"): the pairs whose
// name, form-decoded, names a credential (core/common/credential_names.hpp). Used for a query, a
// form body and a form example, so that every export hides the same pairs.

#include <cstdint>
#include <string>
#include <string_view>

namespace vuru::core::net {

struct RedactedPairs {
  std::string text;
  std::uint64_t count = 0;
};

// Whether a credential pair whose value is plainly not a secret (is_plain_credential_text in
// core/net/credential_values.hpp, on the form-decoded name and value) keeps its value.
enum class PlainCredentialValues { hidden, kept };

// `pairs` with the value of each credential pair replaced by `escaped_marker` (written as given,
// so already form-escaped); every other byte stays as it was, "&" and "=" included. An empty value
// hides nothing and stays empty.
RedactedPairs redact_credential_pairs(std::string_view pairs, std::string_view escaped_marker,
                                      PlainCredentialValues plain = PlainCredentialValues::hidden);

}  // namespace vuru::core::net
