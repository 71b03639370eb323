// Text as markup character data: the portal page's HTML and the notification servers' XML.

#include "core/common/markup.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vuru::core {
namespace {

TEST(Markup, EscapesTheMarkupCharactersAndTheControlsAsAsked) {
  struct Case {
    std::string text;
    std::string kept;
    std::string escaped;
  };
  const Case cases[] = {
      {"&<>\"'", "&amp;&lt;&gt;&quot;&#39;", "&amp;&lt;&gt;&quot;&#39;"},
      {"tab\tline\nplain 文本\r", "tab\tline\nplain 文本\r", "tab\tline\nplain 文本\r"},
      {"\x01", "\x01", "&#x01;"},
      {std::string("a\0b", 3), std::string("a\0b", 3), "a&#x00;b"},
      {"\x1f\x7f", "\x1f\x7f", "&#x1f;&#x7f;"},
      {"\xC2\x85\x80", "\xC2\x85\x80", "\xC2\x85\x80"},  // bytes above DEL are copied
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_markup(c.text, MarkupControls::kept), c.kept) << c.text;
    EXPECT_EQ(escape_markup(c.text, MarkupControls::escaped), c.escaped) << c.text;
  }
}

}  // namespace
}  // namespace vuru::core
