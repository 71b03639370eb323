/*
 * Runs real HTTP exchanges of a LocalConnector against a scripted server on the loopback
 * interface. A test queues replies on a ScriptedTarget, then runs a request on the fixture's
 * io_context thread while the test thread blocks on the future. The target answers from its own
 * threads and records requests and connections, so a test can check the bytes sent and whether a
 * connection was reused. Replies have to be queued before the request that takes them, because a
 * target with an empty queue ends the connection unanswered. State shared between the target's
 * threads and the test is guarded by one mutex, and one condition variable announces its changes.
 */
#include "core/tunnel_http/local_exchange.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "core/log/log.hpp"
#include "tests/fake_service/test_ca.hpp"

namespace vuru::core::tunnel_http {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// One answer of the scripted target, given to the next request that arrives on any connection.
struct Reply {
  // Tests fill this struct by position, so the order of the fields matters: {"", false, true}
  // sends nothing and holds the connection, while {"", false, false, true} resets it.
  std::string bytes;         // written as is once the request is in
  bool close_after = false;  // the connection ends after the bytes (without saying so)
  bool hold = false;         // after the bytes, nothing more until the target stops
  bool reset = false;        // the connection ends with a reset after the bytes
  bool before_body = false;  // written once the head is in, the body left unread; then the end
  std::string then;          // written next, in a write (and so a TLS record) of its own
};

// The extra fields must bring their own line ends, since the blank line that closes the head
// follows them directly. For example, ok("hello") declares a length of 5.
std::string ok(std::string_view body, std::string_view extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extra) + "\r\n" +
         std::string(body);
}

// A loopback HTTP/1.1 target on an ephemeral port that answers from a script and records every
// request (head and body) and every connection it accepts. With a key it speaks TLS.
class ScriptedTarget {
 public:
  // The acceptor listens before the constructor returns, so a client can connect at once and wait
  // in the backlog. The accept thread starts last, in the body, because it uses members declared
  // after its own handle, such as the mutex and the script.
  explicit ScriptedTarget(const test::CertifiedKey* key = nullptr) : tls_{ssl::context::tls_server} {
    if (key != nullptr) {
      is_tls_ = true;
      tls_.use_certificate_chain(asio::buffer(key->certificate_pem));
      tls_.use_private_key(asio::buffer(key->private_key_pem), ssl::context::pem);
    }
    acceptor_.open(tcp::v4());
    // Port 0 lets the system pick a free port; the real one is read back after the bind, so
    // targets can exist side by side.
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accepting_ = std::thread([this] { accept_loop(); });
  }

  // The order matters: set the flag and wake every blocked thread, then join the accept thread,
  // then the serving threads. Once the accept thread has ended, serving_ can no longer grow while
  // it is being walked.
  ~ScriptedTarget() {
    {
      std::lock_guard lock{mutex_};
      stopping_ = true;
      for (auto* socket : open_) {
        boost::system::error_code ignored;
        // Shutdown ends a blocked read or write but leaves the socket object open, as its serving
        // thread is still using it and closes it itself.
        socket->shutdown(tcp::socket::shutdown_both, ignored);
      }
    }
    // Wakes the connections parked on a hold reply, which wait for stopping_ and would otherwise
    // block the joins below forever.
    changed_.notify_all();
    {
      // A blocking accept ends with the next connection, which finds the target stopping.
      boost::system::error_code ignored;
      tcp::socket wake{io_};
      wake.connect({asio::ip::make_address("127.0.0.1"), port_}, ignored);
      accepting_.join();
    }
    for (auto& thread : serving_) thread.join();
  }

  std::uint16_t port() const { return port_; }

  void push(Reply reply) {
    std::lock_guard lock{mutex_};
    replies_.push_back(std::move(reply));
  }

  // The connection the destructor makes to wake the accept loop is not counted, because stopping_
  // is tested before the counter goes up.
  int accepted() const {
    std::lock_guard lock{mutex_};
    return accepted_;
  }

  // Returns a copy taken under the lock, so a test can look at it while connections are still
  // being served.
  std::vector<std::string> requests() const {
    std::lock_guard lock{mutex_};
    return requests_;
  }

  // Blocks until the target has closed `count` connections.
  void wait_for_closed(int count) const {
    std::unique_lock lock{mutex_};
    changed_.wait(lock, [&] { return closed_ >= count; });
  }

  // Blocks until `count` requests have arrived.
  void wait_for_requests(std::size_t count) const {
    std::unique_lock lock{mutex_};
    changed_.wait(lock, [&] { return requests_.size() >= count; });
  }

