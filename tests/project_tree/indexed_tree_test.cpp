// The whole-tree checks that decide whether a tree from the service is accepted, and the lookups
// of an accepted tree.
#include "core/project_tree/project_tree.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/project_tree/tree_fixture.hpp"

namespace vuru::core::project_tree::test {
namespace {

// Turns the three possible outcomes into one string: "accepted", the message of a protocol error,
// or a marked text for another kind of error. The tables can then compare with one equality, and
// an unexpected kind never passes as a refusal. The tree is taken by value because build consumes
// it.
std::string refusal(ProjectTree tree) {
  auto built = IndexedProjectTree::build(std::move(tree));
  if (built) return "accepted";
  const auto* protocol = built.error().get_if<errors::Protocol>();
  return protocol ? protocol->message : "not a protocol error: " + built.error().display();
}

// These rely on the order of the projects in the fixture. The references point into the tree's
// vector, so they must not be kept across a change of its size.
Project& alpha_of(ProjectTree& t) { return t.projects[0]; }
Project& beta_of(ProjectTree& t) { return t.projects[1]; }

// One row of a table: `change` edits a valid tree in place, and `expected` is compared with the
// complete text, so a tree refused for a different reason fails the case.
struct Case {
  std::string name;
  std::function<void(ProjectTree&)> change;
  std::string expected;  // the refusal message, or "accepted"
};

// Every case starts from its own fresh fixture, so edits do not add up from row to row. EXPECT
// lets the remaining cases run after a failure, and the name says which row failed.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    ProjectTree tree = valid_tree();
    c.change(tree);
    EXPECT_EQ(refusal(std::move(tree)), c.expected) << c.name;
  }
}

// The base of the tables below: if the untouched fixture were refused, a refusal in a case would
// not prove that the edit caused it.
TEST(IndexedTreeTest, FixtureIsValid) { EXPECT_EQ(refusal(valid_tree()), "accepted"); }

// Blanks at the ends count even outside ASCII, as the no-break space U+00A0 shows. A suffix needs
// no inner dot: a single label is enough.
TEST(IndexedTreeTest, HostSuffix) {
  const std::string bad = "服务端返回的项目域名后缀无效";
  run({
      {"empty", [](ProjectTree& t) { t.project_host_suffix = ""; }, bad},
      {"leading dot", [](ProjectTree& t) { t.project_host_suffix = ".vuru.example"; }, bad},
      {"trailing dot", [](ProjectTree& t) { t.project_host_suffix = "vuru.example."; }, bad},
      {"leading space", [](ProjectTree& t) { t.project_host_suffix = " vuru.example"; }, bad},
      {"trailing no-break space", [](ProjectTree& t) { t.project_host_suffix = "vuru.example\u00a0"; }, bad},
      {"quote for the PAC script", [](ProjectTree& t) { t.project_host_suffix = "vuru\".example"; }, bad},
      {"single label", [](ProjectTree& t) { t.project_host_suffix = "localdomain"; }, "accepted"},
  });
}

// A group declares its depth and also has a parent, and both must agree: the real depth is counted
// along the parents, with a group without one at 1. A declared 0 or 4 already fails the range 1 to
// 3, before that comparison. Parents may be listed after their children, so they cannot be looked
// up in a single pass that checks as it reads.
TEST(IndexedTreeTest, GroupHierarchy) {
  run({
      {"duplicate group id", [](ProjectTree& t) { t.groups.push_back(group(0x01, "again", 1)); },
       "项目树包含重复分组ID：10000000-0000-0000-0000-000000000001"},
      {"depth 0", [](ProjectTree& t) { t.groups[0].depth = 0; }, "分组“top”的层级不在1到3之间"},
      {"depth 4", [](ProjectTree& t) { t.groups[0].depth = 4; }, "分组“top”的层级不在1到3之间"},
      {"own parent", [](ProjectTree& t) { t.groups[0].parent_id = top_group(); }, "分组“top”不能将自己作为父分组"},
      {"missing parent", [](ProjectTree& t) { t.groups[1].parent_id = id(0x7f); }, "分组“child”引用了不存在的父分组"},
      {"parent listed after child",
       [](ProjectTree& t) { std::swap(t.groups[0], t.groups[1]); }, "accepted"},
      {"depth 2 without parent", [](ProjectTree& t) { t.groups[0].depth = 2; },
       "分组“top”的层级字段不一致：声明2，实际1"},
      {"depth 1 under a parent", [](ProjectTree& t) { t.groups[1].depth = 1; },
       "分组“child”的层级字段不一致：声明1，实际2"},
      {"each other's parent",
       [](ProjectTree& t) {
         // Child already has top as its parent, so this closes a loop of two. Both declare depth
         // 2, both parents exist and neither group is its own parent, so the simpler checks pass
         // and only following the parents finds the loop.
         t.groups[0].parent_id = child_group();
         t.groups[0].depth = 2;
       },
       "分组“top”的父级关系存在循环"},
      {"three levels",
       [](ProjectTree& t) { t.groups.push_back(group(0x03, "grandchild", 3, child_group())); }, "accepted"},
      {"four levels",
       [](ProjectTree& t) {
         // The real depths are top 1, child 2, grandchild 3 and deepest 4. Deepest declares 3
         // because a declared 4 would be refused by the range check, and the limit on the real
         // depth would go untested. The answer is the message for too many levels, not the one for
         // a mismatch between declared 3 and real 4.
         t.groups.push_back(group(0x03, "grandchild", 3, child_group()));
         t.groups.push_back(group(0x04, "deepest", 3, id(0x03)));
       },
       "分组“deepest”的实际层级超过3层"},
  });
}

