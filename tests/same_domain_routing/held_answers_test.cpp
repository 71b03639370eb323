// What the proxy keeps for browsers that do not read their answers: the local answers all
// connections hold at once stay within the budget, beyond it readers that fall behind are closed
// (never a browser that only paused), and a browser beside them is answered.

#include "core/same_domain_routing/proxy.hpp"
#include "core/same_domain_routing/http_io.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/common/held_connections.hpp"
#include "tests/common/proxy_fixture.hpp"

namespace vuru::test::routing::held_answers {
namespace {

namespace capture = core::capture;

constexpr std::size_t kAnswerBytes = 8 * 1024 * 1024;

// A browser that asks for an answer and does not read it until told to: most of the answer stays
// with the proxy.
class NonReader {
 public:
  virtual ~NonReader() = default;
  // Reads the answer; whether it came whole.
  virtual bool read_whole() = 0;
};

// On a plain proxy connection, its receive buffer kept small.
class PlainNonReader final : public NonReader {
 public:
  PlainNonReader(std::uint16_t port, std::string_view request) : fd_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)} {
    const int small = 16 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval bound{static_cast<time_t>(kWaitBound.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool is_connected = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    EXPECT_TRUE(is_connected);
    const ssize_t sent = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_EQ(sent, static_cast<ssize_t>(request.size()));
  }
  ~PlainNonReader() override { ::close(fd_); }
  PlainNonReader(const PlainNonReader&) = delete;
  PlainNonReader& operator=(const PlainNonReader&) = delete;

  // Reads `piece_bytes` at a time, pausing after each, until the proxy ends the connection (the
  // request asked for that) or the bound passes; the bytes that came.
  std::size_t read_slowly(std::size_t piece_bytes, std::chrono::milliseconds pause) {
    std::vector<char> sink(piece_bytes);
    std::size_t total = 0;
    for (;;) {
      const ssize_t n = ::recv(fd_, sink.data(), sink.size(), MSG_WAITALL);
      if (n <= 0) return total;
      total += static_cast<std::size_t>(n);
      std::this_thread::sleep_for(pause);
    }
  }

  // Reads until the proxy ends the connection (the request asked for that) or the bound passes.
  bool read_whole() override {
    std::vector<char> sink(256 * 1024);
    std::size_t total = 0;
    for (;;) {
      const ssize_t n = ::recv(fd_, sink.data(), sink.size(), 0);
      if (n <= 0) return total > kAnswerBytes;
      total += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_ = -1;
};

// A plain proxy connection asking for `path` with Connection: close.
std::optional<RawConnection> ask_on_plain_connection(std::uint16_t port, std::string_view path,
                                                     std::chrono::milliseconds read_bound,
                                                     int receive_buffer_bytes = 0) {
  RawConnection connection{port, read_bound, receive_buffer_bytes};
  const std::string request = "GET http://app.example.test" + std::string(path) +
                              " HTTP/1.1\r\nHost: app.example.test\r\nConnection: close\r\n\r\n";
  if (!connection.is_open() || !connection.send(request)) return std::nullopt;
  return connection;
}

// A local process that keeps renewing slow-reading connections: each asks for an answer, takes
// 1 KiB of it every 50 ms and is given up for a new one after 300 ms, so that none of them ever
// looks stalled for long.
class RenewingTrickler {
 public:
  RenewingTrickler(std::uint16_t port, std::string path)
      : thread_{[this, port, path = std::move(path)] { run(port, path); }} {}
  ~RenewingTrickler() {
    is_stopping_ = true;
    thread_.join();
  }
  RenewingTrickler(const RenewingTrickler&) = delete;
  RenewingTrickler& operator=(const RenewingTrickler&) = delete;

  // Connections whose answer began.
  std::size_t answered() const { return answered_; }
  // Connections the proxy closed before a byte of the answer.
  std::size_t refused() const { return refused_; }

 private:
  void run(std::uint16_t port, const std::string& path) {
    while (!is_stopping_) {
      auto connection = ask_on_plain_connection(port, path, 50ms, 16 * 1024);
      if (!connection) return;
      const auto renew_at = std::chrono::steady_clock::now() + 300ms;
      char piece[1024];
      std::size_t total = 0;
      while (!is_stopping_ && std::chrono::steady_clock::now() < renew_at) {
        const ssize_t n = connection->receive(piece, sizeof piece);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
        if (n < 0) continue;
        total += static_cast<std::size_t>(n);
        std::this_thread::sleep_for(50ms);
      }
      if (total > 0) ++answered_;
      else if (!is_stopping_) ++refused_;
    }
  }

  std::atomic<bool> is_stopping_{false};
  std::atomic<std::size_t> answered_{0};
  std::atomic<std::size_t> refused_{0};
  std::thread thread_;
};

// A browser downloading an answer that pauses once its head has come (a save dialog), then reads
// it all. An answer refused before its head is asked for again, as a browser reloads. Whether the
// whole answer came.
bool download_with_a_pause(std::uint16_t port, std::string_view path, std::chrono::milliseconds pause) {
  const auto give_up = std::chrono::steady_clock::now() + kWaitBound;
  std::vector<char> sink(256 * 1024);
  while (std::chrono::steady_clock::now() < give_up) {
    auto connection = ask_on_plain_connection(port, path, kWaitBound);
    if (!connection) return false;
    const ssize_t first = connection->receive(sink.data(), sink.size());
    if (first <= 0) {
      std::this_thread::sleep_for(20ms);
      continue;
    }
    std::this_thread::sleep_for(pause);
    std::size_t total = static_cast<std::size_t>(first);
    for (;;) {
      const ssize_t n = connection->receive(sink.data(), sink.size());
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    return total > kAnswerBytes;
  }
  return false;
}

// Inside a CONNECT tunnel.
class TunnelNonReader final : public NonReader {
 public:
  // A socket that is never read keeps its first, small receive buffer: the buffer grows only as
  // the application reads.
  TunnelNonReader(ProxyFixture& fx, std::string_view request) : client_{fx.port()} {
    EXPECT_EQ(as_response(client_.connect("app.example.test:443")).result_int(), 200u);
    EXPECT_FALSE(client_.start_tls(fx.authority->certificate_pem(), "app.example.test"));
    client_.write_raw(request);
  }
  bool read_whole() override {
    const auto answer = client_.read_response();
    return std::holds_alternative<Response>(answer) && std::get<Response>(answer).body().size() == kAnswerBytes;
  }

 private:
  ProxyClient client_;
};

// Waits, within the bound, for `done`.
template <class Done>
bool soon(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + kWaitBound;
  while (std::chrono::steady_clock::now() < give_up) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

std::size_t settled_records(const capture::RequestDebugger& debugger) {
  std::size_t count = 0;
  const auto summaries = debugger.store().list_summaries().value();
  for (const auto& summary : summaries) {
    if (summary.status != capture::RequestExecutionStatus::in_progress) ++count;
  }
  return count;
}

sdr::ControlledLocalProxyOptions three_answers() {
  sdr::ControlledLocalProxyOptions options;
  options.limits.max_held_answer_bytes = 3 * kAnswerBytes;
  // As many connections as readers: the browser beside them needs one of theirs.
  options.limits.max_connections = 6;
  // Only the budget closes these connections while the test runs.
  options.limits.answer_timeout = 10min;
  return options;
}

// A budget of two answers, and only the budget closes connections while the test runs.
sdr::ControlledLocalProxyOptions two_answers() {
  sdr::ControlledLocalProxyOptions options;
  options.limits.max_held_answer_bytes = 2 * kAnswerBytes;
  options.limits.answer_timeout = 10min;
  return options;
}

constexpr std::string_view kAskForLarge =
    "GET http://app.example.test/large HTTP/1.1\r\nHost: app.example.test\r\nConnection: close\r\n\r\n";

// Routes the proxy to a target answering /large with kAnswerBytes, and has two browsers that do
// not read yet fill the budget with their answers; none when they did not in time.
std::vector<std::unique_ptr<PlainNonReader>> hold_two_answers(ProxyFixture& fx) {
  fx.set_routes({fx.route({})});
  fx.target.rest().answer({"GET", "/large"}, FakeAnswer::text(std::string(kAnswerBytes, 'l')));
  std::vector<std::unique_ptr<PlainNonReader>> readers;
  for (int i = 0; i < 2; ++i) readers.push_back(std::make_unique<PlainNonReader>(fx.port(), kAskForLarge));
  if (!soon([&] { return fx.proxy->held_answer_bytes_for_test() >= 2 * kAnswerBytes - 1024 * 1024; })) readers.clear();
  return readers;
}

// Six browsers ask for an 8 MiB answer and never read it, against a budget of three answers and as
// many connections as readers: once every answer has come from the target, the proxy holds at
// most three of them, the other browsers' connections are closed, a browser beside them is
// answered, and once they are gone the proxy holds nothing.
TEST(HeldAnswers, BrowsersThatDoNotReadAreShedBeyondTheBudget) {
  ProxyFixture fx{three_answers()};
  fx.set_routes({fx.route({})});
  fx.target.rest().answer({"GET", "/large"}, FakeAnswer::text(std::string(kAnswerBytes, 'l')));
  fx.target.rest().answer({"GET", "/alive"}, FakeAnswer::text("alive"));
  const std::string plain_ask =
      "GET http://app.example.test/large HTTP/1.1\r\nHost: app.example.test\r\nConnection: close\r\n\r\n";
  const std::string tunnel_ask = "GET /large HTTP/1.1\r\nHost: app.example.test\r\nConnection: close\r\n\r\n";

  // Half of them inside tunnels: both paths count against the one budget.
  constexpr std::size_t kReaders = 6;
  std::vector<std::unique_ptr<NonReader>> readers;
  for (std::size_t i = 0; i < kReaders; ++i) {
    if (i % 2 == 0) readers.push_back(std::make_unique<PlainNonReader>(fx.port(), plain_ask));
    else readers.push_back(std::make_unique<TunnelNonReader>(fx, tunnel_ask));
  }
  // Each answer has come whole from the target (or was shed while it came).
  ASSERT_TRUE(soon([&] { return settled_records(*fx.debugger) == kReaders; }));
  const std::size_t budget = 3 * kAnswerBytes;
  EXPECT_TRUE(soon([&] { return fx.proxy->held_answer_bytes_for_test() <= budget; }))
      << fx.proxy->held_answer_bytes_for_test() << " bytes held";

  // A closed reader's connection may still hold its slot for a moment: a refused browser asks again.
  EXPECT_TRUE(soon([&] {
    ProxyClient browser{fx.port()};
    const auto answer = browser.write_while_reading_response(
        "GET http://app.example.test/alive HTTP/1.1\r\nHost: app.example.test\r\n\r\n");
    return std::holds_alternative<Response>(answer) && std::get<Response>(answer).body() == "alive";
  }));

  std::size_t whole = 0;
  for (auto& reader : readers) whole += reader->read_whole() ? 1 : 0;
  EXPECT_LE(whole, 3u);
  EXPECT_GE(whole, 1u);
  readers.clear();
  EXPECT_TRUE(soon([&] { return fx.proxy->held_answer_bytes_for_test() == 0; }))
      << fx.proxy->held_answer_bytes_for_test() << " bytes held";
}

// A local process keeps renewing four slow-reading connections against a budget of four answers
// while browsers download, each pausing within the grace once its answer has begun: every browser
// gets its whole answer. The tricklers' new connections are the ones refused.
TEST(HeldAnswers, BrowsersThatPauseAreNotShedForConnectionsThatTrickle) {
  sdr::ControlledLocalProxyOptions options;
  options.limits.max_held_answer_bytes = 4 * kAnswerBytes;
  options.limits.answer_grace = 1s;
  options.limits.answer_timeout = 10min;
  ProxyFixture fx{options};
  fx.set_routes({fx.route({})});
  fx.target.rest().answer({"GET", "/large"}, FakeAnswer::text(std::string(kAnswerBytes, 'l')));

  std::vector<std::unique_ptr<RenewingTrickler>> tricklers;
  for (int i = 0; i < 4; ++i) tricklers.push_back(std::make_unique<RenewingTrickler>(fx.port(), "/large"));
  // The budget is full, less the little the tricklers took (given back as they took it).
  ASSERT_TRUE(soon([&] { return fx.proxy->held_answer_bytes_for_test() >= 4 * kAnswerBytes - 1024 * 1024; }));

  // Three browsers side by side, four downloads each.
  constexpr int kBrowsers = 3;
  constexpr int kDownloadsEach = 4;
  std::atomic<int> whole{0};
  {
    std::vector<std::jthread> browsers;
    for (int b = 0; b < kBrowsers; ++b) {
      browsers.emplace_back([&] {
        for (int d = 0; d < kDownloadsEach; ++d) whole += download_with_a_pause(fx.port(), "/large", 600ms) ? 1 : 0;
      });
    }
  }
  EXPECT_EQ(whole.load(), kBrowsers * kDownloadsEach);
  std::size_t answered = 0;
  std::size_t refused = 0;
  for (const auto& trickler : tricklers) {
    answered += trickler->answered();
    refused += trickler->refused();
  }
  // The budget was contested throughout: the tricklers were answered and refused.
  EXPECT_GT(answered, 4u);
  EXPECT_GT(refused, 0u);
}

// Two readers that never read fill a budget of two answers, on each path; once they are behind the
// pace, a browser's answer sheds one of them. What counts as taken is what the reader's side
// acknowledged: the proxy's send buffer alone takes megabytes of a reader that reads nothing,
// which would keep both ahead of the pace for seconds and shed the browser's answer instead.
TEST(HeldAnswers, ReadersThatNeverReadFallBehindForWhatTheirSideTook) {
  for (const bool is_tunnel : {false, true}) {
    SCOPED_TRACE(is_tunnel ? "in CONNECT tunnels" : "plain");
    sdr::ControlledLocalProxyOptions options;
    options.limits.max_held_answer_bytes = 2 * kAnswerBytes;
    options.limits.answer_grace = 200ms;
    options.limits.min_answer_rate = 1024 * 1024;
    options.limits.answer_timeout = 10min;
    ProxyFixture fx{options};
    fx.set_routes({fx.route({})});
    fx.target.rest().answer({"GET", "/large"}, FakeAnswer::text(std::string(kAnswerBytes, 'l')));
    std::vector<std::unique_ptr<NonReader>> readers;
    for (int i = 0; i < 2; ++i) {
      if (is_tunnel) {
        readers.push_back(std::make_unique<TunnelNonReader>(
            fx, "GET /large HTTP/1.1\r\nHost: app.example.test\r\nConnection: close\r\n\r\n"));
      } else {
        readers.push_back(std::make_unique<PlainNonReader>(
            fx.port(),
            "GET http://app.example.test/large HTTP/1.1\r\nHost: app.example.test\r\nConnection: close\r\n\r\n"));
      }
    }
    // Both answers are written; what the readers' sides took is given back.
    ASSERT_TRUE(soon([&] { return fx.proxy->held_answer_bytes_for_test() >= 2 * kAnswerBytes - 1024 * 1024; }));
    // Past the grace, by more than the pace takes to cover what a reader's side holds.
    std::this_thread::sleep_for(1s);
    ProxyClient browser{fx.port()};
    const auto answer = browser.exchange(get("http://app.example.test/large", "app.example.test"));
    ASSERT_TRUE(std::holds_alternative<Response>(answer));
    EXPECT_EQ(std::get<Response>(answer).body().size(), kAnswerBytes);
    std::size_t whole = 0;
    for (auto& reader : readers) whole += reader->read_whole() ? 1 : 0;
    EXPECT_EQ(whole, 1u);
  }
}

// Two readers that keep the pace fill a budget of two answers; a browser asks for an answer as
// large as theirs. Nobody is behind: the browser's answer waits for the room the readers give back
// as they read, and all three come whole.
TEST(HeldAnswers, AnAnswerAsLargeAsTheReadersWaitsForTheirRoomAndComesWhole) {
  ProxyFixture fx{two_answers()};
  const auto readers = hold_two_answers(fx);
  ASSERT_EQ(readers.size(), 2u);
  std::atomic<std::size_t> whole_readers{0};
  {
    // 256 KiB every 50 ms: 5 MiB a second, well ahead of the pace.
    std::vector<std::jthread> reading;
    for (auto& reader : readers) {
      reading.emplace_back([&, r = reader.get()] { whole_readers += r->read_slowly(256 * 1024, 50ms) > kAnswerBytes ? 1 : 0; });
    }
    ProxyClient browser{fx.port()};
    const auto answer = browser.exchange(get("http://app.example.test/large", "app.example.test"));
    ASSERT_TRUE(std::holds_alternative<Response>(answer));
    EXPECT_EQ(std::get<Response>(answer).result_int(), 200u);
    EXPECT_EQ(std::get<Response>(answer).body().size(), kAnswerBytes);
  }
  EXPECT_EQ(whole_readers.load(), 2u);
}

// Two browsers that do not read (within the grace) fill a budget of two answers; a third asks for
// as large an answer, plainly or in a tunnel, and closes its connection while the answer waits for
// room. Its waiting place and the transfer's connection to the target are given back at once, not
// at the forwarding's time-out.
TEST(HeldAnswers, ABrowserThatClosesWhileItsAnswerWaitsGivesItsPlaceBack) {
  sdr::ControlledLocalProxyOptions options = two_answers();
  options.limits.answer_grace = 10min;
  ProxyFixture fx{options};
  const auto readers = hold_two_answers(fx);
  ASSERT_EQ(readers.size(), 2u);
  const std::uint16_t target_port = fx.target.http().port();
  // Well inside the forwarding's 60 s time-out. The transfer may have taken a connection the
  // readers' transfers left idle: its own is closed, whichever it is.
  const auto given_back_soon = [&](std::size_t target_connections_while_waiting) {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < give_up) {
      if (fx.proxy->waiting_answers_for_test() == 0 &&
          accepted_connections(target_port) < target_connections_while_waiting) {
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  const std::string in_tunnel = "GET /large HTTP/1.1\r\nHost: app.example.test\r\n\r\n";
  for (const bool tunnelled : {false, true}) {
    SCOPED_TRACE(tunnelled ? "in a tunnel" : "plain");
    std::size_t target_connections_while_waiting = 0;
    {
      std::unique_ptr<NonReader> browser;
      if (tunnelled) browser = std::make_unique<TunnelNonReader>(fx, in_tunnel);
      else browser = std::make_unique<PlainNonReader>(fx.port(), kAskForLarge);
      ASSERT_TRUE(soon([&] { return fx.proxy->waiting_answers_for_test() == 1; }));
      target_connections_while_waiting = accepted_connections(target_port);
      ASSERT_GT(target_connections_while_waiting, 0u);
    }
    EXPECT_TRUE(given_back_soon(target_connections_while_waiting));
  }
}

// A browser on a kept connection sends its next request while the answer before it is still being
// forwarded: watching its socket for its end takes nothing of it, and both are answered in turn.
TEST(HeldAnswers, ARequestSentWhileTheOneBeforeIsForwardedIsAnsweredNext) {
  ProxyFixture fx;
  fx.set_routes({fx.route({})});
  FakeAnswer slow = FakeAnswer::text("first answer");
  slow.head_delay = 500ms;
  fx.target.rest().answer({"GET", "/first"}, slow);
  fx.target.rest().answer({"GET", "/second"}, FakeAnswer::text("second answer"));
  RawConnection connection{fx.port()};
  ASSERT_TRUE(connection.send("GET http://app.example.test/first HTTP/1.1\r\nHost: app.example.test\r\n\r\n"));
  ASSERT_EQ(fx.target.rest().wait_for_requests(1).size(), 1u);
  ASSERT_TRUE(connection.send(
      "GET http://app.example.test/second HTTP/1.1\r\nHost: app.example.test\r\nConnection: close\r\n\r\n"));
  std::string received;
  char piece[4096];
  for (ssize_t n = 0; (n = connection.receive(piece, sizeof piece)) > 0;) received.append(piece, static_cast<std::size_t>(n));
  const std::size_t first = received.find("first answer");
  ASSERT_NE(first, std::string::npos) << received;
  EXPECT_NE(received.find("second answer", first), std::string::npos) << received;
  EXPECT_EQ(fx.target.rest().requests().size(), 2u);
}

// What the write has sent of a large body goes back to the system a page at a time: those pages
// are no longer resident, the rest of the body stays as it was, and asking again for less gives
// back nothing more. Small bodies are left alone.
TEST(HeldAnswers, TheWrittenPartOfALargeBodyIsGivenBack) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::string body(4 * 1024 * 1024, 'x');
  std::size_t given = 0;
  sdr::detail::give_back_written(body, 3 * 1024 * 1024 + 100, given);
  const auto base = reinterpret_cast<std::uintptr_t>(body.data());
  EXPECT_EQ((base + given) % page, 0u);
  EXPECT_GT(given + page, 3u * 1024 * 1024 + 100);
  EXPECT_LE(given, 3u * 1024 * 1024 + 100);
  const std::uintptr_t first_page = (base + page - 1) / page * page;
  const std::size_t pages = (base + given - first_page) / page;
  std::vector<unsigned char> resident(pages);
  ASSERT_EQ(::mincore(reinterpret_cast<void*>(first_page), pages * page, resident.data()), 0);
  EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }), 0);
  EXPECT_EQ(body.find_first_not_of('x', given), std::string::npos);
  const std::size_t before = given;
  sdr::detail::give_back_written(body, 1024 * 1024, given);
  EXPECT_EQ(given, before);

  std::string small(64 * 1024, 's');
  std::size_t small_given = 0;
  sdr::detail::give_back_written(small, small.size(), small_given);
  EXPECT_EQ(small_given, 0u);
  EXPECT_EQ(small, std::string(64 * 1024, 's'));
}

// The write deadline counts from the browser's last read, not from the answer's start: a browser
// that reads on slowly gets the whole answer, however long that takes, and only one that stops
// reading is closed (ConnectionLimits' OneConnection test).
TEST(HeldAnswers, ABrowserThatReadsOnSlowlyGetsTheWholeAnswer) {
  sdr::ControlledLocalProxyOptions options;
  options.limits.answer_timeout = 1s;
  ProxyFixture fx{options};
  fx.set_routes({fx.route({})});
  constexpr std::size_t kLargeBytes = 15 * 1024 * 1024;
  fx.target.rest().answer({"GET", "/large"}, FakeAnswer::text(std::string(kLargeBytes, 'l')));
  PlainNonReader reader{fx.port(),
                        "GET http://app.example.test/large HTTP/1.1\r\nHost: app.example.test\r\n"
                        "Connection: close\r\n\r\n"};
  // 60 pieces, 50 ms apart: three times the deadline in all, never near it between two reads.
  EXPECT_GT(reader.read_slowly(256 * 1024, 50ms), kLargeBytes);
}

}  // namespace
}  // namespace vuru::test::routing::held_answers
