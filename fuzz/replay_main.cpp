// vuru_fuzz_replay <target> <file or folder>...: runs every file (a folder's files in name order)
// through the target once, as a plain program. Exit status 0 when every input ran; a crash, a
// sanitizer report or a failed property ends the program as it would end the fuzzer.
// vuru_fuzz_replay --list prints the targets.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.hpp"

namespace vuru::fuzz {
namespace {

std::map<std::string, Entry, std::less<>>& targets() {
  static std::map<std::string, Entry, std::less<>> table;
  return table;
}

bool read_file(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

bool register_target(std::string_view name, Entry entry) {
  targets().emplace(std::string(name), entry);
  return true;
}

}  // namespace vuru::fuzz

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using vuru::fuzz::targets;
  if (argc == 2 && std::string_view(argv[1]) == "--list") {
    for (const auto& [name, entry] : targets()) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: vuru_fuzz_replay <target> <file or folder>... | --list\n");
    return 2;
  }
  const auto target = targets().find(std::string_view(argv[1]));
  if (target == targets().end()) {
    std::fprintf(stderr, "vuru_fuzz_replay: no target '%s' (--list names them)\n", argv[1]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 2; i < argc; ++i) {
    const fs::path path = argv[i];
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      std::vector<fs::path> files;
      for (const auto& entry : fs::recursive_directory_iterator(path, ec)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else if (fs::is_regular_file(path, ec)) {
      inputs.push_back(path);
    } else {
      std::fprintf(stderr, "vuru_fuzz_replay: cannot read '%s'\n", argv[i]);
      return 2;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "vuru_fuzz_replay: no inputs for '%s'\n", argv[1]);
    return 2;
  }
  std::string bytes;
  for (const auto& path : inputs) {
    if (!vuru::fuzz::read_file(path, bytes)) {
      std::fprintf(stderr, "vuru_fuzz_replay: cannot read '%s'\n", path.c_str());
      return 2;
    }
    target->second(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%s: %zu inputs ran\n", argv[1], inputs.size());
  return 0;
}
