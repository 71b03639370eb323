#pragma once
// Paths the user picked in a native file dialog. The dialog plug-in files each accepted path
// here for a short time; the commands that read, write or move files on the page's word accept
// only a path filed by the matching kind of dialog, so a page cannot name arbitrary files.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

namespace vuru::desktop {

enum class DialogPathKind { open_file, save_file, folder };

// The kind an accepted answer of "open" (`directory` for a folder pick) or "save" grants.
DialogPathKind dialog_path_kind(bool save, bool directory) noexcept;

class DialogPathGrants {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kLifetime{10};
  static constexpr std::size_t kMaxEntries = 64;

  // Files `path` (an absolute path as the dialog returned it) for `kind` until kLifetime passed.
  void grant(DialogPathKind kind, const std::filesystem::path& path, Clock::time_point now = Clock::now());
  // Whether `path` (lexically the same path) was filed for `kind` and has not expired.
  bool is_granted(DialogPathKind kind, const std::filesystem::path& path, Clock::time_point now = Clock::now()) const;
  void clear();

 private:
  struct Entry {
    DialogPathKind kind;
    std::filesystem::path path;
    Clock::time_point expires;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace vuru::desktop
