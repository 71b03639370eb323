/*
 * Checks a whole project tree and builds hash maps from ids to positions, so that lookups need no
 * scan. Groups and devices are indexed before the projects, because projects refer to both. The
 * first failed check ends the build, and no partly built index is returned. The tree is moved into
 * the result last; its vectors keep their order, so the stored positions still fit. Lookups turn
 * an id into a position in that owned tree, and the id maps rely on a hash whose seed stays fixed
 * for the life of the process.
 */
#include "core/project_tree/indexed_tree.hpp"

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/common/ascii.hpp"
#include "core/common/text.hpp"
#include "core/project_tree/target_policy.hpp"
#include "core/project_tree/text_rules.hpp"

namespace vuru::core::project_tree {
namespace {

// Bounds both the depth a group declares and the parent chain that build walks.
constexpr std::uint32_t kMaxGroupDepth = 3;
constexpr std::uint32_t kMaxDomainStatus = 6;
constexpr std::uint32_t kActivationInactive = 3;
// These are the DNS limits for a whole name in text form and for one label.
constexpr std::size_t kMaxHostNameBytes = 253;
constexpr std::size_t kMaxHostLabelBytes = 63;

CoreError refused(std::string message) { return CoreError::protocol(std::move(message)); }

// "分组“name”" and the like.
std::string quoted(std::string_view what, std::string_view name) {
  std::string out(what);
  out += "“";
  out += name;
  out += "”";
  return out;
}

// Dot-separated labels of ASCII letters, digits, "-" and "_". Host names become Host header
// values, PAC script literals and certificate names; this keeps line breaks, quotes, wildcards,
// white space and anything else with a meaning in those places out of them.
bool is_safe_host_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxHostNameBytes) return false;
  // Counts the bytes since the last dot. ".a" and "a..b" fail at a dot with a count of 0, and "a."
  // leaves the loop with 0 and fails at the return. A label of 63 bytes passes; the 64th is
  // refused. Bytes outside ASCII fall in none of the ranges, whether char is signed or not.
  std::size_t label = 0;
  for (const char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed || ++label > kMaxHostLabelBytes) return false;
  }
  return label != 0;
}

// Trimming only removes characters, so an equal size means there was no white space at either end.
bool is_trimmed(std::string_view text) { return trim_unicode_whitespace(text).size() == text.size(); }

CoreResult<void> check_host_suffix(std::string_view suffix) {
  // The suffix's own rules, then the host-name shape, since the suffix is matched in the PAC script.
  if (suffix.empty() || !is_trimmed(suffix) || suffix.front() == '.' || suffix.back() == '.' ||
      !is_safe_host_name(suffix))
    return refused("服务端返回的项目域名后缀无效");
  return {};
}

CoreResult<void> check_path_prefix_in_tree(const ProjectDomain& domain) {
  const std::string_view prefix = domain.upstream_path_prefix;
  const std::string subject = quoted("域名", domain.hostname);
  // Both an empty prefix and "/" are accepted without further checks. Past this line "/api" can
  // pass, while "api" and "/api/" are refused.
  if (prefix.empty() || prefix == "/") return {};
  if (prefix.front() != '/') return refused(subject + "的路径前缀必须以/开头");
  if (prefix.size() > 1 && prefix.back() == '/') return refused(subject + "的非根路径前缀不能以/结尾");
  // The prefix goes in front of every forwarded request path: it is held to the rules of the
  // client's own routing changes, and may hold no quote or line separator either.
  const auto fault = check_path_prefix(prefix);
  // The length fault has its own message with the limit in it; the other faults share the one
  // below.
  if (fault == PathPrefixFault::too_long)
    return refused(subject + "的路径前缀不能超过" + std::to_string(kMaxPathPrefixChars) + "个字符");
  if (fault || has_unsafe_character(prefix)) return refused(subject + "的路径前缀包含不允许的字符");
  return {};
}

CoreResult<void> check_custom_host_in_tree(const ProjectDomain& domain) {
  // In the other modes a Host value is not looked at, even when one is present.
  if (domain.upstream_host_mode != kHostModeCustom) return {};
  const std::string subject = quoted("域名", domain.hostname);
  if (!domain.upstream_host_value || domain.upstream_host_value->empty())
    return refused(subject + "使用CUSTOM Host策略但没有Host值");
  // The value is sent as the Host header: the client's own custom Host rules, and no quote.
  if (check_custom_host(*domain.upstream_host_value) || has_unsafe_character(*domain.upstream_host_value))
    return refused(subject + "的自定义Host无效");
  return {};
}

