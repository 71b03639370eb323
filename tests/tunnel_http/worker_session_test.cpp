/*
 * Drives the HTTP tunnel worker through a fake service stream and checks what it sends back and
 * which events it publishes. The tests push messages onto a numbered stream, wait until enough
 * responses or events have come in, and only then read the logs and compare them. A slow fake
 * target or a portal that holds its answer keeps a request open long enough to be replaced or
 * cancelled. The registration test builds its own fixture for each case, since the faulty reply
 * has to be chosen before the worker connects.
 */
#include "core/tunnel_http/worker.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "tests/tunnel_http/tunnel_fixture.hpp"

namespace vuru::test::tunnel {
namespace {

namespace ev = core::tunnel_http::event;

constexpr const char* kIdA = "0190f0e0-0000-7000-8000-00000000000a";
constexpr const char* kIdB = "0190f0e0-0000-7000-8000-00000000000b";
constexpr const char* kIdC = "0190f0e0-0000-7000-8000-00000000000c";

std::vector<pb::HttpResponse> responses(const HttpWorkStreamLog& log) {
  std::vector<pb::HttpResponse> out;
  for (const auto& m : log.received) {
    if (m.has_http_response()) out.push_back(m.http_response());
  }
  return out;
}

// The size check comes first, so the index is not used before that stream exists. `n` is a total
// since the stream opened, not a number of new answers: a second request on the same stream waits
// for 2.
bool has_responses(FakeHttpWork& work, std::size_t stream, std::size_t n) {
  return work.wait_for([&](const auto& logs) { return logs.size() > stream && responses(logs[stream]).size() >= n; });
}

// The events of one request id, as tags.
std::vector<std::string> request_events(const std::vector<core::tunnel_http::HttpWorkerEvent>& events,
                                        const std::string& id) {
  // Tags keep the order of publication, so comparing the whole vector checks order and duplicates
  // as well as presence.
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (const auto* s = e.get_if<ev::RequestStarted>(); s && s->request_id == id) out.push_back("started");
    if (const auto* c = e.get_if<ev::RequestCompleted>(); c && c->request_id == id) out.push_back("completed");
    // The reason is part of the tag, so a cancellation for another reason, such as a replacement
    // instead of a service cancel, fails the comparison.
    if (const auto* c = e.get_if<ev::RequestCancelled>(); c && c->request_id == id) out.push_back("cancelled:" + c->reason);
  }
  return out;
}

// The service's HttpRequestCancelled for `id`.
pb::ServerHttpMessage service_cancellation(const char* id, const char* reason) {
  pb::ServerHttpMessage message;
  message.mutable_http_request_cancelled()->set_request_id(id);
  message.mutable_http_request_cancelled()->set_reason(reason);
  return message;
}

// The events of a request the service cancelled: the cancellation is published as it comes in
// and again once the request's task has ended.
std::vector<std::string> cancelled_by_service(const std::string& reason) {
  return {"started", "cancelled:" + reason, "cancelled:" + reason};
}

class WorkerSessionTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so the tests can send on stream 0
  // without checking for registration again.
  void SetUp() override {
    fx.work.keep_messages();
    ASSERT_TRUE(fx.wait_registered(1));
  }
  TunnelFixture fx{1};
  FrontRoute route = route_for(web_project(), app_domain());
};

