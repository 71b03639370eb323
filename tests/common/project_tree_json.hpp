#pragma once
// A project tree with only this device, as the fake answers GET api/v1/project-tree.

#include <cstdint>
#include <string>

namespace vuru::desktop::test {

inline std::string project_tree_json(std::uint64_t revision, const std::string& device_id,
                                     const std::string& installation_id) {
  return R"({"config_revision":)" + std::to_string(revision) +
         R"(,"project_host_suffix":"vuru.example","groups":[],"projects":[],"devices":[{"id":")" + device_id +
         R"(","installation_id":")" + installation_id +
         R"(","name":"dev","status":1,"online":true,"is_current":true,"last_seen_at":null}]})";
}

}  // namespace vuru::desktop::test
