#pragma once
// Shared by the control and agent tests: a client io_context on its own thread, recorders that
// tests wait on with a bound, fakes of the session and of the project-tree service, and the
// loopback environment for a FakeTunnel.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/api/client_environment.hpp"
#include "core/api/product_profile.hpp"
#include "core/control/control_stream.hpp"
#include "core/project_tree/records.hpp"
#include "core/sync/cancellation.hpp"

namespace vuru::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The bound of every wait in these tests: far above what any step needs, only there so that a
// broken build fails instead of hanging.
inline constexpr std::chrono::milliseconds kBound = 20s;

// An io_context served by one thread or a few (the client keeps to strands of its own).
class ClientLoop {
 public:
  // `threads` run the io_context (the agent runs on several, agent_thread_count()).
  explicit ClientLoop(std::size_t threads = 1) : work_{asio::make_work_guard(io_)} {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~ClientLoop() { stop(); }
  ClientLoop(const ClientLoop&) = delete;
  ClientLoop& operator=(const ClientLoop&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }

  template <class T>
  std::future<T> spawn(asio::awaitable<T> task) {
    return asio::co_spawn(io_, std::move(task), asio::use_future);
  }

  // Runs `task` to completion and returns its value, failing the test after kBound.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto future = spawn(std::move(task));
    if (future.wait_for(kBound) != std::future_status::ready) {
      ADD_FAILURE() << "task did not finish within the bound";
      std::abort();
    }
    return future.get();
  }

