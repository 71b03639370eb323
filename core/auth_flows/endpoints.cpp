/*
 * Builds the two verify paths by placing the challenge id between a collection path and "/verify",
 * without a leading slash.
 */
#include "core/auth_flows/endpoints.hpp"

namespace vuru::core::auth_flows {

std::string sms_challenge_verify_path(const Uuid& challenge_id) {
  return std::string(paths::kSmsChallenges) + "/" + challenge_id.to_string() + "/verify";
}

std::string human_challenge_verify_path(const Uuid& challenge_id) {
  return std::string(paths::kHumanChallenges) + "/" + challenge_id.to_string() + "/verify";
}

}  // namespace vuru::core::auth_flows
