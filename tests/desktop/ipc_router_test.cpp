#include "desktop/ipc/ipc_router.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vuru::desktop::ipc {
namespace {

TEST(PageCallTest, ReadsTheBridgesTextMessages) {
  auto call = parse_page_call(R"({"id":12,"cmd":"settings_update","payload":{"request":{"b":1,"a":2}}})");
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->id, 12u);
  EXPECT_EQ(call->command, "settings_update");
  // Member order survives, which is why the page posts text rather than objects.
  const auto& request = call->payload.at("request").as_object();
  EXPECT_EQ(request.begin()->key(), "b");

  auto bare = parse_page_call(R"({"id":1,"cmd":"app_get_version"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->payload.is_object());
  EXPECT_TRUE(bare->payload.as_object().empty());

  for (const char* bad : {"", "[]", R"({"cmd":"x"})", R"({"id":-1,"cmd":"x"})", R"({"id":1.5,"cmd":"x"})",
                          R"({"id":1,"cmd":2})", R"({"id":1,"cmd":"x"} trailing)"}) {
    EXPECT_FALSE(parse_page_call(bad).has_value()) << bad;
  }
}

TEST(ReplyTest, SettlesOnceAndIgnoresLaterCalls) {
  std::vector<std::pair<bool, std::string>> settled;
  Reply reply{[&](bool resolved, std::string json) { settled.emplace_back(resolved, std::move(json)); }};
  Reply moved = std::move(reply);
  EXPECT_TRUE(reply.settled());  // NOLINT: a moved-from reply settles nothing
  reply.resolve(1);
  moved.reject_text("no");
  moved.resolve(2);
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_FALSE(settled[0].first);
  EXPECT_EQ(settled[0].second, "\"no\"");
}

}  // namespace
}  // namespace vuru::desktop::ipc
