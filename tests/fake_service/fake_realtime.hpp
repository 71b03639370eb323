#pragma once
// FakeRealtime: the realtime side of the fake service. It answers POST
// /api/v1/realtime/connection-tickets on the fake's REST listener with a fresh ticket whose
// connect_url is its own WebSocket listener (ws://127.0.0.1:<port>/v1/connect), and accepts
// WebSocket upgrades there, refusing any ticket it did not issue. Each accepted connection runs
// the test's script on a thread of its own with a small blocking API.
//
// Queued REST answers on the ticket route (service.rest().enqueue) go before the responder, so a
// test scripts failures of the ticket request that way.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake_service/fake_service.hpp"

namespace vuru::test {

class FakeRealtime {
 public:
  static constexpr std::string_view kTicketPath = "/api/v1/realtime/connection-tickets";

  // One accepted connection, as the script sees it. Every call blocks; false / none once the
  // connection is gone.
  class Connection {
   public:
    virtual ~Connection() = default;
    virtual bool send_text(const std::string& text) = 0;
    virtual bool send_binary(const std::string& bytes) = 0;
    virtual bool send_ping(const std::string& payload) = 0;
    // The next text message of the client (pings answered by the library, pongs skipped).
    virtual std::optional<std::string> read_text() = 0;
    // A close message, then the end.
    virtual void close() = 0;
    // The TCP connection torn down without a close message.
    virtual void drop() = 0;
  };
  using Script = std::function<void(Connection&, std::size_t connection_index)>;

  // With `tls`, the listener speaks wss with the fake service's localhost leaf (signed by its
  // test CA) and the connect URL is wss://127.0.0.1:<port>/v1/connect.
  // `port` 0: one the OS picks.
  FakeRealtime(FakeService& service, std::string user_id, std::string device_id, bool tls = false,
               std::uint16_t port = 0);
  ~FakeRealtime();
  FakeRealtime(const FakeRealtime&) = delete;
  FakeRealtime& operator=(const FakeRealtime&) = delete;

  std::string connect_url() const;
  // The user and device the hello names from the next connection on (before any connects: the
  // listener can exist before the session it serves).
  void set_identity(std::string user_id, std::string device_id) {
    user_id_ = std::move(user_id);
    device_id_ = std::move(device_id);
  }
  void set_script(Script script);

  // The hello frame the fake sends (its user and device unless given).
  std::string hello(std::uint64_t resume_after, std::uint64_t max_frame_size = 65536,
                    std::uint64_t heartbeat = 30, std::uint64_t idle = 90) const;
  static std::string resumed(std::uint64_t after);
  // An event frame of `type` with a message id derived from the event id.
  static std::string event(std::uint64_t event_id, std::string_view type = "webhook.inbox.item_received");
  static std::string acked(std::uint64_t event_id);
  // The service's pong for a client's ping frame, with the ping's request id; none for any other
  // frame.
  static std::optional<std::string> pong_for(std::string_view client_frame);
  // Reads the client's frames until the connection ends, answering each ping as the service does
  // (a client that hears nothing for its idle time ends the connection).
  static void serve_pings(Connection& c);

  // The standard script: hello at the cursor, wait for resume, resumed, then events
  // cursor+1..`last`, each followed by reading its ack (the cursor follows the acks); the
  // connection drops after `drop_after` on the first connection when given, else stays open.
  void stream_events(std::uint64_t last, std::optional<std::uint64_t> drop_after = std::nullopt);

  std::uint64_t cursor() const { return cursor_->load(); }
  void set_cursor(std::uint64_t value) { cursor_->store(value); }
  std::size_t tickets_issued() const { return tickets_->load(); }
  std::size_t upgrades() const;
  // Every text message received from clients, in order.
  std::vector<std::string> client_frames() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<std::atomic<std::uint64_t>> cursor_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::size_t>> tickets_ = std::make_shared<std::atomic<std::size_t>>(0);
  bool tls_ = false;
  std::string user_id_;
  std::string device_id_;
};

}  // namespace vuru::test
