/*
 * Builds a running tunnel for one test and gives it a client to send requests with. A request from
 * send() goes over loopback to the front, through the fake work service to one of the agent's
 * workers, and on to the local target or the portal server; the answer returns the same way. The
 * project tree, the hello and the routes share their ids, generation and revision, so the agent
 * and the front agree on what is current. Worker events are collected in a shared log that tests
 * can wait on. A test should call wait_registered() before it sends, because the constructor
 * returns without waiting for the workers.
 */
#pragma once
// The whole tunnel on loopback: a FakeTunnel with a FakeHttpWork behind a FakePublicFront, the
// real AgentRuntime with the HTTP worker pool, and a FakeService whose listeners are the local
// targets. The project tree:
//
//   project web (active here, plain target = the fake's HTTP listener)
//     app.vuru.test     Host mode 2 (public Host)
//     target.vuru.test  Host mode 1 (the target's authority)
//     custom.vuru.test  Host mode 3, "backend.internal:9000"
//   project secure (active here, HTTPS target = the fake's TLS listener, certificate verified)
//     tls.vuru.test
//   project idle (stopped)
//     idle.vuru.test

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/agent/agent_runtime.hpp"
#include "core/capture/capture_hooks.hpp"
#include "core/net/http_client.hpp"
#include "core/tunnel_http/manager.hpp"
#include "tests/common/project_parts.hpp"
#include "tests/control/control_harness.hpp"
#include "tests/fake_service/fake_http_work.hpp"
#include "tests/fake_service/fake_public_front.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace vuru::test::tunnel {

namespace pt = core::project_tree;
using namespace std::chrono_literals;

// Used for the tree, the hello's expected revision and the routes, so a default route matches the
// tree the agent fetched.
inline constexpr std::uint64_t kRevision = 5;
// Given to the active projects and to the routes from route_for(); a test can change it in a route
// to make the two disagree.
inline constexpr std::uint64_t kGeneration = 7;
inline constexpr std::uint64_t kRequestBodyLimit = 1024 * 1024;
// Above the 20 MiB message limit on purpose: the worker must clamp it.
inline constexpr std::uint64_t kResponseBodyLimit = 64ull * 1024 * 1024;

// Each object in the tree has its own tag: 0x11 for the device, 0x2x for projects and 0x3x for
// domains. tunnel_tree() also uses 0x51, 0x61 and 0x62 directly, so a new id needs a tag outside
// all of these.
inline core::Uuid uuid(std::uint8_t tag) { return project_parts::tagged_uuid(0x42, tag); }
inline core::Uuid web_project() { return uuid(0x21); }
inline core::Uuid secure_project() { return uuid(0x22); }
inline core::Uuid idle_project() { return uuid(0x23); }
inline core::Uuid app_domain() { return uuid(0x31); }
inline core::Uuid target_domain() { return uuid(0x32); }
inline core::Uuid custom_domain() { return uuid(0x33); }
inline core::Uuid tls_domain() { return uuid(0x34); }
inline core::Uuid idle_domain() { return uuid(0x35); }
inline core::Uuid this_device() { return uuid(0x11); }

using project_parts::at;

// The custom value is set for the custom Host mode; the other domains in the tree leave it empty.
inline pt::ProjectDomain domain(core::Uuid id, std::string host, std::uint32_t mode,
                                std::optional<std::string> custom = std::nullopt) {
  auto d = project_parts::usable_domain(id, std::move(host), mode);
  d.upstream_host_value = std::move(custom);
  return d;
}

inline pt::Project project(core::Uuid id, std::string name, std::vector<pt::ProjectDomain> domains,
                           std::optional<pt::ProjectDeviceConfig> target, bool active) {
  // The inactive form names neither this device nor kGeneration.
  auto activation = active ? project_parts::active_on(this_device(), kGeneration)
                           : pt::ProjectActivation{std::nullopt, 0, 3, std::nullopt, at(9), std::nullopt, std::nullopt};
  return project_parts::enabled_project(id, std::move(name), std::move(domains), std::move(activation),
                                        std::move(target));
}

