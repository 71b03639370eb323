// Prints the page bridge for a fixed key and the program's origin, for bridge_script.test.mjs.
#include <cstdio>

#include "desktop/shell/ipc_bridge_script.hpp"

int main() {
  const std::string script =
      vuru::desktop::shell::ipc_bridge_script("00112233445566778899aabbccddeeff", "vuru://localhost", "");
  std::fwrite(script.data(), 1, script.size(), stdout);
  return 0;
}
