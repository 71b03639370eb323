#pragma once
// The one test of whether a name (a header, a query or form parameter, a JSON member, a schema
// property) names a credential, asked by the safe capture export, the import from captures, the
// code snippets and the public document portal (whose page script holds a copy of both lists).
//
// A name is reduced to its ASCII letters and digits, lower-cased ("X-Client_Secret" becomes
// "xclientsecret"). It names a credential when the reduced text contains one of the fragments, or
// equals one of the whole names (names that hold no fragment but carry a credential all the same).

#include <array>
#include <string_view>

namespace vuru::core {

inline constexpr std::array<std::string_view, 12> kCredentialNameFragments = {
    "authorization", "proxyauthorization", "cookie", "setcookie", "password",   "passwd",
    "secret",        "token",              "session", "apikey",   "privatekey", "signature"};

// The service's own public request ticket, and a bare X-Auth header.
inline constexpr std::array<std::string_view, 2> kCredentialWholeNames = {"xvexlinpublicrequestticket", "xauth"};

bool is_credential_name(std::string_view name);

}  // namespace vuru::core