// The ports are parameters because they are known once the target's listeners exist. The idle
// project has no device config, so it has no target to forward to.
inline pt::ProjectTree tunnel_tree(std::uint16_t http_port, std::uint16_t https_port) {
  pt::ProjectTree tree;
  tree.config_revision = kRevision;
  tree.project_host_suffix = "vuru.test";
  tree.devices = {pt::ProjectTreeDevice{this_device(), uuid(0x51), "this", 1, true, true, std::nullopt}};
  tree.projects = {
      project(web_project(), "web",
              {domain(app_domain(), "app.vuru.test", pt::kHostModePublic),
               domain(target_domain(), "target.vuru.test", pt::kHostModeTarget),
               domain(custom_domain(), "custom.vuru.test", pt::kHostModeCustom, "backend.internal:9000")},
              pt::ProjectDeviceConfig{uuid(0x61), pt::kSchemeHttp, "127.0.0.1", http_port, true, true, at(0), at(1)},
              true),
      project(secure_project(), "secure", {domain(tls_domain(), "tls.vuru.test", pt::kHostModePublic)},
              pt::ProjectDeviceConfig{uuid(0x62), pt::kSchemeHttps, "127.0.0.1", https_port, true, true, at(0), at(1)},
              true),
      project(idle_project(), "idle", {domain(idle_domain(), "idle.vuru.test", pt::kHostModePublic)}, std::nullopt,
              false),
  };
  return tree;
}

class FixedTreeSource final : public core::control::ProjectTreeSource {
 public:
  explicit FixedTreeSource(pt::ProjectTree tree) : tree_{std::move(tree)} {}
  // Returns a copy, so each fetch gives the same tree and the revision stays put for the whole
  // test.
  asio::awaitable<core::CoreResult<pt::ProjectTree>> fetch_project_tree() override { co_return tree_; }

 private:
  pt::ProjectTree tree_;
};

// Sets the ids, generation and revision only. The other fields keep their FrontRoute defaults, and
// a test that needs another kind of route fills them in afterwards.
inline FrontRoute route_for(core::Uuid project_id, core::Uuid domain_id) {
  FrontRoute r;
  r.project_id = project_id.to_string();
  r.domain_id = domain_id.to_string();
  r.activation_generation = kGeneration;
  r.config_revision = kRevision;
  return r;
}

// An HttpRequest as the service would send it for `route`.
inline pb::HttpRequest tunnel_request(const FrontRoute& route, std::string request_id, std::string method,
                                      std::string path, std::string host) {
  pb::HttpRequest r;
  r.set_request_id(std::move(request_id));
  r.set_project_id(route.project_id);
  r.set_domain_id(route.domain_id);
  r.set_method(std::move(method));
  // The path is copied here and again on the next line, so it must not be moved from: the public
  // path and the forwarded path are the same.
  r.set_path_and_query(path);
  r.set_public_path_and_query(path);
  r.set_public_scheme(route.public_scheme);
  r.set_public_host(std::move(host));
  r.set_source_ip(route.source_ip);
  // Fixed times, with dispatch 1 ms after receipt, keep the message independent of the machine's
  // clock.
  r.set_server_received_at_ms(1'700'000'000'000);
  r.set_server_dispatched_at_ms(1'700'000'000'001);
  r.set_activation_generation(route.activation_generation);
  r.set_config_revision(route.config_revision);
  r.set_route_kind(static_cast<pb::RouteKind>(route.route_kind));
  return r;
}

inline pb::ServerHttpMessage as_message(pb::HttpRequest request) {
  pb::ServerHttpMessage m;
  *m.mutable_http_request() = std::move(request);
  return m;
}

// The tags keep the order of the events, so a test can compare a whole sequence.
inline std::vector<std::string> event_tags(const std::vector<core::tunnel_http::HttpWorkerEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.emplace_back(e.type());
  return out;
}

using SendResult = core::Result<core::net::HttpResponse, core::HttpError>;

