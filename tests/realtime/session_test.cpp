// The realtime manager against the fake service: a signed-in AppState's session, the fake's
// ticket endpoint and its WebSocket listener.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/log/log.hpp"
#include "core/realtime/manager.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/fake_service/fake_realtime.hpp"

namespace vuru::desktop::test {
namespace {

namespace rt = core::realtime;
using vuru::test::FakeRealtime;

// Each test drives one manager whose events reach the test through receiver_. The helpers drain
// that channel into seen_ and search the whole history gathered there, so a test that starts a
// second run and wants to judge it alone has to clear seen_ first. The base fixture supplies the
// signed-in session, the fake service and the loop behind run and run_until.
class RealtimeSessionTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    go_online();
    // The listener comes before the manager, because make_manager needs the URL it listens on.
    realtime_fake_.emplace(fake_, session_->user_id(), session_->device_id());
    cursor_path_ = desktop_.temp_folder() / "Vexlin" / "Vuru" / "realtime" / "cursors-v1.json";
    manager_ = make_manager(realtime_fake_->connect_url());
  }
  // The manager is stopped while its listener and the signed-in state still exist; the base
  // fixture goes last because the manager was built on its auth manager. The null check covers a
  // test that has already released the manager itself.
  void TearDown() override {
    if (manager_) run(manager_->stop());
    manager_.reset();
    realtime_fake_.reset();
    AppStateTest::TearDown();
  }

  // Builds a manager on the shared cursor path, so a second call in one test continues from the
  // file the first one wrote. The option callbacks capture the fixture, which must therefore
  // outlive the manager. Without a connector argument the option stays null.
  std::shared_ptr<rt::RealtimeManager> make_manager(const std::string& realtime_url,
                                                    std::shared_ptr<rt::RealtimeConnector> connector = nullptr) {
    core::api::ProductProfile profile = core::api::PRODUCTION_PROFILE;
    profile.network.api_origin = origin_;
    profile.network.grpc_endpoint = grpc_endpoint_;
    profile.network.webhook_origin = "http://127.0.0.1:2";
    profile.network.realtime_url = realtime_url;
    auto env = core::api::ClientEnvironment::resolve(profile);
    EXPECT_TRUE(env) << env.error().display();
    rt::RealtimeManagerOptions options;
    options.cursor_path = cursor_path_;
    options.connector = std::move(connector);
    // The flag is read at every call, so a test can move the clock by 10 * 60 * 1000 = 600000 ms,
    // ten minutes, without building a new manager.
    options.wall_now = [this] {
      const auto now = core::Timestamp::now_utc();
      return clock_ahead_ ? core::Timestamp::from_unix_millis(now.unix_millis() + 10 * 60 * 1000) : now;
    };
    // The back-off is recorded, not waited.
    options.sleep = [this](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
      // The coroutine returns at once, so the number of entries is also the number of back-offs,
      // which tests use to count failed attempts.
      waits_.push_back(d);
      co_return;
    };
    auto manager = rt::RealtimeManager::create(std::move(env).value(), state_->services()->auth_manager, std::move(options));
    EXPECT_TRUE(manager) << manager.error().display();
    // Subscribing before start lets the test see the very first phase. Replacing the receiver also
    // drops whatever the previous manager published and nobody drained.
    receiver_.emplace(manager.value()->subscribe_events());
    return std::move(manager).value();
  }

