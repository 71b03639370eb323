#include "tests/fake_service/fake_http_work.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace vuru::test {

class HttpWorkServer;

namespace {

// The end of an exchange, called once the work's lock is released.
struct ExchangeEnd {
  FakeHttpWork::Exchange* exchange = nullptr;
  std::optional<pb::HttpResponse> response;

  void run() {
    if (exchange) exchange->end(std::move(response));
  }
};

// An exchange begun with a function: it ends by calling it, then goes.
class FunctionExchange final : public FakeHttpWork::Exchange {
 public:
  FunctionExchange(pb::HttpRequest r, FakeHttpWork::ExchangeDone done) : done_{std::move(done)} {
    request = std::move(r);
  }

  void end(std::optional<pb::HttpResponse> response) override {
    auto done = std::move(done_);
    delete this;
    if (done) done(std::move(response));
  }
  void drop() override { delete this; }

 private:
  FakeHttpWork::ExchangeDone done_;
};

}  // namespace

struct FakeHttpWork::Impl {
  ~Impl() {
    for (Exchange* e = inbox.load(); e;) std::exchange(e, e->next_in_line_)->drop();
    for (Exchange* e : waiting) e->drop();
  }

  // Recursive: a wait_for() condition or a registration reply may call back into the work.
  // No exchange's end is called while it is held. gRPC operations start under it, on the
  // tunnel's queue thread only (see serving_here()).
  mutable std::recursive_mutex mutex;
  // A log changed; wakes wait_for() callers, and only when one is waiting.
  mutable std::condition_variable_any changed;
  mutable std::size_t log_waiters = 0;
  pb::HttpWorkerRegistered limits = default_http_limits();
  RegistrationReply reply;
  bool keep_messages = false;
  std::vector<std::unique_ptr<HttpWorkServer>> streams;
  // Streams that became idle, oldest first; an entry may have ended or been given work since.
  std::deque<HttpWorkServer*> idle;
  // Exchanges that found no idle stream, oldest first.
  std::deque<Exchange*> waiting;
  std::atomic<std::uint64_t> last_exchange_id{0};
  // Exchanges handed over and not yet taken in, newest first (a stack other threads push on).
  std::atomic<Exchange*> inbox{nullptr};
  // Streams with writes to start, asked for off the queue thread.
  std::vector<HttpWorkServer*> kicked;
  std::vector<HttpWorkServer*> kicked_now;  // kicked, being served (kept for its capacity)
  // Wakes the tunnel's queue thread; the tunnel keeps its queue alive while it may run.
  std::shared_ptr<QueueWaker> waker;
  std::atomic<QueueWaker*> waker_now{nullptr};

  void log_changed() const {
    if (log_waiters > 0) changed.notify_all();
  }

  // Whether this thread serves the work's streams now: the tunnel's queue thread, inside one of
  // the work's reactions.
  bool serving_here() const;

  void ring() {
    if (QueueWaker* w = waker_now.load()) w->ring();
  }
  // Takes in the exchanges handed over since the last time, in the order they came.
  void drain_inbox_locked();
  // Runs on the queue thread after a ring: takes in what was handed over, starts what was asked.
  void on_wake();
  void kick_locked(HttpWorkServer& stream);

  // Gives `stream`, now idle, the oldest waiting exchange, or puts it in line for the next one.
  void make_idle_locked(HttpWorkServer& stream);
  // Sends `exchange` on an idle stream, or puts it in line.
  void place_locked(Exchange& exchange);
  // Sends `exchange` on the idle `stream`.
  void assign_locked(HttpWorkServer& stream, Exchange& exchange);
};

namespace {

// The work whose reaction runs on this thread, if any.
thread_local const FakeHttpWork::Impl* t_serving = nullptr;

class ServingScope {
 public:
  explicit ServingScope(const FakeHttpWork::Impl& work) : outer_{t_serving} { t_serving = &work; }
  ~ServingScope() { t_serving = outer_; }
  ServingScope(const ServingScope&) = delete;
  ServingScope& operator=(const ServingScope&) = delete;

 private:
  const FakeHttpWork::Impl* outer_;
};

}  // namespace

bool FakeHttpWork::Impl::serving_here() const { return t_serving == this; }