TEST_F(WorkerSessionTest, NextRequestReplacesTheCurrentOneWhoseLateAnswerIsDropped) {
  FakeAnswer slow = FakeAnswer::text("slow");
  // Keeps A open while B is sent, yet is short enough for the late answer to turn up within the
  // test.
  slow.head_delay = 300ms;
  fx.target.rest().answer({"GET", "/slow"}, slow);
  fx.target.rest().answer({"GET", "/fast"}, FakeAnswer::text("fast"));

  ASSERT_TRUE(fx.work.send(0, as_message(tunnel_request(route, kIdA, "GET", "/slow", "app.vuru.test"))));
  // A must have reached the target before B is sent; otherwise the test would not show a request
  // being replaced in the middle of its local exchange.
  ASSERT_EQ(fx.target.rest().wait_for_requests(1).size(), 1u);
  ASSERT_TRUE(fx.work.send(0, as_message(tunnel_request(route, kIdB, "GET", "/fast", "app.vuru.test"))));
  ASSERT_TRUE(has_responses(fx.work, 0, 1));
  // The slow target has answered (or seen its exchange dropped) before the next request goes out.
  fx.target.rest().wait_for_outcomes(2);
  // C serves as a marker: had A's late answer been forwarded, it would show up in the log as an
  // extra response, and the exact count of 2 below would fail.
  ASSERT_TRUE(fx.work.send(0, as_message(tunnel_request(route, kIdC, "GET", "/fast", "app.vuru.test"))));
  ASSERT_TRUE(has_responses(fx.work, 0, 2));

  const auto sent = responses(fx.work.stream(0));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].request_id(), kIdB);
  EXPECT_EQ(sent[0].body(), "fast");
  EXPECT_EQ(sent[1].request_id(), kIdC);

  // An answer reaching the service does not prove that the completion event is out, so this waits
  // for both of C's events before taking the snapshot.
  ASSERT_TRUE(fx.events->wait_for([](const auto& events) { return request_events(events, kIdC).size() >= 2; }));
  const auto events = fx.events->items();
  EXPECT_EQ(request_events(events, kIdA), (std::vector<std::string>{"started", "cancelled:REPLACED_BY_NEXT_REQUEST"}));
  EXPECT_EQ(request_events(events, kIdB), (std::vector<std::string>{"started", "completed"}));
  // A's cancellation is published before B starts.
  std::vector<std::string> order;
  // Filters the mixed event list down to the two events whose relative order matters; a repeat of
  // either would also fail the comparison.
  for (const auto& e : events) {
    if (const auto* c = e.get_if<ev::RequestCancelled>(); c && c->request_id == kIdA) order.push_back("A cancelled");
    if (const auto* s = e.get_if<ev::RequestStarted>(); s && s->request_id == kIdB) order.push_back("B started");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"A cancelled", "B started"}));
}

TEST_F(WorkerSessionTest, ServiceCancellationOfTheCurrentRequestSendsNoReply) {
  FakeAnswer slow = FakeAnswer::text("slow");
  // Longer than any wait below: the request's task ends in time only if the cancellation ends
  // its local exchange.
  slow.head_delay = std::chrono::hours{1};
  fx.target.rest().answer({"GET", "/slow"}, slow);
  fx.target.rest().answer({"GET", "/fast"}, FakeAnswer::text("fast"));
  ASSERT_TRUE(fx.work.send(0, as_message(tunnel_request(route, kIdA, "GET", "/slow", "app.vuru.test"))));
  ASSERT_EQ(fx.target.rest().wait_for_requests(1).size(), 1u);
  // Names a request that was never sent, while A is current. It goes out ahead of A's cancellation
  // on the same stream, so once A's events are in, the check that B has none means something.
  ASSERT_TRUE(fx.work.send(0, service_cancellation(kIdB, "NOT_CURRENT")));
  ASSERT_TRUE(fx.work.send(0, service_cancellation(kIdA, "CLIENT_GONE")));
  // Three events are the start and both cancellations; waiting for two would let the snapshot miss
  // the one from the request's task.
  ASSERT_TRUE(fx.events->wait_for([](const auto& events) { return request_events(events, kIdA).size() >= 3; }));
  EXPECT_EQ(request_events(fx.events->items(), kIdA), cancelled_by_service("CLIENT_GONE"));
  EXPECT_TRUE(request_events(fx.events->items(), kIdB).empty());
  // The worker is idle again and answers the next request; nothing was sent for the cancelled one.
  ASSERT_TRUE(fx.work.send(0, as_message(tunnel_request(route, kIdC, "GET", "/fast", "app.vuru.test"))));
  ASSERT_TRUE(has_responses(fx.work, 0, 1));
  const auto sent = responses(fx.work.stream(0));
  // With C answered, a count of exactly one shows that A got neither an answer nor an error reply.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request_id(), kIdC);
}