 private:
  // Gives each connection a thread of its own, so a held connection does not keep the target from
  // accepting the next one.
  void accept_loop() {
    for (;;) {
      tcp::socket socket{io_};
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) return;
      std::lock_guard lock{mutex_};
      if (stopping_) return;
      ++accepted_;
      // The lambda owns the socket through the shared pointer, which keeps it alive as long as its
      // thread runs. The new thread takes the same mutex first, so it waits until this call has
      // stored it.
      serving_.emplace_back([this, s = std::make_shared<tcp::socket>(std::move(socket))] { serve(*s); });
    }
  }

  void serve(tcp::socket& socket) {
    {
      std::lock_guard lock{mutex_};
      // The destructor may have walked open_ between the accept and this point. Such a socket was
      // never shut down, and reading from it could block the join, so the thread leaves at once.
      if (stopping_) return;
      open_.push_back(&socket);
    }
    if (is_tls_) {
      // The stream only refers to the socket, so the destructor's shutdown reaches TLS connections
      // too. No TLS closing message is sent at the end: the client sees the bare end of the TCP
      // connection.
      ssl::stream<tcp::socket&> stream{socket, tls_};
      boost::system::error_code ec;
      stream.handshake(ssl::stream_base::server, ec);
      // A failed handshake records no request, yet the connection still counts as accepted and
      // closed.
      if (!ec) exchange(stream);
    } else {
      exchange(socket);
    }
    {
      // Leaving open_ and closing happen under one lock, so the destructor cannot touch a socket
      // that is already gone. After a reset the socket is closed before this point, and the errors
      // that follow from it are ignored.
      std::lock_guard lock{mutex_};
      std::erase(open_, &socket);
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      ++closed_;
    }
    changed_.notify_all();
  }

  template <class Stream>
  void exchange(Stream& stream) {
    // Kept across requests, because one read may bring more than the current request; what is left
    // over starts the next one.
    std::string input;
    for (;;) {
      boost::system::error_code ec;
      // Returns the length of the head including its blank line, though the input may already hold
      // part of the body behind it.
      const std::size_t head = asio::read_until(stream, asio::dynamic_buffer(input), "\r\n\r\n", ec);
      if (ec) return;
      std::size_t length = 0;
      const auto at = input.find("Content-Length: ");
      // The field name is matched exactly as the connector writes it, and only inside the head, so
      // the same text in a body has no effect. The 16 skips the name, colon and space; stoul stops
      // at the line end.
      if (at != std::string::npos && at < head) length = std::stoul(input.substr(at + 16));
      // This has to come before the body is read, or a reply meant for the head would wait for the
      // whole upload.
      if (answer_before_body(stream, input.substr(0, head))) return;
      if (input.size() < head + length) {
        // Reads just what is missing: with a head of 100 bytes, a body of 7 and 103 bytes at hand,
        // 4 more are read.
        asio::read(stream, asio::dynamic_buffer(input), asio::transfer_exactly(head + length - input.size()), ec);
        if (ec) return;
      }
      // Used when the script has run out: nothing is written and close_after ends the connection,
      // so an unplanned request fails rather than hangs.
      Reply reply{"", true, false};
      {
        // Recording the request and taking its reply under one lock pairs them by arrival,
        // whichever connection the request came in on.
        std::lock_guard lock{mutex_};
        requests_.push_back(input.substr(0, head + length));
        if (!replies_.empty()) {
          reply = std::move(replies_.front());
          replies_.pop_front();
        }
      }
      // Announced before the answer is written, so wait_for_requests can return while the client
      // is still waiting for its reply.
      changed_.notify_all();
      input.erase(0, head + length);
      if (!reply.bytes.empty()) asio::write(stream, asio::buffer(reply.bytes), ec);
      if (!ec && !reply.then.empty()) asio::write(stream, asio::buffer(reply.then), ec);
      if (reply.reset) {
        boost::system::error_code ignored;
        // With linger on and a time of zero, close drops the connection with a reset instead of an
        // orderly end.
        stream.lowest_layer().set_option(asio::socket_base::linger(true, 0), ignored);
        stream.lowest_layer().close(ignored);
        return;
      }
      if (reply.hold) {
        std::unique_lock lock{mutex_};
        // The connection stays open and silent until the destructor sets stopping_; in the
        // meantime the client can only be ended by its own limits, time-out or cancellation.
        changed_.wait(lock, [&] { return stopping_; });
        return;
      }
      if (ec || reply.close_after) return;
    }
  }

  // Answers a request at its head when the next reply says so, leaving the body unread.
  template <class Stream>
  bool answer_before_body(Stream& stream, std::string head) {
    std::string bytes;
    {
      std::lock_guard lock{mutex_};
      // Only looks at the front reply. If it is not meant for the head it stays queued, and
      // exchange takes it once the body is in.
      if (replies_.empty() || !replies_.front().before_body) return false;
      bytes = std::move(replies_.front().bytes);
      replies_.pop_front();
      // Only the head is recorded here, as the body has not been read.
      requests_.push_back(std::move(head));
    }
    changed_.notify_all();
    boost::system::error_code ignored;
    asio::write(stream, asio::buffer(bytes), ignored);
    // True even when the write failed: the reply has been used up, and exchange must end the
    // connection either way.
    return true;
  }

  // Never run: the target uses blocking calls only, and the context is there because sockets need
  // one. It is declared ahead of the acceptor that is built from it.
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  ssl::context tls_;
  bool is_tls_ = false;
  std::uint16_t port_ = 0;
  std::thread accepting_;
  std::vector<std::thread> serving_;
  // Guards the script, the records, the counters, the open sockets, the stop flag and additions to
  // serving_. It is mutable so that the const accessors can lock it.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Reply> replies_;
  std::vector<std::string> requests_;
  // Borrowed pointers; each is valid only between its thread's registration and removal in serve.
  std::vector<tcp::socket*> open_;
  int accepted_ = 0;
  int closed_ = 0;
  bool stopping_ = false;
};

