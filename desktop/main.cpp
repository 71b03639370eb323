#include <string>
#include <vector>

#include "core/common/heap_settings.hpp"
#include "core/common/open_file_limit.hpp"
#include "desktop/entry.hpp"
#include "desktop/shell/debugging_environment.hpp"
#include "desktop/shell/shell.hpp"

int main(int argc, char** argv) {
  // A debugging listener or injected code would let another local account script the window.
  vuru::desktop::shell::clear_debugging_environment();
  // Before any thread starts: large tunnelled messages would otherwise make the allocator give
  // memory back and take it again for each one.
  vuru::core::keep_freed_heap_memory_in_desktop();
  (void)vuru::core::raise_open_file_limit();
  std::vector<std::string> args(argv, argv + argc);
  return vuru::desktop::run_entry(args, &vuru::desktop::shell::run_client);
}