  // Drains the channel into `seen_`.
  void drain() {
    // Stops at the first empty read and does not wait for more. An item that is not a manager
    // event is skipped.
    while (true) {
      auto next = receiver_->try_recv();
      if (!next) return;
      if (auto* e = std::get_if<rt::RealtimeManagerEvent>(&*next)) seen_.push_back(std::move(*e));
    }
  }
  // Returns the snapshots since seen_ was last cleared, old ones included, in the order they were
  // published.
  std::vector<rt::RealtimeStateSnapshot> states() {
    drain();
    std::vector<rt::RealtimeStateSnapshot> out;
    for (auto& e : seen_)
      if (auto* s = std::get_if<rt::manager_event::State>(&e)) out.push_back(s->snapshot);
    return out;
  }
  // Folds neighbouring snapshots of the same phase into one entry, since a phase can publish
  // several. A phase that comes back later is listed again: ready, ready, reconnect_wait, ready
  // gives ready, reconnect_wait, ready.
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (auto& s : states())
      if (out.empty() || out.back() != s.phase) out.push_back(s.phase);
    return out;
  }
  // Looks at the history and not at the current state, so a phase that was passed quickly still
  // counts. For the same reason a leftover from an earlier run would satisfy it at once.
  bool reached(std::string_view phase) {
    for (auto& s : states())
      if (s.phase == phase) return true;
    return false;
  }
  // Copies out the events of one alternative of the variant and leaves seen_ as it is, so the same
  // events can be asked for again.
  template <class V>
  std::vector<V> of() {
    drain();
    std::vector<V> out;
    for (auto& e : seen_)
      if (auto* v = std::get_if<V>(&e)) out.push_back(*v);
    return out;
  }
  // A file that cannot be opened gives an empty string, which makes a search for a cursor value
  // fail instead of ending the test.
  std::string cursor_file() {
    std::ifstream in(cursor_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The assertion leaves this helper, not the calling test, so after a failed start the test still
  // runs on with the failure recorded.
  void start() {
    auto started = run(manager_->start());
    ASSERT_TRUE(started) << started.error().display();
  }

  // Optional, so that a test can replace the plain listener with a TLS one.
  std::optional<FakeRealtime> realtime_fake_;
  std::filesystem::path cursor_path_;
  std::shared_ptr<rt::RealtimeManager> manager_;
  std::optional<rt::RealtimeEvents::Receiver> receiver_;
  std::vector<rt::RealtimeManagerEvent> seen_;
  // Grows over the whole test, across several managers; a test with more than one run compares
  // against an earlier size.
  std::vector<std::chrono::milliseconds> waits_;
  // Atomic because the test sets it while the manager's clock callback may read it.
  std::atomic<bool> clock_ahead_{false};
};

// Tickets that keep coming back expired by this computer's clock are told once per run, with a
// warning in the log; expiries with other failures between them are not.
TEST_F(RealtimeSessionTest, ExpiredTicketsInARowTellOfAClockAheadOnce) {
  std::vector<std::string> lines;  // warnings and errors
  core::log::capture_for_test(&lines, *core::log::Filter::parse("warn"));
  const auto expired_ticket = [&] {
    fake_.rest().enqueue({"POST", std::string(FakeRealtime::kTicketPath)},
                         vuru::test::FakeAnswer::json(R"({"ticket":"x","connect_url":")" + realtime_fake_->connect_url() +
                                                      R"(","protocol_version":1,"expires_at":"2000-01-01T00:00:00Z"})"));
  };
  // The scripted answers are taken in order before the fake's own tickets. The 500 in the middle
  // splits four expiries into two runs of two, so the expectation of no ClockAhead holds as long
  // as the threshold is above two.
  realtime_fake_->stream_events(0);
  expired_ticket();
  expired_ticket();
  fake_.rest().enqueue({"POST", std::string(FakeRealtime::kTicketPath)},
                       vuru::test::FakeAnswer::json(R"({"code":"INTERNAL","message":"boom"})", 500));
  expired_ticket();
  expired_ticket();
  start();
  run_until([&] { return reached("ready"); });
  EXPECT_EQ(waits_.size(), 5u) << "every scripted answer was taken before the ticket that worked";
  EXPECT_TRUE(of<rt::manager_event::ClockAhead>().empty());

  run(manager_->stop());
  // Events of the first run are dropped here, so the counts below belong to the second run.
  seen_.clear();
  // With the clock ten minutes ahead, the fake's ordinary tickets already look expired, so nothing
  // has to be scripted for this run.
  clock_ahead_ = true;
  const auto waits_before = waits_.size();
  start();
  // Waiting for three times the threshold gives a warning that repeats at every threshold the time
  // to appear three times; a single one then shows that it is told once per run.
  run_until([&] { return waits_.size() >= waits_before + 3 * rt::kClockAheadExpiries; });
  run(manager_->stop());
  core::log::capture_for_test(&lines, *core::log::Filter::parse("off"));
  const auto told = of<rt::manager_event::ClockAhead>();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].expired_tickets, rt::kClockAheadExpiries);
  // The log line is recognised by a piece of its Chinese text, so rewording the message in the
  // manager means changing it here as well.
  const auto warnings = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("本机时钟可能比服务端快") != std::string::npos;
  });
  EXPECT_EQ(warnings, 1) << ::testing::PrintToString(lines);
  // The reconnects went on meanwhile, each refused for the same reason.
  for (const auto& s : states()) {
    // Other phases are left out, as they need not carry the code. A reconnect_wait without any
    // code becomes an empty string and fails the comparison.
    if (s.phase == "reconnect_wait") {
      EXPECT_EQ(s.last_error_code.value_or(""), "REALTIME_TICKET_EXPIRED");
    }
  }
}

