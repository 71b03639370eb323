#include "core/net/http_engine.hpp"

#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "core/net/quick_ack.hpp"

namespace vuru::core::net::detail {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The engines that have a lane on one io_context; shared with the lanes so that an engine can
// leave it even after the context's service is gone.
struct LaneRegistry {
  std::mutex mutex;
  bool is_shut_down = false;
  std::vector<std::weak_ptr<HttpEngine>> engines;
};

namespace {

// Handles kept for reuse; more than this many idle ones are freed.
constexpr std::size_t kMaxIdleHandles = 16;
// Rounds of "time-out due now" handled in one go before the rest is left to the timer.
constexpr int kMaxDueRounds = 16;

HttpError shut_down_error() { return HttpError{HttpErrorKind::other, "the HTTP client was shut down"}; }
HttpError cancelled_error() { return HttpError{HttpErrorKind::other, "the request was cancelled"}; }

// Lives in every io_context that has run a request, and tells the engines when it shuts down.
class LaneService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit LaneService(asio::execution_context& context)
      : asio::execution_context::service(context), registry(std::make_shared<LaneRegistry>()) {}

  const std::shared_ptr<LaneRegistry> registry;

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<HttpEngine>> engines;
    {
      std::lock_guard lock(registry->mutex);
      registry->is_shut_down = true;
      engines.swap(registry->engines);
    }
    for (const auto& weak : engines) {
      if (auto engine = weak.lock()) engine->abandon(registry.get());
    }
  }
};

// Sits in the operation's cancellation slot. Holds the engine weakly so that a pending operation
// never keeps a destroyed client's engine alive.
struct CancelTransfer {
  // Asio builds the handler in place from (engine, id); clang 14 has no parenthesised aggregate
  // initialisation.
  CancelTransfer(std::weak_ptr<HttpEngine> engine, std::uint64_t id) : engine(std::move(engine)), id(id) {}

  std::weak_ptr<HttpEngine> engine;
  std::uint64_t id;

  void operator()(asio::cancellation_type type) const {
    if (type == asio::cancellation_type::none) return;
    if (auto alive = engine.lock()) alive->cancel(id);
  }
};

}  // namespace

// What one io_context holds for the engine.
struct HttpEngine::Lane {
  Lane(asio::execution_context* context, asio::any_io_executor executor, std::shared_ptr<LaneRegistry> registry)
      : context(context), executor(executor), registry(std::move(registry)), timer(executor) {}

  asio::execution_context* const context;
  const asio::any_io_executor executor;
  const std::shared_ptr<LaneRegistry> registry;
  asio::steady_timer timer;
  std::optional<Clock::time_point> armed_deadline;
  std::uint64_t timer_generation = 0;
  std::size_t running = 0;
  bool is_idle_check_posted = false;
  bool is_abandoned = false;
  std::vector<std::shared_ptr<Registration>> registrations;
};

