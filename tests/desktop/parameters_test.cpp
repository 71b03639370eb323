// The argument reader: which failure a call is rejected with when several things are wrong, and
// how identifier arguments are read.

#include "desktop/ipc/parameters.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::ipc {
namespace {

using testing::DesktopDriver;

constexpr std::string_view kId = "6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11";

// Holds what the page would receive: the resolved flag and the reply text parsed back to JSON.
// Tests keep it in an optional, so an empty one means the reply has not settled yet.
struct SettledCall {
  bool resolved = false;
  boost::json::value value;
};

// The reply handler keeps a reference to `settled`, so the optional must outlive the invocation. A
// reply dropped unsettled still calls its handler, which is why each test declares the optional
// first: locals are destroyed in reverse order. A payload that fails to parse marks the test
// failed but carries on with a null payload.
Invocation invocation_of(std::string_view payload, std::optional<SettledCall>& settled) {
  auto parsed = core::json::parse_value(payload);
  EXPECT_TRUE(parsed) << payload;
  Invocation invocation{"some_command", parsed ? std::move(*parsed) : boost::json::value{}, "main", {}};
  invocation.reply = Reply{[&settled](bool resolved, std::string json_text) {
    settled = SettledCall{resolved, boost::json::parse(json_text)};
  }};
  return invocation;
}

// The guard refusal used below. Its message is what tells a refusal apart from an identifier check
// in the replies.
core::CommandError offline() { return core::CommandError::online_authentication_required("需要连接 Server"); }

// A good identifier is read first and must leave the reader ok, so the later failure can only come
// from captureId. The reply names that argument capture_id, although the payload key is in camel
// case.
TEST(Parameters, UuidArgumentsAreNamedInSnakeCaseAndFollowTheirRule) {
  DesktopDriver desktop;
  std::optional<SettledCall> settled;
  auto invocation = invocation_of(R"({"captureId":"zz","projectId":"6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11"})", settled);
  Parameters p{desktop, invocation};
  const auto project = p.uuid("projectId", UuidRule::nil_as_invalid);
  EXPECT_EQ(project.to_string(), kId);
  EXPECT_TRUE(p.ok());
  (void)p.uuid("captureId", UuidRule::nil_named);
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(p.failure().empty());  // no argument text: the check failed
  p.reject(invocation);
  ASSERT_TRUE(settled);
  EXPECT_FALSE(settled->resolved);
  EXPECT_EQ(settled->value.at("code"), "INVALID_UUID");
  EXPECT_EQ(settled->value.at("message"), "capture_id 不是有效的 UUID");
}

// A key holding null and a key missing from the payload both give an empty optional, and neither
// counts as a failure. That separates them from a malformed identifier.
TEST(Parameters, OptionalUuidGivesNothingWhenAbsentOrNull) {
  DesktopDriver desktop;
  std::optional<SettledCall> settled;
  auto invocation = invocation_of(R"({"beforeId":null})", settled);
  Parameters p{desktop, invocation};
  EXPECT_FALSE(p.optional_uuid("beforeId", UuidRule::resource));
  EXPECT_FALSE(p.optional_uuid("afterId", UuidRule::resource));
  EXPECT_TRUE(p.ok());
}

// The kinds rank: an argument that cannot be read, then a guard's refusal, then an identifier
// check; within a kind the first failure counts, whatever order the calls come in.
TEST(Parameters, TheEarliestKindOfFailureIsTheReply) {
  // One of the two expected fields is filled in each row. An empty expected_text selects the
  // comparison with the error object's message.
  struct Case {
    std::string what;
    std::string payload;
    bool refuse;  // a guard refuses, after the reads below
    std::string expected_text;      // a text rejection, or
    std::string expected_message;   // the error object's message
  };
  // In the first row both identifiers are "zz" and `enabled` is missing, so three things are wrong
  // and the missing key is reported. In the last row projectId is good and domainId is the nil
  // UUID, which nil_as_invalid reports with the same message as malformed text.
  const std::vector<Case> cases{
      {"a missing argument after a bad identifier", R"({"projectId":"zz","domainId":"zz"})", false,
       "invalid args `enabled` for command `some_command`: command some_command missing required key enabled", ""},
      {"a missing argument beats a refusal too", R"({"projectId":"zz","domainId":"zz"})", true,
       "invalid args `enabled` for command `some_command`: command some_command missing required key enabled", ""},
      {"a refusal after a bad identifier", R"({"projectId":"zz","domainId":"zz","enabled":true})", true, "",
       "需要连接 Server"},
      {"the first bad identifier", R"({"projectId":"zz","domainId":"yy","enabled":true})", false, "",
       "project_id 不是有效的 UUID"},
      {"the second when the first is good",
       R"({"projectId":"6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11","domainId":"00000000-0000-0000-0000-000000000000","enabled":true})",
       false, "", "domain_id 不是有效的 UUID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DesktopDriver desktop;
    std::optional<SettledCall> settled;
    auto invocation = invocation_of(c.payload, settled);
    // The reads below run against the ranking: the identifier checks come first and the required
    // argument last. A reader that simply kept its first failure would answer with project_id in
    // the first three rows.
    Parameters p{desktop, invocation};
    (void)p.uuid("projectId", UuidRule::nil_as_invalid);
    (void)p.uuid("domainId", UuidRule::nil_as_invalid);
    (void)p.required<bool>("enabled");
    // The refusal comes after every read. In the third row it displaces the identifier failure
    // already recorded, while in the second it must not displace the missing argument.
    if (c.refuse) p.refuse(offline());
    ASSERT_FALSE(p.ok());
    p.reject(invocation);
    ASSERT_TRUE(settled);
    EXPECT_FALSE(settled->resolved);
    // A text rejection arrives as a bare JSON string, the other kinds as an object with a message,
    // so the two need different comparisons.
    if (!c.expected_text.empty()) {
      EXPECT_EQ(settled->value, boost::json::value(c.expected_text));
    } else {
      ASSERT_TRUE(settled->value.is_object());
      EXPECT_EQ(settled->value.at("message"), boost::json::value(c.expected_message));
    }
  }
}

// A failed identifier check leaves the state readable, and a missing state is a text that ranks
// before the check.
TEST(Parameters, StateIsReadAfterAFailedCheckAndItsAbsenceRanksFirst) {
  {
    DesktopDriver desktop;
    desktop.manage_state();
    std::optional<SettledCall> settled;
    auto invocation = invocation_of(R"({"projectId":"zz"})", settled);
    Parameters p{desktop, invocation};
    (void)p.uuid("projectId", UuidRule::nil_as_invalid);
    // The failed check has already made the reader not ok, yet the state is still handed out. The
    // empty failure text confirms that reading it added no text rejection.
    EXPECT_NE(p.state(), nullptr);
    EXPECT_TRUE(p.failure().empty());
  }
  {
    // This driver never gets manage_state(), so there is no state to find.
    DesktopDriver desktop;
    std::optional<SettledCall> settled;
    auto invocation = invocation_of(R"({"projectId":"zz"})", settled);
    Parameters p{desktop, invocation};
    (void)p.uuid("projectId", UuidRule::nil_as_invalid);
    // The guard would refuse with the offline error, but the result is null for want of a state,
    // and the reply below must carry the missing-state text instead.
    EXPECT_EQ(p.guarded_state([](const AppState&) { return std::optional<core::CommandError>{offline()}; }), nullptr);
    p.reject(invocation);
    ASSERT_TRUE(settled);
    ASSERT_TRUE(settled->value.is_string());
    EXPECT_NE(std::string(settled->value.as_string()).find("state not managed"), std::string::npos);
  }
}

}  // namespace
}  // namespace vuru::desktop::ipc
