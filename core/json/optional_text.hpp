#pragma once
// An optional text member of a JSON object built by hand (boost::json), for the records that have
// no codec: the text, or null where there is none.

#include <boost/json/value.hpp>

#include <optional>
#include <string>

namespace vuru::core::json {

inline boost::json::value text_or_null(const std::optional<std::string>& text) {
  return text ? boost::json::value(boost::json::string(*text)) : boost::json::value(nullptr);
}

}  // namespace vuru::core::json
