#include "core/net/http_engine.hpp"

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <system_error>

namespace vuru::core::net::detail {
namespace {

// How long the thread sleeps in curl_multi_poll when curl has no earlier deadline; every
// submission, cancellation and shutdown wakes it sooner.
constexpr int kIdleWaitMs = 1000;

HttpError shut_down_error() { return HttpError{HttpErrorKind::other, "the HTTP client was shut down"}; }
HttpError cancelled_error() { return HttpError{HttpErrorKind::other, "the request was cancelled"}; }

// Sits in the operation's cancellation slot. Holds the engine weakly so that a pending operation
// never keeps a destroyed client's engine running.
struct CancelTransfer {
  std::weak_ptr<HttpEngine> engine;
  std::uint64_t id;

  void operator()(boost::asio::cancellation_type type) const {
    if (type == boost::asio::cancellation_type::none) return;
    if (auto alive = engine.lock()) alive->cancel(id);
  }
};

void* id_as_private(std::uint64_t id) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)); }

}  // namespace

Result<std::shared_ptr<HttpEngine>, HttpError> HttpEngine::start(TransferDefaults defaults) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return HttpError{HttpErrorKind::other, "could not create the HTTP connection pool"};
  std::shared_ptr<HttpEngine> engine(new HttpEngine(std::move(defaults), multi));
  try {
    // The thread gets a plain pointer: the engine outlives it, since shutdown() joins it.
    engine->thread_ = std::thread([raw = engine.get()] { raw->run(); });
  } catch (const std::system_error&) {
    return HttpError{HttpErrorKind::other, "could not start the HTTP client thread"};
  }
  return engine;
}

HttpEngine::HttpEngine(TransferDefaults defaults, CURLM* multi) : defaults_(std::move(defaults)), multi_(multi) {}

HttpEngine::~HttpEngine() {
  shutdown();
  // Only reached without a thread when start() could not create one.
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

void HttpEngine::begin(HttpRequest request, HttpCompletion completion, boost::asio::any_io_executor executor) {
  boost::asio::cancellation_slot slot = completion.get_cancellation_slot();
  // Built in place: Boost 1.81's move assignment of any_completion_handler recurses without end,
  // so a completion is only ever move-constructed.
  Pending pending{0, nullptr, std::move(completion), std::move(executor), {}};
  auto prepared = Transfer::prepare(std::move(request), defaults_);
  if (!prepared) {
    deliver(std::move(pending), std::move(prepared).error());
    return;
  }
  pending.transfer = std::move(prepared).value();
  {
    std::lock_guard lock(mutex_);
    pending.id = next_id_++;
  }
  // Connected before the thread can see the transfer, so a completion never races the emplace.
  if (slot.is_connected()) {
    slot.emplace<CancelTransfer>(weak_from_this(), pending.id);
    pending.slot = slot;
  }
  std::unique_lock lock(mutex_);
  if (is_stopping_) {
    lock.unlock();
    deliver(std::move(pending), shut_down_error());
    return;
  }
  incoming_.push_back(std::move(pending));
  // Woken under the lock: shutdown() frees the multi handle only after it has set is_stopping_.
  curl_multi_wakeup(multi_);
}

void HttpEngine::cancel(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (is_stopping_) return;
  cancels_.push_back(id);
  curl_multi_wakeup(multi_);
}

void HttpEngine::shutdown() {
  std::call_once(shutdown_once_, [this] {
    {
      std::lock_guard lock(mutex_);
      is_stopping_ = true;
      if (thread_.joinable()) curl_multi_wakeup(multi_);
    }
    if (thread_.joinable()) {
      thread_.join();
      curl_multi_cleanup(multi_);
      multi_ = nullptr;
    }
  });
}

void HttpEngine::run() {
  std::vector<Pending> incoming;
  std::vector<std::uint64_t> cancels;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (is_stopping_) break;
      incoming.swap(incoming_);
      cancels.swap(cancels_);
    }
    for (Pending& pending : incoming) {
      CURL* easy = pending.transfer->easy();
      curl_easy_setopt(easy, CURLOPT_PRIVATE, id_as_private(pending.id));
      if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        deliver(std::move(pending), HttpError{HttpErrorKind::other, "could not start the transfer"});
        continue;
      }
      const std::uint64_t id = pending.id;
      running_.emplace(id, std::move(pending));
    }
    incoming.clear();
    for (std::uint64_t id : cancels) {
      auto found = running_.find(id);
      if (found == running_.end()) continue;  // completed before the cancellation arrived
      curl_multi_remove_handle(multi_, found->second.transfer->easy());
      finish(id, cancelled_error());
    }
    cancels.clear();
    int still_running = 0;
    curl_multi_perform(multi_, &still_running);
    collect_finished();
    curl_multi_poll(multi_, nullptr, 0, kIdleWaitMs, nullptr);
  }

  // Stopping: nothing new can arrive now, so fail whatever is left.
  {
    std::lock_guard lock(mutex_);
    incoming.swap(incoming_);
  }
  for (Pending& pending : incoming) deliver(std::move(pending), shut_down_error());
  while (!running_.empty()) {
    const std::uint64_t id = running_.begin()->first;
    curl_multi_remove_handle(multi_, running_.begin()->second.transfer->easy());
    finish(id, shut_down_error());
  }
}

void HttpEngine::collect_finished() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message dies with the handle's removal: copy what is needed first.
    CURL* easy = message->easy_handle;
    const CURLcode code = message->data.result;
    void* private_value = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &private_value);
    const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(private_value));
    curl_multi_remove_handle(multi_, easy);
    auto found = running_.find(id);
    if (found == running_.end()) continue;
    auto result = found->second.transfer->finish(code);
    finish(id, std::move(result));
  }
}

void HttpEngine::finish(std::uint64_t id, Result<HttpResponse, HttpError> result) {
  auto found = running_.find(id);
  Pending pending = std::move(found->second);
  running_.erase(found);
  deliver(std::move(pending), std::move(result));
}

void HttpEngine::deliver(Pending pending, Result<HttpResponse, HttpError> result) {
  // The easy handle is released here, on the thread that used it, before the caller resumes.
  pending.transfer.reset();
  auto executor = std::move(pending.executor);
  // Counted as outstanding work until post() has returned: otherwise the handler could run and
  // the awaiting side tear its io_context down while post() is still signalling it.
  const auto work = boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked);
  boost::asio::post(executor, [completion = std::move(pending.completion), slot = pending.slot,
                               result = std::move(result)]() mutable {
    // The slot belongs to the awaiting operation; it is cleared on its executor before resuming it.
    if (slot.is_connected()) slot.clear();
    std::move(completion)(std::move(result));
  });
}

}  // namespace vuru::core::net::detail
