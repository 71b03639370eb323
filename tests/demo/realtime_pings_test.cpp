// The demo's realtime channel stays up while idle: the stand-in answers the client's pings with
// pongs the client's own frame reader accepts (a client that hears nothing for its idle time ends
// the connection and reconnects).

#include "tests/fake_service/fake_realtime.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "core/realtime/frames.hpp"

namespace vuru::test {
namespace {

// Runs FakeRealtime::serve_pings over a scripted connection and judges its answers with the
// client's own frame reader. ScriptedConnection hands out its queued texts in order and records
// what is sent as text; the test then matches the recorded texts to the pings by position.
class ScriptedConnection : public FakeRealtime::Connection {
 public:
  explicit ScriptedConnection(std::deque<std::string> incoming) : incoming_(std::move(incoming)) {}
  bool send_text(const std::string& text) override {
    sent.push_back(text);
    return true;
  }
  bool send_binary(const std::string&) override { return true; }
  bool send_ping(const std::string&) override { return true; }
  // An exhausted script yields nullopt instead of waiting. The test calls serve_pings on its own
  // thread, so this end is what lets the call return.
  std::optional<std::string> read_text() override {
    if (incoming_.empty()) return std::nullopt;
    auto next = std::move(incoming_.front());
    incoming_.pop_front();
    return next;
  }
  void close() override {}
  void drop() override {}
  std::vector<std::string> sent;

 private:
  std::deque<std::string> incoming_;
};

TEST(DemoRealtimePingsTest, EveryPingIsAnsweredWithItsRequestIdAndNothingElseIs) {
  const core::realtime::ClientFrame named = core::realtime::client_frame::Ping{"0190a1b2-c3d4-7e5f-8a6b-000000000001"};
  const core::realtime::ClientFrame unnamed = core::realtime::client_frame::Ping{std::nullopt};
  const core::realtime::ClientFrame ack = core::realtime::client_frame::Ack{7};
  // Four texts go in and two answers are due. The ack and the broken JSON stand between the pings,
  // so a loop that gave up at either would send one pong, not two.
  ScriptedConnection c{{core::realtime::client_frame_to_json(named), core::realtime::client_frame_to_json(ack),
                        "not json", core::realtime::client_frame_to_json(unnamed)}};

  FakeRealtime::serve_pings(c);

  // The loop below indexes expected_ids, which has two entries, by the position in sent.
  ASSERT_EQ(c.sent.size(), 2u);
  const std::optional<std::string> expected_ids[] = {"0190a1b2-c3d4-7e5f-8a6b-000000000001", std::nullopt};
  for (std::size_t i = 0; i < c.sent.size(); ++i) {
    auto frame = core::realtime::deserialize_server_frame(c.sent[i]);
    ASSERT_TRUE(frame) << c.sent[i] << ": " << frame.error();
    ASSERT_TRUE(core::realtime::check_protocol_version(*frame));
    const auto* pong = std::get_if<core::realtime::server_frame::Pong>(&*frame);
    ASSERT_NE(pong, nullptr) << c.sent[i];
    // The optionals are compared as such: the second pong must carry no id, and an empty string
    // would not match.
    EXPECT_EQ(pong->request_id, expected_ids[i]);
    EXPECT_FALSE(pong->server_time.empty());
  }
}

}  // namespace
}  // namespace vuru::test
