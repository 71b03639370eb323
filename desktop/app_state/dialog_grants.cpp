/*
 * Keeps a mutex-guarded list of grants, oldest first, and answers whether a path and kind pair is
 * still in it. Granting and asking reduce the path to the same lexical key, so both must go on
 * using that one function. Expired entries are removed only while granting; the question checks
 * the expiry itself.
 */
#include "desktop/app_state/dialog_grants.hpp"

#include <algorithm>

namespace vuru::desktop {
namespace {

std::filesystem::path grant_key(const std::filesystem::path& path) {
  // The disk is not consulted, so links stay unresolved: "/a/./b/../c/" becomes "/a/c".
  auto normal = path.lexically_normal();
  // "/a/b/" and "/a/b" name the same folder.
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

DialogPathKind dialog_path_kind(bool save, bool directory) noexcept {
  if (save) return DialogPathKind::save_file;
  return directory ? DialogPathKind::folder : DialogPathKind::open_file;
}

void DialogPathGrants::grant(DialogPathKind kind, const std::filesystem::path& path, Clock::time_point now) {
  if (!path.is_absolute()) return;
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.expires <= now; });
  auto key = grant_key(path);
  std::erase_if(entries_, [&](const Entry& e) { return e.kind == kind && e.path == key; });
  // Renewing removed the pair's old entry above, so it evicts no other; the front is the oldest
  // grant.
  if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
  entries_.push_back(Entry{kind, std::move(key), now + kLifetime});
}

bool DialogPathGrants::is_granted(DialogPathKind kind, const std::filesystem::path& path, Clock::time_point now) const {
  const auto key = grant_key(path);
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.kind == kind && e.path == key && now < e.expires; });
}

void DialogPathGrants::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace vuru::desktop
