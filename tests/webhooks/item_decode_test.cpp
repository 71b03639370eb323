/*
 * Tests decode_item_raw on its own, with no command, session or server involved. The helpers build
 * a raw response from Base64 parts and turn a result into text that can be compared. The tables
 * then fix how header bytes are displayed, which Base64 is accepted, which of several bad parts is
 * reported, and when a body has a text form.
 */
#include "core/webhook_inbox/webhook_inbox.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error/command_error.hpp"

namespace vuru::core::webhook_inbox {
namespace {

// Headers and body must already be Base64, while path and query are plain text. Members that are
// not set here keep their defaults.
WebhookInboxItemRawResponse raw_item(std::vector<WebhookHeaderResponse> headers, std::string body_base64,
                                     std::string path = "/hook", std::string query = "") {
  WebhookInboxItemRawResponse raw;
  raw.path = std::move(path);
  raw.query = std::move(query);
  raw.headers = std::move(headers);
  raw.body_base64 = std::move(body_base64);
  raw.payload_hash_sha256 = "hash";
  return raw;
}

// Success gives "decoded", so an input that was wrongly accepted shows up as a mismatch. An error
// of another kind falls back to its display text.
std::string webhook_message(const CoreResult<WebhookInboxItemDetail>& decoded) {
  if (decoded) return "decoded";
  const auto* webhook = decoded.error().get_if<errors::Webhook>();
  return webhook ? webhook->message : decoded.error().display();
}

// Base64 of raw bytes, for the cases below.
std::string b64(std::string_view bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes. The loop leaves 0, 1 or 2 bytes over.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts stop a byte such as 0xFF from being sign-extended and overwriting its neighbours'
    // bits.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  if (bytes.size() - i == 1) {
    // One byte left gives two characters and two pads: "A" is 0x41, which splits into 16 and 16,
    // so "QQ==". The spare low bits are zero, as the decoder requires.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    // Two bytes left give three characters and one pad: "AB" splits into 16, 20 and 8, so "QUI=".
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

TEST(WebhookItemDecode, HeaderBytesBecomeDisplayText) {
  struct Case {
    std::string bytes;
    std::string display;
  };
  // A well-formed value keeps its text and has only control characters escaped. In an ill-formed
  // one, non-ASCII and control bytes become \xNN, so the same tab is \t in one row and \x09 in
  // another. Backslashes are not escaped, so the result is for reading and cannot be turned back
  // into the bytes. The space in "\xB8 a" also ends the hex escape, which would otherwise take in
  // the letter.
  const std::vector<Case> cases = {
      {"a\tb", "a\\tb"},
      {"line\r\nnext", "line\\r\\nnext"},
      {"a\xFF", "a\\xFF"},
      {"\xC3\xA9\xFF", "\\xC3\\xA9\\xFF"},
      {"a\tb\xFF", "a\\x09b\\xFF"},  // not UTF-8: every byte on its own
      // Any ill-formed sequence makes the whole value bytes: cut short, a stray continuation byte,
      // overlong, a surrogate, above U+10FFFF, a byte no sequence starts with.
      {"\xE4\xB8 a", "\\xE4\\xB8 a"},
      {"a\x80\xC2\x85", "a\\x80\\xC2\\x85"},
      {"\xC0\xAF", "\\xC0\\xAF"},
      {"\xE0\x80\x9B", "\\xE0\\x80\\x9B"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"\xF8\x88\x80\x80\x80", "\\xF8\\x88\\x80\\x80\\x80"},
      {"\xF0\x9F\x98\x80\x1B", "\xF0\x9F\x98\x80\\u{001B}"},  // well-formed: U+1F600 kept
      {"\x1B", "\\u{001B}"},
      {"\xC2\x85", "\\u{0085}"},
      {"\x7F", "\\u{007F}"},
      {std::string(1, '\0'), "\\u{0000}"},
      {"\xC3\xA9 \"q\" \\", "\xC3\xA9 \"q\" \\"},
      {"\xE4\xB8\xAD\xC2\xA0", "\xE4\xB8\xAD\xC2\xA0"},  // U+00A0 is no control
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string& bytes = c.bytes;
    auto decoded = decode_item_raw(raw_item({{b64("X-Name"), b64(bytes)}}, ""));
    ASSERT_TRUE(decoded) << webhook_message(decoded);
    ASSERT_EQ(decoded->headers.size(), 1u);
    EXPECT_EQ(decoded->headers[0].name, "X-Name");
    // On failure the input is printed as Base64, since the raw bytes may not be printable.
    EXPECT_EQ(decoded->headers[0].value, c.display) << b64(bytes);
  }
}

TEST(WebhookItemDecode, OnlyCanonicalBase64IsAccepted) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // Padding is required, and the bits it leaves over must be zero. In "QQ==" the second Q is
  // 010000 and its last four bits are zero; in "QR==" the R is 010001, so it is refused. Line
  // breaks, blanks, the URL-safe characters and anything after the padding are refused too. Empty
  // text is valid and means no bytes.
  const std::vector<Case> cases = {
      {"", true},         {"QQ==", true},      {"QUI=", true},      {"QUJD", true},      {"QQ", false},
      {"QUI", false},     {"QR==", false},     {"QUJ=", false},     {"QQ=\n", false},    {"Q Q==", false},
      {"QQ===", false},   {"Q===", false},     {"=QQ=", false},     {"QUJD\r\n", false}, {"QUJ-", false},
      {"QUJ_", false},    {"QQ==QQ==", false},
  };
  for (const auto& c : cases) {
    auto decoded = decode_item_raw(raw_item({}, c.text));
    // The brackets make a trailing line break visible in the failure message.
    EXPECT_EQ(static_cast<bool>(decoded), c.accepted) << "[" << c.text << "]";
    if (!decoded) {
      EXPECT_EQ(webhook_message(decoded), kBodyEncodingInvalid);
    }
  }
}

TEST(WebhookItemDecode, TheFirstBadPartIsReported) {
  const WebhookHeaderResponse good{b64("A"), b64("1")};
  struct Case {
    std::vector<WebhookHeaderResponse> headers;
    std::string body;
    std::string_view message;
  };
  // In the second row the first header's value wins over the second header's name, so headers are
  // decoded one after the other, not all names first.
  const std::vector<Case> cases = {
      {{good, {"QQ", "QR=="}}, "%%", kHeaderNameEncodingInvalid},  // the name of the second header
      {{{b64("A"), "QR=="}, {"QQ", "QQ=="}}, "%%", kHeaderValueEncodingInvalid},
      {{good}, "QR==", kBodyEncodingInvalid},
  };
  for (const auto& c : cases) {
    auto decoded = decode_item_raw(raw_item(c.headers, c.body));
    EXPECT_EQ(webhook_message(decoded), c.message);
    // Has to come before error() is read, which needs a failed result.
    ASSERT_FALSE(decoded);
    EXPECT_EQ(CommandError::from_core(decoded.error()).code, "WEBHOOK_OPERATION_FAILED");
  }
}

TEST(WebhookItemDecode, BodyTextAndPathAndQuery) {
  struct Case {
    std::string body;
    std::optional<std::string> text;
  };
  // An empty body has an empty text, not a missing one. A NUL byte removes the text although it is
  // valid UTF-8, and so do bytes that are not UTF-8 at all.
  const std::vector<Case> cases = {
      {"", ""},
      {R"({"ok":true})", R"({"ok":true})"},
      {std::string("a\0b", 3), std::nullopt},
      {"\xFF\xFE", std::nullopt},
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_item_raw(raw_item({}, b64(c.body)));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->body_text, c.text);
    // The Base64 form is there for each row, including those without text.
    EXPECT_EQ(decoded->body_base64, b64(c.body));
  }

  auto plain = decode_item_raw(raw_item({}, "", "/hook", ""));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->path_and_query, "/hook");
  auto with_query = decode_item_raw(raw_item({}, "", "/hook", "a=1&b=2"));
  ASSERT_TRUE(with_query);
  EXPECT_EQ(with_query->path_and_query, "/hook?a=1&b=2");
  EXPECT_TRUE(with_query->headers.empty());
  EXPECT_EQ(with_query->payload_hash_sha256, "hash");
}

}  // namespace
}  // namespace vuru::core::webhook_inbox
