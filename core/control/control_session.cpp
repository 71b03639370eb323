// One control session: open the call with the ClientHello, take the ServerHello, sync the
// configuration, report ready, then serve heartbeats and the service's messages until the session
// ends.

#include "agent_tunnel.grpc.pb.h"

#include <grpcpp/channel.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <limits>
#include <variant>
#include <vector>

#include "core/control/cq_stream.hpp"
#include "core/control/first_read.hpp"
#include "core/control/serve_then.hpp"
#include "core/control/session.hpp"
#include "core/sync/first_of.hpp"
#include "core/sync/unless_cancelled.hpp"

namespace vuru::core::control {
namespace {

using Clock = std::chrono::steady_clock;
using Stream = CqStream<pb::ClientControlMessage, pb::ServerControlMessage>;
using Read = Result<pb::ServerControlMessage, StreamClosed>;

// A tick this late counts as missed: the next one then comes a full period after it.
constexpr auto kTickTolerance = std::chrono::milliseconds{5};

CoreError stream_closed_error(const StreamClosed& closed, std::string_view clean_end_message) {
  if (closed.is_clean()) return CoreError::protocol(std::string(clean_end_message));
  return CoreError(closed.status);
}

// Feeds the call from the send queue. A failed write means the call is over (the session learns
// why from its read); the queue is then closed so that producers stop at once.
asio::awaitable<void> pump(detail::SendQueue queue, Stream& stream) {
  for (;;) {
    auto message = co_await queue.recv();
    if (!message) break;
    const bool written = co_await stream.write(std::move(*message));
    if (!written) break;
  }
  queue.close();
  // Stays until the session ends, which cancels this wait.
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer idle{executor, Clock::time_point::max()};
  co_await idle.async_wait(asio::use_awaitable);
}

struct HelloValues {
  std::string connection_id;
  std::uint64_t expected_config_revision = 0;
  std::uint32_t heartbeat_interval_seconds = 0;
  std::uint32_t heartbeat_timeout_seconds = 0;
};

// The heartbeat side of the message loop.
struct Heartbeats {
  Clock::duration period{};
  Clock::duration ack_timeout{};
  Clock::time_point next_tick;
  std::uint64_t sequence = 0;  // of the last heartbeat sent
  Clock::time_point last_ack;
};

// Sends the heartbeat of a tick that came, unless the last ack is older than the time-out.
asio::awaitable<CoreResult<void>> send_heartbeat(detail::SessionScope& scope, Heartbeats& beats) {
  const auto now = Clock::now();
  // Missed ticks are not replayed: a late tick puts the next one a full period after it.
  beats.next_tick = now > beats.next_tick + kTickTolerance ? now + beats.period : beats.next_tick + beats.period;
  if (now - beats.last_ack > beats.ack_timeout) co_return CoreError::protocol("ControlStream心跳确认超时");
  if (beats.sequence != std::numeric_limits<std::uint64_t>::max()) ++beats.sequence;
  pb::ClientControlMessage heartbeat;
  heartbeat.mutable_client_heartbeat()->set_sequence(beats.sequence);
  heartbeat.mutable_client_heartbeat()->set_client_time_ms(now_ms());
  co_return co_await detail::send(scope, std::move(heartbeat));
}

// One read of the message loop: the service's message, or the end of its stream.
asio::awaitable<CoreResult<void>> serve_message(detail::SessionScope& scope, Read message, Heartbeats& beats) {
  if (!message) co_return stream_closed_error(message.error(), "服务端关闭了ControlStream");
  switch (message->payload_case()) {
    case pb::ServerControlMessage::PAYLOAD_NOT_SET:
      co_return CoreError::protocol("服务端发送了空ControlStream消息");
    case pb::ServerControlMessage::kServerHello:
      co_return CoreError::protocol("服务端重复发送了ServerHello");
    case pb::ServerControlMessage::kHeartbeatAck:
      // An ack for a heartbeat not sent yet proves nothing.
      if (message->heartbeat_ack().sequence() <= beats.sequence) beats.last_ack = Clock::now();
      co_return CoreResult<void>{};
    default:
      co_return co_await detail::handle_server_event(scope, *message);
  }
}

// Steps after the call is made: hello, initial sync, ready, then the message loop.
asio::awaitable<CoreResult<void>> serve(const ControlStreamClient::State& st, detail::SessionScope& scope,
                                       Stream& stream) {
  // The hello wait counts from the moment the call is made, connection set-up included. A stopped
  // session ends without an error: run_session reports the stop.
  FirstRead<pb::ServerControlMessage> first =
      co_await read_first<pb::ServerControlMessage>(stream, scope.token, st.options.hello_timeout);
  if (first.is_stopped) co_return CoreResult<void>{};
  if (!first.read) co_return CoreError::protocol("等待ServerHello超时");
  Read& first_message = *first.read;
  if (!first_message) {
    co_return stream_closed_error(first_message.error(), "服务端在ServerHello前关闭了ControlStream");
  }
  if (!first_message->has_server_hello()) {
    co_return CoreError::protocol("ControlStream第一条服务端消息不是ServerHello");
  }
  const pb::ServerHello& server_hello = first_message->server_hello();
  const HelloValues hello{server_hello.connection_id(), server_hello.expected_config_revision(),
                          server_hello.heartbeat_interval_seconds(), server_hello.heartbeat_timeout_seconds()};
  if (hello.connection_id.empty()) co_return CoreError::protocol("ServerHello缺少connection_id");
  if (hello.heartbeat_interval_seconds == 0 || hello.heartbeat_timeout_seconds == 0) {
    co_return CoreError::protocol("ServerHello返回了无效心跳参数");
  }
  scope.publish(event::Connected{hello.connection_id, hello.expected_config_revision});

  // Initial configuration sync.
  auto cached = project_tree::cached_tree(*scope.deps.project_tree);
  if (!cached) co_return std::move(cached).error();
  if (*cached && (**cached)->config_revision() == hello.expected_config_revision) {
    auto sent = co_await detail::send_config_apply_result(scope, hello.expected_config_revision, true, {});
    if (!sent) co_return sent;
    scope.announce_applied(hello.expected_config_revision);
  } else {
    auto applied = co_await detail::apply_config_revision(scope, hello.expected_config_revision);
    if (!applied) co_return applied;
  }
  cached = project_tree::cached_tree(*scope.deps.project_tree);
  if (!cached) co_return std::move(cached).error();
  if (!*cached) co_return CoreError::protocol("ControlStream初始配置同步后没有可用项目树");
  const std::uint64_t applied_revision = (**cached)->config_revision();
  if (applied_revision < hello.expected_config_revision) {
    co_return CoreError::protocol("当前配置Revision落后于ServerHello要求：要求" +
                                  std::to_string(hello.expected_config_revision) + "，实际" +
                                  std::to_string(applied_revision));
  }

  st.connection.send(ControlConnectionContext{hello.connection_id, scope.identity.session_id.to_string(),
                                              scope.identity.device_id.to_string(),
                                              hello.expected_config_revision});
  scope.announced_revision = applied_revision;
  scope.publish(event::Ready{hello.connection_id, applied_revision});

  Heartbeats beats;
  beats.period = st.options.heartbeat_scale.of(hello.heartbeat_interval_seconds);
  beats.ack_timeout = st.options.heartbeat_scale.of(hello.heartbeat_timeout_seconds);
  beats.next_tick = Clock::now() + beats.period;
  beats.last_ack = Clock::now();

  for (;;) {
    FirstRead<pb::ServerControlMessage> next =
        co_await read_first<pb::ServerControlMessage>(stream, scope.token, beats.next_tick - Clock::now());
    if (next.is_stopped) co_return CoreResult<void>{};
    // A message that came with the tick goes first, so that an ack among them counts before the
    // tick looks for one.
    if (next.read) {
      auto served = co_await serve_message(scope, std::move(*next.read), beats);
      if (!served) co_return served;
    }
    if (next.is_timed_out) {
      auto sent = co_await send_heartbeat(scope, beats);
      if (!sent) co_return sent;
    }
  }
}

// Closes the session's send queue on every way out of the session.
struct QueueCloser {
  detail::SendQueue queue;
  ~QueueCloser() { queue.close(); }
};

// What a session needs before the call is made.
struct Opening {
  SessionIdentity identity;
  std::string authorization;
  pb::ClientControlMessage hello;
};

asio::awaitable<CoreResult<Opening>> prepare(const ControlStreamClient::State& st) {
  auto access_token = co_await st.deps.session->access_token();
  if (!access_token) co_return std::move(access_token).error();
  auto identity = co_await st.deps.session->session_snapshot();
  if (!identity) co_return CoreError::authentication("建立ControlStream前没有有效Session");
  auto hello = co_await detail::build_hello(st.deps, *identity);
  if (!hello) co_return std::move(hello).error();
  std::string authorization = "Bearer " + *access_token;
  if (!is_valid_metadata_value(authorization)) co_return CoreError::authentication("无法构造gRPC认证Metadata");
  co_return Opening{*identity, std::move(authorization), std::move(*hello)};
}

struct PumpStopped {};
using Conversation = std::variant<PumpStopped, CoreResult<void>>;

asio::awaitable<Conversation> pumped(detail::SendQueue queue, Stream& stream) {
  co_await pump(std::move(queue), stream);
  co_return PumpStopped{};
}

asio::awaitable<Conversation> served(const ControlStreamClient::State& st, detail::SessionScope& scope,
                                     Stream& stream) {
  CoreResult<void> result = co_await serve(st, scope, stream);
  co_return Conversation{std::move(result)};
}

// The call's traffic: the pump feeds it from the send queue while the session serves it.
asio::awaitable<CoreResult<void>> converse(const ControlStreamClient::State& st, detail::SessionScope& scope,
                                          Stream& stream) {
  // Named waits: GCC 12 mishandles temporaries built inside a co_await expression.
  auto feeding = pumped(scope.queue, stream);
  auto serving = served(st, scope, stream);
  std::vector<Conversation> ended = co_await sync::first_of<Conversation>(std::move(feeding), std::move(serving));
  for (Conversation& end : ended) {
    if (auto* result = std::get_if<CoreResult<void>>(&end)) co_return std::move(*result);
  }
  // The pump only ever ends by being cancelled; should it stop anyway, the session cannot go on.
  co_return CoreError::protocol(std::string(detail::kSendQueueClosed));
}

}  // namespace

asio::awaitable<CoreResult<void>> ControlStreamClient::run_session(sync::CancellationToken token) {
  const State& st = *state_;

  // Every step is cut short by the token; a cancelled session is a successful one, also when the
  // step ended in the same instant.
  auto preparing = prepare(st);
  auto prepared = co_await sync::unless_cancelled(token, std::move(preparing));
  if (!prepared || token.is_cancelled()) co_return CoreResult<void>{};
  CoreResult<Opening>& opening = *prepared;
  if (!opening) co_return std::move(opening).error();

  detail::SessionScope scope{st.deps, st.events, detail::SendQueue{kSendQueueCapacity}, opening->identity, token};
  QueueCloser closer{scope.queue};

  // The hello is the call's first message, written before the call is made.
  auto stub = pb::AgentTunnelService::NewStub(st.channel.channel);
  auto stream = Stream::open(
      [&stub](grpc::ClientContext* context, grpc::CompletionQueue* queue) {
        return stub->PrepareAsyncControlStream(context, queue);
      },
      {{"authorization", opening->authorization}}, std::move(opening->hello));

  co_return co_await serve_then_finish(stream, [&]() -> asio::awaitable<CoreResult<void>> {
    auto conversing = converse(st, scope, stream);
    auto conversed = co_await sync::unless_cancelled(token, std::move(conversing));
    if (!conversed || token.is_cancelled()) co_return CoreResult<void>{};
    co_return std::move(*conversed);
  });
}

}  // namespace vuru::core::control
