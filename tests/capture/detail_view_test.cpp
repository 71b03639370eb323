/*
 * Checks how a captured record becomes what the detail view shows. classify_body gives a body its
 * kind, a readable content and a raw text, and build_detail_view adds the query and the escaped
 * headers. The formatted flag runs through the body tests: it is false when JSON could not be laid
 * out or when ill-formed bytes had to be replaced. Generated and hand-written JSON is judged
 * against indented_by_value, a second route that goes through a parsed value.
 */
#include "core/capture/detail_view.hpp"

#include <gtest/gtest.h>

#include "capture_fixture.hpp"
#include "core/capture/text_forms.hpp"
#include "core/common/utf8.hpp"
#include "core/json/json.hpp"
#include "core/json/pretty.hpp"

namespace vuru::core::capture {
namespace {

using testing::test_id;
using testing::test_record;

// The limit of 1 << 20 bytes is above the size of the bodies built here, so none is cut; the test
// of a truncated body sets the flag by hand.
CaptureBody whole(std::string bytes) { return cut_body_preview(bytes, 1 << 20); }

TEST(CaptureBodyKinds, ClassifyByContentTypeThenBySniffing) {
  // The length is passed because the bytes include zeros, at which the constructor without it
  // would stop: 8 + 4 + 4 = 16.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  struct Case {
    std::optional<std::string> content_type;
    std::string bytes;
    CaptureBodyKind kind;
    bool formatted;
  };
  // A declared type is matched as a whole, without regard to case or parameters:
  // application/json-seq is not json and text/html5 is not html. It settles the kind even when the
  // bytes disagree, so HTML sent as application/json stays json and only loses formatted. The same
  // bad byte is text under text/plain but hex without a type.
  const std::vector<Case> cases = {
      {"Application/JSON; charset=utf-8", R"({"b":1,"a":[1,2]})", CaptureBodyKind::json, true},
      {"application/problem+json", "{}", CaptureBodyKind::json, true},
      {"application/json", "<html></html>", CaptureBodyKind::json, false},
      {"application/json-seq", "plain", CaptureBodyKind::text, true},
      {"image/svg+xml", "<svg/>", CaptureBodyKind::xml, true},
      {"text/csv", "a,b", CaptureBodyKind::text, true},
      {"text/html5", "x", CaptureBodyKind::text, true},
      {"text/html", "<p>", CaptureBodyKind::html, true},
      {"application/x-www-form-urlencoded", "a=1", CaptureBodyKind::form, true},
      {"application/octet-stream", png, CaptureBodyKind::hex, true},
      {"text/plain", "bad \xFF byte", CaptureBodyKind::text, false},
      {std::nullopt, "bad \xFF byte", CaptureBodyKind::hex, true},
      {std::nullopt, "line\r\nnext\t", CaptureBodyKind::text, true},
      {std::nullopt, "\xE4\xB8", CaptureBodyKind::hex, true},  // cut inside a character
  };
  for (const auto& c : cases) {
    const CaptureBodyView view = classify_body(whole(c.bytes), c.content_type);
    EXPECT_EQ(view.kind, c.kind) << c.content_type.value_or("-") << " " << c.bytes;
    EXPECT_EQ(view.formatted, c.formatted) << c.content_type.value_or("-") << " " << c.bytes;
    EXPECT_EQ(view.content_type, c.content_type);
  }
}

TEST(CaptureBodyKinds, RendersJsonFormsTextAndEmptyBodies) {
  const CaptureBodyView json = classify_body(whole(R"({"b":1,"a":[1,2],"c":{},"d":[]})"), "application/json");
  // Indented, with the members in the order sent.
  EXPECT_EQ(json.content, "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ],\n  \"c\": {},\n  \"d\": []\n}");
  EXPECT_EQ(json.raw_content, R"({"b":1,"a":[1,2],"c":{},"d":[]})");
  // These bytes are complete JSON, so the flag alone must stop the layout: a cut body is shown as
  // it came.
  CaptureBody cut = whole(R"({"b":1,"a":[1,2]})");
  cut.truncated = true;
  const CaptureBodyView raw = classify_body(cut, "application/json");
  EXPECT_EQ(raw.content, R"({"b":1,"a":[1,2]})");
  EXPECT_FALSE(raw.formatted);

  const CaptureBodyView form = classify_body(whole("a=1&b=hello+world&c"), "application/x-www-form-urlencoded");
  // A plus sign reads as a space, and a name without "=" gets an empty value. The content then
  // writes "c=", while the raw text keeps "c" as sent.
  EXPECT_EQ(form.fields, (std::vector<CaptureFormField>{{"a", "1"}, {"b", "hello world"}, {"c", ""}}));
  EXPECT_EQ(form.content, "a=1\nb=hello world\nc=");
  EXPECT_EQ(form.raw_content, "a=1&b=hello+world&c");
  // Bytes that are not text read as the text report's hex dump.
  EXPECT_EQ(classify_body(whole(std::string("\x89PNG\0", 5)), std::nullopt).raw_content,
            "00000000  89 50 4E 47 00                                   .PNG.");

  const CaptureBodyView text = classify_body(whole("bad \xFF"), "text/plain");
  EXPECT_EQ(text.content, "bad \xEF\xBF\xBD");

  const CaptureBodyView empty = classify_body({}, "application/json");
  // No bytes means kind empty whatever type is declared, though the declared type is still
  // reported.
  EXPECT_EQ(empty.kind, CaptureBodyKind::empty);
  EXPECT_TRUE(empty.formatted);
  EXPECT_EQ(empty.content_type, "application/json");
  EXPECT_EQ(empty.preview_size, 0u);
}

// The text with its members in the order a parser that keeps insertion order reads them, written
// indented from the parsed value, or none when it does not parse.
std::optional<std::string> indented_by_value(std::string_view text) {
  auto parsed = json::parse_value(text, json::MemberOrder::as_written);
  // A failed parse is an answer here, not an error: it marks the texts for which the view must
  // fall back.
  if (!parsed) return std::nullopt;
  return json::pretty_text(*parsed);
}

// The inner text stands between depth openings and as many closings: nested(2, "[", "1", "]") is
// [[1]].
std::string nested(int depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text.append(open);
  text.append(inner);
  for (int i = 0; i < depth; ++i) text.append(close);
  return text;
}

// Objects with keys out of order, repeated keys and escaped keys, nested a few levels.
std::string scrambled_json(std::uint32_t seed, int depth) {
  // The comma steps the seed, then returns it without its low 8 bits, which repeat quickly in
  // generators of this kind. Unsigned arithmetic wraps, so a seed gives the same text on each run.
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
  const std::vector<std::string> keys = {"\"b\"", "\"a\"", "\"\\n\"", "\"A\"", "\"\\u00e9\"", "\"\xC3\xA9\"",
                                         "\"\"", "\"a\\u0000\"", "\"ab\"", "\"z\""};
  std::string text;
  // 0 gives a scalar, 1 and 3 an object, 2 and 4 an array. Depth 0 forces a scalar, which ends the
  // recursion.
  const std::uint32_t shape = next() % 5;
  if (depth == 0 || shape == 0) {
    // The last number is 2^64, one more than a 64-bit integer can hold.
    const std::vector<std::string> scalars = {"1", "-0", "2.5e3", "\"s\\t\"", "true", "null", "18446744073709551616"};
    return scalars[next() % scalars.size()];
  }
  const bool object = shape % 2 == 1;
  text.push_back(object ? '{' : '[');
  // From 0 to 5 members, so empty containers occur as well.
  const std::uint32_t count = next() % 6;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i > 0) text.append(" ,");
    if (object) text.append(keys[next() % keys.size()]).append(":");
    text.append(scrambled_json(next(), depth - 1));
  }
  text.push_back(object ? '}' : ']');
  return text;
}

