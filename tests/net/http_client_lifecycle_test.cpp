// Connect failures, cancellation, concurrent use and shutting the client down mid-request.
#include "core/net/http_client.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "tests/fake_service/fake_service.hpp"
#include "tests/net/http_test_support.hpp"

namespace vuru::test {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Long enough that only cancellation or shutdown can end the exchange within a test run.
constexpr std::chrono::seconds kStalledHead{120};

// An io_context running on its own thread, for tests that act while a request is in flight.
class BackgroundIo {
 public:
  // Work guard and thread start in member order: the guard already counts as work when the thread
  // calls run(), so run() cannot return early for lack of anything to do.
  BackgroundIo() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  // Dropping the guard lets run() return once the remaining work has finished, and the join waits
  // for that. Nothing calls stop(), so an operation still pending here keeps the destructor
  // blocked until it completes.
  ~BackgroundIo() {
    guard_.reset();
    thread_.join();
  }
  asio::io_context& io() { return io_; }

 private:
  // Declaration order matters: io_ must exist before the guard and the thread that use it, and it
  // is destroyed last.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

class HttpLifecycleTest : public ::testing::Test {
 protected:
  // Both answers are registered once on rest() and requested through the plain as well as the TLS
  // listener. /stalled withholds its response head for kStalledHead, while /quick answers at once
  // and serves as the probe that a client still works.
  HttpLifecycleTest() {
    FakeAnswer stalled = FakeAnswer::text("late");
    stalled.head_delay = kStalledHead;
    fake_.rest().answer({"GET", "/stalled"}, stalled);
    fake_.rest().answer({"GET", "/quick"}, FakeAnswer::text("quick"));
  }

  FakeService fake_;
};

TEST_F(HttpLifecycleTest, ClosedPortIsAConnectError) {
  const auto client = make_client(fake_);
  const std::uint16_t port = closed_loopback_port();
  // The loop variable is a std::string so that the literals are converted and `scheme + "://..."`
  // concatenates. With https the failure must come from the TCP connect, before any handshake, and
  // so report connect and not tls.
  for (const std::string scheme : {"http", "https"}) {
    const HttpResult result = run_awaitable(client->send(get(scheme + "://127.0.0.1:" + std::to_string(port) + "/")));
    ASSERT_FALSE(result) << scheme;
    EXPECT_EQ(result.error().kind, HttpErrorKind::connect) << result.error().message;
    EXPECT_TRUE(result.error().is_connect());
  }
}

TEST_F(HttpLifecycleTest, LosingARaceCancelsTheRequestAndTheClientGoesOn) {
  const auto client = make_client(fake_);
  // The lambda is called at once and its closure is a temporary. It lives until the end of the
  // full expression, so the reference captures stay valid while run_awaitable drives the
  // coroutine.
  const auto outcome = run_awaitable([&]() -> asio::awaitable<std::pair<std::size_t, HttpResult>> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
    // The operator cancels the loser and then waits for it to finish, so a send that ignored
    // cancellation would hold this line for the whole head delay. Index 0 is the send and 1 the
    // timer. An HttpResult holding an error is still a normal return, so a send failing early
    // would win with index 0.
    const auto raced = co_await (client->send(get(fake_.http().url("/stalled"))) || timer.async_wait(asio::use_awaitable));
    // One connection for /stalled and one for /quick make the 2 expected below; reuse would leave
    // the count at 1.
    HttpResult after = co_await client->send(get(fake_.http().url("/quick")));
    co_return std::pair{raced.index(), std::move(after)};
  }());
  EXPECT_EQ(outcome.first, 1u);  // the timer won
  ASSERT_TRUE(outcome.second) << describe(outcome.second);
  EXPECT_EQ(outcome.second->body, "quick");
  // The abandoned connection was closed, not handed back to the pool.
  EXPECT_EQ(fake_.http().accepted_connections(), 2u);
}

TEST_F(HttpLifecycleTest, CancellationCompletesTheOperationWithAnError) {
  const auto client = make_client(fake_);
  BackgroundIo background;
  asio::cancellation_signal signal;
  std::promise<std::optional<HttpResult>> done;
  // The completion handler receives an exception_ptr and a value, and the value must exist even
  // when the coroutine threw. Carrying the result in an optional gives that case an empty state,
  // which the has_value() check catches.
  asio::co_spawn(background.io(), send_optional(client, get(fake_.https().url("/stalled"))),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, std::optional<HttpResult> result) {
                   done.set_value(std::move(result));
                 }));
  // Waiting until the fake has seen the request makes the cancellation hit the wait for the
  // response, not the connect or the handshake.
  ASSERT_EQ(fake_.rest().wait_for_requests(1).size(), 1u);
  // A cancellation_signal is not thread-safe, so it is emitted on the io thread that runs the
  // coroutine. Terminal is the type that a coroutine started by co_spawn accepts by default.
  asio::post(background.io(), [&] { signal.emit(asio::cancellation_type::terminal); });

  const std::optional<HttpResult> result = done.get_future().get();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, HttpErrorKind::other);
  EXPECT_EQ(result->error().message, "the request was cancelled");
  EXPECT_EQ(run_awaitable(client->send(get(fake_.https().url("/quick"))))->body, "quick");
}