// The local cursor starts at nothing while the service stands at 500. The client does not ask for
// 1 to 500: it resumes after 500 and makes up for the gap by refreshing the five domains, after
// which event 501 arrives as an ordinary one.
TEST_F(RealtimeSessionTest, HelloAheadOfAnEmptyCursorResumesAtTheServerAndReconcilesEverything) {
  realtime_fake_->set_cursor(500);
  realtime_fake_->stream_events(501);
  start();
  run_until([&] { return manager_->cursor_store().read_cursor(manager_->cursor_context().value())->last_processed_event_id == 501; });
  // The stored cursor does not by itself show that the event has reached the test's channel, so
  // that is awaited separately.
  run_until([&] { return !of<rt::manager_event::Business>().empty(); });

  EXPECT_EQ(phases(), (std::vector<std::string>{"requesting_ticket", "connecting", "waiting_hello", "resuming", "ready"}));
  const auto frames = realtime_fake_->client_frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0], R"({"type":"resume","protocol_version":1,"after_event_id":500})");
  const auto reconcile = of<rt::manager_event::Reconcile>();
  ASSERT_EQ(reconcile.size(), 1u);
  EXPECT_EQ(reconcile[0].domains.size(), 5u);
  const auto business = of<rt::manager_event::Business>();
  ASSERT_EQ(business.size(), 1u);
  EXPECT_EQ(business[0].event.event_id, 501u);
  EXPECT_EQ(business[0].domains, std::vector{rt::RealtimeRefreshDomain::webhooks});
  // The file held the event before the ack went out (the fake's cursor follows acks).
  EXPECT_NE(cursor_file().find("\"last_processed_event_id\": 501"), std::string::npos);
  run_until([&] { return realtime_fake_->cursor() == 501; });
}

