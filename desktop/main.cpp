#include <string>
#include <vector>

#include "desktop/entry.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return vuru::desktop::run_entry(args);
}
