#include "core/tunnel_http/worker.hpp"

#include "agent_tunnel.grpc.pb.h"

#include <grpcpp/channel.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cassert>
#include <exception>
#include <optional>
#include <variant>

#include "core/common/uuid_v7.hpp"
#include "core/control/cq_stream.hpp"
#include "core/control/first_read.hpp"
#include "core/control/serve_then.hpp"
#include "core/control/call_status.hpp"
#include "core/control/reconnect.hpp"
#include "core/sync/bounded_queue.hpp"
#include "core/sync/mailbox.hpp"
#include "core/sync/stop_notice.hpp"
#include "core/sync/unless_cancelled.hpp"
#include "core/tunnel_common/attempt_end.hpp"
#include "core/tunnel_http/forward_error.hpp"
#include "core/tunnel_http/limits.hpp"
#include "core/tunnel_http/request_task.hpp"

namespace vuru::core::tunnel_http {

namespace asio = boost::asio;

namespace {

using namespace asio::experimental::awaitable_operators;
// Each inbound message is read into an arena of its own: a request's texts and headers are held
// there, not allocated and freed one by one, and the request task keeps the message whole.
using ServerMessage = control::ArenaMessage<pb::ServerHttpMessage>;
// Each outbound message is built on an arena of its own too (ReplyMessage, forward_error.hpp).
using Stream = control::CqStream<ReplyMessage, ServerMessage>;
using Clock = std::chrono::steady_clock;
using tunnel_common::AttemptEnd;
using tunnel_common::StepResult;

constexpr std::uint32_t kProtocolVersion = 2;
constexpr std::string_view kSendClosed = "HTTP Worker发送队列已经关闭";

struct HttpRequestCompletion {
  std::string request_id;
  ForwardOutcome outcome;
};

// What the serving loop takes from its inbox: a read the stream's thread handed over (a message,
// or std::nullopt once the inbound side has ended), the outcome of a request task or the worker's
// stop. The reads are bounded by the stream's read-ahead, the outcomes by the requests accepted.
// An outcome is held by pointer: the item is moved several times on its way through the inbox,
// and a reply would be swapped field by field each time.
using ServerRead = Result<ServerMessage, control::StreamClosed>;
using DeliveredRead = std::optional<ServerMessage>;
using WorkerInput = std::variant<DeliveredRead, std::unique_ptr<HttpRequestCompletion>, sync::StopRequested>;
using Inbox = sync::Mailbox<WorkerInput>;

// The cancellation slot of one request task (request_task.hpp), fired on the task's strand: the
// worker's own, so that a request makes no strand of its own.
struct RequestTaskSignal {
  asio::any_io_executor strand;
  asio::cancellation_signal signal;
};

struct CurrentHttpRequest {
  std::string request_id;
  std::shared_ptr<RequestCancellation> cancellation;
  std::shared_ptr<RequestTaskSignal> task;

  // Fires the token with `reason` (the first reason wins), then lets the task's local exchange
  // see it.
  void cancel(std::string reason) const {
    cancellation->cancel(std::move(reason));
    asio::post(task->strand, [task = task] { task->signal.emit(asio::cancellation_type::terminal); });
  }
};

// Whether `value` may go into the authorization metadata: no control byte but TAB, no DEL, and
// nothing gRPC would refuse to send.
bool is_usable_metadata(std::string_view value) {
  const bool has_control = std::any_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
  return !has_control && control::is_valid_metadata_value(value);
}

// Serves the HttpRequest of `message`, which it keeps until the outcome is handed over. `memo` is
// the session's; the task holds it, since a released request may still run once the session is
// over. Every task of a session runs on the session's strand.
asio::awaitable<void> run_request(ServerMessage message, HttpWorkerLimits limits,
                                 std::shared_ptr<const WorkerShared> shared,
                                 std::shared_ptr<tunnel_common::AdmissionMemo> memo,
                                 std::shared_ptr<RequestCancellation> cancellation, Inbox::Sender inbox) {
  // Only the local exchange may be cancelled (handle_request); the hand-over below never is.
  co_await asio::this_coro::reset_cancellation_state(IgnoreCancellation{});
  pb::HttpRequest* const request = message->mutable_http_request();
  auto completion = std::make_unique<HttpRequestCompletion>();
  ForwardOutcome& outcome = completion->outcome;
  try {
    auto cached = project_tree::cached_tree(*shared->project_tree);
    if (!cached) {
      outcome = error_reply(request->request_id(), kLocalRequestFailed,
                            "无法读取当前项目配置：" + cached.error().display());
    } else if (!*cached) {
      outcome = error_reply(request->request_id(), "CONFIG_REVISION_MISMATCH", "客户端配置版本已变化");
    } else {
      const project_tree::SharedIndexedTree tree = **cached;
      outcome = co_await handle_request(*request, *shared->forwarder, *tree, limits, *memo, cancellation);
    }
  } catch (const std::exception&) {
    outcome = error_reply(request->request_id(), kLocalRequestFailed, "请求本地目标服务失败");
  }
  // The request is done with: its id goes with the outcome. A closed inbox: the session is over
  // and nobody wants this answer.
  completion->request_id = std::move(*request->mutable_request_id());
  (void)inbox.push(WorkerInput{std::move(completion)});
}

class Session {
 public:
  Session(std::uint64_t slot, std::string worker_id, Stream& stream, std::shared_ptr<const WorkerShared> shared,
          sync::CancellationToken token)
      : slot_{slot}, worker_id_{std::move(worker_id)}, stream_{stream}, shared_{std::move(shared)},
        token_{std::move(token)} {}

