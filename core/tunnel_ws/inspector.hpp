/*
 * Feeds, stores and serves a live view of tunnelled WebSocket traffic. The relay side reports a
 * connection by id through open_session, mark_handshake, record_frame and finish_session; readers
 * get copies through list and detail as plain structs that describe their own JSON fields. Two
 * broadcast channels run beside the stored state: one tells observers that something changed, the
 * other carries disconnect requests to whoever holds the connection. open_session has to come
 * first for a connection, because it alone brings the metadata and the later calls carry just the
 * id.
 */
#pragma once
// WebSocketInspector: the in-memory record of the WebSocket connections tunnelled to this device:
// each connection's metadata, its handshake headers with credentials masked, and a bounded window
// of its latest frames. Nothing is written to disk. One inspector serves the whole application;
// it starts disabled and each worker registration configures it (the last one wins).
//
// Memory: at most 262144 payload bytes are kept per frame, at most max_frame_records frames per
// session, at most max_memory_bytes of frame cost overall (Base64 length + preview length + 128
// per frame), and a soft cap of 500 sessions (active sessions are never evicted).
//
// One mutex guards the state; every operation takes it once, only for in-memory work, and sends
// its event after releasing it. A holder that fails half-way marks the lock damaged: from then on
// every operation fails with "WebSocket Inspector 内存锁已经损坏". Errors are CoreError::Capture.
// All members may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/json/json.hpp"
#include "core/sync/broadcast.hpp"
#include "core/sync/poisonable.hpp"

namespace vexlin::vuru::v1 {
// A forward declaration is enough because open_session takes the message by reference. Includers
// are spared the generated protobuf header; code that builds or reads the message must include it.
class WebSocketOpen;
}

namespace vuru::core::tunnel_ws {

enum class WebSocketInspectorStatus { opening = 0, active = 1, closed = 2, failed = 3 };
enum class WebSocketInspectorDirection { public_to_local = 0, local_to_public = 1 };

}  // namespace vuru::core::tunnel_ws

// The tunnel_ws namespace is closed around these specializations because a template can only be
// specialized from a namespace that encloses it. They must also stay above the structs whose JSON
// uses the enums.
template <>
struct vuru::core::json::EnumTraits<vuru::core::tunnel_ws::WebSocketInspectorStatus> {
  using S = vuru::core::tunnel_ws::WebSocketInspectorStatus;
  // The array's size is deduced, so nothing in the table itself flags an enumerator left out.
  // Extend it together with the enum.
  static constexpr std::array variants = {std::pair{S::opening, std::string_view{"opening"}},
                                          std::pair{S::active, std::string_view{"active"}},
                                          std::pair{S::closed, std::string_view{"closed"}},
                                          std::pair{S::failed, std::string_view{"failed"}}};
};

template <>
struct vuru::core::json::EnumTraits<vuru::core::tunnel_ws::WebSocketInspectorDirection> {
  using D = vuru::core::tunnel_ws::WebSocketInspectorDirection;
  static constexpr std::array variants = {std::pair{D::public_to_local, std::string_view{"public_to_local"}},
                                          std::pair{D::local_to_public, std::string_view{"local_to_public"}}};
};

