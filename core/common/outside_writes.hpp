#pragma once
// Notes of the writes the program makes outside its own folders (an export into a folder the user
// chose), kept in its data folder while each write runs. Such a write goes through siblings of its
// target, "<stem>.tmp-<id>" for the new bytes and "<stem>.backup-<id>" for the file it replaces; a
// write that is killed leaves them in the user's folder, where no sweep of the program's own folders
// looks. The note names the target and the id, so the next start removes exactly those siblings.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/platform_errors.hpp"
#include "core/common/result.hpp"

namespace vuru::core {

// The folder of the notes below the data folder `app_data`.
std::filesystem::path outside_write_notes_folder(const std::filesystem::path& app_data);

// The siblings a write of `target` under `id` (a UUID's text) goes through.
std::filesystem::path outside_write_temporary(const std::filesystem::path& target, std::string_view id);
std::filesystem::path outside_write_backup(const std::filesystem::path& target, std::string_view id);

// The note of one running write: written durably on creation, removed by the destructor (a kill
// leaves it). A note that cannot be written leaves the guard empty; the write may still go on.
class OutsideWriteNote {
 public:
  // Notes the write of `target` under `id` in `notes_folder`; an empty folder notes nothing.
  static Result<OutsideWriteNote, IoError> create(const std::filesystem::path& notes_folder,
                                                  const std::filesystem::path& target, std::string_view id);
  OutsideWriteNote() = default;
  OutsideWriteNote(OutsideWriteNote&& other) noexcept;
  OutsideWriteNote& operator=(OutsideWriteNote&& other) noexcept;
  OutsideWriteNote(const OutsideWriteNote&) = delete;
  OutsideWriteNote& operator=(const OutsideWriteNote&) = delete;
  ~OutsideWriteNote();

  // The note's own path; empty when nothing was noted.
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  explicit OutsideWriteNote(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// What the sweep did with a sibling a killed write left.
struct SweptSibling {
  std::filesystem::path path;
  bool restored = false;  // a backup renamed back over its missing target, else removed
};

// Settles every note in `notes_folder` (meant for the start, when no write runs): the temporary
// sibling is removed; a backup goes back in place of a target that is missing and is removed
// beside one that is there. Only the two names the note derives are touched, and only when each is
// a regular file (links never followed); a note that cannot be read is removed with nothing else.
std::vector<SweptSibling> sweep_outside_writes(const std::filesystem::path& notes_folder);

}  // namespace vuru::core