TEST_F(WorkerSessionTest, UnsupportedRouteKindIsRefusedWithoutAdmission) {
  std::size_t sent = 0;
  // One kind above and one below the values used for real routes here. `sent` picks the id and
  // then counts the replies: the first pass uses A and waits for 1, the second uses B and waits
  // for 2.
  for (int kind : {5, -1}) {
    FrontRoute odd = route;
    odd.route_kind = kind;
    odd.config_revision = 999;  // would fail admission
    ASSERT_TRUE(fx.work.send(0, as_message(tunnel_request(odd, sent == 0 ? kIdA : kIdB, "GET", "/x", "app.vuru.test"))));
    ASSERT_TRUE(has_responses(fx.work, 0, ++sent));
  }
  // Both replies are known to have arrived, so this loop cannot pass by running over nothing. The
  // error names the route kind although the revision is wrong too, which shows that the kind is
  // judged first.
  for (const auto& reply : responses(fx.work.stream(0))) {
    EXPECT_EQ(reply.status_code(), 0u);
    EXPECT_EQ(reply.error_code(), "LOCAL_REQUEST_FAILED");
    EXPECT_EQ(reply.error_message(), "Server 下发了不支持的 HTTP 路由类型");
  }
}

TEST_F(WorkerSessionTest, PortalRequestsAreRefusedWhileTheAgentHasNoDocuments) {
  FrontRoute portal = route;
  portal.route_kind = 2;
  // The refusal expected below is about the missing portal, not about this malformed id, so the
  // portal check has to win over parsing the project.
  portal.project_id = "not-a-uuid";
  ASSERT_TRUE(fx.work.send(0, as_message(tunnel_request(portal, kIdA, "GET", "/_vexlin-doc/openapi.json", "app.vuru.test"))));
  ASSERT_TRUE(has_responses(fx.work, 0, 1));
  const auto reply = responses(fx.work.stream(0)).at(0);
  EXPECT_EQ(reply.status_code(), 0u);
  EXPECT_EQ(reply.error_code(), "API_DOCUMENT_CLIENT_UPGRADE_REQUIRED");
  EXPECT_EQ(reply.error_message(), "当前 Agent 未启用项目文档 Portal 能力");
}

TEST_F(WorkerSessionTest, ShutdownStopsTheWorkerForGood) {
  pb::ServerHttpMessage shutdown;
  shutdown.mutable_http_worker_shutdown()->set_reason("DRAINING");
  shutdown.mutable_http_worker_shutdown()->set_message("维护中");
  ASSERT_TRUE(fx.work.send(0, shutdown));
  // The emptiness check guards `back()`, as the predicate may run before anything has been
  // published.
  ASSERT_TRUE(fx.events->wait_for([](const auto& events) {
    return !events.empty() && events.back().type() == "stopped";
  }));
  const auto events = fx.events->items();
  const auto tags = event_tags(events);
  // Guards the `size() - 2` below, which would wrap around on a shorter list.
  ASSERT_GE(tags.size(), 2u);
  EXPECT_EQ(tags[tags.size() - 2], "shutdown");
  const auto* s = events[events.size() - 2].get_if<ev::Shutdown>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->reason, "DRAINING");
  EXPECT_EQ(s->message, "维护中");
  // Still the first stream alone: the worker has reported its stop without opening another
  // connection.
  EXPECT_EQ(fx.work.stream_count(), 1u);
}

