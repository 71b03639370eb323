// A field with its own codec, built on the Source primitives: it keeps the record's presence rules
// and gets its errors placed like any other field.
#include "core/json/json.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <string>

#include <boost/json/parse.hpp>

namespace vuru::core::json::test {
namespace {

// A port given as a number or as a decimal string; written as a string.
struct PortCodec {
  // Looks at the kind before consuming anything, so a non-string is still whole when it goes to
  // the plain integer codec. That codec's own errors then come out, such as `expected u16` for
  // `true`.
  static Result<void, Error> read(Source& src, std::uint16_t& out) {
    VURU_TRY(kind, src.peek_kind());
    if (kind != ValueKind::string) return Codec<std::uint16_t>::read(src, out);
    VURU_TRY(text, src.read_string("a port"));
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Three checks for three failures: `ec` catches text without leading digits, such as "" or
    // "x", and overflow of unsigned; `end` catches leftovers as in "80x"; the range check must
    // come before the narrowing cast, which would turn 70000 into 4464.
    if (ec != std::errc{} || end != text.data() + text.size() || value > 65535)
      return src.fix_position(custom_error("not a port: " + text));
    out = static_cast<std::uint16_t>(value);
    return {};
  }
  static Result<void, Error> write(Sink& sink, const std::uint16_t& port) {
    sink.string(std::to_string(port));
    return {};
  }
};

struct Target {
  std::string host;
  std::uint16_t port = 0;
  static constexpr std::string_view json_name = "Target";
  // The order of this tuple is also the element order of the array form, so `["h","8080"]` fills
  // host and then port.
  static constexpr auto json_fields =
      std::make_tuple(field("host", &Target::host), custom_field<PortCodec>("port", &Target::port));
};

TEST(CustomField, ReadsEitherFormInBothSources) {
  for (const std::string body : {R"({"host":"h","port":"8080"})", R"({"port":8080,"host":"h"})", R"(["h","8080"])"}) {
    auto from_body = from_text<Target>(body);
    ASSERT_TRUE(from_body) << body << ": " << from_body.error().text();
    EXPECT_EQ(from_body->port, 8080);
    auto from_parsed = from_value<Target>(boost::json::parse(body));
    ASSERT_TRUE(from_parsed) << body << ": " << from_parsed.error().text();
    EXPECT_EQ(from_parsed->port, 8080);
  }
  EXPECT_EQ(to_text(Target{"h", 443}).value(), R"({"host":"h","port":"443"})");
}

// The column is that of the last character taken in: `{"host":"h","port":` fills 19 columns, so
// `"x"` ends at 22 and `70000` at 24. A duplicate is reported at the end of the repeated key,
// before its value is read.
TEST(CustomField, ErrorsArePlacedAfterTheValue) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {R"({"host":"h","port":"x"})", "not a port: x at line 1 column 22"},
      {R"({"host":"h","port":true})", "invalid type: boolean `true`, expected u16 at line 1 column 23"},
      {R"({"host":"h","port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 24"},
      {R"({"host":"h"})", "missing field `port` at line 1 column 12"},
      {R"({"host":"h","port":1,"port":2})", "duplicate field `port` at line 1 column 27"},
  };
  for (const auto& c : cases) {
    auto t = from_text<Target>(c.body);
    ASSERT_FALSE(t) << c.body;
    EXPECT_EQ(t.error().text(), c.error);
  }
  // A parsed value has no columns, so the same codec error comes out here without the position
  // suffix.
  auto value = from_value<Target>(boost::json::parse(R"({"host":"h","port":"x"})"));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().text(), "not a port: x");
}

}  // namespace
}  // namespace vuru::core::json::test