// A stream of 200 events is cut once on the way. The second connection needs its own ticket and
// must continue where the first ended, without a gap or a repeat.
TEST_F(RealtimeSessionTest, DroppedConnectionResumesAndDeliversEachEventOnce) {
  realtime_fake_->stream_events(200, 120);
  start();
  run_until([&] { return realtime_fake_->cursor() == 200; });
  // The service can record the last ack before the client's own snapshot of it has been published,
  // so the snapshot gets a second wait.
  run_until([&] {
    auto s = states();
    return !s.empty() && s.back().last_ack_sent_event_id == 200;
  });

  EXPECT_EQ(realtime_fake_->tickets_issued(), 2u);
  EXPECT_EQ(realtime_fake_->upgrades(), 2u);
  ASSERT_EQ(waits_.size(), 1u);
  // The first back-off is accepted within a range and not as one exact value: anything from 1000
  // to 1750 ms passes.
  EXPECT_GE(waits_[0], std::chrono::milliseconds(1000));
  EXPECT_LE(waits_[0], std::chrono::milliseconds(1750));
  // Counting by id separates the two possible errors: fewer than 200 keys means a lost event, a
  // count above one means an event delivered again after the resume.
  std::map<std::uint64_t, int> delivered;
  for (const auto& b : of<rt::manager_event::Business>()) ++delivered[b.event.event_id];
  ASSERT_EQ(delivered.size(), 200u);
  for (const auto& [id, count] : delivered) EXPECT_EQ(count, 1) << id;
  EXPECT_NE(cursor_file().find("\"last_processed_event_id\": 200"), std::string::npos);
  const auto all = phases();
  EXPECT_NE(std::find(all.begin(), all.end(), "reconnect_wait"), all.end());
  // The code of the drop stayed visible while reconnecting.
  bool code_seen = false;
  // One matching snapshot is enough, since the reconnect moves on to other phases.
  for (const auto& s : states())
    code_seen = code_seen || (s.phase == "reconnect_wait" && s.last_error_code == "REALTIME_CONNECTION_CLOSED");
  EXPECT_TRUE(code_seen);

  // A new manager on the same file resumes from it: no domain is marked, Resume after 200.
  run(manager_->stop());
  manager_ = make_manager(realtime_fake_->connect_url());
  seen_.clear();
  start();
  run_until([&] { return reached("ready"); });
  // Either nothing is reconciled, or one domain is, such as webhooks left pending by the events
  // above. Five domains would mean that the stored cursor had been ignored.
  EXPECT_TRUE(of<rt::manager_event::Reconcile>().empty() ||
              of<rt::manager_event::Reconcile>()[0].domains.size() == 1u);
  EXPECT_EQ(realtime_fake_->client_frames().back(), R"({"type":"resume","protocol_version":1,"after_event_id":200})");
}

// Stopping a ready session closes the connection with a close frame while the reader waits on
// it; the service answers the close as a WebSocket peer does, and the session ends quietly.
TEST_F(RealtimeSessionTest, StopWhileReadyClosesTheConnectionTheServiceAnswers) {
  // Written by the listener's script and polled by the test, hence atomic.
  std::atomic<bool> closed_by_client{false};
  // The script plays a full handshake and then just reads. Each early return leaves the flag
  // unset, so a handshake that breaks off cannot pass for a clean close.
  realtime_fake_->set_script([&](FakeRealtime::Connection& c, std::size_t) {
    if (!c.send_text(realtime_fake_->hello(0))) return;
    while (true) {
      auto frame = c.read_text();
      if (!frame) return;
      if (frame->find("\"resume\"") != std::string::npos) break;
    }
    if (!c.send_text(FakeRealtime::resumed(0))) return;
    // Idle: only the client's close ends the read.
    while (c.read_text()) {
    }
    closed_by_client = true;
  });
  start();
  run_until([&] { return reached("ready"); });
  run(manager_->stop());
  manager_.reset();
  // The service may notice the close after stop has returned, so the flag is awaited and not
  // checked at once.
  run_until([&] { return closed_by_client.load(); });
  // A second upgrade would mean that the stopped session had tried to reconnect.
  EXPECT_EQ(realtime_fake_->upgrades(), 1u);
}

TEST_F(RealtimeSessionTest, WssVerifiesTheServiceAgainstTheGivenRoots) {
  realtime_fake_.reset();
  // The manager from SetUp still holds the plain listener's URL. It was never started and is
  // replaced below.
  realtime_fake_.emplace(fake_, session_->user_id(), session_->device_id(), /*tls=*/true);
  ASSERT_EQ(realtime_fake_->connect_url().rfind("wss://127.0.0.1:", 0), 0u);
  realtime_fake_->stream_events(3);
  // The public roots alone do not know the test CA: the handshake fails and nothing is upgraded.
  manager_ = make_manager(realtime_fake_->connect_url(), rt::make_ws_connector());
  start();
  run_until([&] { return reached("reconnect_wait"); });
  // The TLS handshake comes before the WebSocket upgrade, so a refused certificate must leave this
  // count at zero.
  EXPECT_EQ(realtime_fake_->upgrades(), 0u);
  run(manager_->stop());
  // With the test CA beside them the same listener is trusted and the events arrive.
  rt::WsConnectorOptions trusted;
  trusted.extra_ca_pem = fake_.ca().certificate_pem();
  manager_ = make_manager(realtime_fake_->connect_url(), rt::make_ws_connector(trusted));
  seen_.clear();
  start();
  run_until([&] { return realtime_fake_->cursor() == 3; });
  EXPECT_EQ(realtime_fake_->upgrades(), 1u);
  EXPECT_EQ(of<rt::manager_event::Business>().size(), 3u);
}

