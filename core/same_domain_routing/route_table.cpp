/*
 * Stores routes by normalised hostname and tells their users through a token when a route stops
 * being valid. A replacement is checked before the lock is taken, then compared with the old map
 * entry by entry. Lookups copy the route pointer and token out, so callers keep a usable route
 * after the lock is released and must watch the token.
 */
#include "core/same_domain_routing/route_table.hpp"

#include <algorithm>
#include <unordered_set>

namespace vuru::core::same_domain_routing {
namespace {

constexpr std::string_view kWriteLockBroken = "本机路由表写锁已经损坏";
constexpr std::string_view kReadLockBroken = "本机路由表读锁已经损坏";
constexpr std::string_view kDuplicateHostname = "同域本机路由包含重复域名：";

}  // namespace

CoreResult<void> LocalRouteTable::replace_routes(std::vector<SameDomainRoute> routes) {
  std::unordered_set<std::string> seen;
  for (auto& route : routes) {
    VURU_TRY(normalized, normalize_route_hostname(route.hostname));
    // Compared after normalisation, so "App.example.com" and "app.example.com" count as
    // duplicates.
    if (!seen.insert(normalized).second) {
      return CoreError::capture(std::string(kDuplicateHostname) + normalized);
    }
    route.hostname = std::move(normalized);
  }
  auto guard = entries_.write();
  if (guard.poisoned()) return CoreError::capture(std::string(kWriteLockBroken));
  // The table is empty from here until the new map is assigned, which readers cannot see while the
  // write lock is held. The checks that can refuse the list are all behind us.
  std::unordered_map<std::string, Entry> old = std::move(*guard);
  std::unordered_map<std::string, Entry> next;
  next.reserve(routes.size());
  for (auto& route : routes) {
    auto shared = std::make_shared<const SameDomainRoute>(std::move(route));
    Entry entry{shared, sync::CancellationToken{}};
    if (auto found = old.find(shared->hostname); found != old.end()) {
      if (found->second.route->same_target_as(*shared)) {
        // Carrying the old token over keeps current users of the route connected.
        entry.token = found->second.token;
      } else {
        found->second.token.cancel();
      }
      // Removing each matched name leaves in old just the hostnames missing from the new list,
      // which are cancelled after the loop.
      old.erase(found);
    }
    std::string key = shared->hostname;
    next.emplace(std::move(key), std::move(entry));
  }
  for (auto& [name, entry] : old) entry.token.cancel();
  *guard = std::move(next);
  return {};
}

CoreResult<void> LocalRouteTable::clear() {
  auto guard = entries_.write();
  if (guard.poisoned()) return CoreError::capture(std::string(kWriteLockBroken));
  // Cancelled before the entries go, so holders of token copies are told.
  for (auto& [name, entry] : *guard) entry.token.cancel();
  guard->clear();
  return {};
}

CoreResult<std::optional<RouteLookup>> LocalRouteTable::lookup(std::string_view host) const {
  VURU_TRY(normalized, normalize_route_hostname(host));
  auto guard = entries_.read();
  if (guard.poisoned()) return CoreError::capture(std::string(kReadLockBroken));
  const auto found = guard->find(normalized);
  // An unrouted host is a successful empty result; errors are for a bad name or a broken lock.
  if (found == guard->end()) return std::optional<RouteLookup>{};
  return std::optional<RouteLookup>{RouteLookup{found->second.route, found->second.token}};
}

CoreResult<std::vector<std::string>> LocalRouteTable::hostnames() const {
  auto guard = entries_.read();
  if (guard.poisoned()) return CoreError::capture(std::string(kReadLockBroken));
  std::vector<std::string> names;
  names.reserve(guard->size());
  for (const auto& [name, entry] : *guard) names.push_back(name);
  // The map has no defined order, so the names are sorted for a stable result.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vuru::core::same_domain_routing
