/*
 * Keeps an in-memory record of tunnelled WebSocket sessions and their latest frames, bounded by a
 * frame count per session and a memory estimate over all sessions. A session is added by
 * open_session, becomes active in mark_handshake, collects frames in record_frame and gets its
 * final figures in finish_session; calls for an unknown id succeed without effect in the last
 * three. All of them share one locked state, in which sessions and opening_order must hold the
 * same ids. Changes are announced through events_, while disconnect only passes a request on
 * through disconnects_.
 */
#include "core/tunnel_ws/inspector.hpp"

#include "agent_tunnel.pb.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/common/saturating.hpp"
#include "core/tunnel_ws/text_util.hpp"

namespace vuru::core::tunnel_ws {
namespace {

constexpr std::string_view kDamaged = "WebSocket Inspector 内存锁已经损坏";
constexpr std::array<std::string_view, 5> kRedactedNames = {"authorization", "proxy-authorization", "cookie",
                                                            "set-cookie", "x-api-key"};

CoreError damaged() { return CoreError::capture(std::string(kDamaged)); }

// Stops at zero, so 5 minus 8 gives 0. A wrapped result would be a huge memory estimate, and
// evict_to_memory_limit would then throw away every frame.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

std::vector<WebSocketInspectorHeader> header_records(const std::vector<InspectorHeaderBytes>& headers) {
  std::vector<WebSocketInspectorHeader> out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    WebSocketInspectorHeader record;
    record.name = utf8_lossy(name);
    const std::string lower = ascii_lower(record.name);
    // The list is lower case, so the lowered name is compared and "Cookie" or "COOKIE" is redacted
    // too. The real value of such a header is not stored in the record.
    record.redacted = std::find(kRedactedNames.begin(), kRedactedNames.end(), lower) != kRedactedNames.end();
    record.value = record.redacted ? std::string("<redacted>") : utf8_lossy(value);
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace

std::string_view request_origin_text(int origin) noexcept {
  switch (origin) {
    case 2: return "NETWORK_COMPOSER";
    case 3: return "NETWORK_REPLAY";
    case 4: return "DOCUMENT_COMPOSER";
    case 5: return "WEBHOOK_REPLAY";
    default: return "EXTERNAL_REQUEST";
  }
}

std::string_view frame_type_text(std::uint32_t frame_type) noexcept {
  switch (frame_type) {
    case 1: return "TEXT";
    case 2: return "BINARY";
    case 3: return "PING";
    case 4: return "PONG";
    default: return "UNSPECIFIED";
  }
}

// The estimate adds this amount when a frame is stored and subtracts it when the frame goes, so
// the payload fields must not change in between. A 300-byte text frame costs 400 bytes of base64,
// 300 of preview and the fixed overhead.
std::uint64_t WebSocketInspectorFrame::cost() const noexcept {
  return payload_base64.size() + (text_preview ? text_preview->size() : 0) + kInspectorFrameOverheadBytes;
}

Result<std::string, json::Error> WebSocketInspectorDetail::to_json() const { return json::to_text(*this); }

boost::json::value WebSocketInspectorEvent::to_json() const {
  boost::json::object out;
  // A cleared event concerns all sessions and is sent with default ids, so they are left out of
  // the JSON.
  if (kind == Kind::cleared) {
    out["type"] = "cleared";
    return out;
  }
  out["type"] = "changed";
  out["websocket_id"] = websocket_id.to_string();
  out["project_id"] = project_id.to_string();
  return out;
}

// Call with the lock held. The id must not refer to an element of sessions or opening_order,
// because it is still compared after the session is erased and while opening_order is being
// shifted. The frame costs are subtracted first, since the frames vanish with the session.
void WebSocketInspector::State::remove_session(const Uuid& id) {
  const auto it = sessions.find(id);
  if (it == sessions.end()) return;
  for (const auto& frame : it->second.frames) estimated_memory_bytes = saturating_sub(estimated_memory_bytes, frame.cost());
  sessions.erase(it);
  opening_order.erase(std::remove(opening_order.begin(), opening_order.end(), id), opening_order.end());
}

// Drops the oldest frame across all sessions until the estimate fits. Frames are appended in
// sequence order, so comparing the front frame of each session is enough to find it. A frame that
// alone exceeds the limit is removed as well, even if it was just recorded. Sessions themselves
// stay, and the loop ends once no frames are left.
void WebSocketInspector::State::evict_to_memory_limit() {
  while (estimated_memory_bytes > max_memory_bytes) {
    Session* oldest = nullptr;
    for (auto& [id, session] : sessions) {
      if (session.frames.empty()) continue;
      if (oldest == nullptr || session.frames.front().sequence < oldest->frames.front().sequence) oldest = &session;
    }
    if (oldest == nullptr) break;
    estimated_memory_bytes = saturating_sub(estimated_memory_bytes, oldest->frames.front().cost());
    oldest->frames.pop_front();
    oldest->summary.frame_count = oldest->frames.size();
  }
}

WebSocketInspector::WebSocketInspector() = default;

CoreResult<void> WebSocketInspector::configure(bool enabled, std::uint64_t max_frame_records,
                                               std::uint64_t max_memory_bytes) {
  // Zero limits are accepted only when disabling, and this check runs before any state is touched,
  // so a refused configuration leaves the old one in force.
  if (enabled && (max_frame_records == 0 || max_memory_bytes == 0)) {
    return CoreError::capture("Server启用WebSocket Inspector时必须下发有效帧数和内存限制");
  }
  auto state = state_.lock();
  if (!state) return damaged();
  state->enabled = enabled;
  state->max_frame_records = max_frame_records;
  state->max_memory_bytes = max_memory_bytes;
  // The estimate is rebuilt from the frames that survive, which saves tracking each removal below.
  std::uint64_t total = 0;
  for (auto& [id, session] : state->sessions) {
    // Disabling discards the frames but keeps the session summaries. When the limit shrinks from 5
    // to 3, the two oldest frames of a full session go.
    if (!enabled) session.frames.clear();
    while (session.frames.size() > max_frame_records) session.frames.pop_front();
    session.summary.frame_count = session.frames.size();
    for (const auto& frame : session.frames) total = saturating_add(total, frame.cost());
  }
  state->estimated_memory_bytes = total;
  if (enabled) state->evict_to_memory_limit();
  return {};
}

CoreResult<void> WebSocketInspector::open_session(const ::vexlin::vuru::v1::WebSocketOpen& open) {
  std::array<Uuid, 4> ids;
  // The order fixes the meaning of the ids array: 0 is the WebSocket, 1 the request, 2 the project
  // and 3 the domain. Parsing comes before the enabled check, so a malformed id is an error even
  // while the inspector is off.
  const std::array<std::pair<std::string_view, const std::string*>, 4> fields = {
      std::pair{std::string_view{"websocket_id"}, &open.websocket_id()},
      std::pair{std::string_view{"request_id"}, &open.request_id()},
      std::pair{std::string_view{"project_id"}, &open.project_id()},
      std::pair{std::string_view{"domain_id"}, &open.domain_id()}};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto id = Uuid::parse(*fields[i].second);
    if (!id) return CoreError::capture(std::string(fields[i].first) + " 不是有效 UUID");
    ids[i] = *id;
  }
  {
    auto state = state_.lock();
    if (!state) return damaged();
    // A duplicate id leaves the existing record untouched and sends no event.
    if (!state->enabled || state->sessions.contains(ids[0])) return {};
    // Makes room by removing the session opened earliest among those that are not active. If all
    // are active, the loop gives up and the new session is added anyway, so the cap can be
    // exceeded.
    while (state->sessions.size() >= kInspectorSoftSessionCap) {
      // Holds a copy, because remove_session changes opening_order, where the id was found.
      std::optional<Uuid> victim;
      for (const auto& id : state->opening_order) {
        if (state->sessions.at(id).summary.status != WebSocketInspectorStatus::active) {
          victim = id;
          break;
        }
      }
      if (!victim) break;
      state->remove_session(*victim);
    }
    Session session;
    WebSocketInspectorSessionView& s = session.summary;
    s.websocket_id = ids[0];
    s.request_id = ids[1];
    s.project_id = ids[2];
    s.domain_id = ids[3];
    s.status = WebSocketInspectorStatus::opening;
    s.public_scheme = open.public_scheme();
    s.public_host = open.public_host();
    s.public_path_and_query = open.public_path_and_query();
    s.upstream_path_and_query = open.path_and_query();
    s.source_ip = open.source_ip();
    s.request_origin = std::string(request_origin_text(open.request_origin()));
    s.opened_at = Timestamp::now_utc();
    std::vector<InspectorHeaderBytes> headers;
    for (const auto& h : open.headers()) headers.emplace_back(h.name(), h.value());
    session.request_headers = header_records(headers);
    state->opening_order.push_back(ids[0]);
    state->sessions.emplace(ids[0], std::move(session));
  }
  // Sent after the block has ended and released the lock, so a receiver that reads the state at
  // once does not have to wait for this call.
  events_.send(WebSocketInspectorEvent{WebSocketInspectorEvent::Kind::changed, ids[0], ids[2]});
  return {};
}

CoreResult<void> WebSocketInspector::mark_handshake(const Uuid& websocket_id,
                                                    const std::vector<InspectorHeaderBytes>& headers) {
  Uuid project_id;
  {
    auto state = state_.lock();
    if (!state) return damaged();
    const auto it = state->sessions.find(websocket_id);
    if (it == state->sessions.end()) return {};
    it->second.summary.status = WebSocketInspectorStatus::active;
    it->second.response_headers = header_records(headers);
    project_id = it->second.summary.project_id;
  }
  events_.send(WebSocketInspectorEvent{WebSocketInspectorEvent::Kind::changed, websocket_id, project_id});
  return {};
}

CoreResult<void> WebSocketInspector::record_frame(const Uuid& websocket_id, WebSocketInspectorDirection direction,
                                                  std::uint32_t frame_type, std::string_view payload) {
  Uuid project_id;
  {
    auto state = state_.lock();
    if (!state) return damaged();
    if (!state->enabled || state->max_frame_records == 0 || state->max_memory_bytes == 0) return {};
    const auto it = state->sessions.find(websocket_id);
    if (it == state->sessions.end()) return {};
    Session& session = it->second;
    // The number is shared by all sessions, which lets eviction compare ages between them. It
    // stays at the maximum instead of wrapping to 0, which would make new frames look oldest.
    if (state->last_sequence != std::numeric_limits<std::uint64_t>::max()) ++state->last_sequence;

    WebSocketInspectorFrame frame;
    frame.sequence = state->last_sequence;
    frame.direction = direction;
    frame.frame_type = std::string(frame_type_text(frame_type));
    frame.occurred_at = Timestamp::now_utc();
    // Only this prefix is kept, while payload_size and the byte counters use the full length. The
    // preview depends on the prefix alone being valid UTF-8.
    const std::string_view stored = payload.substr(0, kInspectorMaxStoredPayloadBytes);
    frame.payload_base64 = base64_encode(stored);
    if (frame_type == 1 && is_valid_utf8(stored)) frame.text_preview = std::string(stored);
    frame.payload_size = payload.size();
    frame.truncated = payload.size() > kInspectorMaxStoredPayloadBytes;

    std::uint64_t freed = 0;
    // Room is made before the push: with a limit of 3 and 3 frames held, one goes and the new one
    // brings the count back to 3.
    while (!session.frames.empty() && session.frames.size() >= state->max_frame_records) {
      freed = saturating_add(freed, session.frames.front().cost());
      session.frames.pop_front();
    }
    const std::uint64_t cost = frame.cost();
    session.frames.push_back(std::move(frame));
    session.summary.frame_count = session.frames.size();
    // Ping and pong payloads are stored as frames but do not count as transferred bytes.
    if (frame_type == 1 || frame_type == 2) {
      auto& counter = direction == WebSocketInspectorDirection::public_to_local ? session.summary.upstream_bytes
                                                                                 : session.summary.downstream_bytes;
      counter = saturating_add(counter, payload.size());
    }
    // The freed cost is subtracted before the new one is added, and eviction runs last so that it
    // sees the new frame too.
    state->estimated_memory_bytes = saturating_add(saturating_sub(state->estimated_memory_bytes, freed), cost);
    state->evict_to_memory_limit();
    project_id = session.summary.project_id;
  }
  events_.send(WebSocketInspectorEvent{WebSocketInspectorEvent::Kind::changed, websocket_id, project_id});
  return {};
}

CoreResult<void> WebSocketInspector::finish_session(const Uuid& websocket_id, WebSocketInspectorStatus status,
                                                    std::optional<std::uint16_t> close_code,
                                                    std::optional<std::string> close_reason,
                                                    std::optional<std::string> error_code,
                                                    std::uint64_t upstream_bytes, std::uint64_t downstream_bytes) {
  Uuid project_id;
  {
    auto state = state_.lock();
    if (!state) return damaged();
    const auto it = state->sessions.find(websocket_id);
    if (it == state->sessions.end()) return {};
    WebSocketInspectorSessionView& s = it->second.summary;
    s.status = status;
    s.closed_at = Timestamp::now_utc();
    s.close_code = close_code;
    s.close_reason = std::move(close_reason);
    s.error_code = std::move(error_code);
    // The caller's totals replace what record_frame added up, which covers only frames seen while
    // recording was enabled.
    s.upstream_bytes = upstream_bytes;
    s.downstream_bytes = downstream_bytes;
    project_id = s.project_id;
  }
  events_.send(WebSocketInspectorEvent{WebSocketInspectorEvent::Kind::changed, websocket_id, project_id});
  return {};
}

CoreResult<WebSocketInspectorListPage> WebSocketInspector::list(std::optional<Uuid> project_id,
                                                                std::optional<WebSocketInspectorStatus> status,
                                                                std::optional<std::string> search,
                                                                std::uint64_t offset, std::uint64_t limit) const {
  if (limit == 0 || limit > kInspectorMaxPageSize) {
    return CoreError::capture("WebSocket Inspector 分页大小必须在 1 到 500 之间");
  }
  std::optional<std::string> needle;
  if (search) {
    const std::string_view trimmed = trim_unicode_space(*search);
    // A search of nothing but spaces counts as no search.
    if (!trimmed.empty()) needle = ascii_lower(trimmed);
  }
  // The lock of a const operation: the state is only read.
  auto state = state_.lock();
  if (!state) return damaged();
  WebSocketInspectorListPage page;
  page.offset = offset;
  page.limit = limit;
  page.enabled = state->enabled;
  page.max_frame_records = state->max_frame_records;
  page.max_memory_bytes = state->max_memory_bytes;
  page.estimated_memory_bytes = state->estimated_memory_bytes;
  for (auto it = state->opening_order.rbegin(); it != state->opening_order.rend(); ++it) {
    const WebSocketInspectorSessionView& s = state->sessions.at(*it).summary;
    if (project_id && s.project_id != *project_id) continue;
    if (status && s.status != *status) continue;
    if (needle) {
      // The line breaks keep a search text without one from matching across the end of one field
      // and the start of the next.
      const std::string haystack = ascii_lower(s.websocket_id.to_string() + "\n" + s.request_id.to_string() + "\n" +
                                               s.public_host + "\n" + s.public_path_and_query + "\n" + s.source_ip);
      if (haystack.find(*needle) == std::string::npos) continue;
    }
    // total counts every match, also those outside the page. With offset 2, limit 2 and five
    // matches, the first two are only counted, the third and fourth are returned, and total ends
    // at 5. The walk runs backwards, so the latest opened session comes first.
    if (page.total >= offset && page.items.size() < limit) page.items.push_back(s);
    ++page.total;
  }
  return page;
}

CoreResult<std::optional<WebSocketInspectorDetail>> WebSocketInspector::detail(const Uuid& websocket_id) const {
  auto state = state_.lock();
  if (!state) return damaged();
  const auto it = state->sessions.find(websocket_id);
  if (it == state->sessions.end()) return std::optional<WebSocketInspectorDetail>{};
  const Session& s = it->second;
  // Everything is copied while the lock is held, so the result stays consistent when frames are
  // later added or evicted.
  return std::optional<WebSocketInspectorDetail>{WebSocketInspectorDetail{
      s.summary, s.request_headers, s.response_headers, std::vector<WebSocketInspectorFrame>(s.frames.begin(), s.frames.end())}};
}

CoreResult<bool> WebSocketInspector::remove(const Uuid& websocket_id) {
  auto state = state_.lock();
  if (!state) return damaged();
  const auto it = state->sessions.find(websocket_id);
  if (it == state->sessions.end()) return false;
  if (it->second.summary.status == WebSocketInspectorStatus::active) {
    return CoreError::capture("活动 WebSocket 连接不能直接删除，请先断开连接");
  }
  state->remove_session(websocket_id);
  return true;
}

CoreResult<void> WebSocketInspector::clear() {
  {
    auto state = state_.lock();
    if (!state) return damaged();
    // The surviving ids go into a separate list because opening_order is being iterated. Active
    // sessions lose their frames but stay listed, so later frames still find them. With no frames
    // left anywhere, the estimate can be set to 0.
    std::deque<Uuid> kept;
    for (const auto& id : state->opening_order) {
      Session& session = state->sessions.at(id);
      if (session.summary.status == WebSocketInspectorStatus::active) {
        session.frames.clear();
        session.summary.frame_count = 0;
        kept.push_back(id);
      } else {
        state->sessions.erase(id);
      }
    }
    state->opening_order = std::move(kept);
    state->estimated_memory_bytes = 0;
  }
  events_.send(WebSocketInspectorEvent{WebSocketInspectorEvent::Kind::cleared, {}, {}});
  return {};
}

CoreResult<void> WebSocketInspector::disconnect(const Uuid& websocket_id) {
  {
    auto state = state_.lock();
    if (!state) return damaged();
    if (!state->enabled) return CoreError::capture("当前账号或Agent未启用WebSocket Inspector");
    const auto it = state->sessions.find(websocket_id);
    if (it == state->sessions.end()) return CoreError::capture("WebSocket连接记录不存在或已经被淘汰");
    if (it->second.summary.status != WebSocketInspectorStatus::active) {
      return CoreError::capture("只有活动WebSocket连接可以主动断开");
    }
  }
  // The session stays active here, since this only hands over a request. A result of 0 means
  // nobody received it, which is reported as an error so that the caller does not wait for a
  // disconnect.
  if (disconnects_.send(WebSocketInspectorDisconnectRequest{websocket_id}) == 0) {
    return CoreError::capture("当前没有可处理断开命令的WebSocket Worker");
  }
  return {};
}

}  // namespace vuru::core::tunnel_ws
