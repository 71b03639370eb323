#pragma once
// The header names a Connection field lists, which a tunnel drops as hop-by-hop along with the
// fixed ones.

#include <set>
#include <string>
#include <string_view>

namespace vuru::core::tunnel_common {

// Adds to `names` the lower-cased names `value` lists: comma-separated, blanks (" \t\n\f\r")
// around each trimmed, empty members skipped. False when a member is no HTTP token; the names
// before it are added by then.
bool add_connection_tokens(std::string_view value, std::set<std::string>& names);

}  // namespace vuru::core::tunnel_common
