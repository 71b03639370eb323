/*
 * Exercises the snowflake tool, which splits a 64-bit decimal identifier into timestamp,
 * data-centre, machine and sequence fields and turns the timestamp into a date. A request carries
 * the identifier as input text and the field widths and epoch as JSON options. The tests then read
 * back the text output, the JSON data or the failure message. Where known fields are needed, the
 * identifier is built by shifting them into place, so the expected values follow from the shifts.
 */
#include "core/toolbox/toolbox.hpp"

#include <gtest/gtest.h>

#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

// The operation name plays no part here: this request passes "ignored", the later ones an empty
// string, and both are answered. With all fields zero, the timestamp equals the default epoch,
// 1288834974657 ms.
TEST(SnowflakeTest, ZeroWithTheDefaultLayout) {
  auto response = run(make_request("snowflake", "ignored", "0"));
  ASSERT_TRUE(response) << failure_of(response);
  EXPECT_EQ(response->output,
            "生成时间：2010-11-04T01:42:54.657+00:00\nUnix 毫秒：1288834974657\n数据中心 ID：0\n机器 ID：0\n序列号：0");
  // The whole JSON is compared as text, so a new, renamed or reordered key fails here. The binary
  // form is padded to 64 digits, and the id is a string because a reader that holds numbers as
  // doubles loses digits above 2^53.
  EXPECT_EQ(compact(response->data),
            R"({"binary":")" + std::string(64, '0') +
                R"(","datacenter_id":0,"epoch":1288834974657,"generated_at":"2010-11-04T01:42:54.657+00:00","id":"0",)"
                R"("layout":{"datacenter_bits":5,"machine_bits":5,"sequence_bits":12,"timestamp_bits":41},)"
                R"("machine_id":0,"sequence":0,"timestamp_ms":1288834974657})");
}

TEST(SnowflakeTest, FieldsOfARealIdentifier) {
  // The shifts follow the default widths: sequence in bits 0 to 11, machine from bit 12, data
  // centre from bit 17 (12 + 5) and timestamp from bit 22 (12 + 5 + 5).
  const std::uint64_t id = (367597485448ull << 22) | (17ull << 17) | (5ull << 12) | 7;
  // The blanks and the plus sign are accepted around the digits, and the id in the data comes back
  // without them.
  auto response = run(make_request("snowflake", "", " +" + std::to_string(id) + " "));
  ASSERT_TRUE(response) << failure_of(response);
  // The stored timestamp counts from the epoch: 367597485448 + 1288834974657 = 1656432460105 ms,
  // whose last three digits are the .105 of the date below.
  EXPECT_EQ(number_of(response->data, "timestamp_ms"), 367597485448ll + 1288834974657ll);
  EXPECT_EQ(number_of(response->data, "datacenter_id"), 17);
  EXPECT_EQ(number_of(response->data, "machine_id"), 5);
  EXPECT_EQ(number_of(response->data, "sequence"), 7);
  EXPECT_EQ(text_of(response->data, "id"), std::to_string(id));
  EXPECT_EQ(text_of(response->data, "generated_at"), "2022-06-28T16:07:40.105+00:00");
}

TEST(SnowflakeTest, InputGrammar) {
  struct Case {
    const char* input;
    const char* failure;  // nullptr: accepted
  };
  // Underscores may follow the first digit, even doubled or trailing, but may not lead.
  // 18446744073709551615 is 2^64 - 1, the largest value taken; one more gives the range message,
  // not the syntax message. A lone U+3000 space is refused just like empty input.
  const Case cases[] = {
      {"1_000", nullptr},
      {"1__0_", nullptr},
      {"+5", nullptr},
      {"18446744073709551615", nullptr},
      {"18446744073709551616", "Snowflake ID 超出 64 位无符号整数范围"},
      {"99999999999999999999999999", "Snowflake ID 超出 64 位无符号整数范围"},
      {"_1", "Snowflake ID 必须是十进制正整数"},
      {"-1", "Snowflake ID 必须是十进制正整数"},
      {"0x10", "Snowflake ID 必须是十进制正整数"},
      {"1e3", "Snowflake ID 必须是十进制正整数"},
      {"++1", "Snowflake ID 必须是十进制正整数"},
      {"1 2", "Snowflake ID 必须是十进制正整数"},
      {"", "Snowflake ID 必须是十进制正整数"},
      {"\u3000", "Snowflake ID 必须是十进制正整数"},
  };
  for (const auto& c : cases) {
    auto response = run(make_request("snowflake", "", c.input));
    if (c.failure == nullptr) {
      EXPECT_TRUE(response) << c.input << ": " << failure_of(response);
    } else {
      EXPECT_EQ(failure_of(response), c.failure) << c.input;
    }
  }
  auto separated = run(make_request("snowflake", "", "1_000"));
  ASSERT_TRUE(separated);
  // The underscore is dropped before conversion, so the id is reported in its plain decimal form.
  EXPECT_EQ(text_of(separated->data, "id"), "1000");
}