// Runs one manager through a table of failures. Failures that may pass end in reconnect_wait and
// keep the code of the service's answer where it gave one; breaches of the protocol end in
// protocol_rejected.
TEST_F(RealtimeSessionTest, FailuresEndInTheirPhases) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string phase;
    std::string code;
  };
  const std::string foreign = "ws://127.0.0.2:9/v1/connect";
  const std::vector<Case> cases = {
      {"foreign host",
       [&] {
         // The far expiry date leaves the foreign address as the reason for the refusal.
         fake_.rest().enqueue({"POST", std::string(FakeRealtime::kTicketPath)},
                              vuru::test::FakeAnswer::json(R"({"ticket":"x","connect_url":")" + foreign +
                                                           R"(","protocol_version":1,"expires_at":"2999-01-01T00:00:00Z"})"));
       },
       "protocol_rejected", "REALTIME_CONNECT_ENDPOINT_MISMATCH"},
      {"expired",
       [&] {
         fake_.rest().enqueue({"POST", std::string(FakeRealtime::kTicketPath)},
                              vuru::test::FakeAnswer::json(R"({"ticket":"x","connect_url":")" +
                                                           realtime_fake_->connect_url() +
                                                           R"(","protocol_version":1,"expires_at":"2000-01-01T00:00:00Z"})"));
       },
       "reconnect_wait", "REALTIME_TICKET_EXPIRED"},
      {"429",
       [&] {
         fake_.rest().enqueue({"POST", std::string(FakeRealtime::kTicketPath)},
                              vuru::test::FakeAnswer::json(R"({"code":"RATE_LIMITED","message":"slow down"})", 429));
       },
       "reconnect_wait", "RATE_LIMITED"},
      {"500",
       [&] {
         fake_.rest().enqueue({"POST", std::string(FakeRealtime::kTicketPath)},
                              vuru::test::FakeAnswer::json(R"({"code":"INTERNAL","message":"boom"})", 500));
       },
       "reconnect_wait", "INTERNAL"},
      {"oversized first frame",
       [&] {
         // One byte above 4 MiB: 4 * 1024 * 1024 + 1 = 4194305.
         realtime_fake_->set_script([](FakeRealtime::Connection& c, std::size_t) {
           c.send_text(std::string(4 * 1024 * 1024 + 1, ' '));
         });
       },
       "protocol_rejected", "REALTIME_FRAME_TOO_LARGE"},
      {"binary first frame",
       [&] {
         // The content would be valid JSON; the frame is refused for being binary.
         realtime_fake_->set_script([](FakeRealtime::Connection& c, std::size_t) { c.send_binary("{}"); });
       },
       "protocol_rejected", "REALTIME_BINARY_FRAME_UNSUPPORTED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous run has to end before the next answer is queued, or its reconnects could take
    // that answer. The first pass stops a manager that has not been started.
    run(manager_->stop());
    seen_.clear();
    const auto upgrades_before = realtime_fake_->upgrades();
    c.arrange();
    start();
    run_until([&] { return reached(c.phase); });
    // Keeps the newest snapshot of the expected phase. A retrying case may already have moved on
    // to other phases, which must not hide the code.
    rt::RealtimeStateSnapshot last;
    for (auto& s : states())
      if (s.phase == c.phase) last = s;
    EXPECT_EQ(last.last_error_code.value_or(""), c.code);
    // The address must be refused before anything is dialled, so the listener's count may not
    // move.
    if (c.name == "foreign host") {
      EXPECT_EQ(realtime_fake_->upgrades(), upgrades_before);
    }
  }
}

