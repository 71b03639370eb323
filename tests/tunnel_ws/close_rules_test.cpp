/*
 * Pins down what the tunnel may put in a Close frame and which server-sent limits it accepts. The
 * close tests pass codes and raw bytes through the sanitizers, and the last of them checks both
 * together through close_frame_code. The limit tests compare exact messages, so they show which
 * check answered first.
 */
#include "core/tunnel_ws/close_rules.hpp"

#include <gtest/gtest.h>

#include "core/tunnel_ws/tunnel_limits.hpp"

namespace vuru::core::tunnel_ws {
namespace {

TEST(CloseRules, OnlySendableCodesAreKept) {
  for (std::uint64_t kept : {1000, 1003, 1007, 1013, 1014, 3000, 4001, 4999}) {
    EXPECT_EQ(sendable_close_code(kept), kept) << kept;
  }
  for (std::uint64_t replaced : {0, 999, 1004, 1005, 1006, 1015, 2000, 2999, 5000, 65535, 70000}) {
    EXPECT_EQ(sendable_close_code(replaced), 1011) << replaced;
  }
}

TEST(CloseRules, ReasonLosesControlCharactersAndStopsAt123Bytes) {
  // The literal is split after \x7f because the hex escape would otherwise take the d as another
  // digit. The tab is the one control character here that survives.
  EXPECT_EQ(sanitize_close_reason("a\nb\tc\x7f" "d"), "ab\tcd");
  // U+0085 (a C1 control) goes too.
  EXPECT_EQ(sanitize_close_reason("x\xC2\x85y"), "xy");

  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "\xE4\xB8\xAD";  // 3 bytes each
  const std::string cut = sanitize_close_reason(fifty);
  // 41 characters of 3 bytes make exactly 123, so this cut falls on a character boundary.
  EXPECT_EQ(cut.size(), 123u);
  EXPECT_EQ(cut, fifty.substr(0, 123));

  // A character that does not fit ends the reason, even when a shorter one would follow.
  const std::string ascii(122, 'a');
  EXPECT_EQ(sanitize_close_reason(ascii + "\xC3\xA9" + "b"), ascii);
}

TEST(CloseRules, LocalCloseFrameWithoutCodeReportsNothing) {
  EXPECT_FALSE(close_frame_code(std::nullopt, "ignored"));
  const auto reported = close_frame_code(1015, "r\n");
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->code, 1011);
  EXPECT_EQ(reported->reason, "r");
}

TEST(TunnelLimits, ChecksRunInOrder) {
  struct Case {
    std::uint32_t open, idle;
    std::uint64_t frame, buffer;
    std::string message;  // empty: accepted
  };
  // The first row breaks several limits at once and must still report the handshake timeout. In
  // the last two rows a buffer of 99 is too small for a frame of 100, while an equal size passes.
  const Case cases[] = {
      {0, 0, 0, 0, "Server下发的WebSocket握手超时必须大于0"},
      {1, 0, 1, 1, "Server下发的WebSocket空闲超时必须大于0"},
      {1, 1, 0, 1, "Server下发的WebSocket帧大小限制必须大于0"},
      {1, 1, 1, 0, "Server下发的WebSocket缓冲限制必须大于0"},
      {1, 1, 100, 99, "Server下发的WebSocket缓冲限制不能小于单帧限制"},
      {1, 1, 100, 100, ""},
  };
  for (const auto& c : cases) {
    const auto limits = validate_tunnel_limits(c.open, c.idle, c.frame, c.buffer);
    if (c.message.empty()) {
      ASSERT_TRUE(limits);
      EXPECT_EQ(limits->max_buffer_size, 100u);
    } else {
      ASSERT_FALSE(limits) << c.message;
      EXPECT_EQ(limits.error().message, c.message);
      EXPECT_EQ(limits.error().code, "LOCAL_WEBSOCKET_REQUEST_FAILED");
    }
  }
}

TEST(TunnelLimits, OpenTimeoutLeavesHalfASecond) {
  EXPECT_EQ((WebSocketTunnelLimits{1, 1, 1, 0}.open_timeout()), std::chrono::milliseconds{500});
  EXPECT_EQ((WebSocketTunnelLimits{1, 1, 10, 0}.open_timeout()), std::chrono::milliseconds{9500});
  // 0 s less 500 ms would be negative, so the result stops at 0.
  EXPECT_EQ((WebSocketTunnelLimits{1, 1, 0, 0}.open_timeout()), std::chrono::milliseconds{0});
}

}  // namespace
}  // namespace vuru::core::tunnel_ws