// One curl socket registered with one lane's io_context.
struct HttpEngine::Registration {
  Registration(Lane* lane, int fd) : lane(lane), fd(fd), descriptor(lane->executor) {}
  // The descriptor belongs to curl: never closed here.
  ~Registration() {
    if (!is_released && descriptor.is_open()) descriptor.release();
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  Lane* const lane;  // valid while !is_released
  const int fd;
  asio::posix::stream_descriptor descriptor;
  int armed = 0;  // CURL_POLL_IN / CURL_POLL_OUT with a wait pending
  bool is_released = false;
};

// A socket curl uses. An owned socket was opened by on_open and is closed by on_close, so its
// registrations stay between requests on a kept-alive connection; any other is dropped as soon
// as curl stops watching it.
struct HttpEngine::Socket {
  int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT as curl last asked
  bool is_owned = false;
  std::shared_ptr<Registration> home;  // where the waits for `wanted` are armed
  std::vector<std::shared_ptr<Registration>> registrations;
};

struct HttpEngine::Pending {
  std::uint64_t id = 0;
  std::unique_ptr<Transfer> transfer;
  HttpCompletion completion;
  asio::any_io_executor executor;
  asio::cancellation_slot slot;
  CURL* easy = nullptr;
  Lane* lane = nullptr;
};

struct HttpEngine::Delivery {
  Pending pending;
  Result<HttpResponse, HttpError> result;
};

Result<std::shared_ptr<HttpEngine>, HttpError> HttpEngine::start(TransferDefaults defaults) {
  curl_slist* connect_to = nullptr;
  for (const std::string& mapping : defaults.connect_to_for_test) {
    curl_slist* grown = curl_slist_append(connect_to, mapping.c_str());
    if (grown == nullptr) {
      curl_slist_free_all(connect_to);
      return HttpError{HttpErrorKind::other, "out of memory while building the request"};
    }
    connect_to = grown;
  }
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) {
    curl_slist_free_all(connect_to);
    return HttpError{HttpErrorKind::other, "could not create the HTTP connection pool"};
  }
  std::shared_ptr<HttpEngine> engine(new HttpEngine(std::move(defaults), multi, connect_to));
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &HttpEngine::on_socket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, static_cast<void*>(engine.get()));
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &HttpEngine::on_timer_change);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, static_cast<void*>(engine.get()));
  return engine;
}

HttpEngine::HttpEngine(TransferDefaults defaults, CURLM* multi, curl_slist* connect_to)
    : defaults_(std::move(defaults)), connect_to_(connect_to), multi_(multi) {}

HttpEngine::~HttpEngine() {
  shutdown();
  if (connect_to_ != nullptr) curl_slist_free_all(connect_to_);
}

// ---------------------------------------------------------------------------------------------
// Starting, cancelling, stopping

void HttpEngine::begin(HttpRequest request, HttpCompletion completion, asio::any_io_executor executor) {
  asio::cancellation_slot slot = completion.get_cancellation_slot();
  // Built in place: Boost 1.81's move assignment of any_completion_handler recurses without end,
  // so a completion is only ever move-constructed.
  Pending pending{0, nullptr, std::move(completion), std::move(executor), {}, nullptr, nullptr};
  auto prepared = Transfer::prepare(std::move(request), defaults_);
  if (!prepared) {
    deliver(std::move(pending), std::move(prepared).error(), false);
    return;
  }
  pending.transfer = std::move(prepared).value();
  asio::execution_context& context = asio::query(pending.executor, asio::execution::context);

  std::vector<Delivery> deliveries;
  std::unique_lock lock(mutex_);
  Lane* lane = multi_ != nullptr ? lane_for(context, pending.executor) : nullptr;
  if (lane == nullptr) {
    lock.unlock();
    deliver(std::move(pending), shut_down_error(), false);
    return;
  }
  CURL* easy = take_handle();
  if (easy == nullptr) {
    lock.unlock();
    deliver(std::move(pending), HttpError{HttpErrorKind::other, "could not create a transfer"}, false);
    return;
  }
  const std::uint64_t id = next_id_++;
  pending.id = id;
  pending.easy = easy;
  pending.lane = lane;
  Pending& entry = running_.emplace(id, std::move(pending)).first->second;
  if (entry.transfer->has_admission()) {
    // Posted only while the lane's context is up: a context shutting down drops its transfers.
    entry.transfer->set_resume([engine = weak_from_this(), id, executor = lane->executor, registry = lane->registry] {
      std::lock_guard registry_lock(registry->mutex);
      if (registry->is_shut_down) return;
      asio::post(executor, [engine, id] {
        if (auto alive = engine.lock()) alive->on_resume(id);
      });
    });
  }
  auto attached = entry.transfer->attach(easy, &entry);
  const bool is_added = attached && curl_multi_add_handle(multi_, easy) == CURLM_OK;
  if (!is_added) {
    entry.transfer->detach();
    curl_easy_cleanup(easy);
    Pending failed = std::move(entry);
    running_.erase(id);
    lock.unlock();
    deliver(std::move(failed), attached ? HttpError{HttpErrorKind::other, "could not start the transfer"} : attached.error(),
            false);
    return;
  }
  // Connected before anything can complete it; the completion clears it on the caller's executor.
  if (slot.is_connected()) {
    slot.emplace<CancelTransfer>(weak_from_this(), id);
    entry.slot = slot;
  }
  ++lane->running;
  drive(deliveries);
  settle();
  if (lane->running > 0 && curl_deadline_) arm_timer(*lane, *curl_deadline_);
  lock.unlock();
  // Still inside the caller's initiation: nothing may complete inline here.
  deliver_all(deliveries, false);
}

