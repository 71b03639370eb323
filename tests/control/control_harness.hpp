#pragma once
// A ControlStreamClient wired to a FakeTunnel, with its events recorded and its task run on a
// client loop. The back-off runs on a TestBackoffTimer (a "second" is 1 ms) and a heartbeat
// "second" is 10 ms; the published delays and the server's values stay as they are.

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "core/control/control_stream.hpp"
#include "core/project_tree/cache.hpp"
#include "tests/common/backoff_timer.hpp"
#include "tests/control/control_test_support.hpp"
#include "tests/fake_service/fake_tunnel.hpp"

namespace vuru::test {

inline core::control::ControlOptions fast_options() {
  core::control::ControlOptions options;
  options.backoff_timer = std::make_shared<TestBackoffTimer>();
  options.heartbeat_scale = core::control::HeartbeatScale{10ms};
  return options;
}

struct ControlHarness {
  // Over TLS the client trusts the tunnel's test CA unless `trust_test_ca` is false.
  explicit ControlHarness(FakeTunnel::Transport transport = FakeTunnel::Transport::plaintext,
                          core::control::ControlOptions options = fast_options(), bool trust_test_ca = true,
                          std::shared_ptr<core::control::DocumentService> documents = nullptr)
      : tunnel{transport} {
    tunnel.expect_bearer(std::string(FakeAgentSession::kToken));
    if (transport == FakeTunnel::Transport::tls && trust_test_ca) {
      options.extra_root_pem_for_test = tunnel.ca().certificate_pem();
    }
    auto built = core::control::ControlStreamClient::create(
        loopback_environment(tunnel.endpoint()),
        core::control::ControlDependencies{session, trees, test_installation_id(), cache, std::move(documents)},
        options);
    if (!built) {
      ADD_FAILURE() << built.error().display();
      std::abort();
    }
    client = std::move(*built);
  }

  ~ControlHarness() {
    token.cancel();
    if (run.valid()) run.wait_for(kBound);
  }

  void start() {
    events = record_events(loop, client->subscribe_events());
    run = loop.spawn(client->run(token));
  }

  // The result of the control task; fails the test when it does not end within the bound.
  core::CoreResult<void> result() {
    if (run.wait_for(kBound) != std::future_status::ready) {
      ADD_FAILURE() << "the control task did not end";
      std::abort();
    }
    return run.get();
  }

  core::CoreResult<void> stop() {
    token.cancel();
    return result();
  }

  bool wait_events(const std::function<bool(const std::vector<core::control::ControlEvent>&)>& ready) {
    return events->wait_for(ready);
  }
  bool wait_event_count(std::string_view type, std::size_t n) {
    return events->wait_for([&](const auto& all) { return count_type(all, type) >= n; });
  }
  // Waits until stream `index` exists and has received its ClientHello.
  bool wait_hello(std::size_t index) {
    return tunnel.wait_for([index](const auto& logs) { return logs.size() > index && !logs[index].received.empty(); });
  }

  FakeTunnel tunnel;
  ClientLoop loop;
  std::shared_ptr<FakeAgentSession> session = std::make_shared<FakeAgentSession>();
  std::shared_ptr<FakeTreeSource> trees = std::make_shared<FakeTreeSource>();
  std::shared_ptr<core::project_tree::ProjectTreeCache> cache = std::make_shared<core::project_tree::ProjectTreeCache>();
  std::shared_ptr<core::control::ControlStreamClient> client;
  std::shared_ptr<EventRecorder> events;
  core::sync::CancellationToken token;
  std::future<core::CoreResult<void>> run;
};

}  // namespace vuru::test
