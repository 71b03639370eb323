#pragma once
// The members of an agent status answer (agent_start, agent_stop), in their order, and the member
// names of a JSON object to compare them with.

#include <boost/json/value.hpp>

#include <string>
#include <vector>

namespace vuru::testing {

inline const std::vector<std::string> kAgentStatusKeys = {"phase",
                                                          "control_state",
                                                          "connection_id",
                                                          "expected_config_revision",
                                                          "applied_config_revision",
                                                          "http_registered_workers",
                                                          "websocket_registered_workers",
                                                          "ready_since_at_ms",
                                                          "last_error"};

inline std::vector<std::string> member_names(const boost::json::value& value) {
  std::vector<std::string> out;
  for (const auto& member : value.as_object()) out.emplace_back(member.key());
  return out;
}

}  // namespace vuru::testing
