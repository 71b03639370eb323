/*
 * Runs a table of header names and modes through mask_sensitive_header with the value "v", so a
 * row expecting "v" means the header passed unchanged.
 */
#include "core/toolbox/tool_helpers.hpp"

#include <gtest/gtest.h>

namespace vuru::test::toolbox {
namespace {

namespace tb = vuru::core::toolbox;

TEST(HeaderPlaceholder, ReplacesOnlyTheFiveNamesUnlessTheModeIsExactlyRaw) {
  struct Case {
    std::string_view name, mode, expected;
  };
  // Names match whole and in any case, so a leading space or a suffix prevents a match. Modes are
  // case-sensitive, and unknown ones such as "RAW" still mask with the angle-bracket form.
  const Case cases[] = {
      {"Authorization", "raw", "v"},
      {"authorization", "environment", "${TOKEN}"},
      {"AUTHORIZATION", "safe", "<TOKEN>"},
      {"X-Api-Key", "anything", "<API_KEY>"},
      {"Cookie", "environment", "${COOKIE}"},
      {"SET-COOKIE", "safe", "<SECRET>"},
      {"proxy-Authorization", "environment", "${SECRET}"},
      {"Authorization", "RAW", "<TOKEN>"},
      {"Authorization", "Environment", "<TOKEN>"},
      {" Authorization", "safe", "v"},
      {"X-Authorization", "safe", "v"},
      {"X-Api-Key-2", "safe", "v"},
      {"Accept", "safe", "v"},
  };
  for (const Case& c : cases) EXPECT_EQ(tb::mask_sensitive_header(c.name, "v", c.mode), c.expected) << c.name << " " << c.mode;
}

}  // namespace
}  // namespace vuru::test::toolbox
