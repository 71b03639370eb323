/*
 * Keeps `connections` client coroutines busy against the front and sorts the outcome of their
 * requests into counters and printed lines. Connection i stays on io_context i % 2, each run by
 * one thread, while the calling thread reads commands and a ticker thread prints the totals. A
 * command reaches the connections through a generation counter: the reader stores its values under
 * a mutex and raises the counter, and each connection compares it with the generation it knows.
 * The end of the commands stops the ticker first, then the contexts, and the last totals are
 * printed once those threads are joined.
 */
#include "bench/soak/soak_load.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/soak/soak_body.hpp"

namespace vuru::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// Makes an awaited operation return its error code as the first tuple element instead of throwing,
// so that a failed connection is counted and its coroutine goes on.
constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);

// One io_context per thread, so the state of a connection's coroutine needs no lock or strand.
constexpr std::size_t kIoThreads = 2;
constexpr auto kConnectBound = std::chrono::seconds{5};
// Set once before the write, so it bounds sending the request and reading the whole answer
// together.
constexpr auto kAnswerBound = std::chrono::seconds{120};
constexpr auto kRetryAfter = std::chrono::milliseconds{100};
constexpr std::size_t kMaxPostBody = 16 * 1024;
// The front's error answers are short; a fault path's 200 may be the cap of the worker's limits.
constexpr std::uint64_t kAnswerLimit = 16ull << 20;
// Its value becomes the code in the failures and fault-answer lines, "-" when the header is
// absent.
constexpr const char* kErrorCodeHeader = "x-fake-error-code";

// Steady time, so a change of the wall clock does not bend the stamps; they do not convert to a
// date.
long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Keeps output lines whole while the io threads, the ticker and the command reader all print. It
// is taken last: emit() runs with mark_mutex_ held in places, so nothing under this lock may take
// another.
std::mutex output_mutex;

