// Reading the service's public request ticket.

#include <gtest/gtest.h>

#include "core/request_execution/public_request_ticket.hpp"

namespace vuru::core::request_execution {
namespace {

// Builds the JSON by hand so that it can be malformed on purpose. extra goes in just before the
// closing brace and must bring its own leading comma.
std::string ticket_text(std::string_view behavior, bool with_expiry, std::string_view extra = "") {
  std::string text = R"({"ticket":"t","ticket_header":"x-vuru-ticket","project_id":"0190a000-0000-7000-8000-000000000001",)"
                     R"("domain_id":"0190a000-0000-7000-8000-000000000002","developer_request_id":"0190a000-0000-7000-8000-000000000003",)"
                     R"("request_origin":"NETWORK_COMPOSER","ip_policy_behavior":")" +
                     std::string(behavior) + "\"";
  if (with_expiry) text += R"(,"expires_at":"2026-12-16T00:00:00Z")";
  text += extra;
  return text + "}";
}

// Unknown members such as "future" are ignored, so the service can add some. A missing expires_at,
// a behavior in the wrong case and a repeated member each make the whole ticket unreadable.
TEST(PublicRequestTicket, RequiresEveryMemberAndExactNames) {
  auto ok = json::from_text<PublicRequestTicketResponse>(ticket_text("DEVELOPER_AUTHORIZED_BYPASS", true, R"(,"future":1)"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->ip_policy_behavior, IpPolicyBehavior::DEVELOPER_AUTHORIZED_BYPASS);
  EXPECT_FALSE(json::from_text<PublicRequestTicketResponse>(ticket_text("ENFORCE", false)));
  EXPECT_FALSE(json::from_text<PublicRequestTicketResponse>(ticket_text("enforce", true)));
  // "ticket" now appears twice; neither value may win silently.
  EXPECT_FALSE(json::from_text<PublicRequestTicketResponse>(ticket_text("ENFORCE", true, R"(,"ticket":"again")")));
}

}  // namespace
}  // namespace vuru::core::request_execution
