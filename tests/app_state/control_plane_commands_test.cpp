// device_rename through the desktop shell against the fake service: renaming this device checks
// the session at the service once, after the tree event, and renaming another device does not.
// The commands' own behaviour is the control-plane context's test
// (tests/desktop/control_plane_context_test.cpp).

#include <boost/json.hpp>

#include "desktop/commands/control_plane_commands.hpp"
#include "tests/app_state/app_state_fixture.hpp"

namespace vuru::desktop::test {
namespace control_plane_cases {

constexpr std::string_view kOtherDevice = "0193a4b0-0000-7000-8000-0000000000e1";

class DeviceRenameStateTest : public AppStateTest {
 protected:
  std::vector<FakeRequest> requests_to(std::string_view method, std::string_view path) {
    std::vector<FakeRequest> out;
    for (auto& r : fake_.rest().requests())
      if (r.method == method && r.path == path) out.push_back(std::move(r));
    return out;
  }
  static boost::json::object error_of(const vuru::testing::IpcReply& reply) {
    EXPECT_FALSE(reply.resolved) << reply.json;
    return reply.value().is_object() ? reply.value().as_object() : boost::json::object{};
  }
};

TEST_F(DeviceRenameStateTest, RenamingThisDeviceChecksTheSessionOnceAfterTheEvent) {
  go_online();
  session_->answer_current_session();
  const std::string own = session_->device_id();
  session_->answer_rename(own, "新名字");
  session_->answer_rename(std::string(kOtherDevice), "other");
  const auto checks_before = count("GET", "/api/v1/auth/session");

  const auto other = call("device_rename", R"({"deviceId":")" + std::string(kOtherDevice) + R"(","request":{"name":"other"}})");
  ASSERT_TRUE(other.resolved) << other.json;
  EXPECT_EQ(count("GET", "/api/v1/auth/session"), checks_before);

  const auto renamed = call("device_rename", R"({"deviceId":")" + own + R"(","request":[" 新名字 "]})");
  ASSERT_TRUE(renamed.resolved) << renamed.json;
  EXPECT_EQ(renamed.value().at("value").at("name"), "新名字");
  EXPECT_EQ(count("GET", "/api/v1/auth/session"), checks_before + 1);
  // The name travels as given, spaces included.
  EXPECT_EQ(requests_to("PATCH", "/api/v1/devices/" + own).back().body, R"({"name":" 新名字 "})");
  // The tree event came before the check's own events.
  const auto all = take_events();
  ASSERT_FALSE(all.empty());
  std::size_t tree_at = all.size();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].kind == events::EventKind::project_tree && tree_at == all.size()) tree_at = i;
  ASSERT_LT(tree_at, all.size());
  for (std::size_t i = 0; i < tree_at; ++i) EXPECT_NE(all[i].kind, events::EventKind::auth_state);

  const auto bad_name = error_of(call("device_rename", R"({"deviceId":")" + own + R"(","request":{"name":"\t"}})"));
  EXPECT_EQ(bad_name.at("message"), "设备名称不能只包含空白字符");
  const auto both_bad = error_of(call("device_rename", R"({"deviceId":"nope","request":{"name":""}})"));
  EXPECT_EQ(both_bad.at("message"), "device_id 不是有效的 UUID");
}

}  // namespace control_plane_cases
}  // namespace vuru::desktop::test
