#pragma once
// Text as markup character data: what a page or a notification server shows as written, never
// reads as tags.

#include <string>
#include <string_view>

namespace vuru::core {

// What escape_markup does with the control characters XML cannot hold (C0 but tab, line feed
// and carriage return, and DEL).
enum class MarkupControls {
  kept,     // copied as they are (HTML text)
  escaped,  // as "&#xNN;", as g_markup_escape_text writes them (the notification servers' XML)
};

// `text` with "&", "<", ">", "\"" and "'" as "&amp;", "&lt;", "&gt;", "&quot;" and "&#39;", and
// the control characters as `controls` says; every other byte is copied.
std::string escape_markup(std::string_view text, MarkupControls controls);

}  // namespace vuru::core
