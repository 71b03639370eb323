#pragma once
// The scripted HTTP side of the fake service: what a listener answers to each method and path,
// and the log of everything it received. Shared by the plain and the TLS listener; safe to use
// from the test thread while the service runs.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vuru::test {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as the fake received it.
struct FakeRequest {
  std::string method;
  std::string path;   // the target up to "?", as sent (not decoded)
  std::string query;  // after "?", as sent; empty when there is none
  FakeHeaders headers;  // in order of arrival, names as sent
  std::string body;
  bool is_tls = false;
  std::uint64_t connection_id = 0;  // numbered per listener from 1, in order of acceptance
  std::vector<std::string> offered_alpn;  // the client's ALPN list on this connection (TLS only)

  // The first value of `name` (any case).
  std::optional<std::string> header(std::string_view name) const;
  // Every value of `name` (any case), in order.
  std::vector<std::string> header_values(std::string_view name) const;
  // The first value of `name` in the query, as sent (not decoded: the client's values need none).
  std::optional<std::string> query_value(std::string_view name) const;
  // The path split at "/" after "/api/v1/"; none when it does not start so.
  std::vector<std::string> api_path_parts() const;
};

// The SHA-256 of `bytes` in lower-case hex, as the service writes its digests.
std::string sha256_hex(std::string_view bytes);

// A body written a chunk at a time: slowly, endlessly, or cut short.
struct FakeBodyStream {
  std::size_t chunk_bytes = 16 * 1024;
  // How many chunks to write; 0 writes until the client goes away (at most kMaxStreamBytes).
  std::size_t chunk_count = 0;
  std::chrono::milliseconds pause{0};  // before every chunk but the first
  // Announced as Content-Length; without it the body uses chunked encoding. Writing fewer bytes
  // than announced ends with the connection closed.
  std::optional<std::uint64_t> declared_length;
  // The first bytes of the body (at most chunk_bytes); the rest is "x".
  std::string head;

  static constexpr std::uint64_t kMaxStreamBytes = 1ull << 30;
};

struct FakeAnswer {
  std::uint16_t status = 200;
  FakeHeaders headers;  // sent in order; Content-Length is added unless given here
  std::string body;
  std::optional<FakeBodyStream> stream;  // when set, replaces `body`
  std::chrono::milliseconds head_delay{0};  // wait this long before the head
  bool drop_connection = false;   // close the connection instead of answering
  bool close_connection = false;  // answer with "Connection: close", then close

  static FakeAnswer json(std::string body, std::uint16_t status = 200);
  static FakeAnswer text(std::string body, std::uint16_t status = 200);
  static FakeAnswer empty(std::uint16_t status);  // no body, Content-Length 0 (401, 502-504, ...)
  static FakeAnswer dropped();
};

// What a script entry matches: method and exact path (or path prefix); the raw query too when given.
struct FakeRoute {
  std::string method;
  std::string path;
  std::optional<std::string> query;
  bool path_prefix = false;  // `path` matches every path that starts with it
};

// What became of one answer.
struct FakeOutcome {
  std::size_t request_index = 0;  // into requests()
  bool is_complete = false;       // the whole answer was written
  bool was_dropped = false;       // closed on purpose without an answer
  std::uint64_t body_bytes_sent = 0;
};

class HttpScript {
 public:
  // Answers every matching request with `answer` (replaces an earlier sticky answer of the route).
  void answer(FakeRoute route, FakeAnswer answer);
  // Answers the next matching request once. Queued answers go before sticky ones, in order.
  void enqueue(FakeRoute route, FakeAnswer answer);
  // Answers every matching request with what `responder` returns for it (replaces an earlier
  // responder of the route). Called on the service's thread, without the script's lock held, so it
  // may use the script itself. Queued answers go first, then responders, then sticky answers.
  using Responder = std::function<FakeAnswer(const FakeRequest&)>;
  void respond(FakeRoute route, Responder responder);
  // Unscripted requests get a 404 with an empty body.
  void clear();

  std::vector<FakeRequest> requests() const;
  // Waits until `count` requests have arrived, or `bound` has passed; returns the log either way.
  std::vector<FakeRequest> wait_for_requests(std::size_t count, std::chrono::milliseconds bound = kWaitBound) const;
  std::vector<FakeOutcome> outcomes() const;
  std::vector<FakeOutcome> wait_for_outcomes(std::size_t count, std::chrono::milliseconds bound = kWaitBound) const;

  // Used by the listeners.
  std::size_t record(FakeRequest request);
  FakeAnswer pick(const FakeRequest& request);
  void record_outcome(FakeOutcome outcome);

  static constexpr std::chrono::milliseconds kWaitBound{20000};

 private:
  struct Entry {
    FakeRoute route;
    FakeAnswer answer;
  };
  static bool matches(const FakeRoute& route, const FakeRequest& request);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Entry> queued_;
  std::vector<Entry> sticky_;
  std::vector<std::pair<FakeRoute, Responder>> responders_;
  std::vector<FakeRequest> requests_;
  std::vector<FakeOutcome> outcomes_;
};

}  // namespace vuru::test