namespace vuru::core::tunnel_ws {

inline constexpr std::size_t kInspectorEventCapacity = 512;
inline constexpr std::size_t kInspectorDisconnectCapacity = 64;
inline constexpr std::size_t kInspectorSoftSessionCap = 500;
// Base64 grows what is kept by a third: 262144 bytes become 349528 characters, so a full frame
// without a preview costs 349656 with the fixed overhead.
inline constexpr std::size_t kInspectorMaxStoredPayloadBytes = 262144;
// Gives even an empty frame a cost, so a stream of empty pings still counts towards the memory
// limit. A text frame "hello" costs 8 Base64 characters + 5 preview bytes + 128 = 141.
inline constexpr std::uint64_t kInspectorFrameOverheadBytes = 128;
inline constexpr std::uint64_t kInspectorMaxPageSize = 500;
// In RFC 6455 this code means that an endpoint is going away; it is one that a Close frame may
// carry.
inline constexpr std::uint16_t kInspectorDisconnectCode = 1001;
// A Close frame leaves 123 bytes for its reason, after the two of the code. This text takes 43 in
// UTF-8; keep a replacement within that limit.
inline constexpr std::string_view kInspectorDisconnectReason = "开发者从WebSocket Inspector主动断开";

// Serves both as the stored summary of a session and as the row handed to readers, so a field
// added here reaches the list and the detail alike.
struct WebSocketInspectorSessionView {
  Uuid websocket_id;
  Uuid request_id;
  Uuid project_id;
  Uuid domain_id;
  WebSocketInspectorStatus status = WebSocketInspectorStatus::opening;
  std::string public_scheme;
  std::string public_host;
  std::string public_path_and_query;
  std::string upstream_path_and_query;
  std::string source_ip;
  std::string request_origin;
  Timestamp opened_at;
  std::optional<Timestamp> closed_at;
  // Optional because a Close frame may come without a code, and a connection may end without a
  // Close frame; no number has to stand for either case.
  std::optional<std::uint16_t> close_code;
  std::optional<std::string> close_reason;
  // Held as a number because list rows carry no frames to count.
  std::uint64_t frame_count = 0;
  std::uint64_t upstream_bytes = 0;
  std::uint64_t downstream_bytes = 0;
  std::optional<std::string> error_code;

  static constexpr std::string_view json_name = "WebSocketInspectorSessionView";
  // Has to follow the members, since a static member's initializer can only name those already
  // declared. A member missing from this list is missing from the JSON.
  static constexpr auto json_fields = json::fields(
      json::field("websocket_id", &WebSocketInspectorSessionView::websocket_id),
      json::field("request_id", &WebSocketInspectorSessionView::request_id),
      json::field("project_id", &WebSocketInspectorSessionView::project_id),
      json::field("domain_id", &WebSocketInspectorSessionView::domain_id),
      json::field("status", &WebSocketInspectorSessionView::status),
      json::field("public_scheme", &WebSocketInspectorSessionView::public_scheme),
      json::field("public_host", &WebSocketInspectorSessionView::public_host),
      json::field("public_path_and_query", &WebSocketInspectorSessionView::public_path_and_query),
      json::field("upstream_path_and_query", &WebSocketInspectorSessionView::upstream_path_and_query),
      json::field("source_ip", &WebSocketInspectorSessionView::source_ip),
      json::field("request_origin", &WebSocketInspectorSessionView::request_origin),
      json::field("opened_at", &WebSocketInspectorSessionView::opened_at),
      json::field("closed_at", &WebSocketInspectorSessionView::closed_at),
      json::field("close_code", &WebSocketInspectorSessionView::close_code),
      json::field("close_reason", &WebSocketInspectorSessionView::close_reason),
      json::field("frame_count", &WebSocketInspectorSessionView::frame_count),
      json::field("upstream_bytes", &WebSocketInspectorSessionView::upstream_bytes),
      json::field("downstream_bytes", &WebSocketInspectorSessionView::downstream_bytes),
      json::field("error_code", &WebSocketInspectorSessionView::error_code));
};

struct WebSocketInspectorHeader {
  std::string name;
  std::string value;
  // Lets a reader tell a masked value from a header that really arrived with the same text.
  bool redacted = false;

  static constexpr std::string_view json_name = "WebSocketInspectorHeader";
  static constexpr auto json_fields = json::fields(json::field("name", &WebSocketInspectorHeader::name),
                                                   json::field("value", &WebSocketInspectorHeader::value),
                                                   json::field("redacted", &WebSocketInspectorHeader::redacted));
};

struct WebSocketInspectorFrame {
  std::uint64_t sequence = 0;
  WebSocketInspectorDirection direction = WebSocketInspectorDirection::public_to_local;
  std::string frame_type;  // "UNSPECIFIED", "TEXT", "BINARY", "PING", "PONG"
  Timestamp occurred_at;
  std::uint64_t payload_size = 0;
  // Base64 because a payload may be arbitrary bytes, which a JSON string cannot hold.
  std::string payload_base64;
  std::optional<std::string> text_preview;
  bool truncated = false;

