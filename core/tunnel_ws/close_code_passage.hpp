#pragma once
// Carries a close code the relay keeps but Beast refuses past Beast. Beast fails a connection
// whose peer closes with 1014 (it holds the code reserved) with a Close 1002 of its own and drops
// the reason, while the relay passes 1014 on with its reason. Under the WebSocket stream, this
// filter follows the frames in both directions: a received Close 1014 reaches Beast as
// kCloseStandIn, and Beast's answering Close with the stand-in leaves as 1014 again, so the peer
// gets its own code echoed. Only the code's low byte changes (both codes share the high byte),
// so a code split over two reads or writes is mended all the same.
//
// It also keeps the reason of the peer's Close, which Beast drops with any code it refuses, and
// says when a Close frame of the connection's own has gone out, for a close that does not wait for
// the answer to return.
//
// Internal to core/tunnel_ws; runs on the stream's strand, as the stream's other hooks do.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/net/any_tcp_stream.hpp"
#include "core/tunnel_ws/close_rules.hpp"

namespace vuru::core::tunnel_ws {

// The code Beast refuses that the relay keeps.
inline constexpr std::uint16_t kCarriedCloseCode = 1014;
// What Beast sees instead: a code it accepts with the same high byte, which a relay rarely sends
// itself (1010 is a client's complaint about a missing extension).
inline constexpr std::uint16_t kCloseStandIn = 1010;

// Follows the frames of one direction of a WebSocket byte stream, header by header; payloads are
// skipped by their length, except a Close frame's code.
class FrameCursor {
 public:
  // `is_after_http_head`: the stream starts with an HTTP head (the upgrade), which is skipped.
  explicit FrameCursor(bool is_after_http_head = false) : head_match_{is_after_http_head ? 0u : 4u} {}

  // A Close frame's code `from` becomes `to`; the two share their high byte.
  struct Swap {
    std::uint16_t from = 0;
    std::uint16_t to = 0;
  };
  // A Close frame as it came: its code (none when it carried none) and its reason, unmasked, at
  // most kMaxCloseReasonBytes of it.
  struct EndedClose {
    std::optional<std::uint16_t> code;
    std::string reason;
    std::size_t messages_before = 0;  // the data messages begun before it
  };
  struct Passed {
    bool is_swapped = false;
    std::optional<EndedClose> first_close;  // the first Close frame that ended among the bytes (before any swap)
  };

  // Follows the frames through `bytes`.
  Passed pass(std::span<const unsigned char> bytes) { return walk(bytes, std::nullopt); }
  // The same, and mends a Close code as `swap` says. A 64-bit length with its top bit set, which
  // no frame may carry and which the library would take as a length to wait for, becomes zero:
  // the library refuses an 8-byte length below 65536 and fails the connection with 1002.
  Passed pass(std::span<unsigned char> bytes, Swap swap) { return walk(bytes, swap); }

 private:
  template <class Byte>
  Passed walk(std::span<Byte> bytes, std::optional<Swap> swap);
  // True when the frame has no payload.
  bool header_complete();
  void frame_ended(Passed& passed);
  template <class Byte>
  void keep_close_reason(std::span<Byte> bytes);
  void next_header();

  unsigned head_match_ = 4;  // how much of the head's closing CR LF CR LF was seen; 4: past it

  std::array<unsigned char, 14> header_{};
  std::size_t header_have_ = 0;
  std::size_t header_need_ = 2;
  std::uint64_t payload_left_ = 0;
  std::uint64_t payload_at_ = 0;
  bool is_close_ = false;
  bool is_masked_ = false;
  std::array<unsigned char, 4> key_{};
  unsigned char code_high_ = 0;
  std::size_t messages_begun_ = 0;            // data frames that begin a message
  std::optional<std::uint16_t> close_code_;  // of the Close frame under way
  std::string close_reason_;                 // of the Close frame under way, as far as it came
};

class CloseCodePassage final : public core::net::AnyTcpStream::ByteFilter {
 public:
  // `is_before_upgrade`: installed before the upgrade, whose HTTP heads come first both ways.
  explicit CloseCodePassage(bool is_before_upgrade) : in_{is_before_upgrade}, out_{is_before_upgrade} {}

  void received(const core::net::MutableBufferList& buffers, std::size_t bytes) override;
  std::optional<std::vector<unsigned char>> sending(const core::net::ConstBufferList& buffers) override;
  void sent(const core::net::ConstBufferList& buffers, std::size_t bytes) override;

  // Runs `on_sent` (once) when the next Close frame has gone out; null: no longer.
  void notify_on_close_sent(std::function<void()> on_sent) { on_close_sent_ = std::move(on_sent); }

  // The peer's first Close as it came, once it has arrived whole: Beast keeps neither code nor
  // reason of one whose code it refuses. A Close behind it changes nothing.
  using ArrivedClose = FrameCursor::EndedClose;
  const std::optional<ArrivedClose>& arrived_close() const noexcept { return arrived_close_; }

  // The code of the first Close of the connection's own that went out (the library's, when it
  // fails the connection: 1002 for a protocol fault, 1007 for text that is not UTF-8).
  std::optional<std::uint16_t> own_close_code() const noexcept { return own_close_code_; }

  // The code the peer's Close carried, given the one Beast reports.
  std::uint16_t received_code(std::uint16_t reported) const noexcept {
    return reported == kCloseStandIn && is_carried_ ? kCarriedCloseCode : reported;
  }

 private:
  FrameCursor in_;
  FrameCursor out_;
  bool is_carried_ = false;      // the peer's Close carried kCarriedCloseCode
  bool is_echo_pending_ = false;  // and the answering Close has not gone out yet
  std::optional<ArrivedClose> arrived_close_;
  std::optional<std::uint16_t> own_close_code_;
  std::function<void()> on_close_sent_;
};

}  // namespace vuru::core::tunnel_ws