// Exactly one device must be marked as current. The fixture marks the first, so clearing it leaves
// none and marking the second makes two.
TEST(IndexedTreeTest, Devices) {
  run({
      {"duplicate device id", [](ProjectTree& t) { t.devices.push_back(device(0x12, "clone", false)); },
       "项目树包含重复设备ID：10000000-0000-0000-0000-000000000012"},
      {"no current device", [](ProjectTree& t) { t.devices[0].is_current = false; }, "项目树没有标记当前登录设备"},
      {"two current devices", [](ProjectTree& t) { t.devices[1].is_current = true; }, "项目树标记了多个当前登录设备"},
  });
}

// Governance status allows 1 and 2, activation status 1 to 3; the cases sit just outside those
// ranges. The target cases edit alpha, which has a target in the fixture, and their messages do
// not name the project.
TEST(IndexedTreeTest, Projects) {
  run({
      {"duplicate project id", [](ProjectTree& t) { beta_of(t).id = alpha(); },
       "项目树包含重复项目ID：10000000-0000-0000-0000-000000000021"},
      {"unknown group", [](ProjectTree& t) { beta_of(t).group_id = id(0x7e); }, "项目“beta”引用了不存在的分组"},
      {"status 0", [](ProjectTree& t) { beta_of(t).status = 0; }, "项目“beta”包含不支持的治理状态：0"},
      {"status 2", [](ProjectTree& t) { beta_of(t).status = 2; }, "accepted"},
      {"status 3", [](ProjectTree& t) { beta_of(t).status = 3; }, "项目“beta”包含不支持的治理状态：3"},
      {"activation 0", [](ProjectTree& t) { beta_of(t).activation.status = 0; }, "项目“beta”包含不支持的激活状态：0"},
      {"activation 4", [](ProjectTree& t) { beta_of(t).activation.status = 4; }, "项目“beta”包含不支持的激活状态：4"},
      {"activated on an unknown device", [](ProjectTree& t) { beta_of(t).activation.device_id = id(0x7d); },
       "项目“beta”激活到了不存在的设备"},
      {"target with scheme 3", [](ProjectTree& t) { alpha_of(t).device_config->target_scheme = 3; },
       "不支持的目标协议值：3"},
      {"target on a public address", [](ProjectTree& t) { alpha_of(t).device_config->target_host = "8.8.8.8"; },
       "项目目标配置无效：目标IP不属于允许的本机或私有局域网范围"},
      {"target on port 0", [](ProjectTree& t) { alpha_of(t).device_config->target_port = 0; },
       "项目目标配置无效：目标端口必须在1到65535之间"},
      {"disabled target on an inactive project",
       [](ProjectTree& t) {
         // Beta is not active on the current device, so it may carry a target that is switched
         // off. The target is assigned first because the next line reaches into it.
         beta_of(t).device_config = target();
         beta_of(t).device_config->enabled = false;
       },
       "accepted"},
  });
}

