#pragma once
// FakeProjects: a stateful control plane of the fake service for one account. It keeps groups,
// projects, their domains (hostname: the domain slug, ".", the host suffix), this device's target
// and the activation, and answers the project tree, a project's domain list and every write of
// the project, group, domain and target commands from that state. The device and installation
// ids are the session's at each request. Every write must carry the current config_revision (body
// member or query pair expected_config_revision) and raises it by one; a stale one gets 409
// CONFIG_REVISION_CONFLICT and changes nothing. Activate and stop raise the project's activation
// generation on activate and send ProjectActivationChanged or ProjectStopped on the latest
// control stream of the attached FakeTunnel.
//
// resolver() gives a FakePublicFront the route for a Host: the domain's project and id with the
// current generation and revision (none for an unknown host).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/project_tree/records.hpp"
#include "tests/fake_service/fake_public_front.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/fake_session.hpp"
#include "tests/fake_service/fake_tunnel.hpp"

namespace vuru::test {

class FakeProjects {
 public:
  FakeProjects(FakeService& service, const FakeSession& session, std::uint64_t config_revision = 1,
               std::string host_suffix = "vuru.test");

  // Events of activate and stop go to the tunnel's latest control stream from now on.
  void attach_tunnel(FakeTunnel* tunnel);
  // A project the account already has (ungrouped, enabled, not activated), with its routes;
  // returns its id (`id`, or a fresh one). The config revision stays as it is.
  std::string add_project(std::string name, std::string slug, std::optional<core::Uuid> id = std::nullopt);
  // A top-level group the account already has; returns its id. The config revision stays.
  std::string add_group(std::string name, std::optional<core::Uuid> id = std::nullopt);
  // Moves a project added before into the group.
  void put_in_group(const std::string& project_id, const std::string& group_id);
  // A usable domain "<slug>.<host suffix>" of the project, primary when it is the first; returns
  // its id (`id`, or a fresh one). `host_suffix` names another suffix than the account's.
  std::string add_domain(const std::string& project_id, std::string slug, std::optional<core::Uuid> id = std::nullopt,
                         std::optional<std::string> host_suffix = std::nullopt);
  // This device's target of the project: `host`:`port` over plain HTTP, enabled.
  void set_local_target(const std::string& project_id, std::string host, std::uint16_t port);
  // The project as activated on the session's device (generation 1), before any control stream.
  void activate_on_current_device(const std::string& project_id);
  // The project as activated on another device of the account, which the tree lists.
  void activate_on_other_device(const std::string& project_id, const std::string& device_id,
                                const std::string& installation_id, std::string device_name);

  // The name the tree gives the session's device (default "dev").
  void set_current_device_name(std::string name);

  std::uint64_t config_revision() const;
  core::project_tree::ProjectTree tree() const;
  FrontResolver resolver() const;
  // The control messages sent so far ("activated <project>" or "stopped <project>"), in order.
  std::vector<std::string> sent_events() const;

 private:
  FakeAnswer handle(const FakeRequest& request);
  core::project_tree::Project* find_project(std::string_view id);
  void register_project_routes(const std::string& project_id);
  void register_domain_routes(const std::string& project_id, const std::string& domain_id);
  std::string tree_json_locked() const;

  FakeService& service_;
  // Read per request: a fake serving a real client learns the installation at its first sign-in.
  const FakeSession& session_;
  std::string host_suffix_;
  FakeTunnel* tunnel_ = nullptr;
  mutable std::mutex mutex_;
  std::string current_device_name_ = "dev";
  std::uint64_t config_revision_;
  std::vector<core::project_tree::ProjectGroup> groups_;
  std::vector<core::project_tree::Project> projects_;
  std::vector<std::string> sent_events_;
  std::vector<core::project_tree::ProjectTreeDevice> other_devices_;
};

}  // namespace vuru::test