// The send as a default-constructible result, which std::future needs.
inline asio::awaitable<std::optional<SendResult>> send_optional(std::shared_ptr<core::net::HttpClient> client,
                                                               core::net::HttpRequest request) {
  // The client and request are taken by value and live in the coroutine's frame, so the send stays
  // valid when it is spawned and the caller's own copies are gone.
  auto result = co_await client->send(std::move(request));
  co_return std::optional<SendResult>{std::move(result)};
}

using EventLog = Recorder<core::tunnel_http::HttpWorkerEvent>;

// Members are destroyed in reverse order of declaration: the front, client and runtime go before
// the loop, and the loop before the fakes its work talks to. Keep that order when adding a member.
// The constructor also hands out this object's address, so a fixture must stay where it was made.
struct TunnelFixture {
  // `capture` records the forwarded requests (none: nothing is recorded).
  // `portal` answers the document-portal routes (none: they are refused).
  // `prepare_work` sets the fake work service up before the agent starts, so that the workers'
  // first registrations already meet it.
  // `plain_target_port` replaces the fake's HTTP listener as the plain target (none: kept).
  explicit TunnelFixture(std::size_t worker_count = 32,
                         std::shared_ptr<core::capture::CaptureHooks> capture = nullptr,
                         std::shared_ptr<core::tunnel_http::PortalServer> portal = nullptr,
                         const std::function<void(FakeHttpWork&)>& prepare_work = {},
                         std::optional<std::uint16_t> plain_target_port = std::nullopt) {
    // The fakes are scripted from here to prepare_work, before the runtime starts, so the agent's
    // first connection already meets the token, hello and limits.
    tunnel.expect_bearer(std::string(FakeAgentSession::kToken));
    HelloScript hello;
    hello.connection_id = "conn-T";
    hello.expected_config_revision = kRevision;
    tunnel.reply_hello(hello);
    auto limits = default_http_limits();
    limits.set_max_request_body_size(kRequestBodyLimit);
    limits.set_max_response_body_size(kResponseBodyLimit);
    work.set_limits(limits);
    work.install(tunnel);
    // Runs after the defaults are set, so a test can override the limits or anything else set on
    // the work service.
    if (prepare_work) prepare_work(work);

    core::tunnel_http::HttpWorkerDependencies deps;
    deps.session = session;
    // Makes the forwarder trust the fake's own authority, so the secure project's HTTPS target
    // passes verification.
    deps.forwarder.extra_root_pem_for_test = target.ca().certificate_pem();
    deps.forwarder.capture = std::move(capture);
    // The forwarder gets the session only together with a portal server; without one both stay
    // unset.
    if (portal) {
      deps.forwarder.portal = std::move(portal);
      deps.forwarder.session = session;
    }
    deps.options.worker_count = worker_count;
    deps.options.backoff_timer = std::make_shared<TestBackoffTimer>();
    core::agent::AgentOptions options;
    options.control = fast_options();
    // Heartbeats at their real pace: a busy machine would otherwise miss an ack, and the control
    // reconnect would end every work stream with the requests on them.
    options.control.heartbeat_scale = core::control::HeartbeatScale{};
    options.http_workers = core::tunnel_http::http_worker_factory(
        deps, [this](const std::shared_ptr<core::tunnel_http::HttpWorkerManager>& built) {
          // The manager is made by the runtime, so this callback is where the fixture gets hold of
          // it. Subscribing right here, rather than after the constructor, keeps early events such
          // as the first registrations from being missed.
          manager = built;
          record(built->subscribe_events());
        });
    // The target is a member and so is already built here, which makes its ports known.
    auto tree_source = std::make_shared<FixedTreeSource>(
        tunnel_tree(plain_target_port.value_or(target.http().port()), target.https().port()));
    auto built = core::agent::AgentRuntime::create(
        loopback_environment(tunnel.endpoint()),
        core::agent::AgentServices{session, tree_source, test_installation_id(), nullptr}, std::move(options));
    // A fatal gtest assertion cannot be used in a constructor, and the code below would use a
    // runtime that does not exist, so the process stops after reporting the error.
    if (!built) {
      ADD_FAILURE() << built.error().display();
      std::abort();
    }
    runtime = std::move(*built);
    run = loop.spawn(runtime->run(token));

    // Made with default options, this client does not know the fake's certificate authority. A
    // test with a TLS front has to make its own.
    auto client_built = core::net::HttpClient::create(core::net::HttpClientOptions{});
    if (!client_built) std::abort();
    client = std::move(*client_built);
  }