  // Base64 length + preview length + 128.
  std::uint64_t cost() const noexcept;

  static constexpr std::string_view json_name = "WebSocketInspectorFrame";
  static constexpr auto json_fields = json::fields(
      json::field("sequence", &WebSocketInspectorFrame::sequence),
      json::field("direction", &WebSocketInspectorFrame::direction),
      json::field("frame_type", &WebSocketInspectorFrame::frame_type),
      json::field("occurred_at", &WebSocketInspectorFrame::occurred_at),
      json::field("payload_size", &WebSocketInspectorFrame::payload_size),
      json::field("payload_base64", &WebSocketInspectorFrame::payload_base64),
      json::field("text_preview", &WebSocketInspectorFrame::text_preview),
      json::field("truncated", &WebSocketInspectorFrame::truncated));
};

// Owns copies of everything, so it can be turned into JSON after the lock is released while the
// session goes on changing.
struct WebSocketInspectorDetail {
  WebSocketInspectorSessionView summary;
  std::vector<WebSocketInspectorHeader> request_headers;
  std::vector<WebSocketInspectorHeader> response_headers;
  std::vector<WebSocketInspectorFrame> frames;  // oldest first

  // The compact JSON text for the detail command.
  Result<std::string, json::Error> to_json() const;

  static constexpr std::string_view json_name = "WebSocketInspectorDetail";
  static constexpr auto json_fields = json::fields(
      json::field("summary", &WebSocketInspectorDetail::summary),
      json::field("request_headers", &WebSocketInspectorDetail::request_headers),
      json::field("response_headers", &WebSocketInspectorDetail::response_headers),
      json::field("frames", &WebSocketInspectorDetail::frames));
};

struct WebSocketInspectorListPage {
  std::vector<WebSocketInspectorSessionView> items;  // newest first
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
  // The switch, the limits and the current usage travel with each page because the inspector has
  // no other getter for them.
  bool enabled = false;
  std::uint64_t max_frame_records = 0;
  std::uint64_t max_memory_bytes = 0;
  std::uint64_t estimated_memory_bytes = 0;

  static constexpr std::string_view json_name = "WebSocketInspectorListPage";
  static constexpr auto json_fields = json::fields(
      json::field("items", &WebSocketInspectorListPage::items), json::field("total", &WebSocketInspectorListPage::total),
      json::field("offset", &WebSocketInspectorListPage::offset), json::field("limit", &WebSocketInspectorListPage::limit),
      json::field("enabled", &WebSocketInspectorListPage::enabled),
      json::field("max_frame_records", &WebSocketInspectorListPage::max_frame_records),
      json::field("max_memory_bytes", &WebSocketInspectorListPage::max_memory_bytes),
      json::field("estimated_memory_bytes", &WebSocketInspectorListPage::estimated_memory_bytes));
};

// `changed` (with the ids) or `cleared`.
struct WebSocketInspectorEvent {
  enum class Kind { changed, cleared };
  Kind kind = Kind::changed;
  // Meaningful for `changed` alone; check the kind before using either id.
  Uuid websocket_id;
  Uuid project_id;

  // {"type":"changed","websocket_id":...,"project_id":...} or {"type":"cleared"}.
  boost::json::value to_json() const;
};

// Goes out on a broadcast, so a receiver must compare websocket_id with its own connection before
// acting on it.
struct WebSocketInspectorDisconnectRequest {
  Uuid websocket_id;
  std::uint16_t close_code = kInspectorDisconnectCode;
  // Braces are required: a string_view converts to std::string only explicitly, so "=" would not
  // compile.
  std::string reason{kInspectorDisconnectReason};
};

// A header as received: name and value bytes.
using InspectorHeaderBytes = std::pair<std::string, std::string>;

class WebSocketInspector {
 public:
  using Events = sync::Broadcast<WebSocketInspectorEvent>;
  using Disconnects = sync::Broadcast<WebSocketInspectorDisconnectRequest>;

  WebSocketInspector();  // disabled, limits 0
  // A copy would have its own state and channels, and subscribers of one would miss what happens
  // in the other.
  WebSocketInspector(const WebSocketInspector&) = delete;
  WebSocketInspector& operator=(const WebSocketInspector&) = delete;

