#include "core/json/schema_inference.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace vuru::core::json {

// Walks one sample value recursively and builds the matching schema from the inside out, passing
// `extra` down unchanged so that objects at every depth follow the same rule. The kind the value
// is stored as decides the type, not its magnitude: a double holding 2.0 gives "number".
boost::json::object infer_schema(const boost::json::value& sample, ExtraMembers extra) {
  boost::json::object schema;
  switch (sample.kind()) {
    case boost::json::kind::null: schema["type"] = "null"; break;
    case boost::json::kind::bool_: schema["type"] = "boolean"; break;
    case boost::json::kind::int64:
    case boost::json::kind::uint64: schema["type"] = "integer"; break;
    case boost::json::kind::double_: schema["type"] = "number"; break;
    case boost::json::kind::string: schema["type"] = "string"; break;
    case boost::json::kind::array: {
      const auto& array = sample.get_array();
      schema["type"] = "array";
      // Later elements are not looked at, so [1, "a"] is described as an array of integers.
      schema["items"] = array.empty() ? boost::json::object{} : infer_schema(array.front(), extra);
      break;
    }
    case boost::json::kind::object: {
      boost::json::object properties;
      std::vector<std::string> keys;
      for (const auto& member : sample.get_object()) {
        properties[member.key()] = infer_schema(member.value(), extra);
        keys.emplace_back(member.key());
      }
      // std::unique drops only neighbouring repeats, so the keys must be sorted first.
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      boost::json::array required;
      for (auto& key : keys) required.emplace_back(key);
      schema["type"] = "object";
      schema["properties"] = std::move(properties);
      schema["required"] = std::move(required);
      // The comparison supplies the boolean: true for allowed, false for refused.
      if (extra != ExtraMembers::unstated) schema["additionalProperties"] = extra == ExtraMembers::allowed;
      break;
    }
  }
  return schema;
}

}  // namespace vuru::core::json
