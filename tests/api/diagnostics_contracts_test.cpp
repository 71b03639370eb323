/*
 * Gives every contract field a distinct value and checks that the diagnostics form writes seven
 * members in a fixed order, with both protocol versions as bare numbers and the last value, `r7`,
 * left out.
 */
#include "core/api/diagnostics_contracts.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace vuru::core::api {
namespace {

TEST(DiagnosticsContractsTest, WritesTheSevenMembersInOrderWithNumbersAsNumbers) {
  ProductContracts contracts{"a1", "b2", "c3", "d4", 2, 3, "1.9.0", "r7"};
  auto text = json::to_text(DiagnosticsContracts::of(contracts));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"openapi_sha256":"a1","agent_proto_sha256":"b2","realtime_asyncapi_sha256":"c3",)"
            R"("realtime_event_catalog_sha256":"d4","agent_protocol_version":2,"realtime_protocol_version":3,)"
            R"("server_openapi_version":"1.9.0"})");
}

}  // namespace
}  // namespace vuru::core::api