  // Registration, then the registered session.
  asio::awaitable<CoreResult<AttemptEnd>> run() {
    const auto executor = co_await asio::this_coro::executor;
    executor_ = executor;
    control::FirstRead<ServerMessage> first =
        co_await control::read_first<ServerMessage>(stream_, token_, shared_->options.registration_timeout);
    if (first.is_stopped) co_return AttemptEnd::stop;
    if (!first.read) co_return CoreError::protocol("等待HttpWorkerRegistered超时");
    ServerRead& message = *first.read;
    if (!message) {
      if (message.error().is_clean()) co_return CoreError::protocol("服务端在Worker注册前关闭了HttpWorkStream");
      co_return CoreError(message.error().status);
    }
    const pb::ServerHttpMessage& received = **message;
    if (received.has_http_worker_shutdown()) {
      publish_shutdown(received.http_worker_shutdown());
      co_return AttemptEnd::stop;
    }
    if (!received.has_http_worker_registered()) {
      co_return CoreError::protocol("HttpWorkStream第一条服务端消息不是HttpWorkerRegistered");
    }
    const pb::HttpWorkerRegistered& registered = received.http_worker_registered();
    if (registered.worker_id() != worker_id_) co_return CoreError::protocol("Server返回了与当前Worker不一致的worker_id");
    auto limits = limits_from_registration(registered);
    if (!limits) co_return std::move(limits).error();
    limits_ = *limits;
    shared_->publish(event::Registered{slot_, worker_id_});

    co_return co_await serve_registered(executor);
  }

 private:
  void publish_shutdown(const pb::HttpWorkerShutdown& shutdown) const {
    shared_->publish(event::Shutdown{slot_, worker_id_, shutdown.reason(), shutdown.message()});
  }

  // Cancels the current request, if any, with `reason` and forgets it.
  void cancel_current(std::string reason) {
    if (!current_) return;
    current_->cancel(std::move(reason));
    current_.reset();
  }

  // The registered session: one inbox, which the stream's thread fills with every read as it
  // arrives, the request tasks with their outcomes and the stop notice with the worker's stop.
  // Expected endings are values here; nothing on the loop's path is cancelled.
  asio::awaitable<CoreResult<AttemptEnd>> serve_registered(const asio::any_io_executor& executor) {
    Inbox inbox;
    // Handed over on the stream's thread; a read that comes once the session is over finds the
    // inbox closed and is dropped.
    stream_.deliver_reads_to([reads = inbox.sender()](DeliveredRead read) {
      (void)reads.push(WorkerInput{std::in_place_type<DeliveredRead>, std::move(read)});
    });
    sync::StopNotice stop;
    stop.start(executor, token_, [stops = inbox.sender()]() -> asio::awaitable<void> {
      (void)stops.push(WorkerInput{std::in_place_type<sync::StopRequested>});
      co_return;
    });
    co_return co_await control::serve_then([&] { return serve(inbox); }, [&]() -> asio::awaitable<void> {
      // Late completions of released requests, and late reads, find the inbox closed and are dropped.
      inbox.close();
      co_await stop.close();
    });
  }

