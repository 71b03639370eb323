// The REST bodies: members in order, PatchInput written bare (absent, null or the value).
#include "core/control_plane/control_plane.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vuru::core::control_plane {
namespace {

// Parsed from upper-case text but expected in lower case below, so the tests also pin the case in
// which ids are written.
const Uuid kGroup = Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF").value();
constexpr std::string_view kGroupText = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// Returns the error text when writing fails, so the comparison fails with a readable reason
// instead of dereferencing an empty result.
template <class T>
std::string text(const T& body) {
  auto written = json::to_text(body);
  return written ? *written : "write failed: " + written.error().text();
}

// Create bodies have no absent state: an empty optional is written as null, and false, zero and
// the empty string are written as they are.
TEST(ControlPlaneBodiesTest, CreateBodiesWriteEveryMember) {
  EXPECT_EQ(text(ProjectCreateBody{3, std::nullopt, "名字", "p1", true, 7}),
            R"({"expected_config_revision":3,"group_id":null,"name":"名字","slug":"p1","enabled":true,"sort_order":7})");
  // The leading space in the name must survive, since writing a body does not trim text.
  EXPECT_EQ(text(ProjectCreateBody{3, kGroup, " n", "p1", false, 0}),
            R"({"expected_config_revision":3,"group_id":")" + std::string(kGroupText) +
                R"(","name":" n","slug":"p1","enabled":false,"sort_order":0})");
  EXPECT_EQ(text(GroupCreateBody{0, std::nullopt, "g", 1}),
            R"({"expected_config_revision":0,"parent_id":null,"name":"g","sort_order":1})");
  EXPECT_EQ(text(DomainCreateBody{5, "web", true, "", 2, std::nullopt}),
            R"({"expected_config_revision":5,"domain_slug":"web","is_primary":true,"upstream_path_prefix":"",)"
            R"("upstream_host_mode":2,"upstream_host_value":null})");
  // The largest 64-bit unsigned value has to come out digit for digit. A detour through a double
  // would round it up to 18446744073709551616.
  EXPECT_EQ(text(ProjectTargetUpsertBody{18446744073709551615ULL, 2, "192.168.0.5", 443, false, true}),
            R"({"expected_config_revision":18446744073709551615,"target_scheme":2,"target_host":"192.168.0.5",)"
            R"("target_port":443,"tls_verify":false,"enabled":true})");
  EXPECT_EQ(text(ExpectedConfigRevisionBody{42}), R"({"expected_config_revision":42})");
}

// An unset member leaves no key at all, a null one writes the key with null, and a value is
// written directly with no wrapper object around it. Mixing up the first two would turn a field
// the caller did not mention into one sent as null.
TEST(ControlPlaneBodiesTest, PatchMembersAreAbsentNullOrBare) {
  using S = PatchInput<std::string>;
  using N = PatchInput<std::uint32_t>;
  using B = PatchInput<bool>;
  using G = PatchInput<Uuid>;
  EXPECT_EQ(text(GroupUpdateBody{4, G::unset(), S::of("g2"), N::unset()}),
            R"({"expected_config_revision":4,"name":"g2"})");
  EXPECT_EQ(text(GroupUpdateBody{4, G::null(), S::unset(), N::of(9)}),
            R"({"expected_config_revision":4,"parent_id":null,"sort_order":9})");
  EXPECT_EQ(text(GroupUpdateBody{4, G::of(kGroup), S::unset(), N::unset()}),
            R"({"expected_config_revision":4,"parent_id":")" + std::string(kGroupText) + R"("})");
  // With every patch unset only the expected revision remains, so that member is written
  // unconditionally.
  EXPECT_EQ(text(ProjectUpdateBody{1, G::unset(), S::unset(), B::unset(), N::unset()}),
            R"({"expected_config_revision":1})");
  // False and zero count as values here; a writer that tested for truth would drop them.
  EXPECT_EQ(text(ProjectUpdateBody{1, G::null(), S::of("n"), B::of(false), N::of(0)}),
            R"({"expected_config_revision":1,"group_id":null,"name":"n","enabled":false,"sort_order":0})");
  // An empty prefix is likewise a value, distinct from the unset prefix in the next two checks.
  EXPECT_EQ(text(DomainRoutingUpdateBody{2, S::of(""), N::of(3), S::of("api:8080"), B::of(false)}),
            R"({"expected_config_revision":2,"upstream_path_prefix":"","upstream_host_mode":3,)"
            R"("upstream_host_value":"api:8080","is_primary":false})");
  // Null is written for a boolean patch just as for a string one; the body does not judge whether
  // it makes sense for the field.
  EXPECT_EQ(text(DomainRoutingUpdateBody{2, S::unset(), N::unset(), S::null(), B::null()}),
            R"({"expected_config_revision":2,"upstream_host_value":null,"is_primary":null})");
  EXPECT_EQ(text(DomainRoutingUpdateBody{2, S::unset(), N::unset(), S::unset(), B::unset()}),
            R"({"expected_config_revision":2})");
}

TEST(ControlPlaneBodiesTest, BodiesFromRequests) {
  // The command request carries the group id as text while the body holds a Uuid, so the parsed
  // patch is handed to project_update_body as a separate argument.
  ProjectUpdateCommandRequest update{8, PatchInput<std::string>::of(std::string(kGroupText)),
                                     PatchInput<std::string>::unset(), PatchInput<bool>::of(true),
                                     PatchInput<std::uint32_t>::null()};
  EXPECT_EQ(text(project_update_body(update, PatchInput<Uuid>::of(kGroup))),
            R"({"expected_config_revision":8,"group_id":")" + std::string(kGroupText) +
                R"(","enabled":true,"sort_order":null})");
  // Spaces on both sides of the name pass through the conversion unchanged.
  GroupCreateCommandRequest group{2, std::nullopt, " 分组 ", 3};
  EXPECT_EQ(text(group_create_body(group, std::nullopt)),
            R"({"expected_config_revision":2,"parent_id":null,"name":" 分组 ","sort_order":3})");
  // The empty prefix stays set and the three unset members stay absent, so the conversion keeps
  // the patch states apart.
  DomainRoutingUpdateCommandRequest routing{6, PatchInput<std::string>::of(""), PatchInput<std::uint32_t>::unset(),
                                            PatchInput<std::string>::unset(), PatchInput<bool>::unset()};
  EXPECT_EQ(text(domain_routing_update_body(routing)), R"({"expected_config_revision":6,"upstream_path_prefix":""})");
  // The two flags have opposite values, so swapping them in the conversion would change the text.
  ProjectTargetUpsertCommandRequest target{1, 1, "localhost", 3000, true, false};
  EXPECT_EQ(text(target_upsert_body(target)),
            R"({"expected_config_revision":1,"target_scheme":1,"target_host":"localhost","target_port":3000,)"
            R"("tls_verify":true,"enabled":false})");
}

}  // namespace
}  // namespace vuru::core::control_plane
