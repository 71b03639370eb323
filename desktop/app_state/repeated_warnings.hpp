// Warnings of the work that runs again and again (the online context, re-run by every periodic
// session check): one that repeats word for word is shown once, until its step succeeds again or
// the user signs in anew. A warning the user can do nothing about (a machine without a readable
// DMI table) then no longer covers the window every five minutes.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace vuru::desktop {

class RepeatedWarnings {
 public:
  // True when this warning is to be shown: its code has no warning shown yet, or one with another
  // text (another cause). Remembers it as shown. Safe from any thread.
  bool is_new(std::string_view code, std::string_view message);
  // The step behind `code` succeeded: its next failure is shown again.
  void succeeded(std::string_view code);
  // Forgets every warning shown (a new sign-in).
  void reset();

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> shown_;  // code -> text; under mutex_
};

}  // namespace vuru::desktop
