#include "core/log/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/common/single_byte_locale.hpp"

namespace vuru::core::log {
namespace {

TEST(LogFilterTest, DefaultFilterHidesDebug) {
  Filter f = Filter::default_filter();
  EXPECT_TRUE(f.enabled(Level::info, "vexlin_vuru_core::agent"));
  EXPECT_TRUE(f.enabled(Level::warn, "vexlin_vuru_desktop"));
  EXPECT_TRUE(f.enabled(Level::info, "something_else"));
  EXPECT_FALSE(f.enabled(Level::debug, "vexlin_vuru_desktop"));
  EXPECT_FALSE(f.enabled(Level::debug, "vexlin_vuru_core::realtime"));
}

TEST(LogFilterTest, TargetDirectivesCoverTheirChildrenAndLongestWins) {
  auto f = Filter::parse("warn,vexlin_vuru_core=debug,vexlin_vuru_core::agent=error");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->enabled(Level::debug, "vexlin_vuru_core"));
  EXPECT_TRUE(f->enabled(Level::debug, "vexlin_vuru_core::capture"));
  EXPECT_FALSE(f->enabled(Level::warn, "vexlin_vuru_core::agent"));
  EXPECT_FALSE(f->enabled(Level::info, "vexlin_vuru_core_extra"));  // a name prefix is not a child
  EXPECT_TRUE(f->enabled(Level::warn, "vexlin_vuru_core_extra"));
}

TEST(LogFilterTest, InvalidFiltersAreRefused) {
  for (const char* text : {"", " , ", "a=loud", "=info", "a b=info"}) {
    EXPECT_FALSE(Filter::parse(text).has_value()) << text;
  }
}

TEST(LogFilterTest, EnvironmentFilterFallsBackToDefault) {
  ::setenv(kFilterVariable, "nonsense=", 1);
  std::vector<std::string> lines;
  Filter chosen = install_from_environment();
  EXPECT_FALSE(chosen.enabled(Level::debug, "vexlin_vuru_core"));
  EXPECT_TRUE(chosen.enabled(Level::info, "vexlin_vuru_core"));
  ::setenv(kFilterVariable, "debug", 1);
  EXPECT_TRUE(install_from_environment().enabled(Level::debug, "vexlin_vuru_core"));
  ::unsetenv(kFilterVariable);
}

TEST(LogEventTest, OneLinePerEventWithNamedFields) {
  std::vector<std::string> lines;
  capture_for_test(&lines, Filter::default_filter());
  warn("vexlin_vuru_desktop", "桌面客户端恢复认证状态失败", {{"error", "line one\nline \"two\""}, {"code", "X_Y"}});
  debug("vexlin_vuru_desktop", "周期认证复核未完成", {{"code", "Z"}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "vexlin_vuru_desktop: 桌面客户端恢复认证状态失败 error=\"line one\\nline \\\"two\\\"\" code=X_Y");
}

// A credential a message or a field quotes never reaches the line; the rest of it, and a field
// whose value is plainly no secret, stay.
TEST(LogEventTest, CredentialsInMessagesAndFieldsAreHidden) {
  EXPECT_EQ(format_event("vexlin_vuru_core", "GET https://api.test/a?page=2&access_token=t-1 failed",
                         {{"proxy", "http://ann:pw-2@proxy.test:3128"}, {"api_key", "k-3"}, {"token_type", "bearer"}}),
            "vexlin_vuru_core: GET https://api.test/a?page=2&access_token=%3Credacted%3E failed "
            "proxy=\"http://ann:%3Credacted%3E@proxy.test:3128\" api_key=\"<redacted>\" token_type=bearer");
}

// Which values go bare is decided on ASCII alone: in a locale where 0xC3 and 0xB5 are letters
// (Latin-1), UTF-8 text is still quoted, and a filter does not take it as a target name.
TEST(LogEventTest, BareValuesAndTargetsAreAsciiInASingleByteLocale) {
  const test::SingleByteLocale latin1("de_DE", "ISO-8859-1");
  if (!latin1.active()) GTEST_SKIP() << "localedef cannot build de_DE.ISO-8859-1";
  std::vector<std::string> lines;
  capture_for_test(&lines, Filter::default_filter());
  warn("vexlin_vuru_desktop", "m", {{"name", "J\xC3\xB5rg"}, {"code", "X_Y"}});
  install(Filter::default_filter());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "vexlin_vuru_desktop: m name=\"J\xC3\xB5rg\" code=X_Y");
  EXPECT_FALSE(Filter::parse("vexlin_vuru_\xC3\xB5=debug").has_value());
}

// A test ends its capture by installing a filter again; the vector it captured into may go out of
// scope then, so nothing may be written into it afterwards.
TEST(LogEventTest, InstallEndsACapture) {
  std::vector<std::string> lines;
  capture_for_test(&lines, Filter::default_filter());
  warn("vexlin_vuru_desktop", "captured");
  install(Filter::default_filter());
  warn("vexlin_vuru_desktop", "not captured");
  EXPECT_EQ(lines, std::vector<std::string>{"vexlin_vuru_desktop: captured"});
}

}  // namespace
}  // namespace vuru::core::log
