#pragma once
// A JSON Schema (draft-07 vocabulary) inferred from one sample value.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace vuru::core::json {

// What an inferred object schema says of members its sample lacks.
enum class ExtraMembers {
  unstated,  // no "additionalProperties"
  allowed,   // "additionalProperties": true
  refused,   // "additionalProperties": false
};

// {"type": ...} for a scalar (an integer of either sign is "integer", any other number "number");
// an array adds "items", inferred from its first element ({} when it is empty); an object adds
// "properties" (one per member, in the sample's order; of a repeated key the last value counts),
// "required" (every key once, in byte order) and, as `extra` says, "additionalProperties".
boost::json::object infer_schema(const boost::json::value& sample, ExtraMembers extra);

}  // namespace vuru::core::json