TEST(SnowflakeTest, BitsAboveTheLayoutAreIgnored) {
  // This is 2^63, the one bit above the default layout of 41 + 5 + 5 + 12 = 63 bits. The fields,
  // and so the output text, match those of zero, while the binary form still shows the bit.
  auto top = run(make_request("snowflake", "", "9223372036854775808"));
  auto zero = run(make_request("snowflake", "", "0"));
  ASSERT_TRUE(top && zero);
  EXPECT_EQ(top->output, zero->output);
  EXPECT_EQ(text_of(top->data, "binary"), "1" + std::string(63, '0'));
}

TEST(SnowflakeTest, Layouts) {
  struct Case {
    const char* options;
    const char* failure;
  };
  // 42 + 5 + 5 + 12 = 64 is one bit too many. The 4294967295 row guards the addition itself: 41 +
  // 5 + 5 + 4294967295 wraps to 50 in 32 bits and would pass, so the sum must be formed without
  // wrapping. In the last row a string and a negative number do not make the request fail.
  const Case cases[] = {
      {R"({"timestamp_bits":0})", "Snowflake 位分配总和不能超过 63，且时间戳位数必须大于 0"},
      {R"({"timestamp_bits":42})", "Snowflake 位分配总和不能超过 63，且时间戳位数必须大于 0"},
      {R"({"sequence_bits":4294967295})", "Snowflake 位分配总和不能超过 63，且时间戳位数必须大于 0"},
      // Reduced modulo 2^32: 4294967337 is 41.
      {R"({"timestamp_bits":4294967337})", nullptr},
      {R"({"datacenter_bits":10,"machine_bits":0})", nullptr},
      {R"({"timestamp_bits":"41","datacenter_bits":-1})", nullptr},
  };
  for (const auto& c : cases) {
    auto response = run(make_request("snowflake", "", "1", "", c.options));
    if (c.failure == nullptr) {
      EXPECT_TRUE(response) << c.options << ": " << failure_of(response);
    } else {
      EXPECT_EQ(failure_of(response), c.failure) << c.options;
    }
  }
  // 41 + 10 + 0 + 12: the data-centre field takes ten bits and the machine id stays 0.
  auto wide = run(make_request("snowflake", "", std::to_string((1000ull << 12) | 3), "",
                               R"({"datacenter_bits":10,"machine_bits":0})"));
  ASSERT_TRUE(wide);
  // 1000 needs ten bits. Under the default widths the same identifier would read as data centre 31
  // and machine 8, since 1000 = 31 * 32 + 8.
  EXPECT_EQ(number_of(wide->data, "datacenter_id"), 1000);
  EXPECT_EQ(number_of(wide->data, "machine_id"), 0);
  EXPECT_EQ(number_of(wide->data, "sequence"), 3);
  EXPECT_EQ(compact(member(wide->data, "layout")),
            R"({"datacenter_bits":10,"machine_bits":0,"sequence_bits":12,"timestamp_bits":41})");
}

TEST(SnowflakeTest, EpochAndDateRange) {
  // 1000 << 22 stores 1000 ms, which from epoch 0 is exactly one second.
  auto unix_epoch = run(make_request("snowflake", "", std::to_string(1000ull << 22), "", R"({"epoch":0})"));
  ASSERT_TRUE(unix_epoch);
  EXPECT_EQ(text_of(unix_epoch->data, "generated_at"), "1970-01-01T00:00:01+00:00") << "no fraction for whole seconds";
  // A string, a negative number and a fraction are not taken as an epoch; the default stays in
  // force and no failure is raised.
  for (const char* options : {R"({"epoch":"5"})", R"({"epoch":-5})", R"({"epoch":1.5})"}) {
    auto defaulted = run(make_request("snowflake", "", "0", "", options));
    ASSERT_TRUE(defaulted);
    EXPECT_EQ(number_of(defaulted->data, "epoch"), 1288834974657) << options;
  }
  // Two separate limits are told apart. Here timestamp 1 plus epoch 2^64 - 1 does not fit in 64
  // bits, which is the overflow message; below, timestamp 0 plus the same epoch fits but lies
  // outside the dates that can be shown.
  EXPECT_EQ(failure_of(run(
                make_request("snowflake", "", std::to_string(1ull << 22), "", R"({"epoch":18446744073709551615})"))),
            "Snowflake 时间戳溢出");
  EXPECT_EQ(failure_of(run(make_request("snowflake", "", "0", "", R"({"epoch":18446744073709551615})"))),
            "Snowflake 时间戳超出日期范围");
  // One millisecond past the last date that can be shown; the request after it uses that last
  // millisecond and succeeds.
  EXPECT_EQ(failure_of(run(make_request("snowflake", "", "0", "", R"({"epoch":8210266876800000})"))),
            "Snowflake 时间戳超出日期范围");
  auto last = run(make_request("snowflake", "", "0", "", R"({"epoch":8210266876799999})"));
  ASSERT_TRUE(last) << failure_of(last);
  EXPECT_EQ(text_of(last->data, "generated_at"), "+262142-12-31T23:59:59.999+00:00");
}

}  // namespace
}  // namespace vuru::test::toolbox