TEST_F(WorkerSessionTest, StreamClosedByTheServiceReconnects) {
  fx.work.close(0);
  // Streams are numbered in the order they were opened, so index 1 is the reconnection. Waiting
  // for its registration puts the disconnection in the past before the events are read.
  ASSERT_TRUE(fx.work.wait_for([](const auto& logs) { return logs.size() >= 2 && logs[1].registered; }));
  const auto events = fx.events->items();
  bool saw_closed = false;
  for (const auto& e : events) {
    if (const auto* d = e.get_if<ev::Disconnected>()) saw_closed = saw_closed || d->message == "HTTP Worker连接已关闭";
  }
  EXPECT_TRUE(saw_closed);
  const auto first = fx.work.stream(0).registration.value();
  const auto second = fx.work.stream(1).registration.value();
  // A reconnection registers under a fresh worker id instead of reusing the one from the closed
  // stream.
  EXPECT_NE(first.worker_id(), second.worker_id());
  EXPECT_EQ(second.connection_id(), "conn-T");
  EXPECT_EQ(second.protocol_version(), 2u);
  EXPECT_EQ(fx.work.stream(1).metadata.size() > 0, true);
}

struct RefusedRegistration {
  const char* name;
  // Receives the worker's own registration, so that a case can echo the right worker id or derive
  // a wrong one from it.
  std::function<pb::ServerHttpMessage(const pb::WorkerRegistration&)> reply;
  const char* message_part;
};

TEST(WorkerRegistrationTest, RefusedRegistrationsReconnectWithGrowingDelays) {
  const std::vector<RefusedRegistration> cases = {
      {"zero time-out",
       [](const pb::WorkerRegistration& r) {
         pb::ServerHttpMessage m;
         *m.mutable_http_worker_registered() = default_http_limits();
         // Echoes the correct id, leaving the zero time-out as the one thing to refuse.
         m.mutable_http_worker_registered()->set_worker_id(r.worker_id());
         m.mutable_http_worker_registered()->set_request_timeout_seconds(0);
         return m;
       },
       "LOCAL_REQUEST_FAILED：Server下发的HTTP请求超时必须大于0"},
      {"other worker id",
       [](const pb::WorkerRegistration& r) {
         pb::ServerHttpMessage m;
         *m.mutable_http_worker_registered() = default_http_limits();
         std::string id = r.worker_id();
         // Changes the last character only, and always to a different one: an id ending in "b"
         // then ends in "a", and one ending in "a" ends in "A". The length stays the same, so the
         // ids must really be compared, with case counting.
         id.back() = id.back() == 'a' ? 'A' : 'a';
         m.mutable_http_worker_registered()->set_worker_id(id);
         return m;
       },
       "Server返回了与当前Worker不一致的worker_id"},
      {"request first",
       [](const pb::WorkerRegistration&) {
         pb::ServerHttpMessage m;
         m.mutable_http_request()->set_request_id("x");
         return m;
       },
       "HttpWorkStream第一条服务端消息不是HttpWorkerRegistered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply is in place before the worker's first registration.
    TunnelFixture fx{1, nullptr, nullptr, [&c](FakeHttpWork& work) {
                       // The stored callback keeps its own copy of the reply function and so does
                       // not depend on the reference to `c`.
                       work.set_registration_reply([reply = c.reply](const pb::WorkerRegistration& r) { return reply(r); });
                     }};
    ASSERT_TRUE(fx.events->wait_for([](const auto& events) {
      std::size_t n = 0;
      for (const auto& e : events) n += e.type() == "reconnecting" ? 1 : 0;
      return n >= 4;
    }));
    std::vector<std::uint64_t> delays;
    bool saw_message = false;
    for (const auto& e : fx.events->items()) {
      if (const auto* r = e.get_if<ev::Reconnecting>()) delays.push_back(r->delay_seconds);
      if (const auto* d = e.get_if<ev::Disconnected>()) {
        // Looks for a part of the message, so text around the expected words does not matter, and
        // one matching disconnection is enough.
        saw_message = saw_message || d->message.find(c.message_part) != std::string::npos;
      }
      EXPECT_NE(e.type(), "registered");
    }
    EXPECT_TRUE(saw_message);
    ASSERT_GE(delays.size(), 4u);
    // The delay doubles after each refused registration: 1, 2, 4, 8 seconds. More attempts may
    // have been logged by now, so only the first four are compared; the size check above keeps
    // `begin() + 4` in range.
    EXPECT_EQ(std::vector<std::uint64_t>(delays.begin(), delays.begin() + 4), (std::vector<std::uint64_t>{1, 2, 4, 8}));
  }
}


// A portal that answers each request only once released.
class HeldPortal : public core::tunnel_http::PortalServer {
 public:
  core::CoreResult<core::tunnel_http::PortalResponse> serve(const core::Uuid&, const core::tunnel_http::PortalRequest&,
                                                            std::uint64_t) override {
    std::unique_lock lock{mutex_};
    // The call is counted and announced before blocking, so a test can learn that the request is
    // inside the portal while its answer is still held.
    ++calls_;
    changed_.notify_all();
    // Waiting gives up the mutex, which lets `wait_calls` and `release` in. There is no time-out,
    // so a call stays here until `release` runs.
    changed_.wait(lock, [&] { return released_; });
    core::tunnel_http::PortalResponse answer;
    answer.status = 200;
    answer.body = "portal";
    return answer;
  }
  bool wait_calls(int n) {
    std::unique_lock lock{mutex_};
    return changed_.wait_for(lock, kBound, [&] { return calls_ >= n; });
  }
  void release() {
    std::lock_guard lock{mutex_};
    // Never set back to false: later calls answer at once, and releasing a second time changes
    // nothing.
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  bool released_ = false;
};

class PortalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx.work.keep_messages();
    ASSERT_TRUE(fx.wait_registered(1));
    route.route_kind = 2;
  }
  // Runs even when an ASSERT has ended the test early. Without it a call still held in the portal
  // would block its thread while the fixture is being destroyed.
  void TearDown() override { portal->release(); }
  // Must stay above `fx`: members are initialised in declaration order, and `fx` is given this
  // pointer.
  std::shared_ptr<HeldPortal> portal = std::make_shared<HeldPortal>();
  TunnelFixture fx{1, nullptr, portal};
  FrontRoute route = route_for(web_project(), app_domain());
};