  ~TunnelFixture() {
    // Cancelling first lets the agent wind down while the members it uses still exist.
    token.cancel();
    // The future is no longer valid if a test has already taken its result. The wait is bounded,
    // so an agent that does not stop cannot hold the destructor here for good.
    if (run.valid()) run.wait_for(kBound);
  }

  bool wait_registered(std::size_t n) {
    return work.wait_for([&](const auto&) { return work.live_registered() >= n; });
  }

  // A public request through the front with the given Host header.
  core::net::HttpResponse send(std::string method, std::string path, std::string host,
                               core::net::HttpHeaders headers = {}, std::optional<std::string> body = std::nullopt) {
    core::net::HttpRequest request;
    request.method = std::move(method);
    // The URL only leads to the front's loopback port; the public name travels in the Host header
    // added below.
    request.url = front->url(path);
    request.headers = std::move(headers);
    request.headers.emplace_back("Host", std::move(host));
    request.body = std::move(body);
    // 64 << 20 is 67,108,864 bytes, the same as kResponseBodyLimit, so the client's own limit is
    // not the lower of the two.
    request.max_response_body_bytes = 64 << 20;
    // Blocks the calling thread until the answer is in, so call it from the test's thread and not
    // from work on the loop. The outer optional can be read unchecked because send_optional()
    // always fills it.
    auto response = *loop.run(send_optional(client, std::move(request)));
    if (!response) {
      ADD_FAILURE() << response.error().text();
      // The failure is already recorded; the empty response lets the test go on to its own checks.
      return {};
    }
    return std::move(*response);
  }

  void record(core::tunnel_http::HttpWorkerEvents::Receiver receiver) {
    // The receiver and the log are passed as parameters, not captured: the lambda object is gone
    // once this statement ends, while the coroutine runs on and keeps its parameters. Sharing
    // ownership of the log keeps it alive for as long as the coroutine pushes to it.
    asio::co_spawn(
        loop.executor(),
        [](core::tunnel_http::HttpWorkerEvents::Receiver rx, std::shared_ptr<EventLog> out) -> asio::awaitable<void> {
          for (;;) {
            auto next = co_await rx.recv();
            // Anything received that is neither an event nor the closing is skipped, and the loop
            // goes on.
            if (auto* e = std::get_if<core::tunnel_http::HttpWorkerEvent>(&next)) out->push(*e);
            if (std::holds_alternative<core::sync::Closed>(next)) co_return;
          }
        }(std::move(receiver), events),
        asio::detached);
  }

  FakeService target;
  FakeTunnel tunnel;
  FakeHttpWork work;
  // The agent's threads, as in the product.
  ClientLoop loop{core::agent::agent_thread_count()};
  std::shared_ptr<FakeAgentSession> session = std::make_shared<FakeAgentSession>();
  // Shared with the recording coroutine, which may still hold it when the fixture is destroyed.
  std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
  std::shared_ptr<core::tunnel_http::HttpWorkerManager> manager;
  std::shared_ptr<core::agent::AgentRuntime> runtime;
  core::sync::CancellationToken token;
  std::future<core::CoreResult<void>> run;
  std::shared_ptr<core::net::HttpClient> client;
  // Starts on the app domain of the web project. Tests may reset it and make another on the same
  // work service, but send() needs one in place.
  std::unique_ptr<FakePublicFront> front = std::make_unique<FakePublicFront>(work, route_for(web_project(), app_domain()));
};

}  // namespace vuru::test::tunnel
