#pragma once
// The arguments of a call into the page, in the form webkit_web_view_call_async_javascript_function
// takes them: an a{sv} dictionary.

#include <glib.h>

#include <utility>

namespace vuru::desktop::shell {

// Calls `call` with a dictionary holding `value` under `name` and releases the dictionary once
// `call` returns; `value` may be floating (the dictionary takes it). WebKit reads the arguments
// during the call and never takes the floating reference g_variant_dict_end gives, so a dictionary
// left floating is never freed: every reply and event would keep its JSON text for the life of the
// process. A callee that needs the arguments later takes a reference of its own.
template <class Call>
void with_page_arguments(const char* name, GVariant* value, Call&& call) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, name, value);
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
  std::forward<Call>(call)(arguments);
  g_variant_unref(arguments);
}

}  // namespace vuru::desktop::shell
