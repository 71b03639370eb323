#pragma once
// Shape rules for the texts that end up in request lines, headers, the PAC script and certificate
// names: custom Host values and path prefixes. The client's change requests refuse what these
// rules refuse, and a project tree from the service is held to the same rules (and a little more)
// before it is accepted, so neither side can smuggle a line break or a quote into those places.
// The rules report which step failed; each caller words its own message.
//
// Texts are UTF-8; lengths count Unicode scalar values.

#include <cstddef>
#include <optional>
#include <string_view>

namespace vuru::core::project_tree {

inline constexpr std::size_t kMaxCustomHostChars = 261;
inline constexpr std::size_t kMaxPathPrefixChars = 1024;

// The number of Unicode scalar values (a malformed byte counts as one).
std::size_t count_chars(std::string_view text) noexcept;

// U+0000 to U+001F or U+007F to U+009F anywhere in the text.
bool has_control_character(std::string_view text) noexcept;

// A control character, a Unicode line or paragraph separator (U+2028, U+2029) or a quote (" or ').
// Such text cannot be placed in a header, a request line or a script string literal as it is.
bool has_unsafe_character(std::string_view text) noexcept;

enum class CustomHostFault {
  length,     // not 1 to kMaxCustomHostChars characters
  format,     // surrounding white space, or "/", "@", tab, line feed, form feed, carriage return, space
  authority,  // not an HTTP authority (see check_custom_host)
};

// A custom Host value: length, then format, then the authority shape: only letters, digits and
// !$&'()*+,-.:;=[]_~%; "[" and "]" at most one pair with "[" first; outside the brackets at most one
// ":"; inside at most 8; "%" only inside the brackets.
std::optional<CustomHostFault> check_custom_host(std::string_view value) noexcept;

enum class PathPrefixFault {
  too_long,            // more than kMaxPathPrefixChars characters
  no_leading_slash,    // not empty, not "/", and not beginning with "/"
  trailing_slash,      // longer than "/" and ending with "/"
  query_or_fragment,   // holds "?" or "#"
  control_character,   // holds U+0000 to U+001F or U+007F to U+009F
};

// A path prefix, in the order of the faults above. "" and "/" mean no prefix and pass.
std::optional<PathPrefixFault> check_path_prefix(std::string_view prefix) noexcept;

}  // namespace vuru::core::project_tree
