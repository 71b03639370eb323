#pragma once
// The machinery behind one HttpClient: one curl multi handle (the connection pool) driven through
// curl's socket interface from the io_contexts of the coroutines that use it. Nothing runs on a
// thread of its own: a request is started on the awaiting coroutine's thread, curl's sockets and
// time-outs are waited on by Asio on that coroutine's io_context, and a completion found while
// handling one of those events is dispatched to the awaiting executor (run at once when already
// there). Completions found while a request is being started, cancelled or shut down are posted.
//
// One mutex guards curl and every structure below, so coroutines on any threads and io_contexts
// may share a client; curl's callbacks only ever run under it. Each io_context that has used the
// engine has a lane: the timer and the socket registrations of that context. A context that shuts
// down drops its lane (and the operations started from it) through an Asio service.
//
// Lifetime: the HttpClient owns the engine and calls shutdown() when it goes away. Pending
// operations and their cancellation handlers hold the engine only weakly; Asio handlers hold it
// strongly until they have run.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution_context.hpp>

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/net/http_transfer.hpp"

namespace vuru::core::net::detail {

using HttpCompletion = boost::asio::any_completion_handler<void(Result<HttpResponse, HttpError>)>;

struct LaneRegistry;

class HttpEngine : public std::enable_shared_from_this<HttpEngine> {
 public:
  // Creates the multi handle.
  static Result<std::shared_ptr<HttpEngine>, HttpError> start(TransferDefaults defaults);

  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Prepares the request and starts it on the calling thread; `completion` later runs on
  // `executor` with the result. A malformed request or a stopped engine completes by posting.
  // Connects the completion's cancellation slot, if any, to cancel().
  void begin(HttpRequest request, HttpCompletion completion, boost::asio::any_io_executor executor);

  // Drops a transfer; it completes as cancelled. Unknown ids (already completed) are ignored.
  // Callable from any thread.
  void cancel(std::uint64_t id);

  // Completes every transfer still running with "the HTTP client was shut down" and frees curl.
  // Idempotent.
  void shutdown();

  // Called when the io_context behind `registry` shuts down: its operations are destroyed
  // without running and its lane is dropped.
  void abandon(const LaneRegistry* registry);

 private:
  struct Lane;
  struct Registration;
  struct Socket;
  struct Pending;
  struct Delivery;

  HttpEngine(TransferDefaults defaults, CURLM* multi, curl_slist* connect_to);

  // All below run with mutex_ held.
  Lane* lane_for(boost::asio::execution_context& context, const boost::asio::any_io_executor& executor);
  CURL* take_handle();
  void return_handle(CURL* easy);
  void drive(std::vector<Delivery>& deliveries);
  void collect_finished(std::vector<Delivery>& deliveries);
  void settle();
  void arm(Socket& socket);
  void arm_timer(Lane& lane, std::chrono::steady_clock::time_point deadline);
  void lane_finished_one(Lane& lane);
  std::shared_ptr<Registration> register_socket(Lane& lane, int fd, Socket& socket);
  void release_all(Socket& socket);
  void rehome(int fd, Socket& socket, const Lane* leaving);

  // Asio handlers; they take the mutex themselves.
  void on_socket_ready(const std::shared_ptr<Registration>& registration, int direction, boost::system::error_code error);
  void on_timer(const std::shared_ptr<Lane>& lane, std::uint64_t generation, boost::system::error_code error);
  void on_idle_check(const std::shared_ptr<Lane>& lane);
  // Goes on with a transfer its body's admission paused (HttpRequest::admit_body); the resume the
  // admission is given posts this to the transfer's lane, so that it may be called from anywhere,
  // the engine's own work included.
  void on_resume(std::uint64_t id);

  // curl's callbacks, made only from inside curl calls (so with mutex_ held).
  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socket_data);
  static int on_timer_change(CURLM* multi, long timeout_ms, void* self);
  static curl_socket_t on_open(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int on_close(void* self, curl_socket_t fd);

  static void deliver(Pending pending, Result<HttpResponse, HttpError> result, bool may_run_inline);
  static void deliver_all(std::vector<Delivery>& deliveries, bool may_run_inline);

  const TransferDefaults defaults_;
  curl_slist* const connect_to_;
  std::once_flag shutdown_once_;

  std::mutex mutex_;
  CURLM* multi_ = nullptr;  // null once shut down
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::uint64_t, Pending> running_;
  std::vector<CURL*> idle_handles_;
  std::unordered_map<boost::asio::execution_context*, std::shared_ptr<Lane>> lanes_;
  Lane* last_lane_ = nullptr;
  std::unordered_map<int, Socket> sockets_;
  std::vector<int> dirty_sockets_;
  std::optional<std::chrono::steady_clock::time_point> curl_deadline_;
  bool is_timeout_due_ = false;
};

}  // namespace vuru::core::net::detail
