#pragma once
// The close codes and reasons a worker may send, to the local peer and to the service.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vuru::core::tunnel_ws {

inline constexpr std::size_t kMaxCloseReasonBytes = 123;
inline constexpr std::uint16_t kCloseInternalError = 1011;
// How long a Close frame sent to a local peer waits for its answering Close before the connection
// is dropped. The wait runs beside the relay, which goes on at once.
inline constexpr std::chrono::milliseconds kCloseAnswerWait{1000};

// `code` when a Close frame may carry it (1000-1003, 1007-1014, 3000-4999), else 1011. Accepts any
// received width, so a wire value above 65535 becomes 1011 too.
std::uint16_t sendable_close_code(std::uint64_t code) noexcept;

// Drops U+0000-U+0008, U+000A-U+001F and U+007F-U+009F (tab stays) and keeps characters while the
// UTF-8 result stays within 123 bytes, stopping at the first one that does not fit. Malformed
// bytes are dropped.
std::string sanitize_close_reason(std::string_view reason);

// The code and reason reported for a Close frame of the local peer: none without a code (the
// caller then uses 1000 and ""), else the sendable code and the sanitized reason.
struct CloseFrameCode {
  std::uint16_t code = 0;
  std::string reason;
};
std::optional<CloseFrameCode> close_frame_code(std::optional<std::uint16_t> code, std::string_view reason);

}  // namespace vuru::core::tunnel_ws
