/*
 * Keeps a control stream going by running sessions one after another until one ends for good.
 * run() moves onto a strand and hands over to run_on_strand(), which gives
 * reconnect_with_backoff() one step that runs a session and one that announces the coming wait.
 * Those steps share two locals, last_error and terminal, which carry a session's outcome to the
 * log and to the final return value. Observers follow along through the event and connection
 * channels held in the state object.
 */
#include "core/control/control_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <string>

#include "core/auth/session_rejection.hpp"
#include "core/control/reconnect.hpp"
#include "core/control/session.hpp"
#include "core/log/log.hpp"

namespace vuru::core::control {
namespace {

constexpr std::uint16_t kHttpUpgradeRequired = 426;

}  // namespace

ControlStreamClient::ControlStreamClient(api::GrpcChannel channel, ControlDependencies dependencies,
                                         ControlOptions options)
    : state_{std::make_unique<State>()} {
  state_->channel = std::move(channel);
  state_->deps = std::move(dependencies);
  state_->options = std::move(options);
}

// Defined here because destroying the unique_ptr needs the complete State, which the class header
// only declares.
ControlStreamClient::~ControlStreamClient() = default;

CoreResult<std::shared_ptr<ControlStreamClient>> ControlStreamClient::create(const api::ClientEnvironment& environment,
                                                                             ControlDependencies dependencies,
                                                                             ControlOptions options) {
  auto channel = environment.grpc_channel(options.extra_root_pem_for_test);
  if (!channel) return std::move(channel).error();
  return create(std::move(*channel), std::move(dependencies), std::move(options));
}

std::shared_ptr<ControlStreamClient> ControlStreamClient::create(api::GrpcChannel channel,
                                                                 ControlDependencies dependencies,
                                                                 ControlOptions options) {
  // make_shared cannot reach the private constructor. The client must be owned by a shared_ptr,
  // since run() calls shared_from_this().
  return std::shared_ptr<ControlStreamClient>(
      new ControlStreamClient(std::move(channel), std::move(dependencies), std::move(options)));
}

const api::GrpcChannel& ControlStreamClient::channel() const noexcept { return state_->channel; }

const std::shared_ptr<project_tree::ProjectTreeCache>& ControlStreamClient::project_tree() const noexcept {
  return state_->deps.project_tree;
}

bool ControlStreamClient::has_documents() const noexcept { return state_->deps.documents != nullptr; }

ControlEvents::Receiver ControlStreamClient::subscribe_events() const { return state_->events.subscribe(); }

ConnectionWatch::Receiver ControlStreamClient::subscribe_connection() const {
  return state_->connection.subscribe();
}

void ControlStreamClient::publish(ControlEvent event) const { state_->events.send(std::move(event)); }

asio::awaitable<CoreResult<void>> ControlStreamClient::run(sync::CancellationToken token) {
  // The session races its steps (sync::first_of); every wait of a race must run on one strand.
  const auto executor = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(executor);
  // The coroutine body starts only once spawned, so the temporary shared_ptr keeps the client
  // alive until the body takes its own.
  co_return co_await asio::co_spawn(strand, shared_from_this()->run_on_strand(std::move(token)),
                                   asio::use_awaitable);
}

asio::awaitable<CoreResult<void>> ControlStreamClient::run_on_strand(sync::CancellationToken token) {
  // Keeps the client alive for the whole task.
  const auto self = shared_from_this();
  const State& st = *state_;
  const auto timer = backoff_timer_or_steady(st.options.backoff_timer);
  st.connection.send(std::nullopt);
  // Set only by the attempt step; still empty after the loop, it means a stop without error.
  std::optional<CoreError> terminal;
  std::string last_error;
  ReconnectSteps steps;
  // Both steps capture this frame's locals by reference, which holds because the loop that calls
  // them is awaited in this same frame.
  steps.attempt = [&]() -> asio::awaitable<AfterAttempt> {
    publish(event::Connecting{});
    auto result = co_await run_session(token);
    // Cleared before the result is examined, so a stop, a terminal error and a retry alike leave
    // no context of the ended session behind.
    st.connection.send(std::nullopt);
    // An error that arrives together with a cancellation is dropped here: no Disconnected is
    // published and the task ends as stopped.
    if (result || token.is_cancelled()) co_return AfterAttempt::stop;
    CoreError error = std::move(result).error();
    // Taken as text before the error may be moved into terminal; before_backoff logs it later.
    last_error = error.display();
    publish(event::Disconnected{last_error});
    if (is_terminal_error(error)) {
      log::warn(detail::kLogTarget, "ControlStream已终止", {{"error", last_error}});
      terminal = std::move(error);
      co_return AfterAttempt::stop;
    }
    co_return AfterAttempt::reconnect;
  };
  steps.before_backoff = [&](std::uint64_t delay_seconds) {
    log::info(detail::kLogTarget, "ControlStream断开，准备重连",
              {{"error", last_error}, {"delay_seconds", std::to_string(delay_seconds)}});
    publish(event::Reconnecting{delay_seconds});
  };
  try {
    co_await reconnect_with_backoff(steps, *timer, token);
  } catch (const boost::system::system_error& e) {
    // Only a cancellation of this coroutine itself (the agent task being aborted) gets here.
    co_return CoreError::protocol(std::string("ControlStream任务被中止：") + e.what());
  }
  if (terminal) co_return std::move(*terminal);
  publish(event::Stopped{});
  co_return CoreResult<void>{};
}

bool is_terminal_error(const CoreError& error) noexcept {
  if (auth::is_session_rejection(error)) return true;
  if (error.get_if<errors::Authentication>() != nullptr) return true;
  if (error.get_if<errors::ControlTerminated>() != nullptr) return true;
  const auto* api = error.get_if<errors::Api>();
  // Among Api errors that reach this test, 426 ends the task while 503, for example, leads to
  // another attempt.
  return api != nullptr && api->status == kHttpUpgradeRequired;
}

std::uint64_t now_ms() noexcept {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // Without the check, a clock 5 ms before the epoch would wrap to 18446744073709551611.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace vuru::core::control