void HttpEngine::cancel(std::uint64_t id) {
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    if (multi_ == nullptr) return;
    auto found = running_.find(id);
    if (found == running_.end()) return;  // completed before the cancellation arrived
    // Removed while its entry still stands: curl's callbacks during the removal look it up.
    curl_multi_remove_handle(multi_, found->second.easy);
    Pending pending = std::move(found->second);
    running_.erase(found);
    pending.transfer->detach();
    return_handle(pending.easy);
    lane_finished_one(*pending.lane);
    deliveries.push_back(Delivery{std::move(pending), cancelled_error()});
    drive(deliveries);
    settle();
  }
  // Called from the canceller's emit: complete later, never inside it.
  deliver_all(deliveries, false);
}

void HttpEngine::shutdown() {
  std::call_once(shutdown_once_, [this] {
    std::vector<Delivery> deliveries;
    std::vector<std::shared_ptr<Lane>> lanes;
    {
      std::lock_guard lock(mutex_);
      // From here on curl's callbacks arm nothing; on_close still closes what curl closes.
      CURLM* const multi = std::exchange(multi_, nullptr);
      for (auto& [id, pending] : running_) {
        curl_multi_remove_handle(multi, pending.easy);
        pending.transfer->detach();
        curl_easy_cleanup(pending.easy);
        deliveries.push_back(Delivery{std::move(pending), shut_down_error()});
      }
      running_.clear();
      for (CURL* easy : idle_handles_) curl_easy_cleanup(easy);
      idle_handles_.clear();
      for (auto& [fd, socket] : sockets_) release_all(socket);
      // Closes the pooled connections through on_close.
      curl_multi_cleanup(multi);
      sockets_.clear();
      dirty_sockets_.clear();
      for (auto& [context, lane] : lanes_) {
        ++lane->timer_generation;
        lane->armed_deadline.reset();
        lane->timer.cancel();
        lane->registrations.clear();
        lanes.push_back(lane);
      }
      lanes_.clear();
      last_lane_ = nullptr;
    }
    // Leave the contexts' registries (after the engine's mutex, never inside it).
    for (const auto& lane : lanes) {
      std::lock_guard lock(lane->registry->mutex);
      auto& engines = lane->registry->engines;
      std::erase_if(engines, [this](const std::weak_ptr<HttpEngine>& weak) {
        auto alive = weak.lock();
        return !alive || alive.get() == this;
      });
    }
    deliver_all(deliveries, false);
  });
}

void HttpEngine::abandon(const LaneRegistry* registry) {
  std::vector<Delivery> dropped;
  std::vector<Delivery> deliveries;
  std::shared_ptr<Lane> lane;
  {
    std::lock_guard lock(mutex_);
    if (multi_ == nullptr) return;
    auto found = std::find_if(lanes_.begin(), lanes_.end(), [&](const auto& entry) { return entry.second->registry.get() == registry; });
    if (found == lanes_.end()) return;
    lane = found->second;
    lanes_.erase(found);
    if (last_lane_ == lane.get()) last_lane_ = nullptr;
    lane->is_abandoned = true;
    for (auto it = running_.begin(); it != running_.end();) {
      if (it->second.lane != lane.get()) {
        ++it;
        continue;
      }
      curl_multi_remove_handle(multi_, it->second.easy);
      Pending pending = std::move(it->second);
      it = running_.erase(it);
      pending.transfer->detach();
      return_handle(pending.easy);
      dropped.push_back(Delivery{std::move(pending), shut_down_error()});
    }
    ++lane->timer_generation;
    lane->armed_deadline.reset();
    lane->timer.cancel();
    for (auto& [fd, socket] : sockets_) {
      if (socket.home && socket.home->lane == lane.get()) rehome(fd, socket, lane.get());
      std::erase_if(socket.registrations, [&](const std::shared_ptr<Registration>& r) {
        if (r->lane != lane.get()) return false;
        r->descriptor.release();
        r->is_released = true;
        return true;
      });
    }
    lane->registrations.clear();
    drive(deliveries);
    settle();
  }
  // The context is going away: its operations are destroyed without running, outside the mutex
  // (their destruction may destroy a client).
  dropped.clear();
  deliver_all(deliveries, false);
}