// A project active on the current device must have a target, and the target must be enabled.
// Activation status 1 and 2 both count as active, status 3 does not, and neither does an
// activation on another device. These are the same conditions as in
// ActivationCountsAsActiveOnlyForItsDevice; a change to one has to be made in the other.
TEST(IndexedTreeTest, ActiveHereNeedsEnabledTarget) {
  const std::string refused = "项目“alpha”激活在当前设备，但没有启用的目标配置";
  run({
      {"status 1 without target", [](ProjectTree& t) { alpha_of(t).device_config.reset(); }, refused},
      {"status 1 with disabled target", [](ProjectTree& t) { alpha_of(t).device_config->enabled = false; }, refused},
      {"status 2 without target",
       [](ProjectTree& t) {
         // Status 2 needs the target just as status 1 does, so the refusal is the same.
         alpha_of(t).activation.status = 2;
         alpha_of(t).device_config.reset();
       },
       refused},
      {"status 3 without target",
       [](ProjectTree& t) {
         // With status 3 the project does not count as active, so the missing target is no fault.
         alpha_of(t).activation.status = 3;
         alpha_of(t).device_config.reset();
       },
       "accepted"},
      {"active on another device without target",
       [](ProjectTree& t) {
         // The device exists in the tree, so the activation itself is valid; it is merely not this
         // device that would have to serve the project.
         alpha_of(t).activation.device_id = other_device();
         alpha_of(t).device_config.reset();
       },
       "accepted"},
  });
}

// Domain ids and hostnames must be unique over the whole tree, not just within a project, because
// a domain id alone leads to its project. Hostnames are compared without regard to case:
// "ALPHA.vuru.example" clashes with "alpha.vuru.example", and the message quotes the spelling of
// the duplicate as received.
TEST(IndexedTreeTest, Domains) {
  run({
      {"duplicate domain id across projects", [](ProjectTree& t) { beta_of(t).domains[0].id = domain_a1(); },
       "项目树包含重复域名ID：10000000-0000-0000-0000-000000000031"},
      {"empty hostname", [](ProjectTree& t) { beta_of(t).domains[0].hostname = ""; }, "项目“beta”包含无效域名"},
      {"hostname with leading blank", [](ProjectTree& t) { beta_of(t).domains[0].hostname = " beta.vuru.example"; },
       "项目“beta”包含无效域名"},
      {"hostname differing in case, same project",
       [](ProjectTree& t) { alpha_of(t).domains[1].hostname = "ALPHA.vuru.example"; },
       "项目树包含重复域名：ALPHA.vuru.example"},
      {"hostname differing in case, other project",
       [](ProjectTree& t) { beta_of(t).domains[0].hostname = "Alpha.Vuru.Example"; },
       "项目树包含重复域名：Alpha.Vuru.Example"},
      {"domain type 3", [](ProjectTree& t) { beta_of(t).domains[0].domain_type = 3; },
       "域名“beta.vuru.example”包含不支持的域名类型：3"},
      {"domain type 2", [](ProjectTree& t) { beta_of(t).domains[0].domain_type = 2; }, "accepted"},
      {"status 0", [](ProjectTree& t) { beta_of(t).domains[0].status = 0; },
       "域名“beta.vuru.example”包含不支持的状态：0"},
      {"status 6", [](ProjectTree& t) { beta_of(t).domains[0].status = 6; }, "accepted"},
      {"status 9", [](ProjectTree& t) { beta_of(t).domains[0].status = 9; },
       "域名“beta.vuru.example”包含不支持的状态：9"},
      {"host mode 4", [](ProjectTree& t) { beta_of(t).domains[0].upstream_host_mode = 4; },
       "域名“beta.vuru.example”包含不支持的Host策略：4"},
      {"custom host without value", [](ProjectTree& t) { beta_of(t).domains[0].upstream_host_mode = kHostModeCustom; },
       "域名“beta.vuru.example”使用CUSTOM Host策略但没有Host值"},
      {"custom host with empty value",
       [](ProjectTree& t) {
         // An empty string counts as no value, so testing whether the optional is set would not be
         // enough.
         beta_of(t).domains[0].upstream_host_mode = kHostModeCustom;
         beta_of(t).domains[0].upstream_host_value = "";
       },
       "域名“beta.vuru.example”使用CUSTOM Host策略但没有Host值"},
      {"custom host with value",
       [](ProjectTree& t) {
         // A custom Host may carry a port, which a domain's hostname may not.
         beta_of(t).domains[0].upstream_host_mode = kHostModeCustom;
         beta_of(t).domains[0].upstream_host_value = "api.internal:8443";
       },
       "accepted"},
  });
}

