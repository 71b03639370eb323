/*
 * Runs the base converter tool through the toolbox's request path and checks its text output, its
 * JSON data and its failure messages. Each test goes through convert(), which turns an input and a
 * JSON options text into a request. The tables pin down which spellings are accepted, in which
 * order bad radices and bad digits are reported, and when a permission reading is added. Long
 * inputs check exact big-integer results and the length limit.
 */
#include "core/toolbox/toolbox.hpp"

#include <gtest/gtest.h>

#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

// The default options text is JSON null, which leaves the source radix at 10 and the target radix
// at 16.
core::CoreResult<tb::ToolboxExecuteResponse> convert(std::string_view input, std::string_view options = "null") {
  return run(make_request("base_converter", "ignored", input, "", options));
}

TEST(BaseConverterTest, NegativeDecimalWithTheDefaults) {
  auto response = convert(" -255 ");
  ASSERT_TRUE(response) << failure_of(response);
  EXPECT_EQ(response->output, "二进制：-11111111\n八进制：-377\n十进制：-255\n十六进制：-FF\n16 进制：-ff");
  // The sign is left out of the sizes: 255 is eight one bits, so 8 bits and 1 byte. The
  // hexadecimal field is in upper case while target_value is in lower case.
  EXPECT_EQ(compact(response->data),
            R"({"binary":"-11111111","bit_length":8,"byte_length":1,"chmod":null,"decimal":"-255","hexadecimal":"-FF",)"
            R"("octal":"-377","target_radix":16,"target_value":"-ff"})");
  EXPECT_TRUE(response->warnings.empty());
}

TEST(BaseConverterTest, Readings) {
  // A null decimal marks an input that must be refused.
  struct Case {
    const char* input;
    const char* options;
    const char* decimal;
  };
  // Only a JSON integer counts as a radix; anything else falls back to 10. The string "16"
  // therefore makes "ff" invalid, and 16.0 reads "10" as ten, not sixteen. Both letter cases are
  // digits: "zz" is 35 * 36 + 35 = 1295.
  const Case cases[] = {
      {"0x1F", R"({"source_radix":16})", "31"},
      {"0X1f", R"({"source_radix":16})", "31"},
      {"0b101", R"({"source_radix":2})", "5"},
      {"0o17", R"({"source_radix":8})", "15"},
      {"--5", "null", "-5"},
      {"1_000_000", "null", "1000000"},
      {"+42", "null", "42"},
      {"-0", "null", "0"},
      {"zz", R"({"source_radix":36})", "1295"},
      {"ZZ", R"({"source_radix":36})", "1295"},
      {"ff", R"({"source_radix":"16"})", nullptr},
      {"10", R"({"source_radix":16.0})", "10"},
  };
  for (const auto& c : cases) {
    auto response = convert(c.input, c.options);
    if (c.decimal == nullptr) {
      EXPECT_EQ(failure_of(response), "输入不是有效的大整数") << c.input;
      continue;
    }
    ASSERT_TRUE(response) << c.input << ": " << failure_of(response);
    EXPECT_EQ(text_of(response->data, "decimal"), c.decimal) << c.input;
  }
  // Zero loses its sign and takes no bits and no bytes.
  auto zero = convert("-0");
  EXPECT_EQ(number_of(zero->data, "bit_length"), 0);
  EXPECT_EQ(number_of(zero->data, "byte_length"), 0);
  EXPECT_EQ(text_of(zero->data, "hexadecimal"), "0");
  auto hex = convert("0x1F", R"({"source_radix":16})");
  EXPECT_EQ(text_of(hex->data, "hexadecimal"), "1F");
  EXPECT_EQ(text_of(hex->data, "target_value"), "1f");
}