  asio::awaitable<CoreResult<AttemptEnd>> serve(Inbox& inbox) {
    for (;;) {
      // An input already queued is taken at once, without a pass through the executor.
      Result<WorkerInput, sync::Closed> next = co_await inbox.recv();
      // The token goes before everything else that may be ready with it; the stop's own event
      // only wakes the loop.
      if (token_.is_cancelled() || (next && std::holds_alternative<sync::StopRequested>(*next))) {
        cancel_current("CONTROL_CONNECTION_CLOSED");
        co_return AttemptEnd::stop;
      }
      if (!next) co_return CoreError::protocol("HTTP Worker完成队列已经关闭");
      if (auto* read = std::get_if<DeliveredRead>(&*next)) {
        stream_.taken();
        if (!*read) {
          // The inbound side has ended: the stream says how.
          ServerRead end = co_await stream_.read();
          assert(!end);  // nothing is read once the end has been handed over
          if (!end && !end.error().is_clean()) co_return CoreError(end.error().status);
          cancel_current("HTTP_WORKER_STREAM_CLOSED");
          co_return AttemptEnd::closed;
        }
        StepResult step = on_message(**read, inbox.sender());
        if (step.ends_attempt()) co_return std::move(step).attempt_end();
        continue;
      }
      // A named value: GCC 12 mishandles a temporary argument of a co_await.
      auto completion = std::get<std::unique_ptr<HttpRequestCompletion>>(std::move(*next));
      StepResult step = co_await on_completion(std::move(completion));
      if (step.ends_attempt()) co_return std::move(step).attempt_end();
    }
  }

  StepResult on_message(ServerMessage& held, Inbox::Sender inbox) {
    const pb::ServerHttpMessage& message = *held;
    switch (message.payload_case()) {
      case pb::ServerHttpMessage::PAYLOAD_NOT_SET:
        return CoreError::protocol("服务端发送了空HttpWorkStream消息");
      case pb::ServerHttpMessage::kHttpWorkerRegistered:
        return CoreError::protocol("服务端重复发送了HttpWorkerRegistered");
      case pb::ServerHttpMessage::kHttpRequest:
        // The task takes the message whole and reads the request where it lies.
        accept(std::move(held), std::move(inbox));
        return StepResult{};
      case pb::ServerHttpMessage::kHttpRequestCancelled: {
        const pb::HttpRequestCancelled& cancelled = message.http_request_cancelled();
        if (current_ && current_->request_id == cancelled.request_id()) {
          // The request stays current until its task reports back.
          current_->cancel(cancelled.reason());
          shared_->publish(event::RequestCancelled{slot_, worker_id_, current_->request_id, cancelled.reason()});
        }
        return StepResult{};
      }
      case pb::ServerHttpMessage::kHttpWorkerShutdown:
        cancel_current("HTTP_WORKER_SHUTDOWN");
        publish_shutdown(message.http_worker_shutdown());
        return AttemptEnd::stop;
    }
    return CoreError::protocol("服务端发送了空HttpWorkStream消息");
  }

  // Starts the task of the request `message` holds.
  void accept(ServerMessage message, Inbox::Sender inbox) {
    if (current_) {
      const std::string replaced = current_->request_id;
      cancel_current("REPLACED_BY_NEXT_REQUEST");
      shared_->publish(event::RequestCancelled{slot_, worker_id_, replaced, "REPLACED_BY_NEXT_REQUEST"});
    }
    std::string request_id = message->http_request().request_id();
    if (shared_->has_listeners()) shared_->publish(event::RequestStarted{slot_, worker_id_, request_id});
    // One allocation for both halves of the request's cancellation.
    auto both = std::make_shared<std::pair<RequestCancellation, RequestTaskSignal>>();
    std::shared_ptr<RequestCancellation> cancellation{both, &both->first};
    std::shared_ptr<RequestTaskSignal> task{both, &both->second};
    task->strand = executor_;
    // The handler keeps the signal, which holds the task's slot, until the task is over.
    asio::co_spawn(task->strand,
                   run_request(std::move(message), limits_, shared_, admission_memo_, cancellation, std::move(inbox)),
                   asio::bind_cancellation_slot(task->signal.slot(), [task](const std::exception_ptr&) {}));
    current_ = CurrentHttpRequest{std::move(request_id), std::move(cancellation), std::move(task)};
  }

  // A stop of the session, nothing (the loop goes on), or the error that ends it.
  asio::awaitable<StepResult> on_completion(std::unique_ptr<HttpRequestCompletion> done) {
    HttpRequestCompletion& completion = *done;
    // The late answer of a replaced or released request is dropped here.
    if (!current_ || current_->request_id != completion.request_id) co_return StepResult{};
    current_.reset();
    if (auto* cancelled = std::get_if<Cancelled>(&completion.outcome)) {
      shared_->publish(event::RequestCancelled{slot_, worker_id_, cancelled->request_id, cancelled->reason});
      co_return StepResult{};
    }
    ReplyMessage& message = std::get<ReplyMessage>(completion.outcome);
    const std::uint32_t status = message->http_response().status_code();
    std::string error_code = message->http_response().error_code();
    // Queued, not written: the loop goes on while gRPC writes it. A stop while the queue is full
    // ends the wait for room.
    control::QueueAttempt queued = stream_.try_queue_write(message);
    if (queued == control::QueueAttempt::full) {
      const auto waited = co_await sync::unless_cancelled(token_, stream_.queue_write(std::move(message)));
      queued = waited.value_or(false) ? control::QueueAttempt::queued : control::QueueAttempt::closed;
    }
    if (token_.is_cancelled()) co_return AttemptEnd::stop;
    if (queued == control::QueueAttempt::closed) co_return CoreError::protocol(std::string(kSendClosed));
    if (shared_->has_listeners()) {
      shared_->publish(
          event::RequestCompleted{slot_, worker_id_, std::move(completion.request_id), status, std::move(error_code)});
    }
    co_return StepResult{};
  }