// ---------------------------------------------------------------------------------------------
// Under the mutex

HttpEngine::Lane* HttpEngine::lane_for(asio::execution_context& context, const asio::any_io_executor& executor) {
  if (last_lane_ != nullptr && last_lane_->context == &context) return last_lane_;
  if (auto found = lanes_.find(&context); found != lanes_.end()) {
    last_lane_ = found->second.get();
    return last_lane_;
  }
  auto& service = asio::use_service<LaneService>(context);
  {
    std::lock_guard lock(service.registry->mutex);
    if (service.registry->is_shut_down) return nullptr;
    service.registry->engines.push_back(weak_from_this());
  }
  // I/O objects live on the context itself, not on a strand the caller may be using.
  asio::any_io_executor base = executor;
  if (const auto* plain = executor.target<asio::io_context::executor_type>()) {
    base = *plain;
  } else if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) {
    base = strand->get_inner_executor();
  } else if (const auto* any_strand = executor.target<asio::strand<asio::any_io_executor>>()) {
    base = any_strand->get_inner_executor();
  }
  auto lane = std::make_shared<Lane>(&context, base, service.registry);
  last_lane_ = lane.get();
  lanes_.emplace(&context, std::move(lane));
  return last_lane_;
}

CURL* HttpEngine::take_handle() {
  if (!idle_handles_.empty()) {
    CURL* easy = idle_handles_.back();
    idle_handles_.pop_back();
    return easy;
  }
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return nullptr;
  bool is_ok = static_cast<bool>(configure_handle(easy, defaults_, connect_to_));
  is_ok = is_ok && curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &HttpEngine::on_open) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, static_cast<void*>(this)) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &HttpEngine::on_close) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this)) == CURLE_OK;
  if (!is_ok) {
    curl_easy_cleanup(easy);
    return nullptr;
  }
  return easy;
}

void HttpEngine::return_handle(CURL* easy) {
  if (idle_handles_.size() < kMaxIdleHandles) {
    idle_handles_.push_back(easy);
  } else {
    curl_easy_cleanup(easy);
  }
}

// Runs what curl asked to run now and collects every transfer that has finished.
void HttpEngine::drive(std::vector<Delivery>& deliveries) {
  int rounds = 0;
  for (; is_timeout_due_ && rounds < kMaxDueRounds; ++rounds) {
    is_timeout_due_ = false;
    int still_running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &still_running);
    collect_finished(deliveries);
  }
  collect_finished(deliveries);
  if (is_timeout_due_) {
    // Left to the timers of the lanes still running, so no lane is held up here.
    is_timeout_due_ = false;
    curl_deadline_ = Clock::now();
    for (auto& [context, lane] : lanes_) {
      if (lane->running > 0) arm_timer(*lane, *curl_deadline_);
    }
  }
}

void HttpEngine::collect_finished(std::vector<Delivery>& deliveries) {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message dies with the handle's removal: copy what is needed first.
    CURL* easy = message->easy_handle;
    const CURLcode code = message->data.result;
    void* owner = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
    curl_multi_remove_handle(multi_, easy);
    if (owner == nullptr) continue;
    auto found = running_.find(static_cast<Pending*>(owner)->id);
    if (found == running_.end()) continue;
    Pending pending = std::move(found->second);
    running_.erase(found);
    auto result = pending.transfer->finish(code);
    pending.transfer->detach();
    return_handle(pending.easy);
    lane_finished_one(*pending.lane);
    deliveries.push_back(Delivery{std::move(pending), std::move(result)});
  }
}

