#pragma once
// The machinery behind one HttpClient: a curl multi handle (the connection pool) driven by one
// thread, fed through a locked queue. Completions are posted to the executor each request came
// from.
//
// Lifetime: the HttpClient owns the engine and calls shutdown() when it goes away. Pending
// operations and their cancellation handlers hold the engine only weakly (or, between the call
// to send and the start of the operation, strongly but without keeping the thread alive), so
// destroying the client always stops the thread and completes what is left.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/net/http_transfer.hpp"

namespace vuru::core::net::detail {

using HttpCompletion = boost::asio::any_completion_handler<void(Result<HttpResponse, HttpError>)>;

class HttpEngine : public std::enable_shared_from_this<HttpEngine> {
 public:
  // Creates the multi handle and starts the thread.
  static Result<std::shared_ptr<HttpEngine>, HttpError> start(TransferDefaults defaults);

  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Prepares the request and queues it; `completion` is later posted to `executor` with the
  // result. A malformed request or a stopped engine completes at once (still by posting).
  // Connects the completion's cancellation slot, if any, to cancel().
  void begin(HttpRequest request, HttpCompletion completion, boost::asio::any_io_executor executor);

  // Asks the thread to drop a transfer; it then completes as cancelled. Unknown ids (already
  // completed) are ignored. Callable from any thread.
  void cancel(std::uint64_t id);

  // Stops and joins the thread, completing every transfer still queued or running. Idempotent.
  void shutdown();

 private:
  struct Pending {
    std::uint64_t id = 0;
    std::unique_ptr<Transfer> transfer;
    HttpCompletion completion;
    boost::asio::any_io_executor executor;
    boost::asio::cancellation_slot slot;
  };

  HttpEngine(TransferDefaults defaults, CURLM* multi);
  void run();
  void take_submissions(std::vector<Pending>& incoming, std::vector<std::uint64_t>& cancels);
  void collect_finished();
  void finish(std::uint64_t id, Result<HttpResponse, HttpError> result);
  static void deliver(Pending pending, Result<HttpResponse, HttpError> result);

  const TransferDefaults defaults_;
  CURLM* multi_ = nullptr;
  std::thread thread_;

  std::mutex mutex_;  // guards the three fields below
  std::vector<Pending> incoming_;
  std::vector<std::uint64_t> cancels_;
  bool is_stopping_ = false;

  std::uint64_t next_id_ = 1;  // guarded by mutex_
  std::once_flag shutdown_once_;

  // Owned by the thread alone.
  std::unordered_map<std::uint64_t, Pending> running_;
};

}  // namespace vuru::core::net::detail
