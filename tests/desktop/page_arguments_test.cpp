#include "desktop/shell/gtk_page_arguments.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vuru::desktop::shell {
namespace {

// A string value whose bytes tell when the last reference to them went: the value stands for a
// reply's JSON text, and its release for the memory coming back.
struct TrackedText {
  bool is_freed = false;

  GVariant* value(const char* text) {
    GBytes* bytes = g_bytes_new_with_free_func(text, std::strlen(text) + 1, [](gpointer self) {
      static_cast<TrackedText*>(self)->is_freed = true;
    }, this);
    GVariant* made = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
    g_bytes_unref(bytes);
    return made;  // floating, as g_variant_new_take_string's is
  }
};

// Reads `name` of the dictionary as a string without serialising it (which would copy the text
// and drop the value's own bytes).
std::string looked_up(GVariant* arguments, const char* name) {
  GVariant* found = g_variant_lookup_value(arguments, name, G_VARIANT_TYPE_STRING);
  if (found == nullptr) return "<missing>";
  std::string text = g_variant_get_string(found, nullptr);
  g_variant_unref(found);
  return text;
}

// The callee sees an owned dictionary with the value under its name; once the call is over the
// value's memory is back unless the callee took a reference of its own, and then it comes back
// with that reference.
TEST(PageArguments, AreOwnedDuringTheCallAndFreedAfterItUnlessTheCalleeKeepsThem) {
  const char* text = R"([7,true,{"items":[1,2,3]}])";
  for (const bool callee_keeps : {false, true}) {
    SCOPED_TRACE(callee_keeps ? "callee keeps a reference" : "callee reads only");
    TrackedText tracked;
    GVariant* kept = nullptr;
    with_page_arguments("call", tracked.value(text), [&](GVariant* arguments) {
      // WebKit does not sink: a floating dictionary here would be one nobody ever frees.
      EXPECT_FALSE(g_variant_is_floating(arguments));
      EXPECT_TRUE(g_variant_is_of_type(arguments, G_VARIANT_TYPE_VARDICT));
      EXPECT_EQ(looked_up(arguments, "call"), text);
      if (callee_keeps) kept = g_variant_ref(arguments);
    });
    EXPECT_EQ(tracked.is_freed, !callee_keeps);
    if (kept != nullptr) {
      EXPECT_EQ(looked_up(kept, "call"), text);
      g_variant_unref(kept);
    }
    EXPECT_TRUE(tracked.is_freed);
  }
}

}  // namespace
}  // namespace vuru::desktop::shell