// The portal's answer is handed back from a blocking thread: a cancellation that comes first ends
// the request without it, and the answer that comes later is never sent.
TEST_F(PortalSessionTest, ACancelledPortalRequestEndsWithoutWaitingForItsAnswer) {
  ASSERT_TRUE(fx.work.send(0, as_message(tunnel_request(route, kIdA, "GET", "/_vexlin-doc/", "app.vuru.test"))));
  // Makes sure the portal is already holding A when the cancellation goes out, so the request is
  // cancelled during the call and not before it.
  ASSERT_TRUE(portal->wait_calls(1));
  ASSERT_TRUE(fx.work.send(0, service_cancellation(kIdA, "CLIENT_GONE")));
  // The request task itself reports the cancellation, while the portal still holds its answer.
  ASSERT_TRUE(fx.events->wait_for([](const auto& events) { return request_events(events, kIdA).size() >= 3; }));
  EXPECT_EQ(request_events(fx.events->items(), kIdA), cancelled_by_service("CLIENT_GONE"));
  // Only now can A's answer come back, after its request has ended. B, sent next, is not held,
  // because the portal stays released.
  portal->release();
  ASSERT_TRUE(fx.work.send(0, as_message(tunnel_request(route, kIdB, "GET", "/_vexlin-doc/", "app.vuru.test"))));
  ASSERT_TRUE(portal->wait_calls(2));
  ASSERT_TRUE(has_responses(fx.work, 0, 1));
  const auto sent = responses(fx.work.stream(0));
  // Exactly one response, and it is B's: A's late answer was dropped and not sent under either id.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request_id(), kIdB);
  EXPECT_EQ(sent[0].status_code(), 200u);
  EXPECT_EQ(sent[0].body(), "portal");
}

}  // namespace
}  // namespace vuru::test::tunnel
