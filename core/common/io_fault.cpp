/*
 * Sorts error codes into IoFault and gives each fault its user words and its log name. A failed
 * random draw travels as a code of a private category, which classify_io_fault recognises before
 * it looks at errno values.
 */
#include "core/common/io_fault.hpp"

#include <cerrno>
#include <string>

#include "core/common/random_unavailable.hpp"

namespace vuru::core {
namespace {

class LocalFaultCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vuru.local"; }
  std::string message(int) const override { return std::string(kRandomSourceUnavailable); }
};

// One static object serves every caller, because error categories compare by address: with a
// second instance, codes of the same value would no longer be equal.
const LocalFaultCategory& local_fault_category() noexcept {
  static const LocalFaultCategory category;
  return category;
}

// Not 0, which std::error_code treats as no error.
constexpr int kRandomSourceFailure = 1;

}  // namespace

std::error_code random_source_failure() noexcept { return {kRandomSourceFailure, local_fault_category()}; }

IoFault classify_io_fault(const std::error_code& code) noexcept {
  // Has to come before the category check, which would turn this code into other.
  if (code == random_source_failure()) return IoFault::random_source;
  if (code.category() != std::generic_category() && code.category() != std::system_category()) return IoFault::other;
  switch (code.value()) {
    case ENOSPC:
    case EDQUOT:
      return IoFault::disk_full;
    case EROFS:
      return IoFault::read_only;
    case EACCES:
    case EPERM:
      return IoFault::permission_denied;
    default:
      return IoFault::other;
  }
}

std::string_view io_fault_words(IoFault fault) noexcept {
  switch (fault) {
    case IoFault::disk_full: return "磁盘空间已满";
    case IoFault::read_only: return "磁盘为只读";
    case IoFault::permission_denied: return "没有访问权限";
    case IoFault::random_source: return kRandomSourceUnavailable;
    case IoFault::other: break;
  }
  return {};
}

std::string_view io_fault_name(IoFault fault) noexcept {
  switch (fault) {
    case IoFault::disk_full: return "disk_full";
    case IoFault::read_only: return "read_only";
    case IoFault::permission_denied: return "permission_denied";
    case IoFault::random_source: return "random_source";
    case IoFault::other: break;
  }
  return "other";
}

}  // namespace vuru::core