TEST(BaseConverterTest, Failures) {
  struct Case {
    const char* input;
    const char* options;
    const char* message;
  };
  // The rows with "x" fix the order of the checks. A bad source radix is reported before the
  // digits are read, but a bad target radix only after them. Input with nothing left once a minus,
  // a prefix or underscores are removed counts as empty, while a lone "+" counts as invalid. The
  // prefix 0x needs source radix 16, and 0B in upper case is refused.
  const Case cases[] = {
      {"5", R"({"source_radix":1})", "源进制必须在 2 到 36 之间"},
      {"5", R"({"source_radix":37})", "源进制必须在 2 到 36 之间"},
      {"x", R"({"source_radix":18446744073709551615})", "源进制必须在 2 到 36 之间"},
      // Too large for 64 bits, however large, is still out of range and no default.
      {"x", R"({"source_radix":18446744073709551616})", "源进制必须在 2 到 36 之间"},
      {"x", R"({"source_radix":1180591620717411303424})", "源进制必须在 2 到 36 之间"},
      {"5", R"({"target_radix":18446744073709551616})", "目标进制必须在 2 到 36 之间"},
      {"5", R"({"target_radix":1180591620717411303424})", "目标进制必须在 2 到 36 之间"},
      {"0b", R"({"source_radix":2})", "请输入要转换的整数"},
      {"-", "null", "请输入要转换的整数"},
      {"_", R"({"source_radix":7})", "请输入要转换的整数"},
      {"   ", "null", "请输入要转换的整数"},
      {"0x1F", "null", "输入不是有效的大整数"},
      {"-+5", "null", "输入不是有效的大整数"},
      {"++5", "null", "输入不是有效的大整数"},
      {"+", "null", "输入不是有效的大整数"},
      {"1 000", "null", "输入不是有效的大整数"},
      {"12", R"({"source_radix":2})", "输入不是有效的大整数"},
      {"0B101", R"({"source_radix":2})", "输入不是有效的大整数"},
      {"5", R"({"target_radix":1})", "目标进制必须在 2 到 36 之间"},
      {"5", R"({"target_radix":37})", "目标进制必须在 2 到 36 之间"},
      {"x", R"({"target_radix":1})", "输入不是有效的大整数"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(convert(c.input, c.options)), c.message) << c.input << " " << c.options;
  auto z = convert("35", R"({"target_radix":36})");
  ASSERT_TRUE(z);
  EXPECT_TRUE(z->output.ends_with("\n36 进制：z"));
}

TEST(BaseConverterTest, PermissionsOfOctalReadings) {
  struct Case {
    const char* input;
    const char* options;
    const char* chmod;
  };
  // The reading uses the last three octal digits, so 4755 gives the same result as 755 and its
  // leading 4 is not shown. Two digits are too few. Decimal 493 equals octal 755 but gets no
  // reading, because it was not written in octal.
  const Case cases[] = {
      {"755", R"({"source_radix":8})", R"({"group":"r-x","other":"r-x","owner":"rwx","symbolic":"rwxr-xr-x"})"},
      {"0o4755", R"({"source_radix":8})", R"({"group":"r-x","other":"r-x","owner":"rwx","symbolic":"rwxr-xr-x"})"},
      {"640", R"({"source_radix":8})", R"({"group":"r--","other":"---","owner":"rw-","symbolic":"rw-r-----"})"},
      {"55", R"({"source_radix":8})", "null"},
      {"493", "null", "null"},
  };
  for (const auto& c : cases) {
    auto response = convert(c.input, c.options);
    ASSERT_TRUE(response) << c.input;
    EXPECT_EQ(compact(member(response->data, "chmod")), c.chmod) << c.input;
  }
  // "0o" in base 36 is two digits, but the text still asks for a permission reading.
  auto base36 = convert("0o755", R"({"source_radix":36})");
  ASSERT_TRUE(base36) << failure_of(base36);
  EXPECT_NE(compact(member(base36->data, "chmod")), "null");
  // Nothing is stripped in base 36, so the letter o counts as the digit 24 and the sum is 1129001.
  EXPECT_EQ(text_of(base36->data, "decimal"), std::to_string(24LL * 36 * 36 * 36 + 7 * 36 * 36 + 5 * 36 + 5));
}

TEST(BaseConverterTest, LongInputsConvertExactly) {
  const std::string digits(300, '9');
  auto response = convert(digits);
  ASSERT_TRUE(response) << failure_of(response);
  EXPECT_EQ(text_of(response->data, "decimal"), digits);
  const long long bits = number_of(response->data, "bit_length");
  EXPECT_EQ(bits, 997);  // 10^300 - 1 needs ⌈300 · log2 10⌉ = 997 bits
  // Rounds up to whole bytes: (997 + 7) / 8 = 125.
  EXPECT_EQ(number_of(response->data, "byte_length"), (bits + 7) / 8);
  // Long inputs run off the command's thread and are capped.
  auto long_one = convert(std::string(200'000, '1'), R"({"source_radix":2})");
  ASSERT_TRUE(long_one) << failure_of(long_one);
  // A run of n binary ones is 2^n - 1, which needs exactly n bits, so the expected length is the
  // input's own.
  EXPECT_EQ(number_of(long_one->data, "bit_length"), 200'000);
  // One digit over the limit.
  EXPECT_EQ(failure_of(convert(std::string(1'000'001, '1'))), "整数不能超过 1000000 位");
}

}  // namespace
}  // namespace vuru::test::toolbox