// The readable form holds the value the text holds, members in the order sent: read again, it
// gives what the text gives.
TEST(CaptureBodyKinds, JsonReadsAsTheValueSentInItsOrder) {
  // The nesting limit lies between 127 and 128 levels: 127 brackets around 1 are laid out, as are
  // 126 objects around one more, while 128 brackets fall back. Among the numbers 1e999 is refused
  // as too large for a double, but 1e-400 is accepted.
  std::vector<std::string> texts = {
      R"({"b":1,"a":2,"b":3})",
      "{\"A\":1,\"\\n\":2,\"\\u0000\":3}",  // raw key bytes order, not their escaped form
      "{\"\\u00e9\":1,\"z\":2,\"\xC3\xA9\":3,\"e\":4}",
      R"({"z":{"y":[{"b":1,"a":{}}],"x":[]},"a":[[],{}],"m":{"only":null}})",
      R"([0,-0,-0.0,1.5e3,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,)"
      R"(9223372036854775807,9223372036854775808,1e-400,1E+2,0.1,123456789.125])",
      R"(["\"\\\/\b\f\n\r\t","\u0000","\ud83d\ude00","ctl\u001f","\u007f\u0080"])",
      " \t\n{ \"a\" : [ 1 , 2 ] , \"\" : { } }\r\n",
      R"("x")", "true", "null", "12", "[]", "{}",
      nested(127, "[", "1", "]"),
      nested(126, "{\"b\":", "{\"b\":1,\"a\":2}", ",\"a\":0}"),
      // Not one document: each falls back to the raw text.
      nested(128, "[", "", "]"), R"({"a":1,})", "[1,]", "[1 2]", R"({"a" 1})", R"({"a":1} x)", R"("\ud800")",
      "\"\xFF\"", "01", "1.", "1e", "1e999", "{,}", "[,1]", "  ", R"({"a":})", "tru", "{}{}", R"({1:2})",
      "\"a\x01\"", R"(["\x"])", R"({"a":1 "b":2})",
  };
  for (std::uint32_t seed = 1; seed <= 40; ++seed) texts.push_back(scrambled_json(seed, 6));
  for (const std::string& text : texts) {
    const std::optional<std::string> expected = indented_by_value(text);
    const CaptureBodyView view = classify_body(whole(text), "application/json");
    // The view must lay out exactly the texts the parser accepts, neither more nor fewer.
    EXPECT_EQ(view.formatted, expected.has_value()) << text;
    // Other bodies need not keep their raw text: ill-formed bytes or a zero byte can turn it into
    // replacement characters or a hex dump.
    if (core::is_valid_utf8(text) && text.find('\0') == std::string::npos) {
      EXPECT_EQ(view.raw_content, text);
    }
    if (!expected) {
      EXPECT_EQ(view.content, core::decode_utf8_lossy(text)) << text;
      continue;
    }
    // The two layouts are not compared directly, because the view keeps the text of each number
    // and the reference writes parsed values. Parsing the view's content once more brings both to
    // the same form.
    const std::optional<std::string> again = indented_by_value(view.content);
    ASSERT_TRUE(again) << view.content;
    EXPECT_EQ(*again, *expected) << text;
  }
}

