/*
 * Measures the resident memory of a process and its descendants from a proc directory tree.
 * sample_process_family reads the root, lists all processes with their parents, lets
 * descendant_process_ids pick the family, and then reads each member's memory into a web view or
 * an other-child sum. The processes keep running meanwhile, so the sample is not one instant: a
 * process may end between the listing and its reading, and complete tells whether that left a gap.
 */
#include "desktop/resource_monitor/process_memory.hpp"

#include <chrono>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/common/ascii.hpp"

namespace vuru::desktop::resource_monitor {
namespace {

struct ProcessEntry {
  pid_t parent = 0;
  std::string name;
};

// Stops at the maximum instead of wrapping to a small number. The test subtracts because a + b
// could itself overflow: with a = max - 1 and b = 5, a exceeds max - 5, so the result is max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The name and parent from /proc/<pid>/stat: "pid (name) state ppid ...". The name may hold
// spaces and parentheses, so it runs to the last ")".
std::optional<ProcessEntry> read_stat(const std::filesystem::path& dir) {
  std::ifstream in(dir / "stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // For "42 (a (b) c) S 7" the first "(" is at 3 and the last ")" at 11, which gives the name "a
  // (b) c", state S and parent 7.
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  long parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return ProcessEntry{static_cast<pid_t>(parent), line.substr(open + 1, close - open - 1)};
}

// VmRSS from /proc/<pid>/status, in bytes. Kernel threads have none and read as 0.
std::optional<std::uint64_t> read_resident_bytes(const std::filesystem::path& dir) {
  std::ifstream in(dir / "status");
  // No value means the file could not be opened or its VmRSS line not parsed; callers treat that
  // differently from the 0 returned when the line is absent.
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("VmRSS:")) continue;
    std::istringstream value(line.substr(6));
    std::uint64_t kib = 0;
    if (!(value >> kib)) return std::nullopt;
    // The kernel reports this line in units of 1024 bytes, so 2048 becomes 2097152.
    return kib * 1024;
  }
  return 0;
}

bool is_renderer(std::string_view comm) {
  // Every WebKit helper (WebKitWebProcess, WebKitNetworkProcess, ...) belongs to the web view; the
  // kernel cuts the name to 15 bytes, which still holds "WebKit".
  return core::ascii_lower(comm).find(kWebViewNameMarker) != std::string::npos;
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Walks breadth first from root over (pid, parent) pairs; root itself is not in the result. With
// root 1 and links (2,1), (3,2), (4,9) it returns 2 and 3, since 4 hangs from a process outside
// the family.
std::vector<pid_t> descendant_process_ids(pid_t root, const std::vector<std::pair<pid_t, pid_t>>& links) {
  std::unordered_map<pid_t, std::vector<pid_t>> children;
  for (const auto& [pid, parent] : links) {
    if (pid != root) children[parent].push_back(pid);
  }
  std::vector<pid_t> result;
  std::unordered_set<pid_t> visited{root};
  std::deque<pid_t> queue{root};
  while (!queue.empty()) {
    const pid_t current = queue.front();
    queue.pop_front();
    const auto found = children.find(current);
    if (found == children.end()) continue;
    for (const pid_t child : found->second) {
      // The visited set also ends the walk when parent links form a cycle.
      if (!visited.insert(child).second) continue;
      result.push_back(child);
      queue.push_back(child);
    }
  }
  return result;
}

core::Result<ResourceUsageSnapshot, std::string> sample_process_family(pid_t root, const std::filesystem::path& proc) {
  // An unreadable root fails the whole sample, whereas an unreadable child only makes it
  // incomplete.
  const auto root_bytes = read_resident_bytes(proc / std::to_string(root));
  if (!root_bytes) return std::string("无法读取进程内存：") + std::to_string(root);

  std::map<pid_t, ProcessEntry> processes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(proc, ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names are process directories; the check also ensures that std::stol below
    // has a number to parse.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ended during the scan simply drops out.
    if (auto stat = read_stat(entry.path())) processes.emplace(static_cast<pid_t>(std::stol(name)), *stat);
  }
  // If the directory can't be opened, the iterator equals the end and the loop above runs zero
  // times, so the error shows only here.
  if (ec) return "无法列出进程：" + ec.message();

  std::vector<std::pair<pid_t, pid_t>> links;
  links.reserve(processes.size());
  for (const auto& [pid, entry] : processes) links.emplace_back(pid, entry.parent);

  ResourceUsageSnapshot sample;
  sample.desktop_working_set_bytes = *root_bytes;
  sample.complete = true;
  for (const pid_t pid : descendant_process_ids(root, links)) {
    const auto bytes = read_resident_bytes(proc / std::to_string(pid));
    // The child is left out of both sums and of the renderer count, so an incomplete sample covers
    // only the processes that could be read.
    if (!bytes) {
      sample.complete = false;
      continue;
    }
    // Each pid came from links, which was built from processes, so operator[] finds an entry and
    // does not insert one.
    if (is_renderer(processes[pid].name)) {
      sample.renderer_working_set_bytes = saturating_add(sample.renderer_working_set_bytes, *bytes);
      ++sample.renderer_process_count;
    } else {
      sample.other_child_working_set_bytes = saturating_add(sample.other_child_working_set_bytes, *bytes);
    }
  }
  // Resident size counts pages shared between processes once in each, so the total can exceed the
  // physical memory the family really occupies.
  sample.total_working_set_bytes = saturating_add(
      saturating_add(sample.desktop_working_set_bytes, sample.renderer_working_set_bytes), sample.other_child_working_set_bytes);
  sample.sampled_at_ms = static_cast<std::uint64_t>(now_ms());
  return sample;
}

}  // namespace vuru::desktop::resource_monitor
