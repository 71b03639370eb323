#pragma once
// LocalRouteTable: the one authority on which hostnames are routed locally and where they go. A
// map from normalised hostname to the shared route and its cancellation token, behind a poisonable
// read-write lock. A token fires exactly when its entry leaves the table or is replaced by a route
// that differs in anything but its TLS identity.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error/core_error.hpp"
#include "core/same_domain_routing/route.hpp"
#include "core/sync/cancellation.hpp"
#include "core/sync/poisonable.hpp"

namespace vuru::core::same_domain_routing {

using SharedRoute = std::shared_ptr<const SameDomainRoute>;

struct RouteLookup {
  SharedRoute route;
  sync::CancellationToken token;
};

class LocalRouteTable {
 public:
  LocalRouteTable() = default;
  LocalRouteTable(const LocalRouteTable&) = delete;
  LocalRouteTable& operator=(const LocalRouteTable&) = delete;

  // Swaps the whole table. A list with two routes of one hostname is refused whole
  // ("同域本机路由包含重复域名：<name>"); every failure leaves the table as it was.
  CoreResult<void> replace_routes(std::vector<SameDomainRoute> routes);
  // Cancels every route and empties the table.
  CoreResult<void> clear();
  // The route of the normalised host with a clone of its token; none when it is not routed.
  CoreResult<std::optional<RouteLookup>> lookup(std::string_view host) const;
  // Every routed hostname, ascending by bytes.
  CoreResult<std::vector<std::string>> hostnames() const;

  void poison_for_test() noexcept { entries_.poison_for_test(); }

 private:
  struct Entry {
    SharedRoute route;
    sync::CancellationToken token;
  };
  sync::PoisonableRw<std::unordered_map<std::string, Entry>> entries_;
};

}  // namespace vuru::core::same_domain_routing
