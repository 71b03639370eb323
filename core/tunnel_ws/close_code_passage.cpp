/*
 * Follows WebSocket frames in both directions and rewrites one close code as it passes.
 * CloseCodePassage holds a FrameCursor for each direction: received() mends incoming bytes in
 * place and sets is_echo_pending_, sending() then offers a mended copy of outgoing bytes, and
 * sent() moves the outgoing cursor on by what was written and clears the flag once a Close has
 * left. The cursors keep their position between calls, so bytes must reach them in stream order
 * and without gaps.
 */
#include "core/tunnel_ws/close_code_passage.hpp"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vuru::core::tunnel_ws {
namespace {

// 1014 is 0x03F6 and 1010 is 0x03F2. The high byte may already have been passed on when the low
// one arrives, so it must suit both codes.
static_assert(kCarriedCloseCode >> 8 == kCloseStandIn >> 8, "only the low byte of the code is swapped");

constexpr unsigned char kOpcodeClose = 0x8;
constexpr std::string_view kHeadEnd = "\r\n\r\n";

std::size_t total_size(const auto& buffers) {
  std::size_t size = 0;
  for (const auto& buffer : buffers) size += buffer.size();
  return size;
}

// Walks the first `bytes` of `buffers`, one span a buffer.
template <class Buffers, class Visit>
void each_span(const Buffers& buffers, std::size_t bytes, Visit visit) {
  for (const auto& buffer : buffers) {
    if (bytes == 0) return;
    // `bytes` may end inside a buffer: 10 bytes over two buffers of 8 give spans of 8 and 2.
    const std::size_t n = std::min(bytes, buffer.size());
    using Byte = std::conditional_t<std::is_const_v<std::remove_pointer_t<decltype(buffer.data())>>,
                                    const unsigned char, unsigned char>;
    visit(std::span<Byte>{static_cast<Byte*>(buffer.data()), n});
    bytes -= n;
  }
}

}  // namespace

// A byte falls into one of four stages, tried in this order: HTTP head, frame header, close code,
// other payload. The position lives in members, so the input may end anywhere, even inside a
// header.
template <class Byte>
FrameCursor::Passed FrameCursor::walk(std::span<Byte> bytes, std::optional<Swap> swap) {
  Passed passed;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (head_match_ < kHeadEnd.size()) {
      const auto byte = static_cast<char>(bytes[at++]);
      if (byte == kHeadEnd[head_match_]) {
        ++head_match_;
      } else {
        // A CR that breaks the match may itself begin the end mark, so it counts as one matched
        // character.
        head_match_ = byte == '\r' ? 1 : 0;
      }
      continue;
    }
    if (header_have_ < header_need_) {
      const std::size_t index = header_have_;
      header_[header_have_++] = bytes[at];
      if constexpr (!std::is_const_v<Byte>) {
        // header_ keeps the original byte while the buffer's is zeroed, so the top-bit test still
        // holds for the other seven length bytes, even when they come in a later call.
        if (swap && index >= 2 && index < 10 && (header_[1] & 0x7Fu) == 127 && (header_[2] & 0x80u) != 0) {
          bytes[at] = 0;
        }
      }
      ++at;
      if (header_have_ == 2) {
        const unsigned length7 = header_[1] & 0x7Fu;
        const std::size_t extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
        // A masked frame with a 16-bit length needs 2 + 2 + 4 = 8 bytes; the longest header, 2 + 8
        // + 4 = 14, just fills header_.
        header_need_ = 2 + extended + ((header_[1] & 0x80u) != 0 ? 4 : 0);
      }
      // An empty frame must end here: the payload steps below count payload_left_ down and rely on
      // it being above zero.
      if (header_have_ == header_need_ && header_complete()) frame_ended(passed);
      continue;
    }
    if (is_close_ && payload_at_ < 2) {
      const unsigned char mask = is_masked_ ? key_[payload_at_] : 0;
      const auto plain = static_cast<unsigned char>(bytes[at] ^ mask);
      if (payload_at_ == 0) {
        code_high_ = plain;
      } else {
        const auto code = static_cast<std::uint16_t>((code_high_ << 8) | plain);
        close_code_ = code;
        if constexpr (!std::is_const_v<Byte>) {
          if (swap && code == swap->from) {
            // Masked again with the same key byte: under 0x0F, 0xF6 arrives as 0xF9 and 0xF2 is
            // written as 0xFD. close_code_ keeps the code as it came.
            bytes[at] = static_cast<unsigned char>((swap->to & 0xFFu) ^ mask);
            passed.is_swapped = true;
          }
        }
      }
      ++at;
      ++payload_at_;
      if (--payload_left_ == 0) frame_ended(passed);
      continue;
    }
    const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, bytes.size() - at));
    // Runs before payload_at_ moves, because that offset picks the key byte: the reason starts at
    // offset 2, hence with key_[2].
    if (is_close_) keep_close_reason(bytes.subspan(at, skip));
    at += skip;
    payload_at_ += skip;
    payload_left_ -= skip;
    if (payload_left_ == 0) frame_ended(passed);
  }
  return passed;
}

