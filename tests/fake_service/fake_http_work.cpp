#include "tests/fake_service/fake_http_work.hpp"

#include <grpcpp/server_context.h>
#include <grpcpp/support/server_callback.h>

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>

namespace vuru::test {

class HttpWorkReactor;

// The write or the finish a stream is to start next, chosen under the work's lock and started
// after it is released: no thread holds the lock, which every stream shares, across a gRPC call.
struct WriteStep {
  const pb::ServerHttpMessage* message = nullptr;
  bool finishes = false;
};

// An exchange that waits for an idle stream, or the one a stream carries.
struct PendingExchange {
  std::uint64_t id = 0;
  std::string request_id;
  pb::HttpRequest request;  // until it is sent
  FakeHttpWork::ExchangeDone done;
};

// What a reaction does once the lock is released: start a write (or the finish), re-arm the
// read, end an exchange.
struct Aftermath {
  WriteStep step;
  FakeHttpWork::ExchangeDone done;
  std::optional<pb::HttpResponse> response;
};

struct FakeHttpWork::Impl {
  // Recursive: a wait_for() condition or a registration reply may call back into the work.
  // No gRPC operation and no exchange's `done` is started while it is held.
  mutable std::recursive_mutex mutex;
  // A log changed; wakes wait_for() callers, and only when one is waiting.
  mutable std::condition_variable_any changed;
  mutable std::size_t log_waiters = 0;
  pb::HttpWorkerRegistered limits = default_http_limits();
  RegistrationReply reply;
  bool keep_messages = false;
  std::vector<std::unique_ptr<HttpWorkReactor>> streams;
  // Streams that became idle, oldest first; an entry may have ended or been given work since.
  std::deque<HttpWorkReactor*> idle;
  // Exchanges that found no idle stream, oldest first.
  std::list<PendingExchange> waiting;
  std::uint64_t last_exchange_id = 0;

  void log_changed() const {
    if (log_waiters > 0) changed.notify_all();
  }

