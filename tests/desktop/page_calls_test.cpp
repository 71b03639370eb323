#include "desktop/shell/ipc_bridge_script.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdint>
#include <string>

namespace vuru::desktop::shell {
namespace {

// The page runs the body with the argument as `call`; what the body parses is what the page gets.
boost::json::array parsed(const PageCall& call) { return boost::json::parse(call.argument).as_array(); }

TEST(PageCallsTest, RepliesAndEventsShareOneBodyPerKindAndCarryTheirValuesAsData) {
  struct Case {
    const char* json;  // a reply or payload as the JSON writer gives it
  };
  const Case cases[] = {
      {R"({"items":[{"id":"a"}],"total":1})"},
      {R"("text with \" quote ] bracket and \u2028 separator")"},
      {R"({"__proto__":{"polluted":true},"code":"X"})"},
      {"null"},
  };
  const PageCall first_reply = settle_call(1, true, "{}");
  const PageCall first_event = emit_call("capture://changed", "{}");
  EXPECT_NE(first_reply.body, first_event.body);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const PageCall reply = settle_call(42u, false, c.json);
    // The same text every time: WebKit compiles it once instead of keeping a script per reply.
    EXPECT_EQ(reply.body, first_reply.body);
    EXPECT_EQ(reply.body.find(c.json), std::string_view::npos);
    const auto values = parsed(reply);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].to_number<std::uint64_t>(), 42u);
    EXPECT_EQ(values[1], false);
    EXPECT_EQ(values[2], boost::json::parse(c.json));

    const PageCall event = emit_call("realtime://state \"quoted\"", c.json);
    EXPECT_EQ(event.body, first_event.body);
    const auto delivered = parsed(event);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0], "realtime://state \"quoted\"");
    EXPECT_EQ(delivered[1], boost::json::parse(c.json));
  }
  EXPECT_EQ(parsed(settle_call(7, true, "[1]"))[1], true);
}

}  // namespace
}  // namespace vuru::desktop::shell