// Arms the waits curl asked for since the last call.
void HttpEngine::settle() {
  std::vector<int> dirty;
  dirty.swap(dirty_sockets_);
  for (int fd : dirty) {
    auto found = sockets_.find(fd);
    if (found == sockets_.end()) continue;
    // curl has read what came, and waits to read again.
    if (defaults_.acknowledge_at_once && (found->second.wanted & CURL_POLL_IN) != 0) acknowledge_at_once(fd);
    arm(found->second);
  }
  dirty.clear();
  // Keep the buffer for the next round.
  if (dirty_sockets_.empty()) dirty_sockets_.swap(dirty);
}

void HttpEngine::arm(Socket& socket) {
  if (!socket.home || socket.home->is_released) return;
  const std::shared_ptr<Registration>& home = socket.home;
  for (const int direction : {CURL_POLL_IN, CURL_POLL_OUT}) {
    if ((socket.wanted & direction) == 0 || (home->armed & direction) != 0) continue;
    home->armed |= direction;
    // A wait starts with a fresh look at the socket's state, so readiness that came before it
    // is not missed.
    home->descriptor.async_wait(direction == CURL_POLL_IN ? asio::posix::descriptor_base::wait_read
                                                          : asio::posix::descriptor_base::wait_write,
                                [self = shared_from_this(), registration = home, direction](boost::system::error_code error) {
                                  self->on_socket_ready(registration, direction, error);
                                });
  }
}

// Timers fire no later than asked; one armed for a later deadline than curl's is moved earlier,
// one armed earlier is left alone and re-armed when it fires, so a stream of requests does not
// re-arm the timer on each one.
void HttpEngine::arm_timer(Lane& lane, Clock::time_point deadline) {
  if (lane.armed_deadline && *lane.armed_deadline <= deadline) return;
  auto found = lanes_.find(lane.context);
  if (found == lanes_.end()) return;
  std::shared_ptr<Lane> owner = found->second;
  lane.armed_deadline = deadline;
  const std::uint64_t generation = ++lane.timer_generation;
  lane.timer.expires_at(deadline);
  lane.timer.async_wait([self = shared_from_this(), owner, generation](boost::system::error_code error) {
    self->on_timer(owner, generation, error);
  });
}

void HttpEngine::lane_finished_one(Lane& lane) {
  --lane.running;
  if (lane.running > 0 || lane.is_idle_check_posted || lane.is_abandoned) return;
  // Waits and timers left armed would keep the context's run() going; they are dropped once the
  // lane has nothing to do, checked after the current handler so that a caller starting its next
  // request at once keeps them.
  auto found = lanes_.find(lane.context);
  if (found == lanes_.end()) return;
  lane.is_idle_check_posted = true;
  // Deferred: runs after the current handler on this thread, without waking another of the pool.
  asio::defer(lane.executor, [self = shared_from_this(), owner = found->second] { self->on_idle_check(owner); });
}

std::shared_ptr<HttpEngine::Registration> HttpEngine::register_socket(Lane& lane, int fd, Socket& socket) {
  for (const auto& registration : socket.registrations) {
    if (registration->lane == &lane) return registration;
  }
  auto registration = std::make_shared<Registration>(&lane, fd);
  boost::system::error_code error;
  registration->descriptor.assign(fd, error);
  if (error) return nullptr;
  socket.registrations.push_back(registration);
  lane.registrations.push_back(registration);
  return registration;
}

void HttpEngine::release_all(Socket& socket) {
  for (const auto& registration : socket.registrations) {
    if (registration->is_released) continue;
    // Cancels the pending waits and leaves the descriptor open: curl owns it.
    registration->descriptor.release();
    registration->is_released = true;
    if (!registration->lane->is_abandoned) std::erase(registration->lane->registrations, registration);
  }
  socket.registrations.clear();
  socket.home.reset();
}