TEST_F(HttpLifecycleTest, DestroyingTheClientCompletesRequestsInFlight) {
  auto client = make_client(fake_);
  BackgroundIo background;
  std::promise<std::optional<HttpResult>> done;
  // The awaitable is made here, on the test thread, so the coroutine body never touches `client`,
  // which this thread resets while the coroutine is suspended.
  auto request = client->send(get(fake_.http().url("/stalled")));
  // co_spawn gets the closure itself, not the awaitable from calling it, and keeps it alive while
  // the coroutine runs. The captured request therefore stays valid, and `mutable` allows moving
  // out of it.
  asio::co_spawn(
      background.io(),
      [&, request = std::move(request)]() mutable -> asio::awaitable<void> {
        done.set_value(co_await std::move(request));
      },
      asio::detached);
  ASSERT_EQ(fake_.rest().wait_for_requests(1).size(), 1u);
  // The request is now waiting for its delayed head. Shutdown has to resume the coroutine with an
  // error, or the get() below would block until the stalled answer arrived.
  client.reset();

  const std::optional<HttpResult> result = done.get_future().get();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, HttpErrorKind::other);
  EXPECT_EQ(result->error().message, "the HTTP client was shut down");
}

// Many coroutines on two io threads share one client; each gets its own answer, resumed on a
// thread of its own io_context.
TEST_F(HttpLifecycleTest, ServesConcurrentRequestsFromSeveralThreads) {
  constexpr int kRequests = 16;
  for (int i = 0; i < kRequests; ++i) {
    fake_.rest().answer({"GET", "/item/" + std::to_string(i)}, FakeAnswer::text("body " + std::to_string(i)));
  }
  const auto client = make_client(fake_);
  asio::io_context io;
  // Both vectors have their full size before any coroutine starts, and coroutine i writes only
  // slot i. The two threads thus never touch the same element and need no lock; the slots are read
  // after the join.
  std::vector<std::optional<HttpResult>> results(kRequests);
  std::vector<std::thread::id> resumed_on(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    // Even items use the plain listener and odd ones TLS, so both kinds of connection are in use
    // at once.
    const FakeListener& listener = i % 2 == 0 ? fake_.http() : fake_.https();
    asio::co_spawn(
        io,
        [&, i, url = listener.url("/item/" + std::to_string(i))]() -> asio::awaitable<void> {
          results[i] = co_await client->send(get(url));
          resumed_on[i] = std::this_thread::get_id();
        },
        asio::detached);
  }
  std::thread::id second_id;
  // The coroutines are already queued, so run() has work on both threads without a guard and
  // returns when all of them have finished. second_id is read only after the join.
  std::thread second([&] {
    second_id = std::this_thread::get_id();
    io.run();
  });
  io.run();
  second.join();
  for (int i = 0; i < kRequests; ++i) {
    // An empty slot means its coroutine never stored an answer, for example because it threw.
    ASSERT_TRUE(results[i].has_value()) << i;
    ASSERT_TRUE(*results[i]) << describe(*results[i]);
    EXPECT_EQ((*results[i])->body, "body " + std::to_string(i));
    EXPECT_TRUE(resumed_on[i] == std::this_thread::get_id() || resumed_on[i] == second_id) << i;
  }
}

// Two io_contexts, each on its own thread, share one client at the same time; every coroutine
// gets its own answer on its own context's thread.
TEST_F(HttpLifecycleTest, ServesTwoIoContextsAtOnce) {
  constexpr int kPerContext = 40;
  for (int i = 0; i < 2 * kPerContext; ++i) {
    fake_.rest().answer({"GET", "/item/" + std::to_string(i)}, FakeAnswer::text("body " + std::to_string(i)));
  }
  const auto client = make_client(fake_);
  // Each Side is used by its own thread alone until the joins, which is why a plain bool and
  // unlocked vectors are enough.
  struct Side {
    asio::io_context io;
    std::vector<std::optional<HttpResult>> results = std::vector<std::optional<HttpResult>>(kPerContext);
    std::thread::id thread;
    bool is_on_own_thread = true;
  };
  Side sides[2];
  for (int s = 0; s < 2; ++s) {
    // Four coroutines per context split the items by stride: c = 1 takes k = 1, 5, ..., 37. Each
    // awaits its requests one after another, so at most 4 are in flight per context and 8 on the
    // client.
    for (int c = 0; c < 4; ++c) {
      asio::co_spawn(
          sides[s].io,
          [&, s, c]() -> asio::awaitable<void> {
            for (int k = c; k < kPerContext; k += 4) {
              // Items are numbered across both sides: s = 1, k = 5 gives 1 * 40 + 5 = 45, which is
              // divisible by 3 and goes over TLS. Unique numbers make an answer delivered to the
              // wrong context visible in its body.
              const int item = s * kPerContext + k;
              const FakeListener& listener = item % 3 == 0 ? fake_.https() : fake_.http();
              sides[s].results[k] = co_await client->send(get(listener.url("/item/" + std::to_string(item))));
              if (std::this_thread::get_id() != sides[s].thread) sides[s].is_on_own_thread = false;
            }
          },
          asio::detached);
    }
  }
  std::vector<std::thread> threads;
  for (int s = 0; s < 2; ++s) {
    threads.emplace_back([&, s] {
      // The id is stored before run(), since the coroutines compare against it as soon as they
      // resume.
      sides[s].thread = std::this_thread::get_id();
      sides[s].io.run();
    });
  }
  for (auto& thread : threads) thread.join();
  for (int s = 0; s < 2; ++s) {
    EXPECT_TRUE(sides[s].is_on_own_thread) << s;
    for (int k = 0; k < kPerContext; ++k) {
      ASSERT_TRUE(sides[s].results[k].has_value()) << s << "/" << k;
      ASSERT_TRUE(*sides[s].results[k]) << describe(*sides[s].results[k]);
      EXPECT_EQ((*sides[s].results[k])->body, "body " + std::to_string(s * kPerContext + k));
    }
  }
}