// Drawn once per process.
const std::array<std::uint64_t, 2>& process_seed() {
  // A local static is initialized once, even when several threads arrive together. The seed must
  // not change afterwards: an id hashed differently on lookup than on insertion would not be
  // found.
  static const std::array<std::uint64_t, 2> seed = [] {
    std::random_device device;
    // Each draw supplies 32 bits; the first fills the upper half of the word and the second the
    // lower half.
    auto next = [&] { return (static_cast<std::uint64_t>(device()) << 32) ^ device(); };
    return std::array<std::uint64_t, 2>{next(), next()};
  }();
  return seed;
}

// Spreads each input bit over the word. Each step can be undone, since the multipliers are odd, so
// two different inputs never give the same output.
std::uint64_t mix64(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

}  // namespace

std::size_t SeededUuidHash::operator()(const Uuid& id) const noexcept {
  const auto& seed = process_seed();
  std::uint64_t halves[2] = {0, 0};
  // Packs the 16 bytes big-endian into two words: bytes 0 to 7 go to halves[0], bytes 8 to 15 to
  // halves[1].
  for (std::size_t i = 0; i < 16; ++i) halves[i / 8] = (halves[i / 8] << 8) | id.bytes()[i];
  const std::uint64_t a = mix64(halves[0] ^ seed[0]);
  const std::uint64_t b = mix64(halves[1] ^ seed[1]);
  // Rotating b by one bit makes the two halves count differently. With a plain XOR, equal a and b
  // would cancel to 0, and swapping them would change nothing.
  return static_cast<std::size_t>(mix64(a ^ ((b << 1) | (b >> 63))));
}

CoreResult<IndexedProjectTree> IndexedProjectTree::build(ProjectTree tree) {
  IndexedProjectTree out;
  if (auto r = check_host_suffix(tree.project_host_suffix); !r) return std::move(r).error();

  // Every group is indexed before any is checked: a parent may stand after its child.
  for (std::size_t i = 0; i < tree.groups.size(); ++i) {
    // emplace leaves an existing entry alone and returns false, which is how a repeated id shows
    // up.
    if (!out.groups_.emplace(tree.groups[i].id, i).second)
      return refused("项目树包含重复分组ID：" + tree.groups[i].id.to_string());
  }
  for (const ProjectGroup& group : tree.groups) {
    const std::string subject = quoted("分组", group.name);
    if (group.depth < 1 || group.depth > kMaxGroupDepth) return refused(subject + "的层级不在1到3之间");
    if (group.parent_id) {
      if (*group.parent_id == group.id) return refused(subject + "不能将自己作为父分组");
      if (!out.groups_.contains(*group.parent_id)) return refused(subject + "引用了不存在的父分组");
    }
    // Walks from the group up to its root, counting the group itself as level 1. A child, its
    // parent and a root give 3, which must equal the child's declared depth.
    std::unordered_set<Uuid, SeededUuidHash> visited;
    std::uint32_t levels = 0;
    Uuid current = group.id;
    for (;;) {
      // Tested before the level limit, so a loop of up to three groups is reported as a loop: A,
      // B, C, then A again fails here. A loop of four hits the limit at its fourth group instead.
      // Either way the walk ends within four rounds.
      if (!visited.insert(current).second) return refused(subject + "的父级关系存在循环");
      if (++levels > kMaxGroupDepth) return refused(subject + "的实际层级超过3层");
      const auto found = out.groups_.find(current);
      // Only the group's own parent was checked above; an ancestor further up may name a missing
      // parent and, standing later in the list, not have been checked yet.
      if (found == out.groups_.end()) return refused(subject + "的父级链引用了不存在的分组");
      if (found->second >= tree.groups.size()) return refused(subject + "的父级索引无效");
      const ProjectGroup& step = tree.groups[found->second];
      if (!step.parent_id) break;
      current = *step.parent_id;
    }
    if (levels != group.depth)
      return refused(subject + "的层级字段不一致：声明" + std::to_string(group.depth) + "，实际" +
                     std::to_string(levels));
  }

  for (std::size_t i = 0; i < tree.devices.size(); ++i) {
    if (!out.devices_.emplace(tree.devices[i].id, i).second)
      return refused("项目树包含重复设备ID：" + tree.devices[i].id.to_string());
  }
  // Exactly one device must be marked as current. The pointer refers into tree.devices, so the id
  // is taken from it before the tree is moved.
  const ProjectTreeDevice* current_device = nullptr;
  for (const ProjectTreeDevice& device : tree.devices) {
    if (!device.is_current) continue;
    if (current_device != nullptr) return refused("项目树标记了多个当前登录设备");
    current_device = &device;
  }
  if (current_device == nullptr) return refused("项目树没有标记当前登录设备");
  out.current_device_id_ = current_device->id;

  // Lower-cased host names of the whole tree; only needed while building.
  std::unordered_set<std::string> host_names;
  // An id or host name must be unique across all projects, not just within one. As names are
  // compared in lower case, "App" in one project and "app" in another are duplicates.
  for (std::size_t p = 0; p < tree.projects.size(); ++p) {
    const Project& project = tree.projects[p];
    if (!out.projects_.emplace(project.id, p).second)
      return refused("项目树包含重复项目ID：" + project.id.to_string());
    const std::string subject = quoted("项目", project.name);
    // A project without a group is accepted.
    if (project.group_id && !out.groups_.contains(*project.group_id))
      return refused(subject + "引用了不存在的分组");
    if (project.status != 1 && project.status != 2)
      return refused(subject + "包含不支持的治理状态：" + std::to_string(project.status));
    const ProjectActivation& activation = project.activation;
    if (activation.status < 1 || activation.status > kActivationInactive)
      return refused(subject + "包含不支持的激活状态：" + std::to_string(activation.status));
    if (activation.device_id && !out.devices_.contains(*activation.device_id))
      return refused(subject + "激活到了不存在的设备");
    // A target that is present is validated whatever the activation status, even when it is
    // disabled or the project is inactive.
    if (project.device_config) {
      if (auto r = validate_device_target(*project.device_config); !r) return std::move(r).error();
    }
    // Status 3 is a valid inactive state and needs no target.
    const bool is_held_here = activation.device_id && *activation.device_id == out.current_device_id_;
    // Status 1 or 2 on the current device needs a target that is present and enabled. An
    // activation held by another device, or by none, passes without one.
    if (activation.status != kActivationInactive && is_held_here &&
        !(project.device_config && project.device_config->enabled))
      return refused(subject + "激活在当前设备，但没有启用的目标配置");

    for (std::size_t d = 0; d < project.domains.size(); ++d) {
      const ProjectDomain& domain = project.domains[d];
      // A domain is located by its project's id and its position within that project, so a lookup
      // goes through the project map as well.
      if (!out.domains_.emplace(domain.id, DomainPosition{project.id, d}).second)
        return refused("项目树包含重复域名ID：" + domain.id.to_string());
      // Checked before any message quotes the host name.
      if (domain.hostname.empty() || !is_trimmed(domain.hostname) || !is_safe_host_name(domain.hostname))
        return refused(subject + "包含无效域名");
      if (!host_names.insert(ascii_lower(domain.hostname)).second)
        return refused("项目树包含重复域名：" + domain.hostname);
      const std::string domain_subject = quoted("域名", domain.hostname);
      if (domain.domain_type != 1 && domain.domain_type != 2)
        return refused(domain_subject + "包含不支持的域名类型：" + std::to_string(domain.domain_type));
      if (domain.status < 1 || domain.status > kMaxDomainStatus)
        return refused(domain_subject + "包含不支持的状态：" + std::to_string(domain.status));
      if (domain.upstream_host_mode < kHostModeTarget || domain.upstream_host_mode > kHostModeCustom)
        return refused(domain_subject + "包含不支持的Host策略：" + std::to_string(domain.upstream_host_mode));
      if (auto r = check_custom_host_in_tree(domain); !r) return std::move(r).error();
      if (auto r = check_path_prefix_in_tree(domain); !r) return std::move(r).error();
    }
  }

  // Moved only now because the loops above read from tree and hold references into it.
  out.tree_ = std::move(tree);
  return out;
}