// Moves the waits of a socket curl still watches to a lane that has requests running.
void HttpEngine::rehome(int fd, Socket& socket, const Lane* leaving) {
  socket.home.reset();
  if (socket.wanted == 0) return;
  for (auto& [context, lane] : lanes_) {
    if (lane.get() == leaving || lane->running == 0) continue;
    socket.home = register_socket(*lane, fd, socket);
    if (socket.home) dirty_sockets_.push_back(fd);
    return;
  }
}

// ---------------------------------------------------------------------------------------------
// Asio handlers

void HttpEngine::on_socket_ready(const std::shared_ptr<Registration>& registration, int direction,
                                 boost::system::error_code error) {
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    registration->armed &= ~direction;
    if (multi_ == nullptr || registration->is_released || error == asio::error::operation_aborted) return;
    const int fd = registration->fd;
    auto found = sockets_.find(fd);
    // A wait left armed after curl stopped watching that direction is not passed on.
    if (found == sockets_.end() || (found->second.wanted & direction) == 0) return;
    const int mask = error ? CURL_CSELECT_ERR : (direction == CURL_POLL_IN ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
    int still_running = 0;
    curl_multi_socket_action(multi_, fd, mask, &still_running);
    // curl only reports changes: a direction it still wants needs its wait again.
    dirty_sockets_.push_back(fd);
    drive(deliveries);
    settle();
  }
  deliver_all(deliveries, true);
}

void HttpEngine::on_timer(const std::shared_ptr<Lane>& lane, std::uint64_t generation, boost::system::error_code error) {
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    if (generation != lane->timer_generation) return;  // re-armed or dropped since
    lane->armed_deadline.reset();
    if (multi_ == nullptr || lane->is_abandoned || error == asio::error::operation_aborted || !curl_deadline_) return;
    if (Clock::now() < *curl_deadline_) {
      if (lane->running > 0) arm_timer(*lane, *curl_deadline_);
      return;
    }
    const auto expired = curl_deadline_;
    is_timeout_due_ = true;
    drive(deliveries);
    settle();
    // curl counts in whole milliseconds and may not see its deadline as passed yet; it only
    // reports a changed deadline, so an unchanged one is tried again shortly.
    if (curl_deadline_ == expired) curl_deadline_ = Clock::now() + std::chrono::milliseconds(1);
    if (lane->running > 0 && curl_deadline_) arm_timer(*lane, *curl_deadline_);
  }
  deliver_all(deliveries, true);
}

void HttpEngine::on_resume(std::uint64_t id) {
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    if (multi_ == nullptr) return;
    auto found = running_.find(id);
    if (found == running_.end()) return;  // completed or cancelled while paused
    Lane* const lane = found->second.lane;
    // curl offers the chunk it kept at once, and asks for its socket waits and timer anew.
    curl_easy_pause(found->second.easy, CURLPAUSE_CONT);
    drive(deliveries);
    settle();
    if (lane->running > 0 && curl_deadline_) arm_timer(*lane, *curl_deadline_);
  }
  deliver_all(deliveries, true);
}

void HttpEngine::on_idle_check(const std::shared_ptr<Lane>& lane) {
  std::lock_guard lock(mutex_);
  lane->is_idle_check_posted = false;
  if (multi_ == nullptr || lane->is_abandoned || lane->running > 0) return;
  if (lane->armed_deadline) {
    ++lane->timer_generation;
    lane->armed_deadline.reset();
    lane->timer.cancel();
  }
  for (const auto& registration : lane->registrations) {
    if (registration->armed == 0) continue;
    auto found = sockets_.find(registration->fd);
    // A socket still watched for another lane's request keeps its waits.
    if (found != sockets_.end() && found->second.wanted != 0 && found->second.home == registration) continue;
    registration->descriptor.cancel();
  }
}

// ---------------------------------------------------------------------------------------------
// curl's callbacks

