#pragma once
// Whether a value found under a credential name (core/credentials/names.hpp) is plainly no
// secret by its shape, so that the document portal may show it: a value is a credential by its
// name and its shape together.

#include <string_view>

namespace vuru::core::credentials {

// Whether `text`, given as the value of the credential name `name`, is plainly not a secret by its
// shape: empty; one URL ("scheme://..." without blanks) with no password in its user part and no
// credential pair in its query or fragment; or, unless the name is a password's, a word: runs of
// two or more letters (lower-case, upper-case up to 12, or humps of a capital and small letters)
// joined by single "_", "-", "." or ":", at most 64 bytes, that does not name a credential itself
// ("read", "enabled", "read:org", "ReadOnly"; not "my-secret" nor "Bearer abc"). Any value of a
// paging token is plain too.
bool is_plain_credential_text(std::string_view name, std::string_view text);

}  // namespace vuru::core::credentials