// A head check that records what it saw and answers as told.
class RecordingCheck final : public LocalHeadCheck {
 public:
  explicit RecordingCheck(bool wanted) : wanted_{wanted} {}
  bool wants_body(std::uint16_t status, const net::HttpHeaders&) override {
    seen_status = status;
    return wanted_;
  }
  // Written on the io_context thread and read by the test after the future is ready, which puts
  // the two in order without a lock. It stays 0 if the check was never asked.
  std::uint16_t seen_status = 0;

 private:
  bool wanted_;
};

using Exchanged = Result<LocalAnswer, LocalExchangeError>;

// Each test gets its own io_context and one thread to run it, so the coroutines of a test never
// run in parallel with each other.
class LocalExchangeTest : public ::testing::Test {
 protected:
  LocalExchangeTest() {
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LocalExchangeTest() override {
    // The guard keeps run() going while no exchange is pending. It must be released before the
    // join, or the thread would never finish.
    work_.reset();
    thread_.join();
  }

  // Reports a failed creation as a test failure and then returns null; without an extra root the
  // connector has only its built-in ones.
  std::shared_ptr<LocalConnector> connector(std::optional<std::string> extra_root = std::nullopt) {
    auto made = LocalConnector::create("Test-Agent/1", std::move(extra_root));
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return made ? *made : nullptr;
  }

  // The 1 MiB cap and the 30 seconds are wide enough to stay out of the way; tests about limits or
  // time-outs set tighter ones. Headers are attached by pointer, so a test keeps them alive until
  // its run ends.
  static LocalExchangeRequest request(const ScriptedTarget& target, std::string_view method = "GET",
                                      std::string_view path = "/") {
    LocalExchangeRequest r;
    r.host = "127.0.0.1";
    r.port = target.port();
    r.method = method;
    r.target = path;
    r.max_response_body_bytes = 1 << 20;
    r.total_timeout = 30s;
    return r;
  }

  // The exchange as a value co_spawn can hand over.
  static asio::awaitable<std::optional<Exchanged>> exchange(const LocalConnector& local, const LocalExchangeRequest& r) {
    // Both parameters are references held by the coroutine, so the caller must keep the connector
    // and the request alive until the future is ready.
    co_return co_await local.exchange(r);
  }

  // Blocks the calling thread, so it must not be called from the io_context thread: the coroutine
  // would then have no thread left to run on.
  Exchanged run(const LocalConnector& local, const LocalExchangeRequest& r) {
    return *asio::co_spawn(io_, exchange(local, r), asio::use_future).get();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
};

TEST_F(LocalExchangeTest, FramingsAreReadToTheirEndAndKeptAliveConnectionsAreReused) {
  struct Case {
    std::string name;
    std::string method;
    std::string answer;
    std::uint16_t status;
    std::string body;
    bool reused;  // the next request rides the same connection
  };
  // The last column follows from how the body ends. A length, a final chunk or a body-less status
  // leaves the connection usable; an answer read until the close uses it up. When chunked is not
  // the last coding, the chunk text itself is the body, as in "2\r\nab".
  const std::vector<Case> cases = {
      {"content length", "GET", ok("hello"), 200, "hello", true},
      {"chunked with a trailer", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\nX-Sum: 1\r\n\r\n", 200,
       "hello world", true},
      {"interim answers first", "GET", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + ok("done"),
       200, "done", true},
      {"HEAD with a length", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", 200, "", true},
      {"no content", "DELETE", "HTTP/1.1 204 No Content\r\n\r\n", 204, "", true},
      {"not modified", "GET", "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n", 304, "", true},
      {"until the close", "GET", "HTTP/1.1 200 OK\r\n\r\nto the end", 200, "to the end", false},
      {"Connection: close", "GET", ok("bye", "Connection: close\r\n"), 200, "bye", false},
      {"HTTP/1.0 without keep-alive", "GET", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok", false},
      {"chunk extensions", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;a=1;b=\"x y\"\r\nhello\r\n0;last\r\n\r\n", 200, "hello", true},
      {"a coding other than chunked, until the close", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzipped", 200, "zipped", false},
      {"chunked before another coding, until the close", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n2\r\nab", 200, "2\r\nab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTarget target;
    auto local = connector();
    // A body-less answer that keeps its connection open until the target stops ends the case.
    target.push({c.answer, !c.reused, false});
    target.push({ok("second"), false, false});
    auto first = run(*local, request(target, c.method));
    ASSERT_TRUE(first) << first.error().error.message;
    EXPECT_EQ(first->status, c.status);
    EXPECT_EQ(first->body, c.body);
    auto second = run(*local, request(target));
    ASSERT_TRUE(second) << second.error().error.message;
    EXPECT_EQ(second->body, "second");
    // The target and the connector count connections independently, and both must agree: one when
    // the second request rode along, two when it needed a new connection.
    EXPECT_EQ(target.accepted(), c.reused ? 1 : 2);
    EXPECT_EQ(local->connections_opened(), c.reused ? 1u : 2u);
  }
}

// A length beside a transfer coding is no framing to trust: the answer is refused and its
// connection carries nothing more.
TEST_F(LocalExchangeTest, AnswerWithBothATransferCodingAndALengthIsRefused) {
  for (const std::string fields : {"Transfer-Encoding: gzip\r\nContent-Length: 2\r\n",
                                   "Content-Length: 2\r\nTransfer-Encoding: gzip\r\n",
                                   "Transfer-Encoding: identity\r\nContent-Length: 2\r\n",
                                   "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n",
                                   "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n"}) {
    SCOPED_TRACE(fields);
    ScriptedTarget target;
    auto local = connector();
    // What follows the two bytes would answer the next request on a kept connection.
    target.push({"HTTP/1.1 200 OK\r\n" + fields + "\r\nok" + ok("forged")});
    // The target leaves the first connection open, so the second one counted below shows that the
    // connector itself gave the first up.
    target.push({ok("second")});
    auto refused = run(*local, request(target));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error.kind, HttpErrorKind::decode) << refused.error().error.message;
    auto second = run(*local, request(target));
    ASSERT_TRUE(second) << second.error().error.message;
    EXPECT_EQ(second->body, "second");
    EXPECT_EQ(target.accepted(), 2);
  }
}

// Names keep their case and repeated fields stay separate: X-B and x-b are two entries, and the
// two Set-Cookie values are not joined.
TEST_F(LocalExchangeTest, ResponseHeadersArriveInOrderAsReceived) {
  ScriptedTarget target;
  auto local = connector();
  target.push({"HTTP/1.1 201 Created\r\nX-B: 1\r\nSet-Cookie: a=1\r\nx-b: 2\r\nSet-Cookie: b=2\r\nContent-Length: 0\r\n\r\n"});
  auto answer = run(*local, request(target));
  ASSERT_TRUE(answer);
  const net::HttpHeaders expected = {
      {"X-B", "1"}, {"Set-Cookie", "a=1"}, {"x-b", "2"}, {"Set-Cookie", "b=2"}, {"Content-Length", "0"}};
  EXPECT_EQ(answer->headers, expected);
}

TEST_F(LocalExchangeTest, RequestHeadCarriesTheHeadersTheUserAgentAndTheBodyFraming) {
  ScriptedTarget target;
  auto local = connector();
  for (int i = 0; i < 4; ++i) target.push({ok("")});

  // The headers must go out in this order, with repeats kept and the empty value written as a bare
  // "x-empty:".
  net::HttpHeaders headers = {{"host", "app.test"}, {"x-empty", ""}, {"x-multi", "1"}, {"x-multi", "2"}};
  // The dot segment and the escaped space must arrive as given, since the path is not to be
  // rewritten on the way.
  auto posted = request(target, "POST", "/a/./b?q=%20&x");
  posted.headers = &headers;
  posted.body = "payload";
  ASSERT_TRUE(run(*local, posted));
  auto empty_put = request(target, "PUT", "/p");
  ASSERT_TRUE(run(*local, empty_put));
  net::HttpHeaders own_agent = {{"User-Agent", "mine"}};
  auto get = request(target, "GET", "/g");
  get.headers = &own_agent;
  ASSERT_TRUE(run(*local, get));

  const auto seen = target.requests();
  ASSERT_EQ(seen.size(), 3u);
  // Whole requests are compared, so additions show up as well. The default User-Agent comes first
  // unless the caller supplies one. A POST of "payload" declares 7 bytes, an empty PUT declares 0,
  // and a GET without a body declares no length.
  EXPECT_EQ(seen[0],
            "POST /a/./b?q=%20&x HTTP/1.1\r\nUser-Agent: Test-Agent/1\r\nhost: app.test\r\nx-empty:\r\nx-multi: 1\r\n"
            "x-multi: 2\r\nContent-Length: 7\r\n\r\npayload");
  EXPECT_EQ(seen[1], "PUT /p HTTP/1.1\r\nUser-Agent: Test-Agent/1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(seen[2], "GET /g HTTP/1.1\r\nUser-Agent: mine\r\n\r\n");
}

TEST_F(LocalExchangeTest, MalformedRequestsAreRefusedBeforeAnythingIsSent) {
  ScriptedTarget target;
  auto local = connector();
  net::HttpHeaders injected = {{"x-a", "1\r\nx-injected: 1"}};
  net::HttpHeaders bad_name = {{"x a", "1"}};
  // The explicit length of 3 keeps the zero byte and the "b"; without it the string would end
  // after "a" and the header would be valid.
  net::HttpHeaders nul = {{"x-a", std::string("a\0b", 3)}};
  for (const net::HttpHeaders* headers : {&injected, &bad_name, &nul}) {
    auto r = request(target);
    r.headers = headers;
    auto refused = run(*local, r);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error.kind, HttpErrorKind::builder);
  }
  // A path must start with a slash and hold no space, fragment or line break, any of which would
  // change how the request line is read.
  for (std::string_view path : {"", "no-slash", "/a b", "/a#frag", "/a\r\nx: 1"}) {
    auto refused = run(*local, request(target, "GET", path));
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().error.kind, HttpErrorKind::builder);
  }
  auto head_with_body = request(target, "HEAD");
  head_with_body.body = "x";
  EXPECT_FALSE(run(*local, head_with_body));
  // No connection was even opened, so the checks come before the connect.
  EXPECT_EQ(target.accepted(), 0);
}

// POST is used on purpose. It is not sent again once an exchange has begun on a dying connection,
// so the second request can only succeed if the connector notices the close before writing.
TEST_F(LocalExchangeTest, IdleConnectionClosedByTheTargetIsReplacedBeforeTheRequestIsSent) {
  ScriptedTarget target;
  auto local = connector();
  // The target ends the connection after its answer without saying so: it looks reusable.
  target.push({ok("one"), true});
  target.push({ok("two")});
  ASSERT_TRUE(run(*local, request(target, "POST")));
  // The target has closed its side before the connection is looked at again.
  target.wait_for_closed(1);
  auto second = run(*local, request(target, "POST"));
  ASSERT_TRUE(second) << second.error().error.message;
  EXPECT_EQ(second->body, "two");
  EXPECT_EQ(target.requests().size(), 2u);  // each request reached the target once
  EXPECT_EQ(target.accepted(), 2);
}

// The POST may have taken effect on the target, so the failure is handed to the caller. One
// accepted connection and two recorded requests show that it rode the kept connection and was not
// repeated.
TEST_F(LocalExchangeTest, RequestTheTargetReadIsNeverSentAgain) {
  ScriptedTarget target;
  auto local = connector();
  target.push({ok("one")});
  // The second request is read, then its connection ends without an answer.
  target.push({"", true});
  ASSERT_TRUE(run(*local, request(target)));
  auto second = run(*local, request(target, "POST", "/pay"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().error.kind, HttpErrorKind::request);
  EXPECT_FALSE(second.error().after_head);
  EXPECT_EQ(target.requests().size(), 2u);
  EXPECT_EQ(target.accepted(), 1);
}

TEST_F(LocalExchangeTest, BodiesOverTheCapFailWhetherDeclaredOrChunked) {
  ScriptedTarget target;
  auto local = connector();
  target.push({ok("0123456789")});
  // The first chunk of 6 bytes fits under the cap of 9; the second brings the total to 11 and has
  // to fail there, as no length announced it.
  target.push({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n5\r\n6789a\r\n0\r\n\r\n"});
  target.push({ok("0123456789")});
  for (int i = 0; i < 2; ++i) {
    auto r = request(target);
    r.max_response_body_bytes = 9;
    auto over = run(*local, r);
    ASSERT_FALSE(over);
    EXPECT_TRUE(over.error().error.is_body_too_large);
    EXPECT_EQ(over.error().error.message, "response body exceeds 9 bytes");
  }
  auto r = request(target);
  // The cap is inclusive: a body of exactly 10 bytes passes a limit of 10.
  r.max_response_body_bytes = 10;
  auto exact = run(*local, r);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->body, "0123456789");
}

TEST_F(LocalExchangeTest, UnwantedBodyIsLeftUnreadAndItsConnectionClosed) {
  ScriptedTarget target;
  auto local = connector();
  // This stream never ends, so a connector that tried to read the body would sit until the
  // time-out. The refusing check makes it return after the head with an empty body.
  target.push({"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: 1\n\n", false, true});
  target.push({"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"});
  target.push({ok("kept")});

  RecordingCheck refuse{false};
  auto streaming = request(target);
  streaming.head_check = &refuse;
  auto unread = run(*local, streaming);
  ASSERT_TRUE(unread);
  EXPECT_EQ(refuse.seen_status, 200);
  EXPECT_EQ(unread->body, "");

  // Nothing was to follow this head: its connection stays in use.
  auto empty = request(target);
  empty.head_check = &refuse;
  auto not_found = run(*local, empty);
  ASSERT_TRUE(not_found);
  EXPECT_EQ(not_found->status, 404);
  RecordingCheck want{true};
  auto kept = request(target);
  kept.head_check = &want;
  auto answer = run(*local, kept);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "kept");
  // The first connection was dropped with its unread stream. The 404 opened the second, and since
  // its length is 0 the refusal cost nothing and "kept" came over it too.
  EXPECT_EQ(target.accepted(), 2);
}

// Chunk extensions and trailers are bounded like a head: input the parser cannot move past, and
// what they add up to over a body, are refused long before the time-out.
TEST_F(LocalExchangeTest, ChunkExtensionsAndTrailersPastTheirLimitAreRefused) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string flood(1 << 20, 'a');
  std::string many_extensions;
  // Each of the 100 chunks carries one byte of body and 1000 bytes of extension. A single line is
  // modest, so only a running total over the body, here about 100 kB, can catch it.
  for (int i = 0; i < 100; ++i) many_extensions += "1;" + std::string(1000, 'e') + "\r\nx\r\n";
  std::string many_trailers = "0\r\n";
  // Around 50 bytes per field and 2000 fields again make about 100 kB, with every line short.
  for (int i = 0; i < 2000; ++i) many_trailers += "X-T" + std::to_string(i) + ": " + std::string(40, 't') + "\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    bool hold;  // the target sends nothing more and keeps the connection
  };
  const std::vector<Case> cases = {
      {"a chunk-size line that never ends", head + "1;" + flood, true},
      {"a trailer that never ends", head + "1\r\nx\r\n0\r\nX-T: " + flood, true},
      {"extensions adding up", head + many_extensions + "0\r\n\r\n", false},
      {"trailers adding up", head + "1\r\nx\r\n" + many_trailers + "\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTarget target;
    auto local = connector();
    // Where the target holds the connection, no close can end the exchange, so a quick failure
    // must come from the connector's own limit.
    target.push({c.bytes, !c.hold, c.hold});
    auto r = request(target);
    r.total_timeout = 20s;
    auto refused = run(*local, r);
    ASSERT_FALSE(refused);
    // Running into the 20 seconds would fail the request as well, so the kind of error is checked
    // and not just the failure.
    EXPECT_FALSE(refused.error().error.is_timeout()) << refused.error().error.message;
    EXPECT_EQ(refused.error().error.kind, HttpErrorKind::body) << refused.error().error.message;
    EXPECT_TRUE(refused.error().after_head);
  }
}

TEST_F(LocalExchangeTest, TimeOutsTellWhetherTheHeadHadArrived) {
  struct Case {
    std::string name;
    std::string bytes;
    bool after_head;
  };
  const std::vector<Case> cases = {
      {"no answer", "", false},
      {"a head without its body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true},
      {"a chunked body that stops", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTarget target;
    auto local = connector();
    // The target goes silent after these bytes and keeps the connection, so nothing but the 200 ms
    // can end the exchange.
    target.push({c.bytes, false, true});
    auto r = request(target);
    r.total_timeout = 200ms;
    auto timed_out = run(*local, r);
    ASSERT_FALSE(timed_out);
    EXPECT_TRUE(timed_out.error().error.is_timeout());
    EXPECT_EQ(timed_out.error().after_head, c.after_head);
  }
}

TEST_F(LocalExchangeTest, ConnectFailuresAreConnectErrors) {
  auto local = connector();
  std::uint16_t closed_port = 0;
  {
    // Destroying the target frees its port, which gives an address where nothing listens any more.
    ScriptedTarget gone;
    closed_port = gone.port();
  }
  LocalExchangeRequest r;
  r.host = "127.0.0.1";
  r.port = closed_port;
  r.method = "GET";
  r.target = "/";
  r.total_timeout = 5s;
  auto refused = run(*local, r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.kind, HttpErrorKind::connect);
}

TEST_F(LocalExchangeTest, CancellationEndsTheExchangeAndDropsItsConnection) {
  ScriptedTarget target;
  auto local = connector();
  target.push({"", false, true});
  target.push({ok("after")});
  asio::cancellation_signal signal;
  // Named rather than passed as a temporary, because the coroutine refers to it until the pending
  // future is ready.
  const auto r = request(target);
  auto pending = asio::co_spawn(io_, exchange(*local, r), asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  // Makes sure the exchange is waiting for its answer when it is cancelled, and not still
  // connecting.
  target.wait_for_requests(1);
  // A cancellation signal is not thread-safe, so it is emitted on the io_context thread that runs
  // the coroutine. Terminal is the type a spawned coroutine reacts to by default.
  asio::post(io_, [&] { signal.emit(asio::cancellation_type::terminal); });
  auto cancelled = *pending.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().error.kind, HttpErrorKind::other);
  EXPECT_EQ(cancelled.error().error.message, "the request was cancelled");
  auto next = run(*local, request(target));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "after");
  // The cancelled request's answer might still arrive on the old connection, so the next request
  // must use a new one.
  EXPECT_EQ(target.accepted(), 2);
}

class LocalTlsTest : public LocalExchangeTest {
 protected:
  // Generated on first use and shared by the tests that follow, so pointers to its localhost key
  // stay valid until the program ends.
  static const test::TestCa& ca() {
    static const test::TestCa made = test::TestCa::generate();
    return made;
  }
};

TEST_F(LocalTlsTest, HttpsTargetsAreTrustedByTheBuiltInRootsAndTheExtraRootOnly) {
  const test::CertifiedKey other_name = ca().issue("other.test", {"other.test"});
  struct Case {
    std::string name;
    const test::CertifiedKey* key;
    bool extra_root;
    bool verify;
    bool passes;
  };
  // The connector goes to 127.0.0.1. The third case has a trusted issuer but the wrong name, so it
  // fails on the name alone; the last passes with neither, because verification is off.
  const std::vector<Case> cases = {
      {"verified by the extra root", &ca().localhost(), true, true, true},
      {"unknown issuer", &ca().localhost(), false, true, false},
      {"another host's certificate", &other_name, true, true, false},
      {"not verified", &other_name, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTarget target{c.key};
    auto local = connector(c.extra_root ? std::optional<std::string>(ca().certificate_pem()) : std::nullopt);
    target.push({ok("secret")});
    target.push({ok("again")});
    auto r = request(target);
    r.secure = true;
    r.verify_tls = c.verify;
    auto answer = run(*local, r);
    if (!c.passes) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().error.kind, HttpErrorKind::tls) << answer.error().error.message;
      // The handshake failed first, so the request never left the connector.
      EXPECT_TRUE(target.requests().empty());
      continue;
    }
    ASSERT_TRUE(answer) << answer.error().error.message;
    EXPECT_EQ(answer->body, "secret");
    auto again = run(*local, r);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "again");
    EXPECT_EQ(target.accepted(), 1);
  }
}

// A verified request on a connection opened without checks would skip verification altogether. The
// unverified request opens one connection, the first verified one opens another, and the third
// request reuses that, hence two in total.
TEST_F(LocalTlsTest, VerifiedAndUnverifiedConnectionsAreNeverShared) {
  ScriptedTarget target{&ca().localhost()};
  auto local = connector(ca().certificate_pem());
  for (int i = 0; i < 3; ++i) target.push({ok("x")});
  auto r = request(target);
  r.secure = true;
  r.verify_tls = false;
  ASSERT_TRUE(run(*local, r));
  r.verify_tls = true;
  ASSERT_TRUE(run(*local, r));
  ASSERT_TRUE(run(*local, r));
  EXPECT_EQ(target.accepted(), 2);
}

// Bytes the target sends past an answer were asked by no request: its connection is closed, over
// TLS too, where they wait decrypted inside the TLS layer rather than in the socket.
TEST_F(LocalTlsTest, BytesPastAnAnswerAreNeverTakenForTheNextAnswer) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    std::string then;  // a write of its own: a TLS record that holds the end of the body and more
  };
  // In the first case the length of 3 ends the body at "one" and leaves two bytes over. In the
  // third, head, body and surplus come in a single write.
  const std::vector<Case> cases = {
      {"a stray line end", head, "one\r\n"},
      {"a whole answer more", head, "one" + ok("forged")},
      {"in the head's own record", ok("one") + ok("forged"), ""},
      {"after a chunked body", chunked, "3\r\none\r\n0\r\n\r\n" + ok("forged")},
  };
  for (const bool secure : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (secure ? " over TLS" : ""));
      ScriptedTarget target{secure ? &ca().localhost() : nullptr};
      auto local = connector(ca().certificate_pem());
      Reply first_reply{c.bytes};
      first_reply.then = c.then;
      target.push(std::move(first_reply));
      target.push({ok("two")});
      auto r = request(target);
      r.secure = secure;
      auto first = run(*local, r);
      ASSERT_TRUE(first) << first.error().error.message;
      EXPECT_EQ(first->body, "one");
      auto second = run(*local, r);
      ASSERT_TRUE(second) << second.error().error.message;
      EXPECT_EQ(second->body, "two");
      // The target kept the first connection open, so the second one shows the connector discarded
      // it along with the surplus bytes.
      EXPECT_EQ(target.accepted(), 2);
    }
  }
}

