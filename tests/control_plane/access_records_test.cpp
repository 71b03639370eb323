// The project event record, the access change bodies and the two enumerations.
#include "core/control_plane/control_plane.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vuru::core::control_plane {
namespace {

// The two ids differ in their last digit, so a project id and a device id written in each other's
// place would show.
constexpr std::string_view kA = "00000000-0000-0000-0000-00000000000a";
constexpr std::string_view kB = "00000000-0000-0000-0000-00000000000b";

// Expands the marks $A and $B to full ids to keep the expected JSON short. Searching from the
// start again after each replacement ends because the ids contain no dollar sign.
std::string ids(std::string text) {
  for (auto [mark, id] : {std::pair{"$A", kA}, std::pair{"$B", kB}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, 2, id);
  }
  return text;
}

// The fields not assigned here, from_device_id, from_device_name and error_code, must be written
// as null rather than left out.
TEST(AccessRecordsTest, ActivationEventIdIsANumber) {
  ProjectActivationEventResponse event;
  event.id = 42;
  event.project_id = Uuid::parse(kA).value();
  event.event_type = 3;
  event.to_device_id = Uuid::parse(kB).value();
  event.to_device_name = "pc";
  event.activation_generation = 5;
  event.config_revision = 9;
  event.reason_code = "MANUAL";
  // 1714550400 is 19844 whole days and 28800 seconds after the epoch, which gives 08:00:00Z on
  // 2024-05-01.
  event.occurred_at = Timestamp::from_unix(1714550400);
  EXPECT_EQ(json::to_text(event).value(),
            ids(R"({"id":42,"project_id":"$A","event_type":3,"from_device_id":null,"to_device_id":"$B",)"
                R"("from_device_name":null,"to_device_name":"pc","activation_generation":5,"config_revision":9,)"
                R"("reason_code":"MANUAL","error_code":null,"occurred_at":"2024-05-01T08:00:00Z"})"));
}

TEST(AccessRecordsTest, ChangeBodies) {
  EXPECT_EQ(json::to_text(DomainIpRuleCreateBody{3, 1, "10.0.0.0/8", std::nullopt, true, std::nullopt}).value(),
            R"({"expected_policy_revision":3,"rule_type":1,"cidr":"10.0.0.0/8","description":null,"enabled":true,)"
            R"("expires_at":null})");
  // An expiry of zero seconds is a real time and is written as the 1970 date; only an empty
  // optional becomes null, as in the create body above.
  EXPECT_EQ(json::to_text(DomainIpRuleUpdateBody{3, "10.1.0.0/16", "x", false, Timestamp::from_unix(0)}).value(),
            R"({"expected_policy_revision":3,"cidr":"10.1.0.0/16","description":"x","enabled":false,)"
            R"("expires_at":"1970-01-01T00:00:00Z"})");
  EXPECT_EQ(json::to_text(DomainIpPolicyUpdateBody{12, 2}).value(), R"({"expected_revision":12,"ip_mode":2})");
}

// The spellings differ by type: the policy behaviour is written in upper case, the sync status in
// lower case.
TEST(AccessRecordsTest, EnumerationTexts) {
  EXPECT_EQ(json::to_text(IpPolicyBehavior::enforce).value(), R"("ENFORCE")");
  EXPECT_EQ(json::to_text(IpPolicyBehavior::developer_authorized_bypass).value(), R"("DEVELOPER_AUTHORIZED_BYPASS")");
  EXPECT_EQ(json::to_text(ProjectTreeSyncStatus::synchronized).value(), R"("synchronized")");
  EXPECT_EQ(json::to_text(ProjectTreeSyncStatus::skipped).value(), R"("skipped")");
  EXPECT_EQ(json::to_text(ProjectTreeSyncStatus::failed).value(), R"("failed")");
  EXPECT_EQ(json::from_text<IpPolicyBehavior>(R"("DEVELOPER_AUTHORIZED_BYPASS")").value(),
            IpPolicyBehavior::developer_authorized_bypass);
}

}  // namespace
}  // namespace vuru::core::control_plane
