#pragma once
// Pretty-printed JSON text for stored files: one member or element per line, two spaces of
// indentation per level, ": " between key and value, empty containers as [] and {}, no line break
// after the last closing bracket. Members keep the order the value holds them in; strings and
// numbers are written as the compact Writer writes them.

#include <functional>
#include <string>

#include <boost/json/value.hpp>

namespace vuru::core::json {

std::string pretty_text(const boost::json::value& value);

// Writes a value that is neither an object nor an array.
using ScalarWriter = std::function<void(std::string& out, const boost::json::value& scalar)>;

// The same layout with every scalar written by `write_scalar` (keys stay JSON strings).
std::string pretty_text(const boost::json::value& value, const ScalarWriter& write_scalar);

}  // namespace vuru::core::json