  // Gives `stream`, now idle, the oldest waiting exchange, or puts it in line for the next one.
  WriteStep make_idle_locked(HttpWorkReactor& stream);
  // Sends `exchange` on the idle `stream`.
  WriteStep assign_locked(HttpWorkReactor& stream, PendingExchange exchange);
};

class HttpWorkReactor final : public grpc::ServerBidiReactor<pb::ClientHttpMessage, pb::ServerHttpMessage> {
 public:
  HttpWorkReactor(FakeHttpWork::Impl& work, grpc::CallbackServerContext* context) : work_{work} {
    for (const auto& [key, value] : context->client_metadata()) {
      log_.metadata.emplace_back(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    }
  }

  // Starts reading; called once the reactor is listed, with the work's lock released.
  void begin() { StartRead(&in_); }

  void OnReadDone(bool ok) override {
    Aftermath after;
    bool reads_on = false;
    {
      std::lock_guard lock{work_.mutex};
      if (ok) {
        after = on_read_locked();
        reads_on = !is_over();
      } else {
        after = close_locked(grpc::Status::OK);
      }
    }
    // `in_` is consumed: the next read may fill it.
    if (reads_on) StartRead(&in_);
    finish(after);
  }

  void OnWriteDone(bool ok) override {
    WriteStep step;
    {
      std::lock_guard lock{work_.mutex};
      is_writing_ = false;
      outbox_.pop_front();
      if (!ok) outbox_.clear();
      step = write_next_locked();
    }
    start(step);
  }

  void OnCancel() override {
    Aftermath after;
    {
      std::lock_guard lock{work_.mutex};
      after = close_locked(grpc::Status::CANCELLED);
    }
    finish(after);
  }

  void OnDone() override {
    Aftermath after;
    {
      std::lock_guard lock{work_.mutex};
      is_done_ = true;
      log_.ended = true;
      after.done = take_active_locked();
      work_.log_changed();
    }
    finish(after);
  }

  // Queues `message` (false when the stream is over); the step to start once unlocked.
  WriteStep enqueue_locked(pb::ServerHttpMessage message, bool& queued) {
    queued = !is_over();
    if (!queued) return {};
    outbox_.push_back(std::move(message));
    return write_next_locked();
  }

  Aftermath close_locked(grpc::Status status) {
    if (is_over()) return {};
    is_finish_requested_ = true;
    finish_status_ = std::move(status);
    Aftermath after;
    after.done = take_active_locked();
    after.step = write_next_locked();
    work_.log_changed();
    return after;
  }

  // Starts what a locked step chose. The front of the outbox stays in place while it is being
  // written (deque insertions keep it), and the finish status is set before the finish is chosen.
  void start(const WriteStep& step) {
    if (step.message) {
      StartWrite(step.message);
    } else if (step.finishes) {
      Finish(finish_status_);
    }
  }

  void finish(Aftermath& after) {
    start(after.step);
    if (after.done) after.done(std::move(after.response));
  }

  bool is_idle() const { return log_.registered && !active_ && !is_over(); }
  bool is_over() const { return is_finish_requested_ || is_done_; }
  const HttpWorkStreamLog& log() const { return log_; }

  // Takes the exchange this stream carries, if any, for `done` to be called once unlocked.
  FakeHttpWork::ExchangeDone take_active_locked() {
    if (!active_) return {};
    auto done = std::move(active_->done);
    active_.reset();
    return done;
  }
  bool carries_locked(std::uint64_t id) const { return active_ && active_->id == id; }
  void carry_locked(PendingExchange exchange) { active_ = std::move(exchange); }

 private:
  Aftermath on_read_locked() {
    Aftermath after;
    if (work_.keep_messages) log_.received.push_back(in_);
    if (in_.has_worker_registration() && !log_.registration) {
      log_.registration = in_.worker_registration();
      std::optional<pb::ServerHttpMessage> first;
      if (work_.reply) {
        first = work_.reply(*log_.registration);
      } else {
        first.emplace();
        *first->mutable_http_worker_registered() = work_.limits;
        first->mutable_http_worker_registered()->set_worker_id(log_.registration->worker_id());
      }
      if (first) {
        log_.registered = first->has_http_worker_registered();
        bool queued = false;
        after.step = enqueue_locked(std::move(*first), queued);
        // The registration reply goes first; an exchange given now queues behind it.
        if (log_.registered) (void)work_.make_idle_locked(*this);
      }
    }
    if (in_.has_http_response() && active_ && active_->request_id == in_.http_response().request_id()) {
      after.done = take_active_locked();
      after.response = std::move(*in_.mutable_http_response());
      const WriteStep next = work_.make_idle_locked(*this);
      if (!after.step.message && !after.step.finishes) after.step = next;
    }
    work_.log_changed();
    return after;
  }

  WriteStep write_next_locked() {
    if (is_writing_ || is_done_) return {};
    if (!outbox_.empty()) {
      is_writing_ = true;
      return WriteStep{&outbox_.front(), false};
    }
    if (is_finish_requested_ && !is_finished_) {
      is_finished_ = true;
      return WriteStep{nullptr, true};
    }
    return {};
  }

  FakeHttpWork::Impl& work_;
  HttpWorkStreamLog log_;
  pb::ClientHttpMessage in_;
  std::deque<pb::ServerHttpMessage> outbox_;
  std::optional<PendingExchange> active_;  // the exchange this stream carries
  bool is_writing_ = false;
  bool is_finish_requested_ = false;
  bool is_finished_ = false;
  bool is_done_ = false;
  grpc::Status finish_status_;
};

WriteStep FakeHttpWork::Impl::make_idle_locked(HttpWorkReactor& stream) {
  if (!stream.is_idle()) return {};
  if (waiting.empty()) {
    idle.push_back(&stream);
    return {};
  }
  PendingExchange next = std::move(waiting.front());
  waiting.pop_front();
  return assign_locked(stream, std::move(next));
}

WriteStep FakeHttpWork::Impl::assign_locked(HttpWorkReactor& stream, PendingExchange exchange) {
  pb::ServerHttpMessage message;
  *message.mutable_http_request() = std::move(exchange.request);
  stream.carry_locked(std::move(exchange));
  bool queued = false;
  // The stream is idle, so not over: the message is queued.
  return stream.enqueue_locked(std::move(message), queued);
}

pb::HttpWorkerRegistered default_http_limits() {
  pb::HttpWorkerRegistered limits;
  limits.set_request_timeout_seconds(30);
  limits.set_max_request_body_size(10 * 1024 * 1024);
  limits.set_max_response_body_size(10 * 1024 * 1024);
  return limits;
}

FakeHttpWork::FakeHttpWork() : impl_{std::make_shared<Impl>()} {}

// The reactors belong to the Impl, which the tunnel's handler keeps alive until the server is gone.
FakeHttpWork::~FakeHttpWork() = default;

void FakeHttpWork::install(FakeTunnel& tunnel) {
  tunnel.set_http_work_handler([impl = impl_](grpc::CallbackServerContext* context)
                                   -> grpc::ServerBidiReactor<pb::ClientHttpMessage, pb::ServerHttpMessage>* {
    HttpWorkReactor* stream = nullptr;
    {
      std::lock_guard lock{impl->mutex};
      impl->streams.push_back(std::make_unique<HttpWorkReactor>(*impl, context));
      stream = impl->streams.back().get();
      impl->log_changed();
    }
    stream->begin();
    return stream;
  });
}

void FakeHttpWork::set_limits(pb::HttpWorkerRegistered limits) {
  std::lock_guard lock{impl_->mutex};
  impl_->limits = std::move(limits);
}

void FakeHttpWork::set_registration_reply(RegistrationReply reply) {
  std::lock_guard lock{impl_->mutex};
  impl_->reply = std::move(reply);
}

void FakeHttpWork::keep_messages(bool keep) {
  std::lock_guard lock{impl_->mutex};
  impl_->keep_messages = keep;
}

std::uint64_t FakeHttpWork::begin_exchange(pb::HttpRequest request, ExchangeDone done) {
  HttpWorkReactor* stream = nullptr;
  WriteStep step;
  std::uint64_t id = 0;
  {
    std::lock_guard lock{impl_->mutex};
    id = ++impl_->last_exchange_id;
    PendingExchange exchange{id, request.request_id(), std::move(request), std::move(done)};
    while (!impl_->idle.empty() && !stream) {
      HttpWorkReactor* candidate = impl_->idle.front();
      impl_->idle.pop_front();
      if (candidate->is_idle()) stream = candidate;
    }
    if (!stream) {
      impl_->waiting.push_back(std::move(exchange));
      return id;
    }
    step = impl_->assign_locked(*stream, std::move(exchange));
  }
  // Streams are never removed, so `stream` outlives the unlocked start.
  stream->start(step);
  return id;
}

void FakeHttpWork::abandon_exchange(std::uint64_t id) {
  HttpWorkReactor* stream = nullptr;
  WriteStep step;
  ExchangeDone done;
  {
    std::lock_guard lock{impl_->mutex};
    for (auto it = impl_->waiting.begin(); it != impl_->waiting.end() && !done; ++it) {
      if (it->id != id) continue;
      done = std::move(it->done);
      impl_->waiting.erase(it);
      break;
    }
    for (std::size_t i = 0; i < impl_->streams.size() && !done; ++i) {
      auto& candidate = *impl_->streams[i];
      if (!candidate.carries_locked(id)) continue;
      // The stream takes work again; an answer that comes late for this request is dropped.
      done = candidate.take_active_locked();
      stream = &candidate;
      step = impl_->make_idle_locked(candidate);
    }
  }
  if (stream) stream->start(step);
  if (done) done(std::nullopt);
}

std::optional<pb::HttpResponse> FakeHttpWork::exchange(pb::HttpRequest request, std::chrono::milliseconds within) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable ended;
    bool is_over = false;
    std::optional<pb::HttpResponse> response;
  };
  const auto deadline = std::chrono::steady_clock::now() + within;
  auto outcome = std::make_shared<Outcome>();
  const std::uint64_t id = begin_exchange(std::move(request), [outcome](std::optional<pb::HttpResponse> response) {
    std::lock_guard lock{outcome->mutex};
    outcome->response = std::move(response);
    outcome->is_over = true;
    outcome->ended.notify_one();
  });
  std::unique_lock lock{outcome->mutex};
  if (!outcome->ended.wait_until(lock, deadline, [&] { return outcome->is_over; })) {
    lock.unlock();
    abandon_exchange(id);
    lock.lock();
    // Abandoning ends it at once, or the stream that answered is ending it now.
    outcome->ended.wait(lock, [&] { return outcome->is_over; });
  }
  return std::move(outcome->response);
}