// Returns null for an unknown id. The pointer refers into the owned tree, so it must not be used
// after this object is gone.
const Project* IndexedProjectTree::project_by_id(const Uuid& id) const noexcept {
  const auto found = projects_.find(id);
  if (found == projects_.end() || found->second >= tree_.projects.size()) return nullptr;
  return &tree_.projects[found->second];
}

// Takes two steps, from the domain id to its project's id and position, then through project_by_id
// to the project. If either step finds nothing, the result is nullopt.
std::optional<DomainRef> IndexedProjectTree::project_for_domain(const Uuid& id) const noexcept {
  const auto found = domains_.find(id);
  if (found == domains_.end()) return std::nullopt;
  const Project* project = project_by_id(found->second.project_id);
  if (project == nullptr || found->second.index >= project->domains.size()) return std::nullopt;
  return DomainRef{*project, project->domains[found->second.index]};
}

// Follows the same rule as project_by_id: null when the id is unknown, otherwise a pointer into
// the owned tree.
const ProjectGroup* IndexedProjectTree::group_by_id(const Uuid& id) const noexcept {
  const auto found = groups_.find(id);
  if (found == groups_.end() || found->second >= tree_.groups.size()) return nullptr;
  return &tree_.groups[found->second];
}

// The current device's id was taken from an indexed device, so on a built tree looking it up here
// finds that device.
const ProjectTreeDevice* IndexedProjectTree::device_by_id(const Uuid& id) const noexcept {
  const auto found = devices_.find(id);
  if (found == devices_.end() || found->second >= tree_.devices.size()) return nullptr;
  return &tree_.devices[found->second];
}

}  // namespace vuru::core::project_tree
