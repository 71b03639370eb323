// Realtime events against a raw Beast client, in one loopback run over the same fake stream (1000
// webhook events, the TCP connection dropped without a close after 500):
//   - events/s: the client's rate of "event" refreshes reaching the application's event channel
//     (ticket, session, cursor file, ack, reconciler, REST refresh) against the raw client's rate of
//     read-and-ack;
//   - resume time: from the drop to the service receiving the resume frame on the new connection
//     (new ticket, upgrade, hello; the back-off is not waited), measured by the fake for both.
// Reported as counters, with the client/raw ratios.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include <atomic>
#include <chrono>

#include "tests/realtime/realtime_desktop_fixture.hpp"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using vuru::desktop::test::RealtimeListener;

constexpr std::uint64_t kEvents = 1000;
constexpr std::uint64_t kDropAfter = 500;

struct Figures {
  double events_per_second = 0;
  double resume_ms = 0;
};

struct Moments {
  std::atomic<Clock::rep> dropped{0};
  std::atomic<Clock::rep> resumed{0};

  double resume_ms() const {
    return std::chrono::duration<double, std::milli>(Clock::duration(resumed.load() - dropped.load())).count();
  }
};

// The fake's stream with the moments of the drop and of the next resume frame recorded.
void stream_with_drop(RealtimeListener& listener, Moments* moments) {
  listener.set_script([&listener, moments](RealtimeListener::Connection& c, std::size_t index) {
    const std::uint64_t start = listener.cursor();
    if (!c.send_text(listener.hello(start)) || !vuru::desktop::test::read_until(c, "\"resume\"")) return;
    if (index == 1) moments->resumed.store(Clock::now().time_since_epoch().count());
    if (!c.send_text(RealtimeListener::resumed(start))) return;
    for (std::uint64_t id = start + 1; id <= kEvents; ++id) {
      if (!c.send_text(RealtimeListener::event(id)) || !vuru::desktop::test::read_until(c, vuru::desktop::test::ack_of(id)))
        return;
      listener.set_cursor(id);
      if (index == 0 && id == kDropAfter) {
        moments->dropped.store(Clock::now().time_since_epoch().count());
        c.drop();
        return;
      }
    }
  });
}

// The desktop program: the realtime fixture, driven from the bench thread.
class ClientRun final : public vuru::desktop::test::RealtimeDesktopTest {
 public:
  Figures measure() {
    SetUp();
    Moments moments;
    stream_with_drop(*listener_, &moments);
    sign_in();
    std::size_t refreshed = 0;
    Clock::time_point first{}, at_drop{};
    auto& io = desktop_.runtime().context();
    const auto give_up = Clock::now() + std::chrono::minutes(2);
    while ((refreshed < kEvents || moments.resumed.load() == 0) && Clock::now() < give_up) {
      io.restart();
      io.run_one_for(std::chrono::milliseconds(50));
      for (auto& e : take_events()) {
        if (e.kind == vuru::desktop::events::EventKind::realtime_refresh && e.payload.at("reason").as_string() == "event") {
          if (++refreshed == 1) first = Clock::now();
          if (refreshed == kDropAfter) at_drop = Clock::now();
        }
      }
    }
    Figures f;
    if (refreshed >= kDropAfter && at_drop > first) {
      f.events_per_second = static_cast<double>(kDropAfter - 1) / std::chrono::duration<double>(at_drop - first).count();
    }
    if (moments.resumed.load() != 0) f.resume_ms = moments.resume_ms();
    TearDown();
    return f;
  }
  void TestBody() override {}
};

// The raw client: ticket by POST, upgrade with it, hello, resume, resumed, then read-and-ack.
class RawRun final : public vuru::desktop::test::RealtimeDesktopTest {
 public:
  Figures measure() {
    SetUp();
    Moments moments;
    stream_with_drop(*listener_, &moments);
    boost::asio::io_context io;
    Figures f;
    std::uint64_t after = 0;
    Clock::time_point first{}, at_drop{};
    for (int connection = 0; connection < 2; ++connection) {
      websocket::stream<beast::tcp_stream> ws(io);
      open(io, ws);
      beast::flat_buffer buffer;
      ws.read(buffer);  // hello
      buffer.clear();
      ws.text(true);
      ws.write(boost::asio::buffer(R"({"type":"resume","protocol_version":1,"after_event_id":)" + std::to_string(after) + "}"));
      ws.read(buffer);  // resumed
      buffer.clear();
      if (connection == 1) {
        f.resume_ms = moments.resume_ms();
        ws.close(websocket::close_code::normal);
        break;
      }
      beast::error_code ec;
      while (!ec) {
        ws.read(buffer, ec);
        if (ec) break;
        const auto frame = boost::json::parse(beast::buffers_to_string(buffer.data()));
        buffer.clear();
        after = frame.at("event").at("event_id").to_number<std::uint64_t>();
        ws.write(boost::asio::buffer(R"({"type":"ack","protocol_version":1,"event_id":)" + std::to_string(after) + "}"), ec);
        if (after == 1) first = Clock::now();
        if (after == kDropAfter) at_drop = Clock::now();
      }
    }
    if (at_drop > first) {
      f.events_per_second = static_cast<double>(kDropAfter - 1) / std::chrono::duration<double>(at_drop - first).count();
    }
    TearDown();
    return f;
  }
  void TestBody() override {}

 private:
  // POST for a ticket on the fake's REST listener, then the upgrade at the URL it names.
  void open(boost::asio::io_context& io, websocket::stream<beast::tcp_stream>& ws) {
    const std::string origin = fake_.http().origin();
    const std::string port = origin.substr(origin.rfind(':') + 1);
    tcp::resolver resolver(io);
    beast::tcp_stream rest(io);
    rest.connect(resolver.resolve("127.0.0.1", port));
    http::request<http::string_body> post{http::verb::post, std::string(RealtimeListener::kTicketPath), 11};
    post.set(http::field::host, "127.0.0.1:" + port);
    post.set(http::field::content_type, "application/json");
    post.body() = R"({"protocol_version":1})";
    post.prepare_payload();
    http::write(rest, post);
    beast::flat_buffer buffer;
    http::response<http::string_body> answer;
    http::read(rest, buffer, answer);
    const auto ticket = boost::json::parse(answer.body());
    const std::string url(ticket.at("connect_url").as_string());
    const std::string ws_port = url.substr(url.rfind(':') + 1, url.find('/', url.rfind(':')) - url.rfind(':') - 1);
    beast::get_lowest_layer(ws).connect(resolver.resolve("127.0.0.1", ws_port));
    ws.handshake("127.0.0.1:" + ws_port, "/v1/connect?ticket=" + std::string(ticket.at("ticket").as_string()));
  }
};

void BM_RealtimeAgainstRawBeast(benchmark::State& state) {
  Figures client, raw;
  for (auto _ : state) {
    client = ClientRun{}.measure();
    raw = RawRun{}.measure();
  }
  state.counters["client_events_per_s"] = client.events_per_second;
  state.counters["raw_events_per_s"] = raw.events_per_second;
  state.counters["events_ratio"] = raw.events_per_second > 0 ? client.events_per_second / raw.events_per_second : 0;
  state.counters["client_resume_ms"] = client.resume_ms;
  state.counters["raw_resume_ms"] = raw.resume_ms;
  state.counters["resume_ratio"] = raw.resume_ms > 0 ? client.resume_ms / raw.resume_ms : 0;
}
BENCHMARK(BM_RealtimeAgainstRawBeast)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
