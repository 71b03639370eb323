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

namespace vuru::core::credentials {

inline constexpr std::array<std::string_view, 12> kCredentialNameFragments = {
    "authorization", "proxyauthorization", "cookie", "setcookie", "password",   "passwd",
    "secret",        "token",              "session", "apikey",   "privatekey", "signature"};

// The service's own public request ticket, and a bare X-Auth header.
inline constexpr std::array<std::string_view, 2> kCredentialWholeNames = {"xvexlinpublicrequestticket", "xauth"};

bool is_credential_name(std::string_view name);

// Whether a name is a paging token's ("NextToken", "nextPageToken", "page_token",
// "continuationToken"...): a credential name by its words, but whose values only point into a list.
bool is_paging_token_name(std::string_view name);

// Whether a credential name is a password's ("password", "passwd"...).
bool is_password_name(std::string_view name);

// The name reduced as the name test reduces it: ASCII letters and digits, lower-cased.
std::string reduced_name(std::string_view name);

}  // namespace vuru::core::credentials