TEST_F(LocalTlsTest, SafeRequestLeftUnansweredByAClosingKeptAliveConnectionGoesOnceMoreOnANewOne) {
  struct Case {
    const char* method;
    bool is_resent;
  };
  for (const bool secure : {false, true}) {
    for (const bool is_reset : {false, true}) {
      // Only the four methods that ask for no change on the target are repeated. PUT and DELETE
      // are not, although repeating them should have the same effect as sending them once.
      for (const Case& c : {Case{"GET", true}, Case{"HEAD", true}, Case{"OPTIONS", true}, Case{"TRACE", true},
                            Case{"POST", false}, Case{"PUT", false}, Case{"DELETE", false}}) {
        SCOPED_TRACE(std::string(c.method) + (is_reset ? " after a reset" : " after a close") + (secure ? " over TLS" : ""));
        ScriptedTarget target{secure ? &ca().localhost() : nullptr};
        auto local = connector(ca().certificate_pem());
        target.push({ok("one")});
        // The second request is read, then its kept-alive connection ends without an answer.
        target.push({"", !is_reset, false, is_reset});
        // A 204 has no body, so the same reply suits each of the resent methods, HEAD included.
        // For the others it stays in the queue.
        target.push({"HTTP/1.1 204 No Content\r\n\r\n"});
        auto first = request(target);
        first.secure = secure;
        ASSERT_TRUE(run(*local, first));
        auto again = request(target, c.method, "/again");
        again.secure = secure;
        auto second = run(*local, again);
        if (c.is_resent) {
          ASSERT_TRUE(second) << second.error().error.message;
          EXPECT_EQ(second->status, 204);
          // Three requests are the first one, the one left unanswered and its repeat; the repeat
          // is what opened the second connection.
          EXPECT_EQ(target.requests().size(), 3u);
          EXPECT_EQ(target.accepted(), 2);
        } else {
          ASSERT_FALSE(second);
          EXPECT_EQ(second.error().error.kind, HttpErrorKind::request) << second.error().error.message;
          EXPECT_EQ(target.requests().size(), 2u);
          EXPECT_EQ(target.accepted(), 1);
        }
      }
    }
  }
}