// One work stream, served on the tunnel's completion queue. At most one read and one write (or the
// finish) are outstanding; every operation starts under the work's lock, on the queue's thread,
// and none once it is over.
class HttpWorkServer {
 public:
  HttpWorkServer(FakeHttpWork::Impl& work, std::unique_ptr<HttpWorkCall> call) : work_{work}, call_{std::move(call)} {
    for (const auto& [key, value] : call_->context.client_metadata()) {
      log_.metadata.emplace_back(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    }
    call_->over = &over_tag_;
  }

  void begin_locked() { read_locked(); }

  // Queues `message`; false when the stream is over.
  bool enqueue_locked(pb::ServerHttpMessage message) {
    if (is_over()) return false;
    outbox_.push_back(std::move(message));
    write_next_locked();
    return true;
  }

  // Finishes the call with `status` once the queued messages are out; the end of the exchange it
  // carries, for the caller to run unlocked.
  ExchangeEnd close_locked(grpc::Status status) {
    if (is_over()) return {};
    is_finish_requested_ = true;
    finish_status_ = std::move(status);
    ExchangeEnd end{take_active_locked(), std::nullopt};
    write_next_locked();
    work_.log_changed();
    return end;
  }

  bool is_idle() const { return log_.registered && !active_ && !is_over(); }
  bool is_over() const { return is_finish_requested_ || is_done_; }
  const HttpWorkStreamLog& log() const { return log_; }

  // Takes the exchange this stream carries, if any, for its end to be called once unlocked.
  FakeHttpWork::Exchange* take_active_locked() { return std::exchange(active_, nullptr); }
  bool carries_locked(std::uint64_t id) const { return active_ && active_->id_ == id; }
  const std::string& active_request_id() const { return active_request_id_; }
  void carry_locked(FakeHttpWork::Exchange& exchange) {
    active_ = &exchange;
    active_request_id_ = exchange.request.request_id();
  }

  // Starts the next write, or the finish once the outbox is empty; off the queue thread, asks the
  // queue thread to. The front of the outbox stays in place while it is being written (deque
  // insertions keep it).
  void write_next_locked() {
    if (is_writing_ || is_done_) return;
    if (!work_.serving_here()) {
      work_.kick_locked(*this);
      return;
    }
    if (!outbox_.empty()) {
      is_writing_ = true;
      call_->stream.Write(outbox_.front(), &write_tag_);
      return;
    }
    if (is_finish_requested_ && !is_finished_) {
      is_finished_ = true;
      call_->stream.Finish(finish_status_, &finish_tag_);
    }
  }

  bool is_kicked = false;  // in the work's kicked list

 private:
  struct Tag final : CompletionTag {
    Tag(HttpWorkServer& s, void (HttpWorkServer::*r)(bool)) : server{s}, run{r} {}
    void on_done(bool ok) override {
      ServingScope serving{server.work_};
      (server.*run)(ok);
    }
    HttpWorkServer& server;
    void (HttpWorkServer::*run)(bool);
  };

  void on_read(bool ok) {
    ExchangeEnd end;
    {
      std::lock_guard lock{work_.mutex};
      if (ok) {
        end = on_message_locked();
        // `in_` is consumed: the next read may fill it.
        if (!is_over()) read_locked();
      } else {
        // The client is gone or has stopped sending: the call is finished all the same.
        end = close_locked(grpc::Status::OK);
      }
    }
    end.run();
  }

  void on_write(bool ok) {
    std::lock_guard lock{work_.mutex};
    is_writing_ = false;
    outbox_.pop_front();
    if (!ok) outbox_.clear();
    write_next_locked();
  }

  void on_finish(bool) {}

  // The call is over, finished or cancelled: what is still outstanding ends without effect.
  void on_over(bool) {
    ExchangeEnd end;
    {
      std::lock_guard lock{work_.mutex};
      is_done_ = true;
      log_.ended = true;
      end.exchange = take_active_locked();
      work_.log_changed();
    }
    end.run();
  }

  void read_locked() { call_->stream.Read(&in_, &read_tag_); }

  ExchangeEnd on_message_locked() {
    ExchangeEnd end;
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
        // The registration reply goes first; an exchange given now queues behind it.
        (void)enqueue_locked(std::move(*first));
        if (log_.registered) work_.make_idle_locked(*this);
      }
    }
    if (in_.has_http_response() && active_ && active_request_id_ == in_.http_response().request_id()) {
      end.exchange = take_active_locked();
      end.response = std::move(*in_.mutable_http_response());
      work_.make_idle_locked(*this);
    }
    work_.log_changed();
    return end;
  }

  FakeHttpWork::Impl& work_;
  std::unique_ptr<HttpWorkCall> call_;
  HttpWorkStreamLog log_;
  pb::ClientHttpMessage in_;
  std::deque<pb::ServerHttpMessage> outbox_;
  FakeHttpWork::Exchange* active_ = nullptr;  // the exchange this stream carries
  std::string active_request_id_;             // its request's id, once the request is sent
  bool is_writing_ = false;
  bool is_finish_requested_ = false;
  bool is_finished_ = false;
  bool is_done_ = false;
  grpc::Status finish_status_;
  Tag read_tag_{*this, &HttpWorkServer::on_read};
  Tag write_tag_{*this, &HttpWorkServer::on_write};
  Tag finish_tag_{*this, &HttpWorkServer::on_finish};
  Tag over_tag_{*this, &HttpWorkServer::on_over};
};

