#pragma once
// What a failed local file operation ran into, in the one classification every caller shares: the
// start-up notices, the durable writers' texts, the commands' messages and the logs.

#include <string_view>
#include <system_error>

namespace vuru::core {

enum class IoFault {
  disk_full,          // no space left on the disk, or the user's quota is used up
  read_only,          // the file system is mounted read-only
  permission_denied,  // the program may not read or write there
  random_source,      // a file name could not be drawn: the system's random source failed
  other,              // anything else
};

// The code of a local operation that failed because the random source did (a temporary file's
// name could not be drawn). Its category is the program's own, so no system error reads as it.
std::error_code random_source_failure() noexcept;

// The fault of an error of the generic or system category (the two agree on POSIX), or
// `random_source` for random_source_failure(); `other` for any other code.
IoFault classify_io_fault(const std::error_code& code) noexcept;

// The user's words for the fault ("磁盘空间已满", "磁盘为只读", "没有访问权限", "系统随机源不可用");
// empty for `other`.
std::string_view io_fault_words(IoFault fault) noexcept;

// The fault's name in log fields: "disk_full", "read_only", "permission_denied", "random_source",
// "other".
std::string_view io_fault_name(IoFault fault) noexcept;

}  // namespace vuru::core
