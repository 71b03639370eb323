#include "core/common/outside_writes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "core/common/atomic_file.hpp"
#include "core/common/uuid.hpp"

namespace vuru::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoteExtension = ".note";

enum class EntryKind { missing, regular, other };

EntryKind entry_kind(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? EntryKind::missing : EntryKind::other;
  return S_ISREG(info.st_mode) ? EntryKind::regular : EntryKind::other;
}

struct NotedWrite {
  fs::path target;
  std::string id;
};

// The note's text: the id, a line break, the target's path to the end (a path may hold any byte
// but NUL). The id must be a UUID and the note's own name; the target an absolute path.
std::optional<NotedWrite> read_note(const fs::path& note) {
  auto text = read_whole_file(note);
  if (!text) return std::nullopt;
  const auto line_end = text->find('\n');
  if (line_end == std::string::npos) return std::nullopt;
  NotedWrite noted{fs::path(text->substr(line_end + 1)), text->substr(0, line_end)};
  if (!Uuid::parse(noted.id) || note.stem().string() != noted.id) return std::nullopt;
  if (!noted.target.is_absolute() || noted.target.filename().empty()) return std::nullopt;
  return noted;
}

void settle(const NotedWrite& noted, std::vector<SweptSibling>& swept) {
  const auto temporary = outside_write_temporary(noted.target, noted.id);
  if (entry_kind(temporary) == EntryKind::regular && ::unlink(temporary.c_str()) == 0) {
    swept.push_back({temporary, false});
  }
  const auto backup = outside_write_backup(noted.target, noted.id);
  if (entry_kind(backup) != EntryKind::regular) return;
  // Killed between moving the old file aside and putting the new one in its place: the old one
  // goes back, as after a failed write.
  if (entry_kind(noted.target) == EntryKind::missing) {
    if (::rename(backup.c_str(), noted.target.c_str()) == 0) swept.push_back({backup, true});
    return;
  }
  if (::unlink(backup.c_str()) == 0) swept.push_back({backup, false});
}

}  // namespace

fs::path outside_write_notes_folder(const fs::path& app_data) { return app_data / "outside-writes"; }

fs::path outside_write_temporary(const fs::path& target, std::string_view id) {
  return sibling_with_extension(target, "tmp-" + std::string(id));
}

fs::path outside_write_backup(const fs::path& target, std::string_view id) {
  return sibling_with_extension(target, "backup-" + std::string(id));
}

Result<OutsideWriteNote, IoError> OutsideWriteNote::create(const fs::path& notes_folder, const fs::path& target,
                                                          std::string_view id) {
  if (notes_folder.empty()) return OutsideWriteNote{};
  auto note = notes_folder / (std::string(id) + std::string(kNoteExtension));
  if (auto r = replace_file_durably(note, std::string(id) + "\n" + target.string()); !r) {
    return IoError(std::move(r).error());
  }
  return OutsideWriteNote{std::move(note)};
}

OutsideWriteNote::OutsideWriteNote(OutsideWriteNote&& other) noexcept : path_(std::exchange(other.path_, {})) {}

OutsideWriteNote& OutsideWriteNote::operator=(OutsideWriteNote&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) (void)::unlink(path_.c_str());
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

OutsideWriteNote::~OutsideWriteNote() {
  // A note left behind only makes the next start look for siblings that are gone.
  if (!path_.empty()) (void)::unlink(path_.c_str());
}

std::vector<SweptSibling> sweep_outside_writes(const fs::path& notes_folder) {
  std::vector<SweptSibling> swept;
  std::error_code ec;
  fs::directory_iterator it(notes_folder, ec);
  if (ec) return swept;
  std::vector<fs::path> notes;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == kNoteExtension && entry_kind(it->path()) == EntryKind::regular) {
      notes.push_back(it->path());
    }
  }
  for (const auto& note : notes) {
    if (const auto noted = read_note(note)) settle(*noted, swept);
    (void)::unlink(note.c_str());
  }
  return swept;
}

}  // namespace vuru::core