TEST(IndexedTreeTest, PathPrefixes) {
  // The inner lambda captures the prefix by copy, because it is kept in the case table and runs
  // after this call has returned.
  auto with_prefix = [](std::string prefix) {
    return [prefix](ProjectTree& t) { beta_of(t).domains[0].upstream_path_prefix = prefix; };
  };
  // An empty prefix and "/" are both allowed; the root is the one prefix that may end with a
  // slash. The single letter makes sure that a prefix of length one is not taken for the root
  // without a look at its character.
  run({
      {"empty", with_prefix(""), "accepted"},
      {"root", with_prefix("/"), "accepted"},
      {"one segment", with_prefix("/api"), "accepted"},
      {"segment without slash", with_prefix("api"), "域名“beta.vuru.example”的路径前缀必须以/开头"},
      {"single letter", with_prefix("a"), "域名“beta.vuru.example”的路径前缀必须以/开头"},
      {"trailing slash", with_prefix("/api/"), "域名“beta.vuru.example”的非根路径前缀不能以/结尾"},
  });
}

// Host names, custom Host values and path prefixes from the service end up in request headers and
// paths, the PAC script and certificate names: a tree that could inject into them is refused.
TEST(IndexedTreeTest, RefusesServiceTextThatCouldInject) {
  // Builds an edit that changes beta's first hostname and nothing else, so the refusal must come
  // from the text itself.
  auto hostname = [](std::string value) {
    return [value](ProjectTree& t) { beta_of(t).domains[0].hostname = value; };
  };
  // Sets the mode together with the value, since the value is not checked under the other modes.
  auto custom_host = [](std::string value) {
    return [value](ProjectTree& t) {
      beta_of(t).domains[0].upstream_host_mode = kHostModeCustom;
      beta_of(t).domains[0].upstream_host_value = value;
    };
  };
  // Works on the same domain as the two builders above; its hostname stays valid, so the message
  // can name it.
  auto prefix = [](std::string value) {
    return [value](ProjectTree& t) { beta_of(t).domains[0].upstream_path_prefix = value; };
  };
  // An invalid hostname is reported by project name, without quoting the hostname. The other two
  // messages name the domain, whose hostname has passed its own check by then.
  const std::string bad_hostname = "项目“beta”包含无效域名";
  const std::string bad_custom = "域名“beta.vuru.example”的自定义Host无效";
  const std::string bad_prefix = "域名“beta.vuru.example”的路径前缀包含不允许的字符";
  // The limits are tested at their edges. A DNS label holds at most 63 characters, so one of 64 is
  // refused. The slash counts towards a prefix: "/" plus 1024 letters is 1025 and refused, "/"
  // plus 1023 is 1024 and accepted. U+2028 and U+0085 are line breaks outside ASCII, so a check
  // for CR and LF alone would miss them. "?" and "#" would end the path early. The last case shows
  // that a broken percent escape, a space and a double slash are let through.
  run({
      {"hostname with line break", hostname("beta.vuru.example\r\nX-Injected: 1"), bad_hostname},
      {"hostname with quote", hostname("beta\".vuru.example"), bad_hostname},
      {"hostname with apostrophe", hostname("beta'.vuru.example"), bad_hostname},
      {"hostname with inner space", hostname("beta vuru.example"), bad_hostname},
      {"hostname with wildcard", hostname("*.vuru.example"), bad_hostname},
      {"hostname with empty label", hostname("beta..vuru.example"), bad_hostname},
      {"hostname with trailing dot", hostname("beta.vuru.example."), bad_hostname},
      {"hostname with slash", hostname("beta.vuru.example/x"), bad_hostname},
      {"hostname with port", hostname("beta.vuru.example:443"), bad_hostname},
      {"hostname with non-ASCII", hostname("bëta.vuru.example"), bad_hostname},
      {"hostname of 64-letter label", hostname(std::string(64, 'a') + ".vuru.example"), bad_hostname},
      {"hostname with underscore and digits", hostname("b_1-2.vuru.example"), "accepted"},
      {"custom host with line break", custom_host("api\r\nX-Injected: 1"), bad_custom},
      {"custom host with space", custom_host("api internal"), bad_custom},
      {"custom host with apostrophe", custom_host("api'internal"), bad_custom},
      {"custom host with slash", custom_host("api/internal"), bad_custom},
      {"custom host with two ports", custom_host("api:80:81"), bad_custom},
      {"custom host of 262 letters", custom_host(std::string(262, 'a')), bad_custom},
      {"custom host IPv6 with port", custom_host("[fd00::1]:8443"), "accepted"},
      {"prefix with line break", prefix("/api\r\nX-Injected: 1"), bad_prefix},
      {"prefix with quote", prefix("/a\"b"), bad_prefix},
      {"prefix with apostrophe", prefix("/a'b"), bad_prefix},
      {"prefix with line separator", prefix("/a\u2028b"), bad_prefix},
      {"prefix with NEL", prefix("/a\u0085b"), bad_prefix},
      {"prefix with query", prefix("/a?b=1"), bad_prefix},
      {"prefix with fragment", prefix("/a#b"), bad_prefix},
      {"prefix of 1025 characters", prefix("/" + std::string(1024, 'a')),
       "域名“beta.vuru.example”的路径前缀不能超过1024个字符"},
      {"prefix of 1024 characters", prefix("/" + std::string(1023, 'a')), "accepted"},
      {"prefix with percent and space", prefix("/a%zz b//c"), "accepted"},
  });
}

