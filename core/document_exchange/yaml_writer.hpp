#pragma once
// A JSON value as YAML text: block style, members in the value's order, strings and keys in
// double quotes, null as ~, numbers in forms that YAML 1.1 and 1.2 readers read back exactly.
// Every character of a string reads back as itself, noncharacters (U+FFFF and the like) included.

#include <boost/json/value.hpp>

#include <string>

#include "core/common/result.hpp"

namespace vuru::core::document_exchange {

struct YamlWriteError {
  std::string message;  // the writer's own text
};

Result<std::string, YamlWriteError> yaml_text(const boost::json::value& value);

}  // namespace vuru::core::document_exchange
