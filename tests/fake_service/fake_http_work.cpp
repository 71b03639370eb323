#include "tests/fake_service/fake_http_work.hpp"

#include <grpcpp/server_context.h>
#include <grpcpp/support/server_callback.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace vuru::test {

class HttpWorkReactor;

// The write or the finish a stream is to start next, chosen under the work's lock and started
// after it is released: no thread holds the lock, which every stream shares, across a gRPC call.
struct WriteStep {
  const pb::ServerHttpMessage* message = nullptr;
  bool finishes = false;
};

struct FakeHttpWork::Impl {
  // Recursive: gRPC may run a reaction inline inside an operation started under this lock.
  mutable std::recursive_mutex mutex;
  // A stream became idle (registered, or its exchange ended); only exchanges waiting for one wake.
  std::condition_variable_any idle;
  // A log changed; wakes wait_for() callers, and only when one is waiting.
  mutable std::condition_variable_any changed;
  mutable std::size_t log_waiters = 0;
  pb::HttpWorkerRegistered limits = default_http_limits();
  RegistrationReply reply;
  bool keep_messages = false;
  std::vector<std::unique_ptr<HttpWorkReactor>> streams;
  std::size_t next_pick = 0;

  void log_changed() const {
    if (log_waiters > 0) changed.notify_all();
  }
};

class HttpWorkReactor final : public grpc::ServerBidiReactor<pb::ClientHttpMessage, pb::ServerHttpMessage> {
 public:
  HttpWorkReactor(FakeHttpWork::Impl& work, grpc::CallbackServerContext* context) : work_{work} {
    for (const auto& [key, value] : context->client_metadata()) {
      log_.metadata.emplace_back(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    }
    StartRead(&in_);
  }

  void OnReadDone(bool ok) override {
    WriteStep step;
    {
      std::lock_guard lock{work_.mutex};
      step = ok ? on_read_locked() : close_locked(grpc::Status::OK);
    }
    start(step);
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
    WriteStep step;
    {
      std::lock_guard lock{work_.mutex};
      step = close_locked(grpc::Status::CANCELLED);
    }
    start(step);
  }

  void OnDone() override {
    std::lock_guard lock{work_.mutex};
    is_done_ = true;
    log_.ended = true;
    answered_.notify_all();
    work_.log_changed();
  }

  // Queues `message` (false when the stream is over); the step to start once unlocked.
  WriteStep enqueue_locked(pb::ServerHttpMessage message, bool& queued) {
    queued = !is_finish_requested_ && !is_done_;
    if (!queued) return {};
    outbox_.push_back(std::move(message));
    return write_next_locked();
  }

  WriteStep close_locked(grpc::Status status) {
    if (is_finish_requested_ || is_done_) return {};
    is_finish_requested_ = true;
    finish_status_ = std::move(status);
    answered_.notify_all();
    work_.log_changed();
    return write_next_locked();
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

  bool is_idle() const { return log_.registered && !busy && !is_finish_requested_ && !is_done_; }
  bool is_over() const { return is_finish_requested_ || is_done_; }
  const HttpWorkStreamLog& log() const { return log_; }

  // Waits, with the work's mutex held by `lock`, for the answer to `request_id` or the end of
  // the stream; woken only by this stream's events.
  template <class Lock>
  std::optional<pb::HttpResponse> wait_answer(Lock& lock, const std::string& request_id,
                                              std::chrono::steady_clock::time_point deadline) {
    std::optional<pb::HttpResponse> response;
    answered_.wait_until(lock, deadline, [&] {
      if (auto it = responses_.find(request_id); it != responses_.end()) {
        response = std::move(it->second);
        responses_.erase(it);
        return true;
      }
      return is_over();
    });
    return response;
  }

  bool busy = false;

 private:
  WriteStep on_read_locked() {
    WriteStep step;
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
        step = enqueue_locked(std::move(*first), queued);
        if (log_.registered) work_.idle.notify_all();
      }
    }
    if (in_.has_http_response()) {
      std::string request_id = in_.http_response().request_id();
      responses_[std::move(request_id)] = std::move(*in_.mutable_http_response());
      answered_.notify_all();
    }
    work_.log_changed();
    if (!is_finish_requested_ && !is_done_) StartRead(&in_);
    return step;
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
  std::map<std::string, pb::HttpResponse> responses_;
  std::condition_variable_any answered_;
  bool is_writing_ = false;
  bool is_finish_requested_ = false;
  bool is_finished_ = false;
  bool is_done_ = false;
  grpc::Status finish_status_;
};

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
    std::lock_guard lock{impl->mutex};
    impl->streams.push_back(std::make_unique<HttpWorkReactor>(*impl, context));
    impl->log_changed();
    return impl->streams.back().get();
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

std::optional<pb::HttpResponse> FakeHttpWork::exchange(pb::HttpRequest request, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::unique_lock lock{impl_->mutex};
  HttpWorkReactor* stream = nullptr;
  // Round robin over the idle streams, so that every worker gets work.
  const bool found = impl_->idle.wait_until(lock, deadline, [&] {
    const std::size_t n = impl_->streams.size();
    for (std::size_t i = 0; i < n; ++i) {
      auto& candidate = impl_->streams[(impl_->next_pick + i) % n];
      if (candidate->is_idle()) {
        stream = candidate.get();
        impl_->next_pick = (impl_->next_pick + i + 1) % n;
        return true;
      }
    }
    return false;
  });
  if (!found) return std::nullopt;
  stream->busy = true;
  const std::string request_id = request.request_id();
  pb::ServerHttpMessage message;
  *message.mutable_http_request() = std::move(request);
  std::optional<pb::HttpResponse> response;
  bool queued = false;
  const WriteStep step = stream->enqueue_locked(std::move(message), queued);
  if (queued) {
    // Streams are never removed, and an answer that comes meanwhile waits in the stream's map.
    lock.unlock();
    stream->start(step);
    lock.lock();
    response = stream->wait_answer(lock, request_id, deadline);
  }
  stream->busy = false;
  if (stream->is_idle()) impl_->idle.notify_all();
  return response;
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
  WriteStep step;
  {
    std::lock_guard lock{impl_->mutex};
    if (index >= impl_->streams.size()) return;
    stream = impl_->streams[index].get();
    step = stream->close_locked(std::move(status));
  }
  stream->start(step);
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
