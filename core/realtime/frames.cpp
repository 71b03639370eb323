/*
 * Writes client frames as JSON text and reads incoming text into typed server frames. Reading goes
 * over the same text twice: the first pass finds only the tag, the second gives the whole text to
 * the record reader that the tag selects. The protocol version is not judged while reading, so
 * check_protocol_version is a separate call on the finished frame.
 */
#include "core/realtime/frames.hpp"

#include <array>

#include "core/common/overloaded.hpp"
#include "core/json/text_source.hpp"

namespace vuru::core::realtime {
namespace {

// A tag's position here is its case number in deserialize_server_frame, so the two must change
// together.
constexpr std::array<std::string_view, 6> kServerTags = {"hello", "resumed", "event", "pong", "acked", "error"};

// Quoting and escaping are left to the JSON writer; if it fails, an empty JSON string stands in
// and the surrounding frame still parses.
std::string frame_string(std::string_view text) {
  auto written = json::to_text(std::string(text));
  return written ? std::move(written).value() : std::string("\"\"");
}

// The tag of a frame: the first "type" member of an object, or the first element of an array.
// Nothing when there is none. Duplicates and value rules are left to the record reader of the kind.
std::optional<std::string> frame_tag(std::string_view text) {
  json::TextSource src(text);
  auto kind = src.peek_kind();
  if (!kind) return std::nullopt;
  if (*kind == json::ValueKind::array) {
    if (auto begun = src.begin_array("frame"); !begun) return std::nullopt;
    auto has = src.next_element();
    if (!has || !*has) return std::nullopt;
    auto tag = src.read_string("frame tag");
    if (!tag) return std::nullopt;
    return std::move(tag).value();
  }
  if (*kind != json::ValueKind::object) return std::nullopt;
  if (auto begun = src.begin_object("frame"); !begun) return std::nullopt;
  std::optional<std::string> tag;
  // Walks to the end of the object even after the tag is found, so text broken further on gives no
  // tag. A second "type" goes to the skip branch and cannot replace the first.
  while (true) {
    auto key = src.next_key();
    if (!key) return std::nullopt;
    if (!*key) break;
    if (**key == "type" && !tag) {
      auto value = src.read_string("frame tag");
      if (!value) return std::nullopt;
      tag = std::move(value).value();
    } else if (auto skipped = src.skip(); !skipped) {
      return std::nullopt;
    }
  }
  if (!tag) return std::nullopt;
  return tag;
}

template <class Kind>
Result<ServerFrame, std::string> read_kind(std::string_view text) {
  auto frame = json::from_text<Kind>(text);
  if (!frame) return frame.error().text();
  return ServerFrame{std::move(frame).value()};
}

}  // namespace

// The text is joined by hand, and only request_id needs escaping. A Resume with after_event_id 42
// becomes {"type":"resume","protocol_version":1,"after_event_id":42}.
std::string client_frame_to_json(const ClientFrame& frame) {
  return std::visit(Overloaded{
                        [](const client_frame::Ping& ping) {
                          return std::string(R"({"type":"ping","protocol_version":1,"request_id":)") +
                                 (ping.request_id ? frame_string(*ping.request_id) : std::string("null")) + "}";
                        },
                        [](const client_frame::Resume& resume) {
                          return std::string(R"({"type":"resume","protocol_version":1,"after_event_id":)") +
                                 std::to_string(resume.after_event_id) + "}";
                        },
                        [](const client_frame::Ack& ack) {
                          return std::string(R"({"type":"ack","protocol_version":1,"event_id":)") +
                                 std::to_string(ack.event_id) + "}";
                        },
                    },
                    frame);
}

Result<ServerFrame, std::string> deserialize_server_frame(std::string_view text) {
  auto tag = frame_tag(text);
  if (!tag) return std::string("no frame tag");
  // "pong" stops the search at 3; an unknown tag runs it to 6, which lands in the default case.
  std::size_t index = 0;
  while (index < kServerTags.size() && kServerTags[index] != *tag) ++index;
  switch (index) {
    case 0: return read_kind<server_frame::Hello>(text);
    case 1: return read_kind<server_frame::Resumed>(text);
    case 2: return read_kind<server_frame::Event>(text);
    case 3: return read_kind<server_frame::Pong>(text);
    case 4: return read_kind<server_frame::Acked>(text);
    case 5: return read_kind<server_frame::Error>(text);
    default: return "unknown frame type " + *tag;
  }
}

CoreResult<void> check_protocol_version(const ServerFrame& frame) {
  // One generic visitor serves all kinds because each has a protocol_version field; a new kind
  // without one would not compile.
  const std::uint32_t version = std::visit([](const auto& f) { return f.protocol_version; }, frame);
  if (version == kProtocolVersion) return {};
  return CoreError::realtime("REALTIME_PROTOCOL_VERSION_MISMATCH",
                             "Realtime 协议版本不兼容：期望 " + std::to_string(kProtocolVersion) + "，实际 " +
                                 std::to_string(version),
                             false);
}

}  // namespace vuru::core::realtime