int HttpEngine::on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void*) {
  auto* engine = static_cast<HttpEngine*>(self);
  if (engine->multi_ == nullptr) return 0;  // shutting down
  auto found = engine->sockets_.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (found == engine->sockets_.end()) return 0;
    found->second.wanted = 0;
    if (!found->second.is_owned) {
      engine->release_all(found->second);
      engine->sockets_.erase(found);
    }
    return 0;
  }
  if (found == engine->sockets_.end()) found = engine->sockets_.emplace(fd, Socket{}).first;
  Socket& socket = found->second;
  socket.wanted = what & (CURL_POLL_IN | CURL_POLL_OUT);
  // The waits go to the lane of the request curl names; for a socket of no request (a
  // connection being closed, say) to the lane already watching it, or any lane with requests.
  Lane* lane = nullptr;
  void* owner = nullptr;
  if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner) == CURLE_OK && owner != nullptr) {
    lane = static_cast<Pending*>(owner)->lane;
  }
  if (lane == nullptr && socket.home && !socket.home->is_released) lane = socket.home->lane;
  if (lane == nullptr) {
    for (auto& [context, candidate] : engine->lanes_) {
      if (candidate->running > 0) {
        lane = candidate.get();
        break;
      }
    }
  }
  if (lane == nullptr) return 0;
  if (!socket.home || socket.home->lane != lane || socket.home->is_released) {
    socket.home = engine->register_socket(*lane, fd, socket);
  }
  engine->dirty_sockets_.push_back(fd);
  return 0;
}

int HttpEngine::on_timer_change(CURLM*, long timeout_ms, void* self) {
  auto* engine = static_cast<HttpEngine*>(self);
  if (engine->multi_ == nullptr) return 0;  // shutting down
  if (timeout_ms < 0) {
    // Timers already armed stay until they fire or the lane goes idle; firing with no deadline
    // does nothing.
    engine->curl_deadline_.reset();
    return 0;
  }
  if (timeout_ms == 0) {
    // Run by drive() once the current curl call has returned.
    engine->is_timeout_due_ = true;
    return 0;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  engine->curl_deadline_ = deadline;
  for (auto& [context, lane] : engine->lanes_) {
    if (lane->running > 0) engine->arm_timer(*lane, deadline);
  }
  return 0;
}

curl_socket_t HttpEngine::on_open(void* self, curlsocktype, curl_sockaddr* address) {
  auto* engine = static_cast<HttpEngine*>(self);
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  // An entry left under this number belongs to a descriptor curl closed without telling us.
  if (auto stale = engine->sockets_.find(fd); stale != engine->sockets_.end()) {
    engine->release_all(stale->second);
    engine->sockets_.erase(stale);
  }
  engine->sockets_.emplace(fd, Socket{0, true, nullptr, {}});
  return fd;
}

int HttpEngine::on_close(void* self, curl_socket_t fd) {
  auto* engine = static_cast<HttpEngine*>(self);
  if (auto found = engine->sockets_.find(fd); found != engine->sockets_.end()) {
    // Deregistered before the number can be handed out again.
    engine->release_all(found->second);
    engine->sockets_.erase(found);
  }
  return ::close(fd);
}

// ---------------------------------------------------------------------------------------------
// Completing

void HttpEngine::deliver(Pending pending, Result<HttpResponse, HttpError> result, bool may_run_inline) {
  pending.transfer.reset();
  auto executor = std::move(pending.executor);
  auto run = [completion = std::move(pending.completion), slot = pending.slot, result = std::move(result)]() mutable {
    // The slot belongs to the awaiting operation; it is cleared on its executor before resuming it.
    if (slot.is_connected()) slot.clear();
    std::move(completion)(std::move(result));
  };
  if (may_run_inline) {
    asio::dispatch(executor, std::move(run));
    return;
  }
  // Counted as outstanding work until post() has returned: otherwise the handler could run and
  // the awaiting side tear its io_context down while post() is still signalling it.
  const auto work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
  asio::post(executor, std::move(run));
}

void HttpEngine::deliver_all(std::vector<Delivery>& deliveries, bool may_run_inline) {
  for (Delivery& delivery : deliveries) deliver(std::move(delivery.pending), std::move(delivery.result), may_run_inline);
  deliveries.clear();
}

}  // namespace vuru::core::net::detail