// Each number keeps its text; strings are written as JSON requires.
TEST(CaptureBodyKinds, JsonKeepsEachNumbersText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"amount":"99.00","price":99.00,"item":"键盘"})",
       "{\n  \"amount\": \"99.00\",\n  \"price\": 99.00,\n  \"item\": \"键盘\"\n}"},
      {R"([0,-0,-0.0,1.5e3,1E+2,18446744073709551616,-9223372036854775809,1e-400,123456789012345678901234567890])",
       "[\n  0,\n  -0,\n  -0.0,\n  1.5e3,\n  1E+2,\n  18446744073709551616,\n  -9223372036854775809,\n  1e-400,\n"
       "  123456789012345678901234567890\n]"},
      {R"({"b":1.50,"a":2,"b":3.10})", "{\n  \"b\": 3.10,\n  \"a\": 2\n}"},
      {R"(["\u00e9\/",1.0])", "[\n  \"é/\",\n  1.0\n]"},
  };
  for (const auto& [text, readable] : cases) {
    const CaptureBodyView view = classify_body(whole(std::string(text)), "application/json");
    EXPECT_EQ(view.content, readable) << text;
  }
}

TEST(CaptureBodyKinds, TextReplacesEachMaximalIllFormedSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  // Bytes that begin a valid character but break off share one replacement: F0 9F 98 gives one.
  // Overlong, surrogate and too large sequences already fail at the second byte, so each byte gets
  // its own: ED A0 80 gives three. In the last case FF, FE and the pair E4 B8 make three. This
  // differs from replace_ill_formed_utf8_bytes, which gives one for each byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ascii", "plain ascii"},
      {"a\xC3\xA9" "b\xF0\x9F\x98\x80", "a\xC3\xA9" "b\xF0\x9F\x98\x80"},
      {"x\xF0\x9F\x98", "x" + r},               // cut inside a character
      {"\xE0\x80\x80z", r + r + r + "z"},       // overlong
      {"\xED\xA0\x80", r + r + r},              // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},      // above U+10FFFF
      {"\xC3", r},
      {"\xC3\xA9\xFF\xFE\xE4\xB8z", "\xC3\xA9" + r + r + r + "z"},
  };
  for (const auto& [bytes, expected] : cases) {
    const CaptureBodyView view = classify_body(whole(bytes), "text/plain");
    EXPECT_EQ(view.content, expected) << bytes;
    EXPECT_EQ(view.formatted, bytes == expected) << bytes;
  }
}