template <class Byte>
void FrameCursor::keep_close_reason(std::span<Byte> bytes) {
  for (std::size_t i = 0; i < bytes.size() && close_reason_.size() < kMaxCloseReasonBytes; ++i) {
    const unsigned char mask = is_masked_ ? key_[(payload_at_ + i) % 4] : 0;
    close_reason_ += static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ mask);
  }
}

void FrameCursor::frame_ended(Passed& passed) {
  if (is_close_ && !passed.first_close) passed.first_close = EndedClose{close_code_, close_reason_, messages_begun_};
  next_header();
}

bool FrameCursor::header_complete() {
  const unsigned opcode = header_[0] & 0x0Fu;
  is_close_ = opcode == kOpcodeClose;
  // Text, binary and the reserved data opcodes; not a continuation nor a control frame.
  if (opcode >= 1 && opcode <= 7) ++messages_begun_;
  is_masked_ = (header_[1] & 0x80u) != 0;
  const unsigned length7 = header_[1] & 0x7Fu;
  std::size_t at = 2;
  std::uint64_t length = length7;
  if (length7 >= 126) {
    const std::size_t width = length7 == 126 ? 2 : 8;
    length = 0;
    // The most significant byte comes first: 0x01 0x00 gives 256.
    for (std::size_t i = 0; i < width; ++i) length = (length << 8) | header_[at++];
  }
  if (is_masked_) std::copy_n(header_.begin() + static_cast<std::ptrdiff_t>(at), 4, key_.begin());
  payload_left_ = length;
  payload_at_ = 0;
  if (is_close_) {
    close_code_.reset();
    close_reason_.clear();
  }
  return payload_left_ == 0;
}

void FrameCursor::next_header() {
  header_have_ = 0;
  header_need_ = 2;
  payload_left_ = 0;
  payload_at_ = 0;
}

void CloseCodePassage::received(const core::net::MutableBufferList& buffers, std::size_t bytes) {
  each_span(buffers, bytes, [this](std::span<unsigned char> span) {
    // After one swap the read-only pass is used, which follows later frames without altering them.
    const FrameCursor::Passed passed =
        is_carried_ ? in_.pass(std::span<const unsigned char>{span}) : in_.pass(span, {kCarriedCloseCode, kCloseStandIn});
    if (passed.is_swapped) {
      is_carried_ = true;
      is_echo_pending_ = true;
    }
    if (passed.first_close && !arrived_close_) arrived_close_ = std::move(passed.first_close);
  });
}

std::optional<std::vector<unsigned char>> CloseCodePassage::sending(const core::net::ConstBufferList& buffers) {
  if (!is_echo_pending_) return std::nullopt;
  std::vector<unsigned char> copy;
  copy.reserve(total_size(buffers));
  each_span(buffers, total_size(buffers), [&copy](std::span<const unsigned char> span) {
    copy.insert(copy.end(), span.begin(), span.end());
  });
  // A trial on a copy of the cursor: the real one moves on by what went out.
  FrameCursor trial = out_;
  // If a write stops short of the code's low byte, the next call swaps it again, since the flag
  // stays set until sent() sees the whole Close.
  if (!trial.pass(std::span<unsigned char>{copy}, {kCloseStandIn, kCarriedCloseCode}).is_swapped) return std::nullopt;
  return copy;
}

void CloseCodePassage::sent(const core::net::ConstBufferList& buffers, std::size_t bytes) {
  each_span(buffers, bytes, [this](std::span<const unsigned char> span) {
    const FrameCursor::Passed passed = out_.pass(span);
    if (!passed.first_close) return;
    if (!own_close_code_) own_close_code_ = passed.first_close->code;
    // The first Close that leaves after the peer's is the answer to it.
    is_echo_pending_ = false;
    // Emptied before the call, so it runs once and a callback installed from inside it is kept.
    if (on_close_sent_) std::exchange(on_close_sent_, nullptr)();
  });
}

}  // namespace vuru::core::tunnel_ws
