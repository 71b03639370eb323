#include <string>
#include <vector>

#include "desktop/entry.hpp"
#include "desktop/shell/shell.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return vuru::desktop::run_entry(args, &vuru::desktop::shell::run_client);
}
