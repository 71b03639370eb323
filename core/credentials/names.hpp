#pragma once
// The one test of whether a name (a header, a query or form parameter, a JSON member, a schema
// property) names a credential, asked by the safe capture export, the import from captures, the
// code snippets, the logs and the public document portal (whose page script holds a copy of the
// fragments).
//
// A name is reduced to its ASCII letters and digits, lower-cased ("X-Client_Secret" becomes
// "xclientsecret"). It names a credential when the reduced text contains one of the fragments, or
// equals one of the whole names (names that hold no fragment but carry a credential all the same).

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vuru::core::credentials {

inline constexpr std::array<std::string_view, 12> kCredentialNameFragments = {
    "authorization", "proxyauthorization", "cookie", "setcookie", "password",   "passwd",
    "secret",        "token",              "session", "apikey",   "privatekey", "signature"};

// The service's own public request ticket, and a bare X-Auth header.
inline constexpr std::array<std::string_view, 2> kCredentialWholeNames = {"xvexlinpublicrequestticket", "xauth"};

// Beside the two lists, a name whose words (split at every byte but a letter or digit and where a
// small letter meets a capital: "DB_PASS", "xAuthKey") end as a password's ("pass", "pwd",
// "passphrase"), a key's ("access key", "account key", "auth key", "client key data", "access
// key id"...), or an upper-case variable's "..._KEY" whose first word is not a key of data
// ("STRIPE_KEY", not "PRIMARY_KEY"), or that is the one word "auth", names a credential too.
bool is_credential_name(std::string_view name);

// A credential name of a query or form pair: beside the above, "key" (an API key), "sig" (a signed
// URL's signature) and "code" (an authorization code).
bool is_pair_credential_name(std::string_view name);

// Whether a credential name names a setting or a measure of the credential ("session_timeout",
// "password_min_length", "token_ttl", "max_tokens"), whose numbers are no secret.
bool is_setting_name(std::string_view name);

// The lower-cased words of a name (see is_credential_name).
std::vector<std::string> name_words(std::string_view name);

// Whether a name is a paging token's ("NextToken", "nextPageToken", "page_token",
// "continuationToken"...): a credential name by its words, but whose values only point into a list.
bool is_paging_token_name(std::string_view name);

// Whether a credential name is a password's ("password", "passwd"...).
bool is_password_name(std::string_view name);

// The name reduced as the name test reduces it: ASCII letters and digits, lower-cased.
std::string reduced_name(std::string_view name);

}  // namespace vuru::core::credentials
