#pragma once
// A JSON value as YAML text: block style, members in the value's order, strings and keys in
// double quotes, null as ~, numbers in forms that YAML 1.1 and 1.2 readers read back exactly.
// Every character of a string reads back as itself, noncharacters (U+FFFF and the like) included.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

#include "core/common/result.hpp"

namespace vuru::core::document_exchange {

struct YamlWriteError {
  std::string message;  // the writer's own text
};

Result<std::string, YamlWriteError> yaml_text(const boost::json::value& value);
// The same with each string that NumberTags::untag made with `number_marker` written as its
// digits, a plain scalar (number_texts.hpp).
Result<std::string, YamlWriteError> yaml_text(const boost::json::value& value, std::string_view number_marker);

}  // namespace vuru::core::document_exchange