// A target may refuse an upload at its head and close before reading the rest: its answer is
// what the request gets, though the body could not all be written.
TEST_F(LocalTlsTest, AnswerSentBeforeTheBodyWasReadIsDeliveredWhenTheUploadFails) {
  // At 32 MiB the upload is meant to exceed what the socket buffers take, so the client is still
  // writing when the target closes.
  const std::string upload(32 << 20, 'u');
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "over TLS" : "plain");
    ScriptedTarget target{secure ? &ca().localhost() : nullptr};
    auto local = connector(ca().certificate_pem());
    Reply refusal{"HTTP/1.1 413 Payload Too Large\r\nContent-Length: 8\r\nConnection: close\r\n\r\ntoo big."};
    refusal.before_body = true;
    target.push(std::move(refusal));
    auto r = request(target, "POST", "/upload");
    r.secure = secure;
    r.body = upload;
    auto answer = run(*local, r);
    ASSERT_TRUE(answer) << answer.error().error.message;
    EXPECT_EQ(answer->status, 413);
    EXPECT_EQ(answer->body, "too big.");
    // The early answer settles the request: the failed write must not lead to a second upload.
    EXPECT_EQ(target.requests().size(), 1u);
  }
}

// A failed exchange leaves one warning naming the target's origin and the cause, and nothing of
// the request's headers or target.
TEST_F(LocalTlsTest, FailedExchangeLogsOneWarningWithTheOriginAndTheCause) {
  std::uint16_t closed_port = 0;
  {
    ScriptedTarget gone;
    closed_port = gone.port();
  }
  // These targets outlive the loop, because the cases hold only their port numbers. The one with
  // the unknown authority needs no reply, since its handshake fails before any request.
  ScriptedTarget resetting;
  resetting.push({"", false, false, true});
  ScriptedTarget silent;
  silent.push({"", false, true});
  ScriptedTarget unknown_authority{&ca().localhost()};
  struct Case {
    std::string name;
    std::uint16_t port;
    bool secure;
    std::string origin;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"refused", closed_port, false, "http://127.0.0.1:" + std::to_string(closed_port), "could not connect"},
      {"reset", resetting.port(), false, "http://127.0.0.1:" + std::to_string(resetting.port()), "reset"},
      {"timed out", silent.port(), false, "http://127.0.0.1:" + std::to_string(silent.port()), "timed out"},
      {"unknown authority", unknown_authority.port(), true,
       "https://127.0.0.1:" + std::to_string(unknown_authority.port()), "certificate"},
  };
  const net::HttpHeaders headers = {{"Authorization", "Bearer s3cret-token"}};
  // The log is handed the address of this vector, and the last call below still passes it, so it
  // has to outlive the test body.
  static std::vector<std::string> lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto local = connector();
    LocalExchangeRequest r;
    r.host = "127.0.0.1";
    r.port = c.port;
    r.secure = c.secure;
    r.method = "POST";
    r.target = "/private?key=k3y-value";
    r.headers = &headers;
    r.body = "b0dy-text";
    r.total_timeout = 500ms;
    lines.clear();
    log::capture_for_test(&lines, *log::Filter::parse("warn"));
    auto failed = run(*local, r);
    // Capturing is switched off before the lines are read, so nothing logged later can change
    // them.
    log::capture_for_test(&lines, *log::Filter::parse("off"));
    ASSERT_FALSE(failed);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("origin=" + c.origin), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.cause), std::string::npos) << lines[0];
    // One fragment each from the header value, the query, the body and the path; none may show up
    // in the warning.
    for (std::string_view hidden : {"s3cret", "k3y", "b0dy", "private"}) {
      EXPECT_EQ(lines[0].find(hidden), std::string::npos) << lines[0];
    }
  }
  // A warning, not an error.
  auto local = connector();
  LocalExchangeRequest r;
  r.host = "127.0.0.1";
  r.port = closed_port;
  r.method = "GET";
  r.target = "/";
  r.total_timeout = 5s;
  lines.clear();
  // The same refused connection is logged with the filter at error: no line comes through, so the
  // message ranks below that level.
  log::capture_for_test(&lines, *log::Filter::parse("error"));
  EXPECT_FALSE(run(*local, r));
  log::capture_for_test(&lines, *log::Filter::parse("off"));
  EXPECT_TRUE(lines.empty());
}

// The bad root is reported when the connector is created, not later at the first TLS handshake.
TEST(LocalConnectorTest, ExtraRootThatIsNotPemIsRefused) {
  auto made = LocalConnector::create("a", std::string("not a certificate"));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, HttpErrorKind::builder);
}

}  // namespace
}  // namespace vuru::core::tunnel_http
