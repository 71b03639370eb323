// Each command module's identifier reader keeps its own wording and its own nil rule; the modules
// share a folder (and a translation unit when batched), so a reader must never resolve to another
// module's.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/commands/account_commands.hpp"
#include "desktop/commands/capture_commands.hpp"
#include "desktop/commands/control_plane_commands.hpp"
#include "desktop/commands/device_commands.hpp"
#include "desktop/commands/document_command_frame.hpp"
#include "desktop/commands/document_key_commands.hpp"
#include "desktop/commands/network_commands.hpp"
#include "desktop/commands/notification_commands.hpp"
#include "desktop/commands/usage_commands.hpp"
#include "desktop/commands/uuid_argument.hpp"
#include "desktop/commands/webhook_commands.hpp"

namespace vuru::desktop::commands {
namespace {

using IdentifierReader = std::function<core::Result<core::Uuid, core::CommandError>(std::string_view, std::string_view)>;

struct IdentifierReaderCase {
  std::string module;
  IdentifierReader read;
  std::string not_a_uuid;  // message for "x-id" and the text "zz"
  std::string nil;         // message for the nil UUID; empty where the nil UUID passes
};

constexpr std::string_view kNilIdentifierText = "00000000-0000-0000-0000-000000000000";
constexpr std::string_view kSomeIdentifierText = "{6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11}";

TEST(IdentifierReaders, EveryModuleKeepsItsWordingAndNilRule) {
  const std::vector<IdentifierReaderCase> cases{
      {"sign-in", sign_in_identifier_args::parse_uuid_arg, "x-id不是有效UUID", "x-id不是有效UUID"},
      {"account", account_commands::parse_uuid_arg, "x-id不是有效UUID", ""},
      {"usage", usage_commands::parse_uuid_arg, "x-id不是有效UUID", ""},
      {"device", device_commands::parse_uuid_arg, "x-id 不是有效 UUID", "x-id 不能是 Nil UUID"},
      {"webhook", webhook_commands::parse_uuid_arg, "x-id 不是有效 UUID", "x-id 不能是 Nil UUID"},
      {"notification", notification_commands::parse_uuid_arg, "x-id 不是有效 UUID", "x-id 不能是 Nil UUID"},
      {"document", document_commands::parse_uuid_arg, "x-id 不是有效 UUID", "x-id 不能是 Nil UUID"},
      {"document key", document_key_commands::parse_uuid_arg, "x-id 不是有效 UUID", "x-id 不能是 Nil UUID"},
      {"network", network_commands::parse_uuid_arg, "x-id 不是有效的 UUID", "x-id 不是有效的 UUID"},
      {"control plane", control_plane_commands::parse_uuid_arg, "x-id 不是有效的 UUID", "x-id 不是有效的 UUID"},
      {"capture", parse_capture_uuid_arg, "x-id 不是有效的 UUID", "x-id 不能是 Nil UUID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    auto read = c.read("x-id", kSomeIdentifierText);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->to_string(), "6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11");

    auto junk = c.read("x-id", "zz");
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().category, "VALIDATION");
    EXPECT_EQ(junk.error().code, "INVALID_UUID");
    EXPECT_EQ(junk.error().message, c.not_a_uuid);
    EXPECT_FALSE(junk.error().retryable);
    EXPECT_FALSE(junk.error().status);

    auto nil = c.read("x-id", kNilIdentifierText);
    if (c.nil.empty()) {
      ASSERT_TRUE(nil);
      EXPECT_TRUE(nil->is_nil());
    } else {
      ASSERT_FALSE(nil);
      EXPECT_EQ(nil.error().code, "INVALID_UUID");
      EXPECT_EQ(nil.error().message, c.nil);
    }
  }
}

}  // namespace
}  // namespace vuru::desktop::commands