  // Stops the thread; coroutines still waiting are destroyed with the io_context.
  void stop() {
    if (threads_.empty()) return;
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Items pushed from any thread; tests wait for a condition on them.
template <class T>
class Recorder {
 public:
  void push(T item) {
    {
      std::lock_guard lock{mutex_};
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
  }

  std::vector<T> items() const {
    std::lock_guard lock{mutex_};
    return items_;
  }

  // Waits until `ready(items)` holds, at most `within`.
  bool wait_for(const std::function<bool(const std::vector<T>&)>& ready, std::chrono::milliseconds within = kBound) const {
    std::unique_lock lock{mutex_};
    return changed_.wait_for(lock, within, [&] { return ready(items_); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<T> items_;
};

using EventRecorder = Recorder<core::control::ControlEvent>;

// Records every event of `events` on `loop`, from now on.
inline std::shared_ptr<EventRecorder> record_events(ClientLoop& loop, core::control::ControlEvents::Receiver events) {
  auto recorder = std::make_shared<EventRecorder>();
  asio::co_spawn(
      loop.executor(),
      [](core::control::ControlEvents::Receiver rx, std::shared_ptr<EventRecorder> out) -> asio::awaitable<void> {
        for (;;) {
          auto next = co_await rx.recv();
          if (auto* event = std::get_if<core::control::ControlEvent>(&next)) out->push(*event);
          if (std::holds_alternative<core::sync::Closed>(next)) co_return;
        }
      }(std::move(events), recorder),
      asio::detached);
  return recorder;
}

inline std::vector<std::string> event_types(const std::vector<core::control::ControlEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.emplace_back(e.type());
  return out;
}

inline std::size_t count_type(const std::vector<core::control::ControlEvent>& events, std::string_view type) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.type() == type ? 1 : 0;
  return n;
}

inline std::vector<std::uint64_t> reconnect_delays(const std::vector<core::control::ControlEvent>& events) {
  std::vector<std::uint64_t> out;
  for (const auto& e : events) {
    if (const auto* r = e.get_if<core::control::event::Reconnecting>()) out.push_back(r->delay_seconds);
  }
  return out;
}

inline std::vector<std::string> disconnect_messages(const std::vector<core::control::ControlEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (const auto* d = e.get_if<core::control::event::Disconnected>()) out.push_back(d->message);
  }
  return out;
}

// A valid tree with one (current) device and no projects.
inline core::project_tree::ProjectTree make_tree(std::uint64_t revision) {
  core::project_tree::ProjectTree tree;
  tree.config_revision = revision;
  tree.project_host_suffix = "vuru.test";
  core::project_tree::ProjectTreeDevice device;
  device.id = core::Uuid::parse("7f3c2a10-5b6d-4e8f-9a01-23456789abcd").value();
  device.installation_id = core::Uuid::parse("0d9e8f7a-6b5c-4d3e-8f21-0a1b2c3d4e5f").value();
  device.name = "test device";
  device.status = 1;
  device.is_current = true;
  tree.devices.push_back(device);
  return tree;
}

// The signed-in session as the control stream sees it.
class FakeAgentSession final : public core::control::SessionAccess {
 public:
  static constexpr std::string_view kToken = "token-1";

  FakeAgentSession() {
    identity_.session_id = core::Uuid::parse("11111111-2222-4333-8444-555555555555").value();
    identity_.user_id = core::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee").value();
    identity_.device_id = core::Uuid::parse("99999999-8888-4777-8666-555555555555").value();
  }

  const core::control::SessionIdentity& identity() const { return identity_; }
  std::size_t clear_count() const {
    std::lock_guard lock{mutex_};
    return clears_;
  }

  asio::awaitable<core::CoreResult<std::string>> access_token() override {
    std::lock_guard lock{mutex_};
    if (clears_ > 0) co_return core::CoreError::authentication("当前没有有效登录Session");
    co_return std::string(kToken);
  }
  asio::awaitable<std::optional<core::control::SessionIdentity>> session_snapshot() override {
    std::lock_guard lock{mutex_};
    if (clears_ > 0) co_return std::nullopt;
    co_return identity_;
  }
  asio::awaitable<core::CoreResult<void>> clear_session() override {
    std::lock_guard lock{mutex_};
    ++clears_;
    co_return core::CoreResult<void>{};
  }

 private:
  mutable std::mutex mutex_;
  core::control::SessionIdentity identity_;
  std::size_t clears_ = 0;
};

// The project-tree service: answers with a tree of the set revision or with the set error, and
// can hold every fetch until a gate opens.
class FakeTreeSource final : public core::control::ProjectTreeSource {
 public:
  explicit FakeTreeSource(std::uint64_t revision = 0) : answer_{revision} {}

  void serve_revision(std::uint64_t revision) {
    std::lock_guard lock{mutex_};
    answer_ = revision;
  }
  void fail_with(core::CoreError error) {
    std::lock_guard lock{mutex_};
    answer_ = std::move(error);
  }
  // Fetches wait until `gate` is cancelled.
  void hold_until(core::sync::CancellationToken gate) {
    std::lock_guard lock{mutex_};
    gate_ = std::move(gate);
  }

  std::size_t fetch_count() const {
    std::lock_guard lock{mutex_};
    return fetches_;
  }
  bool wait_for_fetches(std::size_t n) const {
    std::unique_lock lock{mutex_};
    return changed_.wait_for(lock, kBound, [&] { return fetches_ >= n; });
  }

  asio::awaitable<core::CoreResult<core::project_tree::ProjectTree>> fetch_project_tree() override {
    std::optional<core::sync::CancellationToken> gate;
    std::variant<std::uint64_t, core::CoreError> answer{std::uint64_t{0}};
    {
      std::lock_guard lock{mutex_};
      ++fetches_;
      gate = gate_;
      answer = answer_;
    }
    changed_.notify_all();
    if (gate) co_await gate->cancelled();
    if (auto* error = std::get_if<core::CoreError>(&answer)) co_return *error;
    co_return make_tree(std::get<std::uint64_t>(answer));
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::variant<std::uint64_t, core::CoreError> answer_;
  std::optional<core::sync::CancellationToken> gate_;
  std::size_t fetches_ = 0;
};

inline core::Uuid test_installation_id() { return core::Uuid::parse("12345678-9abc-4def-8123-456789abcdef").value(); }

// The loopback environment whose gRPC endpoint is `grpc_endpoint`.
inline core::api::ClientEnvironment loopback_environment(const std::string& grpc_endpoint) {
  core::api::ProductProfile profile = core::api::PRODUCTION_PROFILE;
  profile.network.api_origin = "http://127.0.0.1:9";
  profile.network.grpc_endpoint = grpc_endpoint;
  profile.network.webhook_origin = "http://127.0.0.1:9";
  profile.network.realtime_url = "ws://127.0.0.1:9/v1/connect";
  auto environment = core::api::ClientEnvironment::resolve(profile);
  if (!environment) {
    ADD_FAILURE() << environment.error().display();
    std::abort();
  }
  return std::move(*environment);
}

}  // namespace vuru::test
