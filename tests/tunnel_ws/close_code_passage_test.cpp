#include "core/tunnel_ws/close_code_passage.hpp"

#include <gtest/gtest.h>

#include <boost/beast/websocket/detail/frame.hpp>

#include <string>
#include <vector>

#include "core/tunnel_ws/close_rules.hpp"

namespace vuru::core::tunnel_ws {
namespace {

using Bytes = std::vector<unsigned char>;

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// One frame as the wire carries it; `key` given: masked with it.
Bytes frame(unsigned char opcode, const Bytes& payload, std::optional<std::array<unsigned char, 4>> key) {
  Bytes out{static_cast<unsigned char>(0x80 | opcode)};
  const unsigned char mask_bit = key ? 0x80 : 0x00;
  if (payload.size() < 126) {
    out.push_back(static_cast<unsigned char>(mask_bit | payload.size()));
  } else {
    out.push_back(mask_bit | 126);
    out.push_back(static_cast<unsigned char>(payload.size() >> 8));
    out.push_back(static_cast<unsigned char>(payload.size() & 0xFF));
  }
  if (key) out.insert(out.end(), key->begin(), key->end());
  for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(payload[i] ^ (key ? (*key)[i % 4] : 0));
  return out;
}

Bytes close_payload(std::uint16_t code, std::string_view reason) {
  Bytes out{static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code & 0xFF)};
  append(out, reason);
  return out;
}

// Feeds `stream` to the passage as reads of `chunk` bytes (the last one shorter).
void receive_in_chunks(CloseCodePassage& passage, Bytes& stream, std::size_t chunk) {
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    const std::size_t n = std::min(chunk, stream.size() - at);
    passage.received(core::net::MutableBufferList{boost::asio::mutable_buffer(stream.data() + at, n)}, n);
  }
}

// Sends `stream` as writes of `chunk` bytes, each going out whole; what went out.
Bytes send_in_chunks(CloseCodePassage& passage, const Bytes& stream, std::size_t chunk) {
  Bytes out;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    const std::size_t n = std::min(chunk, stream.size() - at);
    const core::net::ConstBufferList original{boost::asio::const_buffer(stream.data() + at, n)};
    const auto replacement = passage.sending(original);
    const Bytes sent = replacement ? *replacement : Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                                          stream.begin() + static_cast<std::ptrdiff_t>(at + n));
    EXPECT_EQ(sent.size(), n);
    passage.sent(core::net::ConstBufferList{boost::asio::const_buffer(sent.data(), sent.size())}, sent.size());
    out.insert(out.end(), sent.begin(), sent.end());
  }
  return out;
}

// Among the codes a relayed Close keeps, the ones Beast refuses: what the passage must carry.
TEST(CloseCodePassage, CarriesExactlyTheKeptCodesTheLibraryRefuses) {
  std::vector<std::uint16_t> refused;
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
    const auto c = static_cast<std::uint16_t>(code);
    if (sendable_close_code(c) == c && !boost::beast::websocket::detail::is_valid_close_code(c)) refused.push_back(c);
  }
  EXPECT_EQ(refused, std::vector<std::uint16_t>{kCarriedCloseCode});
  EXPECT_TRUE(boost::beast::websocket::detail::is_valid_close_code(kCloseStandIn));
}