TEST(CaptureBodyKinds, HexDumpLinesHoldSixteenBytesPaddedToTheColumn) {
  const CaptureBodyView three = classify_body(whole(std::string("\x00\x41\x0A", 3)), std::nullopt);
  EXPECT_EQ(three.content, "00000000  00 41 0A" + std::string(47 - 8, ' ') + "  .A.");
  // One byte more than a line holds, to force a second line.
  std::string seventeen(17, 'A');
  seventeen[0] = '\x01';
  const std::string dump = classify_body(whole(seventeen), "application/octet-stream").content;
  const std::size_t newline = dump.find('\n');
  ASSERT_NE(newline, std::string::npos);
  // Offset, gap, hex columns, gap and characters: 75 in all before the line break.
  EXPECT_EQ(newline, 8 + 2 + 47 + 2 + 16u);
  // The second line starts at offset 16, written 00000010. Its single byte takes 2 columns, which
  // leaves 45 to pad.
  EXPECT_EQ(dump.substr(newline + 1), "00000010  41" + std::string(45, ' ') + "  A");
}

TEST(CaptureDetailView, SplitsTheQueryAndEscapesHeaders) {
  CaptureRecord r = test_record(1, test_id(2));
  r.public_path_and_query = "/a?x=1&x=2#frag";
  r.request_headers = {{"Content-Type", "  "}, {"content-type", "application/json"}, {"X-Tab", "a\tb"},
                       {"X-Bin", "\xFF"}, {"X-Bell", "\x07"}, {"Accept", "*/*"}};
  r.request_body = whole("{}");
  const CaptureDetailView view = build_detail_view(r);
  // The query runs from the question mark to the end: "#frag" is not split off and lands in the
  // last value. Repeated names stay separate fields.
  EXPECT_EQ(view.query_string, "x=1&x=2#frag");
  EXPECT_EQ(view.query_parameters, (std::vector<CaptureFormField>{{"x", "1"}, {"x", "2#frag"}}));
  // Only the first content-type header counts, even blank: the body is sniffed.
  EXPECT_EQ(view.request_body.content_type, std::nullopt);
  // Sniffing does not look for JSON: without a usable type, "{}" is plain text.
  EXPECT_EQ(view.request_body.kind, CaptureBodyKind::text);
  EXPECT_EQ(view.request_headers[2].value, "a\\tb");
  // The flag tells a rewritten tab from a value that really held a backslash and a "t".
  EXPECT_TRUE(view.request_headers[2].escaped);
  EXPECT_EQ(view.request_headers[3].value, "\\xFF");
  EXPECT_EQ(view.request_headers[4].value, "\\u{0007}");
  EXPECT_FALSE(view.request_headers[5].escaped);
  // rfind takes the last line break, so this also shows that none follows the final header.
  EXPECT_EQ(view.request_headers_text.substr(view.request_headers_text.rfind("\r\n")), "\r\nAccept: */*");
  EXPECT_EQ(view.response_body.kind, CaptureBodyKind::empty);

  CaptureRecord plain = test_record(2, test_id(2));
  // No question mark means no query at all, while a bare one below means an empty query.
  EXPECT_EQ(build_detail_view(plain).query_string, std::nullopt);
  plain.public_path_and_query = "/a?";
  const CaptureDetailView bare = build_detail_view(plain);
  EXPECT_EQ(bare.query_string, "");
  EXPECT_TRUE(bare.query_parameters.empty());
  const auto written = boost::json::parse(bare.to_json()).as_object();
  // Boost.JSON keeps members in the order read, so begin() is the first one written.
  EXPECT_EQ(written.begin()->key(), "record");
  EXPECT_EQ(written.at("response_body").as_object().at("kind"), "empty");
}

TEST(CaptureDetailView, FetchGivesNoneForAnUnknownId) {
  auto debugger = RequestDebugger::new_default();
  // An unknown id is not a failure: the fetch succeeds and holds nothing, hence value() before
  // has_value().
  EXPECT_FALSE(fetch_capture_detail(*debugger, test_id(5)).value().has_value());
  const Uuid id = *debugger->begin_record(testing::test_start(test_id(1)));
  EXPECT_EQ(fetch_capture_detail(*debugger, id).value()->record.capture_id, id);
}

}  // namespace
}  // namespace vuru::core::capture