// A first 401 leads to a token refresh and one more ticket request; a second 401 is final. Two
// posts and one event show that it neither gives up early nor keeps asking.
TEST_F(RealtimeSessionTest, RejectedTwiceMeansTwoTicketRequestsThenAuthenticationRejected) {
  for (int i = 0; i < 2; ++i) {
    fake_.rest().enqueue({"POST", std::string(FakeRealtime::kTicketPath)},
                         vuru::test::FakeAnswer::json(R"({"code":"UNAUTHORIZED","message":"no"})", 401));
  }
  session_->arm_refresh();  // the one refresh between the two requests succeeds
  // Signing in has already filled the request log, so counting starts behind those entries.
  const auto before = fake_.rest().requests().size();
  start();
  run_until([&] { return reached("authentication_rejected"); });
  std::size_t posts = 0;
  const auto requests = fake_.rest().requests();
  for (std::size_t i = before; i < requests.size(); ++i)
    if (requests[i].path == FakeRealtime::kTicketPath) ++posts;
  EXPECT_EQ(posts, 2u);
  EXPECT_EQ(of<rt::manager_event::AuthenticationRejected>().size(), 1u);
}

}  // namespace
}  // namespace vuru::desktop::test

namespace vuru::desktop::test {
namespace {

// Calls the paging directly, with no session started. Since the fake's log has no end, the page
// cap is what stops the loop.
TEST_F(RealtimeSessionTest, ReconcilePagesFromTheCursorUpToTheCap) {
  std::atomic<int> pages{0};
  fake_.rest().respond({"GET", "/api/v1/realtime/events"}, [&](const vuru::test::FakeRequest& request) {
    ++pages;
    const auto at = request.query.find("after_event_id=");
    // The searched text is 15 characters long, so the number starts there; stoull stops at the
    // following ampersand. From after_event_id=0&limit=200 it reads 0.
    const std::uint64_t after = std::stoull(request.query.substr(at + 15));
    const std::string frame = FakeRealtime::event(after + 1);
    // Cuts the bare event object out of a socket frame. The match is 9 characters with its brace,
    // so adding 8 lands on the brace, and the length leaves off the frame's own closing brace.
    // This needs the event to be the frame's last member.
    const std::string event = frame.substr(frame.find("\"event\":{") + 8, frame.size() - frame.find("\"event\":{") - 9);
    // A log that never ends: every page has more.
    return vuru::test::FakeAnswer::json(R"({"events":[)" + event + R"(],"has_more":true,"next_after_event_id":)" +
                                        std::to_string(after + 1) + "}");
  });
  auto done = run(manager_->reconcile_missed_events());
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(pages.load(), static_cast<int>(rt::kReconcilePageCap));
  std::vector<std::string> queries;
  for (const auto& r : fake_.rest().requests())
    if (r.path == "/api/v1/realtime/events") queries.push_back(r.query);
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries.front(), "after_event_id=0&limit=200");
  // Each page carries one event, so the number of events equals the number of pages.
  EXPECT_EQ(of<rt::manager_event::Business>().size(), rt::kReconcilePageCap);
  // The cursor moved with the events; the pending webhooks domain is requested afterwards.
  ASSERT_TRUE(run(manager_->request_pending_reconciliation()));
  const auto reconcile = of<rt::manager_event::Reconcile>();
  ASSERT_EQ(reconcile.size(), 1u);
  // Many events marked the same domain, yet it is requested once.
  EXPECT_EQ(reconcile[0].domains, std::vector{rt::RealtimeRefreshDomain::webhooks});
}

}  // namespace
}  // namespace vuru::desktop::test