TEST(IndexedTreeTest, CustomHostValueIgnoredUnderOtherModes) {
  // Only mode 3 sends the value; under mode 1 or 2 it never leaves the tree.
  ProjectTree tree = valid_tree();
  // The value below contains a space, which custom mode refuses, so the tree can pass only if the
  // mode is looked at before the value.
  beta_of(tree).domains[0].upstream_host_mode = kHostModeTarget;
  beta_of(tree).domains[0].upstream_host_value = "stale value";
  EXPECT_EQ(refusal(std::move(tree)), "accepted");
}

// The tree has three faults at once: suffix, current device and project status. The suffix is
// reported first; once it is mended, the device comes up, still ahead of the status 9 on beta. The
// order decides which message a user sees, so moving a check changes the answer.
TEST(IndexedTreeTest, FirstFailureInCheckOrderWins) {
  ProjectTree tree = valid_tree();
  tree.project_host_suffix = "";
  tree.devices[0].is_current = false;
  beta_of(tree).status = 9;
  // Passed without a move, so refusal works on a copy and the same tree can be mended and tried
  // again.
  EXPECT_EQ(refusal(tree), "服务端返回的项目域名后缀无效");
  tree.project_host_suffix = "vuru.example";
  EXPECT_EQ(refusal(tree), "项目树没有标记当前登录设备");
}

TEST(IndexedTreeTest, Lookups) {
  auto built = IndexedProjectTree::build(valid_tree());
  ASSERT_TRUE(built);
  // A reference into `built`, not a copy, so `built` has to stay alive for the lookups below.
  const IndexedProjectTree& tree = *built;
  EXPECT_EQ(tree.config_revision(), 5u);
  EXPECT_EQ(tree.current_device_id(), this_device());

  const Project* a = tree.project_by_id(alpha());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name, "alpha");
  // Ids are looked up by kind: a domain's id exists in the tree but must not be found as a
  // project. The lookups of domains and devices below get a project's id for the same reason.
  EXPECT_EQ(tree.project_by_id(domain_a1()), nullptr);

  // Uses alpha's second domain, so an index that covered only the first domain of a project would
  // fail. The answer gives both the project and the matching domain.
  auto found = tree.project_for_domain(domain_a2());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->project.id, alpha());
  EXPECT_EQ(found->domain.hostname, "api.alpha.vuru.example");
  auto other = tree.project_for_domain(domain_b1());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->project.id, beta());
  EXPECT_FALSE(tree.project_for_domain(alpha()));
  EXPECT_FALSE(tree.project_for_domain(id(0x7f)));

  ASSERT_NE(tree.group_by_id(child_group()), nullptr);
  EXPECT_EQ(tree.group_by_id(child_group())->name, "child");
  ASSERT_NE(tree.device_by_id(other_device()), nullptr);
  EXPECT_EQ(tree.device_by_id(alpha()), nullptr);

  // The tree compares with its own current device, so the caller passes just the project.
  EXPECT_TRUE(tree.is_active_on_current_device(*a));
  EXPECT_FALSE(tree.is_active_on_current_device(*tree.project_by_id(beta())));
}

// Being active takes both a status of 1 or 2 and a matching device: status 3 on this device is not
// active, nor is status 1 with no device or another one.
TEST(IndexedTreeTest, ActivationCountsAsActiveOnlyForItsDevice) {
  struct Case {
    std::uint32_t status;
    std::optional<Uuid> device;
    bool active;
  };
  const Case cases[] = {
      {1, this_device(), true}, {2, this_device(), true}, {3, this_device(), false},
      {1, std::nullopt, false}, {1, other_device(), false}, {0, this_device(), false},
  };
  for (const auto& c : cases) {
    // The activation is built by hand rather than through a tree, so status 0, which build
    // refuses, can be tested here too.
    ProjectActivation activation;
    activation.status = c.status;
    activation.device_id = c.device;
    EXPECT_EQ(activation.is_active_on(this_device()), c.active) << c.status;
  }
}

}  // namespace
}  // namespace vuru::core::project_tree::test
