// Warnings of the work that runs again and again (the online context, re-run by every periodic
// session check): one that repeats word for word is shown once, until its step succeeds again or
// the user signs in anew. A warning the user can do nothing about (a machine without a readable
// DMI table) then no longer covers the window every five minutes.
//
// A warning about the machine itself, which neither a retry nor a new sign-in nor a restart
// changes, is shown once on this machine: it is remembered in a small file of the data folder
// and shown again only with another text or after its step succeeded.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vuru::desktop {

class RepeatedWarnings {
 public:
  // `machine_facts_file`: where the machine's warnings are remembered; empty keeps them for the
  // process only.
  explicit RepeatedWarnings(std::filesystem::path machine_facts_file = {});

  // True when this warning is to be shown: its code has no warning shown yet, or one with another
  // text (another cause). Remembers it as shown. Safe from any thread.
  bool is_new(std::string_view code, std::string_view message);
  // The same for a fact of the machine, remembered across starts and sign-ins. A file that
  // cannot be read counts as empty and is replaced; one that cannot be written leaves the warning
  // shown (and logged), so nothing is lost but the memory.
  bool is_new_machine_fact(std::string_view code, std::string_view message);
  // The step behind `code` succeeded: its next failure is shown again, a machine fact included.
  void succeeded(std::string_view code);
  // Forgets every warning shown (a new sign-in), but not the machine's.
  void reset();

 private:
  using Shown = std::map<std::string, std::string, std::less<>>;  // code -> text

  Shown& machine_facts();  // read from the file on first use; under mutex_
  void store_machine_facts();  // under mutex_

  std::mutex mutex_;
  Shown shown_;  // under mutex_
  const std::filesystem::path machine_facts_file_;
  std::optional<Shown> machine_facts_;  // under mutex_; none until first read
};

}  // namespace vuru::desktop