// The target's side of an upgrade, then frames that look like a Close 1014 without being one,
// then the Close 1014: only the last is mended, however the bytes are cut into reads; and the
// library's answering Close with the stand-in leaves as 1014, however it is cut into writes.
TEST(CloseCodePassage, MendsTheCloseOnlyAndItsAnswerInEveryCut) {
  const std::array<unsigned char, 4> key{0x12, 0x34, 0x56, 0x78};
  for (const bool is_masked : {false, true}) {
    const auto peer_key = is_masked ? std::optional{key} : std::nullopt;
    const auto own_key = is_masked ? std::nullopt : std::optional{key};  // the other role masks
    Bytes received;
    append(received, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
    const std::size_t frames_at = received.size();
    const Bytes look_alike = close_payload(kCarriedCloseCode, "");
    for (const Bytes& f : {frame(0x1, look_alike, peer_key), frame(0x2, Bytes(300, 0x03), peer_key),
                           frame(0x9, look_alike, peer_key), frame(0x1, {}, peer_key)}) {
      received.insert(received.end(), f.begin(), f.end());
    }
    const std::size_t close_at = received.size();
    const Bytes close = frame(0x8, close_payload(kCarriedCloseCode, "target bye"), peer_key);
    received.insert(received.end(), close.begin(), close.end());

    Bytes expected = received;
    const Bytes stand_in = frame(0x8, close_payload(kCloseStandIn, "target bye"), peer_key);
    std::copy(stand_in.begin(), stand_in.end(), expected.begin() + static_cast<std::ptrdiff_t>(close_at));

    Bytes head;
    append(head, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // What goes out after the peer's Close: a message that looks like the answer, then the answer.
    Bytes after = frame(0x1, close_payload(kCloseStandIn, ""), own_key);
    const std::size_t answer_at = after.size();
    const Bytes answer = frame(0x8, close_payload(kCloseStandIn, ""), own_key);
    after.insert(after.end(), answer.begin(), answer.end());
    Bytes after_expected = after;
    const Bytes answer_mended = frame(0x8, close_payload(kCarriedCloseCode, ""), own_key);
    std::copy(answer_mended.begin(), answer_mended.end(),
              after_expected.begin() + static_cast<std::ptrdiff_t>(answer_at));

    for (std::size_t chunk = 1; chunk <= received.size() - frames_at + 1; ++chunk) {
      SCOPED_TRACE("masked " + std::to_string(is_masked) + ", chunk " + std::to_string(chunk));
      CloseCodePassage passage{true};
      EXPECT_EQ(send_in_chunks(passage, head, chunk), head);
      EXPECT_EQ(passage.received_code(kCloseStandIn), kCloseStandIn);
      Bytes stream = received;
      receive_in_chunks(passage, stream, chunk);
      EXPECT_EQ(stream, expected);
      EXPECT_EQ(passage.received_code(kCloseStandIn), kCarriedCloseCode);
      EXPECT_EQ(passage.received_code(1000), 1000);
      ASSERT_TRUE(passage.arrived_close());
      EXPECT_EQ(passage.arrived_close()->code, kCarriedCloseCode);
      EXPECT_EQ(passage.arrived_close()->reason, "target bye");
      EXPECT_EQ(send_in_chunks(passage, after, chunk), after_expected);
      // Only the one answer: a later Close with the stand-in leaves as it is.
      EXPECT_EQ(send_in_chunks(passage, answer, chunk), answer);
    }
  }
}

// A Close with any other code, 1005 included, passes as it is and is reported as it is.
TEST(CloseCodePassage, LeavesEveryOtherCloseAlone) {
  for (const std::uint16_t code : {1000, 1005, 1010, 1011, 1015, 3000, 4999}) {
    CloseCodePassage passage{false};
    Bytes stream = frame(0x8, close_payload(code, "bye"), std::nullopt);
    const Bytes sent = stream;
    receive_in_chunks(passage, stream, stream.size());
    EXPECT_EQ(stream, sent) << code;
    EXPECT_EQ(passage.received_code(code), code);
    ASSERT_TRUE(passage.arrived_close()) << code;
    EXPECT_EQ(passage.arrived_close()->code, code);
    EXPECT_EQ(passage.arrived_close()->reason, "bye") << code;
    const Bytes answer = frame(0x8, close_payload(code, ""), std::array<unsigned char, 4>{1, 2, 3, 4});
    EXPECT_EQ(send_in_chunks(passage, answer, answer.size()), answer) << code;
  }
}

// Two Close frames arriving together: the first one's code and reason are the peer's, however the
// bytes are cut into reads.
TEST(CloseCodePassage, KeepsTheFirstOfTwoClosesInEveryCut) {
  Bytes both = frame(0x8, close_payload(999, "first"), std::nullopt);
  const Bytes second = frame(0x8, close_payload(1000, "second"), std::nullopt);
  both.insert(both.end(), second.begin(), second.end());
  for (const std::size_t chunk : {both.size(), std::size_t{1}, std::size_t{5}, std::size_t{8}}) {
    SCOPED_TRACE(chunk);
    CloseCodePassage passage{false};
    Bytes stream = both;
    receive_in_chunks(passage, stream, chunk);
    ASSERT_TRUE(passage.arrived_close());
    EXPECT_EQ(passage.arrived_close()->code, 999);
    EXPECT_EQ(passage.arrived_close()->reason, "first");
  }
}

// A 64-bit length with its top bit set reaches the library as zero, which it refuses, in every
// cut; a canonical 64-bit length and the frames around it pass as they are.
TEST(CloseCodePassage, ZeroesA64BitLengthWithItsTopBitSet) {
  const Bytes text = frame(0x1, {'h', 'i'}, std::nullopt);
  const Bytes refused_head{0x82, 0x7F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03};
  const Bytes zeroed_head{0x82, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes canonical_head{0x82, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
  for (const std::size_t chunk : {std::size_t{64}, std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(chunk);
    for (const auto& [head, expected] : {std::pair{refused_head, zeroed_head}, std::pair{canonical_head, canonical_head}}) {
      CloseCodePassage passage{false};
      Bytes stream = text;
      stream.insert(stream.end(), head.begin(), head.end());
      Bytes want = text;
      want.insert(want.end(), expected.begin(), expected.end());
      receive_in_chunks(passage, stream, chunk);
      EXPECT_EQ(stream, want);
    }
  }
}

// The close that does not wait for the answer returns when its frame has gone out: the notice
// comes with the frame's last byte, once, with or without a code.
TEST(CloseCodePassage, SaysOnceWhenTheNextCloseHasGoneOut) {
  const std::array<unsigned char, 4> key{9, 8, 7, 6};
  for (const Bytes& close : {frame(0x8, close_payload(1012, "stop"), key), frame(0x8, {}, key)}) {
    CloseCodePassage passage{false};
    int notices = 0;
    passage.notify_on_close_sent([&notices] { ++notices; });
    (void)send_in_chunks(passage, frame(0x2, close_payload(1012, "stop"), key), 1);
    EXPECT_EQ(notices, 0);
    (void)send_in_chunks(passage, Bytes(close.begin(), close.end() - 1), 1);
    EXPECT_EQ(notices, 0);
    (void)send_in_chunks(passage, Bytes(close.end() - 1, close.end()), 1);
    EXPECT_EQ(notices, 1);
    (void)send_in_chunks(passage, close, close.size());
    EXPECT_EQ(notices, 1);
  }
}

}  // namespace
}  // namespace vuru::core::tunnel_ws
