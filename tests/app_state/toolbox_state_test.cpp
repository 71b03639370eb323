// The toolbox command with the state's exchange-rate cache: the rate table comes from the
// service through the signed-in session and is kept in the cache file.

#include <filesystem>
#include <fstream>

#include "tests/app_state/app_state_fixture.hpp"

namespace vuru::desktop::test {
namespace {

// Adjacent raw literals join into one JSON body. Rates are strings, here 7.1985 CNY to 1 USD. With
// is_stale false and stale_after_at in 2099 the table is still fresh at the second conversion,
// which the cache check needs.
constexpr std::string_view kRateTable =
    R"({"provider":"test-provider","base_code":"USD","rates":{"CNY":"7.1985","USD":"1"},"rate_count":2,)"
    R"("provider_updated_at":"2026-01-02T03:04:05Z","provider_next_update_at":null,)"
    R"("fetched_at":"2026-01-02T00:00:00Z","stale_after_at":"2099-01-01T00:00:00Z","is_stale":false,)"
    R"("revision":7,"recommended_client_cache_seconds":3600,"generated_at":"2026-01-02T00:00:01Z"})";

using ToolboxStateTest = AppStateTest;

TEST_F(ToolboxStateTest, ExchangeRatesComeFromTheServiceWithTheSessionAndAreCached) {
  go_online();
  fake_.rest().answer({"GET", "/api/v1/toolbox/exchange-rates/latest"}, FakeAnswer::json(std::string(kRateTable)));
  const auto convert = [&] {
    return call("toolbox_execute", R"({"request":{"tool_id":"exchange_rate","operation":"","input":"100"}})");
  };

  const auto first = convert();
  ASSERT_TRUE(first.resolved) << first.json;
  // 100 times 7.1985 is 719.85. The three escaped bytes are the UTF-8 form of the almost-equal
  // sign; the space after them ends the last hex escape, which would otherwise take in the digits
  // that follow.
  EXPECT_EQ(first.value().as_object().at("output"), "100 USD \xE2\x89\x88 719.85 CNY");
  // One fetch also guarantees that the loop below has a request to check, and it is the base for
  // the count at the end.
  ASSERT_EQ(count("GET", "/api/v1/toolbox/exchange-rates/latest"), 1u);
  for (const auto& request : fake_.rest().requests()) {
    if (request.path != "/api/v1/toolbox/exchange-rates/latest") continue;
    ASSERT_TRUE(session_->current());
    EXPECT_EQ(request.header("authorization"), "Bearer " + session_->current()->access_token);
  }
  std::ifstream file(desktop_.temp_folder() / "exchange-rates.json", std::ios::binary);
  const std::string stored{std::istreambuf_iterator<char>(file), {}};
  EXPECT_NE(stored.find(R"("provider":"test-provider")"), std::string::npos) << stored;

  // A fresh table answers from the cache.
  const auto second = convert();
  ASSERT_TRUE(second.resolved) << second.json;
  EXPECT_EQ(second.value().as_object().at("data").as_object().at("cache_status"), "local_cache");
  // Still 1 in total, so the second conversion sent no request.
  EXPECT_EQ(count("GET", "/api/v1/toolbox/exchange-rates/latest"), 1u);
}

}  // namespace
}  // namespace vuru::desktop::test