bool FakeHttpWork::send(std::size_t index, const pb::ServerHttpMessage& message) {
  HttpWorkReactor* stream = nullptr;
  WriteStep step;
  bool queued = false;
  {
    std::lock_guard lock{impl_->mutex};
    if (index >= impl_->streams.size()) return false;
    stream = impl_->streams[index].get();
    step = stream->enqueue_locked(message, queued);
  }
  stream->start(step);
  return queued;
}

void FakeHttpWork::close(std::size_t index, grpc::Status status) {
  HttpWorkReactor* stream = nullptr;
  Aftermath after;
  {
    std::lock_guard lock{impl_->mutex};
    if (index >= impl_->streams.size()) return;
    stream = impl_->streams[index].get();
    after = stream->close_locked(std::move(status));
  }
  stream->finish(after);
}

std::size_t FakeHttpWork::stream_count() const {
  std::lock_guard lock{impl_->mutex};
  return impl_->streams.size();
}

HttpWorkStreamLog FakeHttpWork::stream(std::size_t index) const {
  std::lock_guard lock{impl_->mutex};
  if (index >= impl_->streams.size()) return {};
  return impl_->streams[index]->log();
}

std::size_t FakeHttpWork::live_registered() const {
  std::lock_guard lock{impl_->mutex};
  std::size_t n = 0;
  for (const auto& s : impl_->streams) n += s->log().registered && !s->is_over() ? 1 : 0;
  return n;
}

bool FakeHttpWork::wait_for(const std::function<bool(const std::vector<HttpWorkStreamLog>&)>& ready,
                            std::chrono::milliseconds within) const {
  std::unique_lock lock{impl_->mutex};
  ++impl_->log_waiters;
  const bool met = impl_->changed.wait_for(lock, within, [&] {
    std::vector<HttpWorkStreamLog> logs;
    logs.reserve(impl_->streams.size());
    for (const auto& s : impl_->streams) logs.push_back(s->log());
    return ready(logs);
  });
  --impl_->log_waiters;
  return met;
}

}  // namespace vuru::test