  CoreResult<void> configure(bool enabled, std::uint64_t max_frame_records, std::uint64_t max_memory_bytes);
  CoreResult<void> open_session(const ::vexlin::vuru::v1::WebSocketOpen& open);
  CoreResult<void> mark_handshake(const Uuid& websocket_id, const std::vector<InspectorHeaderBytes>& headers);
  // The payload is only borrowed for the call, since a stored frame owns its strings. The frame
  // type comes as a raw number, so values beyond the known ones can arrive; 7 reads as
  // "UNSPECIFIED".
  CoreResult<void> record_frame(const Uuid& websocket_id, WebSocketInspectorDirection direction,
                                std::uint32_t frame_type, std::string_view payload);
  CoreResult<void> finish_session(const Uuid& websocket_id, WebSocketInspectorStatus status,
                                  std::optional<std::uint16_t> close_code, std::optional<std::string> close_reason,
                                  std::optional<std::string> error_code, std::uint64_t upstream_bytes,
                                  std::uint64_t downstream_bytes);
  CoreResult<WebSocketInspectorListPage> list(std::optional<Uuid> project_id,
                                              std::optional<WebSocketInspectorStatus> status,
                                              std::optional<std::string> search, std::uint64_t offset,
                                              std::uint64_t limit) const;
  // An empty optional means that no record has this id, which is distinct from an error.
  CoreResult<std::optional<WebSocketInspectorDetail>> detail(const Uuid& websocket_id) const;
  // Whether a record was removed; an active session cannot be deleted.
  CoreResult<bool> remove(const Uuid& websocket_id);
  CoreResult<void> clear();
  // Success speaks for the request alone; the result cannot tell whether the connection has ended.
  CoreResult<void> disconnect(const Uuid& websocket_id);

  // Does not touch the locked state. Subscribe before calling list, so that a change between the
  // two arrives as an event.
  Events::Receiver subscribe() const { return events_.subscribe(); }
  Disconnects::Receiver subscribe_disconnects() const { return disconnects_.subscribe(); }

  void poison_for_test() noexcept { state_.poison_for_test(); }

 private:
  struct Session {
    WebSocketInspectorSessionView summary;
    std::vector<WebSocketInspectorHeader> request_headers;
    std::vector<WebSocketInspectorHeader> response_headers;
    std::deque<WebSocketInspectorFrame> frames;
  };
  // Has no locking of its own: its methods expect the caller to hold the mutex and must not take
  // it again.
  struct State {
    std::unordered_map<Uuid, Session> sessions;
    // The map has no order, so age is kept here. Adding or removing a session must update both, or
    // an id is left without its record.
    std::deque<Uuid> opening_order;
    bool enabled = false;
    std::uint64_t max_frame_records = 0;
    std::uint64_t max_memory_bytes = 0;
    // A running total, which saves recounting the frames. Add and subtract the same cost() for a
    // frame: the type is unsigned, so subtracting too much wraps to a huge value.
    std::uint64_t estimated_memory_bytes = 0;
    // Shared by the sessions rather than kept in each, so interleaved connections leave gaps in
    // one another's numbering.
    std::uint64_t last_sequence = 0;

    // The id must outlive the removal, so pass a copy rather than a reference into opening_order
    // or a Session.
    void remove_session(const Uuid& id);
    // With a limit of 300 and three frames of 141, the total of 423 is over; dropping one leaves
    // 282, which fits.
    void evict_to_memory_limit();
  };

  // Mutable because list and detail are const but still have to lock.
  mutable sync::PoisonableMutex<State> state_;
  // Both senders sit outside the locked state, so sending needs no lock and a woken subscriber can
  // call list at once.
  Events::Sender events_{kInspectorEventCapacity};
  Disconnects::Sender disconnects_{kInspectorDisconnectCapacity};
};

// The inspector text of a RequestOrigin value.
std::string_view request_origin_text(int origin) noexcept;

// The inspector text of a FrameType value (0 to 4); "UNSPECIFIED" for any other.
std::string_view frame_type_text(std::uint32_t frame_type) noexcept;

}  // namespace vuru::core::tunnel_ws