void FakeHttpWork::Impl::drain_inbox_locked() {
  Exchange* newest = inbox.exchange(nullptr);
  if (!newest) return;
  // The stack holds the newest first: turn it round.
  Exchange* oldest = nullptr;
  while (newest) {
    Exchange* next = newest->next_in_line_;
    newest->next_in_line_ = oldest;
    oldest = newest;
    newest = next;
  }
  while (oldest) {
    Exchange* next = oldest->next_in_line_;
    oldest->next_in_line_ = nullptr;
    place_locked(*oldest);
    oldest = next;
  }
}

void FakeHttpWork::Impl::on_wake() {
  ServingScope serving{*this};
  std::lock_guard lock{mutex};
  drain_inbox_locked();
  kicked_now.swap(kicked);
  for (HttpWorkServer* stream : kicked_now) {
    stream->is_kicked = false;
    stream->write_next_locked();
  }
  kicked_now.clear();
}

void FakeHttpWork::Impl::kick_locked(HttpWorkServer& stream) {
  if (!stream.is_kicked) {
    stream.is_kicked = true;
    kicked.push_back(&stream);
  }
  ring();
}

void FakeHttpWork::Impl::make_idle_locked(HttpWorkServer& stream) {
  if (!stream.is_idle()) return;
  if (waiting.empty()) {
    idle.push_back(&stream);
    return;
  }
  Exchange* next = waiting.front();
  waiting.pop_front();
  assign_locked(stream, *next);
}

void FakeHttpWork::Impl::place_locked(Exchange& exchange) {
  while (!idle.empty()) {
    HttpWorkServer* candidate = idle.front();
    idle.pop_front();
    if (candidate->is_idle()) {
      assign_locked(*candidate, exchange);
      return;
    }
  }
  waiting.push_back(&exchange);
}

void FakeHttpWork::Impl::assign_locked(HttpWorkServer& stream, Exchange& exchange) {
  stream.carry_locked(exchange);
  pb::ServerHttpMessage message;
  message.mutable_http_request()->Swap(&exchange.request);
  // The stream is idle, so not over: the message is queued.
  (void)stream.enqueue_locked(std::move(message));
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
  {
    std::lock_guard lock{impl_->mutex};
    // The work outlives its wakes: the tunnel keeps the handler below, and so the work, until its
    // queue has stopped.
    impl_->waker = tunnel.http_work_waker([impl = impl_.get()] { impl->on_wake(); });
    impl_->waker_now.store(impl_->waker.get());
  }
  tunnel.set_http_work_handler([impl = impl_](std::unique_ptr<HttpWorkCall>& call) {
    ServingScope serving{*impl};
    std::lock_guard lock{impl->mutex};
    impl->streams.push_back(std::make_unique<HttpWorkServer>(*impl, std::move(call)));
    impl->streams.back()->begin_locked();
    impl->log_changed();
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
  return hand_over(*new FunctionExchange(std::move(request), std::move(done)));
}

std::uint64_t FakeHttpWork::hand_over(Exchange& exchange) {
  const std::uint64_t id = impl_->last_exchange_id.fetch_add(1) + 1;
  exchange.id_ = id;
  exchange.next_in_line_ = impl_->inbox.load();
  while (!impl_->inbox.compare_exchange_weak(exchange.next_in_line_, &exchange)) {
  }
  // The first of a batch wakes the queue thread; the rest find it woken.
  if (!exchange.next_in_line_) impl_->ring();
  return id;
}

void FakeHttpWork::abandon_exchange(std::uint64_t id, std::string reason) {
  Exchange* abandoned = nullptr;
  {
    std::lock_guard lock{impl_->mutex};
    impl_->drain_inbox_locked();
    for (auto it = impl_->waiting.begin(); it != impl_->waiting.end(); ++it) {
      if ((*it)->id_ != id) continue;
      abandoned = *it;
      impl_->waiting.erase(it);
      break;
    }
    for (std::size_t i = 0; i < impl_->streams.size() && !abandoned; ++i) {
      auto& candidate = *impl_->streams[i];
      if (!candidate.carries_locked(id)) continue;
      abandoned = candidate.take_active_locked();
      // The agent stops working on it; the stream takes work again, and an answer that comes
      // late for this request is dropped.
      pb::ServerHttpMessage cancel;
      cancel.mutable_http_request_cancelled()->set_request_id(candidate.active_request_id());
      cancel.mutable_http_request_cancelled()->set_reason(std::move(reason));
      (void)candidate.enqueue_locked(std::move(cancel));
      impl_->make_idle_locked(candidate);
    }
  }
  if (abandoned) abandoned->end(std::nullopt);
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
  std::lock_guard lock{impl_->mutex};
  impl_->drain_inbox_locked();
  if (index >= impl_->streams.size()) return false;
  return impl_->streams[index]->enqueue_locked(message);
}

void FakeHttpWork::close(std::size_t index, grpc::Status status) {
  ExchangeEnd end;
  {
    std::lock_guard lock{impl_->mutex};
    impl_->drain_inbox_locked();
    if (index >= impl_->streams.size()) return;
    end = impl_->streams[index]->close_locked(std::move(status));
  }
  end.run();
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