  const std::uint64_t slot_;
  const std::string worker_id_;
  Stream& stream_;
  std::shared_ptr<const WorkerShared> shared_;
  sync::CancellationToken token_;
  HttpWorkerLimits limits_;
  asio::any_io_executor executor_;  // the worker's strand, which its request tasks share
  std::optional<CurrentHttpRequest> current_;
  // What admission keeps from one request of this session to the next.
  std::shared_ptr<tunnel_common::AdmissionMemo> admission_memo_ = std::make_shared<tunnel_common::AdmissionMemo>();
};

asio::awaitable<CoreResult<AttemptEnd>> attempt(std::uint64_t slot, const std::string& worker_id,
                                               const control::ControlConnectionContext& context,
                                               const std::shared_ptr<const WorkerShared>& shared,
                                               const sync::CancellationToken& token) {
  auto fetch = shared->session->access_token();
  auto got = co_await sync::unless_cancelled(token, std::move(fetch));
  if (token.is_cancelled() || !got) co_return AttemptEnd::stop;
  auto access_token = std::move(*got);
  if (!access_token) co_return std::move(access_token).error();

  ReplyMessage registration = ReplyMessage::make();
  auto* r = registration->mutable_worker_registration();
  r->set_session_id(context.session_id);
  r->set_device_id(context.device_id);
  r->set_connection_id(context.connection_id);
  r->set_worker_id(worker_id);
  r->set_protocol_version(kProtocolVersion);

  std::string authorization = "Bearer " + *access_token;
  if (!is_usable_metadata(authorization)) co_return CoreError::authentication("无法构造HTTP Worker认证Metadata");

  auto stub = pb::AgentTunnelService::NewStub(shared->channel.channel);
  // The registration is the call's first message, written before the call is made.
  auto stream = Stream::open(
      [&stub](grpc::ClientContext* call, grpc::CompletionQueue* queue) {
        return stub->PrepareAsyncHttpWorkStream(call, queue);
      },
      {{"authorization", authorization}}, std::move(registration));

  co_return co_await control::serve_then_finish(stream, [&]() -> asio::awaitable<CoreResult<AttemptEnd>> {
    Session session{slot, worker_id, stream, shared, token};
    co_return co_await session.run();
  });
}

}  // namespace

asio::awaitable<void> run_worker(std::uint64_t slot, control::ControlConnectionContext context,
                                std::shared_ptr<const WorkerShared> shared, sync::CancellationToken token) {
  const auto timer = control::backoff_timer_or_steady(shared->options.backoff_timer);
  control::ReconnectSteps steps;
  steps.attempt = [&]() -> asio::awaitable<control::AfterAttempt> {
    shared->publish(event::Connecting{slot});
    const auto id = new_uuid_v7();
    if (!id) {
      // Without a name the worker cannot register: it says why and tries again after the back-off.
      shared->publish(event::Disconnected{slot, std::nullopt, std::string(kWorkerIdUnavailable)});
      co_return control::AfterAttempt::reconnect;
    }
    const std::string worker_id = id->to_string();
    auto ended = co_await attempt(slot, worker_id, context, shared, token);
    if (token.is_cancelled()) co_return control::AfterAttempt::stop;
    if (ended && *ended == AttemptEnd::stop) co_return control::AfterAttempt::stop;
    if (ended) {
      shared->publish(event::Disconnected{slot, worker_id, "HTTP Worker连接已关闭"});
    } else {
      shared->publish(event::Disconnected{slot, worker_id, ended.error().display()});
      if (control::is_terminal_error(ended.error())) co_return control::AfterAttempt::stop;
    }
    co_return control::AfterAttempt::reconnect;
  };
  steps.before_backoff = [&](std::uint64_t delay_seconds) {
    shared->publish(event::Reconnecting{slot, delay_seconds});
  };
  co_await control::reconnect_with_backoff(steps, *timer, token);
  shared->publish(event::Stopped{slot});
}

}  // namespace vuru::core::tunnel_http