// An io_context destroyed with a request pending takes the request with it; the client serves
// other contexts as before.
TEST_F(HttpLifecycleTest, DestroyingTheIoContextDropsItsPendingRequest) {
  const auto client = make_client(fake_);
  // The closure of the pending coroutine takes over the only shared_ptr, so `watched` expires
  // exactly when that closure is destroyed.
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watched = sentinel;
  {
    auto io = std::make_unique<asio::io_context>();
    auto guard = asio::make_work_guard(*io);
    asio::co_spawn(
        *io,
        [client, held = std::move(sentinel), url = fake_.http().url("/stalled")]() -> asio::awaitable<void> {
          (void)co_await client->send(get(url));
          ADD_FAILURE() << "a request of a destroyed io_context completed";
        },
        asio::detached);
    std::thread runner([&] { io->run(); });
    ASSERT_EQ(fake_.rest().wait_for_requests(1).size(), 1u);
    // stop() makes run() return although the request and the guard still count as work. The thread
    // must be joined before the context goes away, and the guard released first because its
    // executor refers to the context.
    io->stop();
    runner.join();
    guard.reset();
    io.reset();
  }
  EXPECT_TRUE(watched.expired());
  for (const FakeListener* listener : {&fake_.http(), &fake_.https()}) {
    const HttpResult after = run_awaitable(client->send(get(listener->url("/quick"))));
    ASSERT_TRUE(after) << describe(after);
    EXPECT_EQ(after->body, "quick");
  }
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnvironment {
 public:
  void set(const char* name, const std::string& value) {
    // The old value is saved before the change, as it is gone afterwards.
    remember(name);
    ::setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    remember(name);
    ::unsetenv(name);
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      // An empty optional marks a variable that did not exist; it is removed again, not left
      // behind as an empty string.
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  void remember(const char* name) {
    const char* value = std::getenv(name);
    // The value is copied into a string because a later setenv or unsetenv may invalidate the
    // pointer from getenv.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HttpProxyTest, ProxyVariablesAreIgnored) {
  // The proxy is a live listener, so a client that obeyed the variables would connect to it and
  // raise its connection count. The https variables point at the plain listener too, so one
  // counter covers both schemes.
  FakeService proxy;
  ScopedEnvironment environment;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    environment.set(name, proxy.http().origin());
  }
  // An inherited exemption list could cover the loopback target and let the test pass even if
  // proxies were honoured.
  environment.unset("no_proxy");
  environment.unset("NO_PROXY");
  FakeService target;
  target.rest().answer({"GET", "/direct"}, FakeAnswer::text("direct"));
  // The client is created after the variables are set, so reading them at creation would be
  // noticed as well as reading them per request.
  const auto client = make_client(target);
  for (const FakeListener* listener : {&target.http(), &target.https()}) {
    const HttpResult result = run_awaitable(client->send(get(listener->url("/direct"))));
    ASSERT_TRUE(result) << describe(result);
    EXPECT_EQ(result->body, "direct");
  }
  EXPECT_EQ(proxy.http().accepted_connections(), 0u);
}

TEST_F(HttpLifecycleTest, InvalidOptionsAreBuilderErrors) {
  HttpClientOptions line_break;
  // The line break would end the User-Agent header and start a second one, so create() has to
  // reject the value.
  line_break.user_agent = "agent\r\nX-Injected: 1";
  HttpClientOptions no_timeout;
  // A total timeout of zero is refused; it does not mean "no limit".
  no_timeout.total_timeout = std::chrono::milliseconds(0);
  for (const HttpClientOptions& options : {line_break, no_timeout}) {
    const auto client = HttpClient::create(options);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind, HttpErrorKind::builder);
  }
}

}  // namespace
}  // namespace vuru::test