// Takes a printf format without the newline, which it adds. The flush lets a reader at the other
// end of a pipe see each line at once instead of when the buffer fills.
void emit(const char* format, ...) {
  std::lock_guard lock{output_mutex};
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Raised on the io threads and read by the ticker without a lock. Each counter is exact, but a
// tick loads them one by one, so it may show an answer in ok whose bytes are not yet added.
struct Totals {
  std::atomic<std::uint64_t> ok{0}, bytes{0}, failed{0}, connfail{0}, lost{0}, wrong{0}, mixed{0};
};

// One request a connection sends: what it asks for and how the answer is checked.
struct Planned {
  http::verb method = http::verb::get;
  std::string target;
  std::string body;
  std::uint64_t seed = 0;
  std::size_t size = 0;
  std::string fault;  // set: a fault path, whose answer is reported, not checked
  // Zero waits for the answer; only a fault request gets another value.
  std::chrono::milliseconds abandon_after{0};
};

class Load {
 public:
  // The served generations start at 0, which no mark uses: the first mark raises the generation to
  // 1.
  Load(std::uint16_t port, std::size_t connections) : port_{port}, count_{connections} {
    for (std::size_t i = 0; i < kIoThreads; ++i) ios_.push_back(std::make_unique<asio::io_context>(1));
    served_gen_ = std::vector<std::uint64_t>(connections, 0);
  }

  // Blocks until the commands end. The result is 0 whatever the load met; failures show in the
  // printed lines alone.
  int run() {
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    // The guards keep run() from returning on a context without work, as the second one is when
    // there is a single connection. Because of them the threads end only through stop().
    for (auto& io : ios_) guards.push_back(asio::make_work_guard(*io));
    for (std::size_t i = 0; i < count_; ++i) {
      auto& io = *ios_[i % ios_.size()];
      asio::co_spawn(io, connection(i), asio::detached);
    }
    std::vector<std::thread> threads;
    for (auto& io : ios_) threads.emplace_back([&io] { io->run(); });
    std::thread ticker([this] { tick_loop(); });
    read_commands();
    // The flag is set before tick_mutex_ is taken. The ticker holds that mutex except while it
    // waits, so it either sees the flag or is already waiting and gets the notification; the stop
    // cannot slip between its test and its wait.
    stopping_ = true;
    {
      std::lock_guard lock{tick_mutex_};
      tick_wake_.notify_all();
    }
    ticker.join();
    // Requests still in flight are dropped here and count neither as ok nor as lost.
    for (auto& io : ios_) io->stop();
    for (auto& thread : threads) thread.join();
    // The io threads have ended, so these totals are final.
    print_tick();
    return 0;
  }

 private:
  // Runs on the caller's thread. A missing number after `fault` reads as 0, which means waiting
  // for the answer.
  void read_commands() {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream words{line};
      std::string command;
      words >> command;
      if (command == "stop") return;
      if (command == "mark") {
        std::string name;
        words >> name;
        std::lock_guard lock{mark_mutex_};
        // A new mark replaces one that some connections have not yet met, and the old one is then
        // reported as unrecovered.
        if (mark_gen_.load() != 0 && served_ < count_) emit("unrecovered %s", mark_name_.c_str());
        mark_name_ = name;
        mark_at_ = Clock::now();
        served_ = 0;
        // Raised under the lock together with the reset of the count, so served(), which tests the
        // generation again under the same lock, cannot add an answer for the old mark to the new
        // count.
        mark_gen_.fetch_add(1);
      } else if (command == "fault") {
        std::string path;
        long long abandon_ms = 0;
        words >> path >> abandon_ms;
        std::lock_guard lock{fault_mutex_};
        fault_path_ = path;
        fault_abandon_ = std::chrono::milliseconds{abandon_ms};
        // Raised after the path and delay are stored. A connection that has not planned a request
        // between two fault commands sees only the later one.
        fault_gen_.fetch_add(1);
      } else if (!command.empty()) {
        emit("unknown-command %s", command.c_str());
      }
    }
  }

  void tick_loop() {
    std::unique_lock lock{tick_mutex_};
    while (!stopping_) {
      // The wait releases tick_mutex_, which gives run() its chance to take it and notify.
      tick_wake_.wait_for(lock, std::chrono::seconds{1});
      if (stopping_) break;
      print_tick();
      print_failures();
    }
  }

  void print_tick() {
    emit("tick %lld ok %llu bytes %llu failed %llu connfail %llu lost %llu wrong %llu mixed %llu", now_ms(),
         static_cast<unsigned long long>(totals_.ok.load()), static_cast<unsigned long long>(totals_.bytes.load()),
         static_cast<unsigned long long>(totals_.failed.load()),
         static_cast<unsigned long long>(totals_.connfail.load()), static_cast<unsigned long long>(totals_.lost.load()),
         static_cast<unsigned long long>(totals_.wrong.load()), static_cast<unsigned long long>(totals_.mixed.load()));
  }

  // Groups by status and code: a 502 whose code is x counts under "502/x", one without a code
  // under "502/-".
  void count_failure(unsigned status, std::string_view code) {
    totals_.failed.fetch_add(1);
    std::lock_guard lock{failures_mutex_};
    ++failures_[std::to_string(status) + "/" + (code.empty() ? std::string("-") : std::string(code))];
  }

  void print_failures() {
    std::map<std::string, std::uint64_t> last;
    {
      std::lock_guard lock{failures_mutex_};
      // Swapping empties the shared map, so each line holds the counts since the previous one,
      // unlike the running totals. It also keeps the printing outside the lock.
      last.swap(failures_);
    }
    if (last.empty()) return;
    std::string line = "failures " + std::to_string(now_ms());
    for (const auto& [kind, n] : last) line += " " + kind + "=" + std::to_string(n);
    emit("%s", line.c_str());
  }

  // A correct answer to a request sent at mark generation `gen`, on connection `index`.
  void served(std::size_t index, std::uint64_t gen) {
    // Leaves without the lock in the common case: no mark was set when the request went out, or a
    // newer one has been set since.
    if (gen == 0 || gen != mark_gen_.load()) return;
    std::lock_guard lock{mark_mutex_};
    // A connection counts once per mark however many answers it gets. With 4 connections, the line
    // comes when the fourth different one is served, not at the fourth answer.
    if (gen != mark_gen_.load() || served_gen_[index] == gen) return;
    served_gen_[index] = gen;
    if (++served_ == count_) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - mark_at_).count();
      emit("recovered %s %lld", mark_name_.c_str(), static_cast<long long>(ms));
    }
  }

  static std::uint64_t next_random(std::uint64_t& state) { return splitmix64(state); }

  // A pending fault goes first and leaves `counter` and `random` untouched, so it delays the
  // connection's sequence of seeded requests without changing it.
  Planned plan(std::size_t index, std::uint64_t& counter, std::uint64_t& random, std::uint64_t& fault_seen) {
    Planned p;
    if (const auto gen = fault_gen_.load(); gen != fault_seen) {
      fault_seen = gen;
      std::lock_guard lock{fault_mutex_};
      p.fault = fault_path_;
      p.abandon_after = fault_abandon_;
      p.target = "/" + fault_path_;
      return p;
    }
    // The connection number plus one sits above bit 40 and the request count below it, so seeds do
    // not repeat between connections. The first request of connection 0 has the seed
    // 0000010000000001.
    p.seed = (static_cast<std::uint64_t>(index + 1) << 40) | (++counter & ((1ull << 40) - 1));
    const std::uint64_t kind = next_random(random) % 1000;
    const std::uint64_t r = next_random(random);
    // Of 1000 draws about 700 give 0 to 1024 bytes, 200 give 1024 to 65535, 80 give 65536 to
    // 262143 and 20 give 262144 to 1048576. The last range includes its end, which equals
    // kMaxSoakBody; a larger size would be turned down by parse_size.
    if (kind < 700) p.size = r % 1025;
    else if (kind < 900) p.size = 1024 + r % (63 * 1024);
    else if (kind < 980) p.size = 64 * 1024 + r % (192 * 1024);
    else p.size = 256 * 1024 + r % (768 * 1024 + 1);
    // About one request in ten is a POST, with 0 to 16384 bytes of its own. The path carries that
    // length so that the target can tell a shortened body.
    if (next_random(random) % 10 == 0) {
      const std::size_t sent = next_random(random) % (kMaxPostBody + 1);
      p.method = http::verb::post;
      p.body = soak_body(p.seed ^ kRequestSalt, sent);
      p.target = "/p/" + seed_text(p.seed) + "/" + std::to_string(p.size) + "/" + std::to_string(sent);
    } else {
      p.target = "/b/" + seed_text(p.seed) + "/" + std::to_string(p.size);
    }
    return p;
  }

  // Checks a 200 answer to a seeded request; true when it is correct.
  bool check(std::size_t index, const Planned& p, const http::response<http::string_body>& answer) {
    const auto named = answer.find(kSeedHeader);
    const auto seed = named == answer.end() ? std::nullopt : parse_seed(named->value());
    // Tested before the body, because another request's answer would also fail the comparison and
    // be counted as wrong instead of mixed. A header that does not parse is treated as missing.
    if (seed && *seed != p.seed) {
      totals_.mixed.fetch_add(1);
      emit("mixed %lld %zu %s answer-of-seed %s size %zu", now_ms(), index, p.target.c_str(),
           seed_text(*seed).c_str(), answer.body().size());
      return false;
    }
    if (!seed || !is_soak_body(answer.body(), p.seed, p.size)) {
      totals_.wrong.fetch_add(1);
      std::size_t differs = 0;
      // The expected bytes are built only once a check has failed. The loop gives the length of
      // the common start: a right answer cut after 1000 bytes reports 1000.
      const std::string expected = soak_body(p.seed, p.size);
      while (differs < expected.size() && differs < answer.body().size() && expected[differs] == answer.body()[differs])
        ++differs;
      emit("wrong %lld %zu %s seed-header %s size %zu first-difference %zu", now_ms(), index, p.target.c_str(),
           seed ? "ok" : "missing", answer.body().size(), differs);
      return false;
    }
    return true;
  }

  asio::awaitable<void> connection(std::size_t index) {
    const auto executor = co_await asio::this_coro::executor;
    const tcp::endpoint front{asio::ip::make_address("127.0.0.1"), port_};
    std::uint64_t counter = 0;
    // A fixed start per connection, so each run draws the same sequence of sizes and methods.
    std::uint64_t random = 0x50a4'0000'0000'0000ull + index;
    // Starts at the current generation, so a fault given before this coroutine began is not sent.
    std::uint64_t fault_seen = fault_gen_.load();
    asio::steady_timer pause{executor};
    std::optional<beast::tcp_stream> stream;
    beast::flat_buffer buffer;
    while (!stopping_) {
      // An empty stream means that a connection must be opened; every path that gives one up
      // resets it and comes back here.
      if (!stream) {
        stream.emplace(executor);
        stream->expires_after(kConnectBound);
        auto [ec] = co_await stream->async_connect(front, as_tuple);
        if (ec) {
          totals_.connfail.fetch_add(1);
          stream.reset();
          // Without the pause a front that refuses connections would be retried in a tight loop.
          pause.expires_after(kRetryAfter);
          co_await pause.async_wait(as_tuple);
          continue;
        }
        stream->socket().set_option(tcp::no_delay(true), ec);
        // Bytes left from the previous connection would otherwise be parsed as the start of the
        // next answer.
        buffer.clear();
      }
      const Planned p = plan(index, counter, random, fault_seen);
      // Read before the request is written, so an answer counts towards a mark only if its request
      // went out after it.
      const std::uint64_t gen = mark_gen_.load();
      http::request<http::string_body> request{p.method, p.target, 11};
      request.set(http::field::host, "127.0.0.1");
      if (p.method == http::verb::post) {
        request.set(http::field::content_type, "application/octet-stream");
        request.body() = p.body;
      }
      // Sets Content-Length from the body, so the body has to be in place first.
      request.prepare_payload();
      const auto sent_at = Clock::now();
      stream->expires_after(kAnswerBound);
      auto [wec, written] = co_await http::async_write(*stream, request, as_tuple);
      if (wec) {
        // The front closed the kept-alive connection before the request went out.
        totals_.connfail.fetch_add(1);
        // The plan is dropped, not sent again; the next round takes a new seed.
        stream.reset();
        continue;
      }
      if (p.abandon_after.count() > 0) {
        pause.expires_after(p.abandon_after);
        co_await pause.async_wait(as_tuple);
        stream.reset();  // hangs up on the request
        emit("abandoned %lld %s", now_ms(), p.fault.c_str());
        continue;
      }
      // A parser holds one message, so each answer needs its own. The buffer outlives it because a
      // read may take in bytes beyond the answer.
      http::response_parser<http::string_body> parser;
      parser.body_limit(kAnswerLimit);
      auto [rec, read] = co_await http::async_read(*stream, buffer, parser, as_tuple);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent_at).count();
      if (rec) {
        // A fault request may well end without a whole answer, so it is printed with the status
        // "none" and left out of the totals.
        if (!p.fault.empty()) {
          emit("fault-answer %lld %s none %s %lld", now_ms(), p.fault.c_str(), rec.message().c_str(),
               static_cast<long long>(took));
        } else {
          totals_.lost.fetch_add(1);
          emit("lost %lld %zu %s after %lld ms: %s", now_ms(), index, p.target.c_str(), static_cast<long long>(took),
               rec.message().c_str());
        }
        stream.reset();
        continue;
      }
      const auto& answer = parser.get();
      const unsigned status = answer.result_int();
      const auto code_field = answer.find(kErrorCodeHeader);
      const std::string code = code_field == answer.end() ? std::string("-") : std::string(code_field->value());
      if (!p.fault.empty()) {
        emit("fault-answer %lld %s %u %s %lld", now_ms(), p.fault.c_str(), status, code.c_str(),
             static_cast<long long>(took));
      } else if (status == 200) {
        if (check(index, p, answer)) {
          totals_.ok.fetch_add(1);
          // Counts bodies in both directions, without heads.
          totals_.bytes.fetch_add(answer.body().size() + p.body.size());
          served(index, gen);
        }
      } else if (status == 502 || status == 504) {
        count_failure(status, code);
      } else {
        // Takes in any other status, such as the target's 422 for an altered request body; the
        // line shows at most 80 bytes of the answer.
        totals_.wrong.fetch_add(1);
        emit("wrong %lld %zu %s status %u %s", now_ms(), index, p.target.c_str(), status,
             answer.body().substr(0, 80).c_str());
      }
      if (!answer.keep_alive()) stream.reset();
    }
  }

  const std::uint16_t port_;
  const std::size_t count_;
  // Held by pointer because an io_context can be neither moved nor copied.
  std::vector<std::unique_ptr<asio::io_context>> ios_;
  std::atomic<bool> stopping_{false};
  Totals totals_;

  // Guards no data; it exists for the wait and the wake-up of the ticker.
  std::mutex tick_mutex_;
  std::condition_variable tick_wake_;

  std::mutex failures_mutex_;
  std::map<std::string, std::uint64_t> failures_;

  // Guards the mark's name, time and counts below; the generation is atomic as well, for the tests
  // made without the lock.
  std::mutex mark_mutex_;
  std::atomic<std::uint64_t> mark_gen_{0};
  std::string mark_name_;
  Clock::time_point mark_at_;
  std::size_t served_ = 0;
  std::vector<std::uint64_t> served_gen_;

  // Guards the path and the delay, which a connection copies together.
  std::mutex fault_mutex_;
  std::atomic<std::uint64_t> fault_gen_{0};
  std::string fault_path_;
  std::chrono::milliseconds fault_abandon_{0};
};

}  // namespace

int run_soak_load(std::uint16_t front_port, std::size_t connections) {
  Load load{front_port, connections};
  return load.run();
}

}  // namespace vuru::bench
