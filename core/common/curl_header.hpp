#pragma once
// A request header as curl's --header and libcurl's CURLOPT_HTTPHEADER take it.

#include <string>
#include <string_view>

namespace vuru::core {

// "Name: value", or "Name;" for a value of nothing but blanks: curl takes "Name: " for "leave
// this header out" and sends "Name;" as the header with an empty value.
inline std::string curl_header_line(std::string_view name, std::string_view value) {
  if (value.find_first_not_of(" \t") == std::string_view::npos) return std::string(name) + ";";
  return std::string(name) + ": " + std::string(value);
}

}  // namespace vuru::core
