/*
 * Embeds this program's version as an ELF note, reads such a note back out of a package's bytes,
 * and refuses a package that is not the offered release. Reading goes from the ELF header to the
 * section headers, then through the notes of each note section, with ranges checked before fields
 * are read. The final check compares the signed comment with the offer, then the package's own
 * note, then the running version.
 */
#include "desktop/update/package_release.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace vuru::desktop::update {

// This program's release note. Kept by the linker although nothing refers to it ("R").
#define VURU_RELEASE_NOTE_VERSION "1.0.4"
// The assembler text needs a string literal, so the version is written twice; this stops the build
// when only one of the two is changed.
static_assert(kClientVersion == VURU_RELEASE_NOTE_VERSION, "the release note names the client's version");
// Layout: name size, description size, type, then name and description, each padded to 4 bytes.
// Labels 2 and 4 stand before the padding, so the sizes exclude it: 12 for the owner with its NUL,
// 6 for "1.0.4" with its NUL. The popsection returns to the section that was active before.
asm(".pushsection .note.vexlin-vuru.release,\"aR\",@note\n"
    ".balign 4\n"
    ".long 2f - 1f\n"
    ".long 4f - 3f\n"
    ".long 1\n"
    "1: .asciz \"Vexlin-Vuru\"\n"
    "2: .balign 4\n"
    "3: .asciz \"" VURU_RELEASE_NOTE_VERSION "\"\n"
    "4: .balign 4\n"
    ".popsection\n");
#undef VURU_RELEASE_NOTE_VERSION

namespace {

// The explicit length keeps the final NUL, which the note's name size counts; without it the
// comparison could not match.
constexpr std::string_view kNoteOwner{"Vexlin-Vuru\0", 12};
constexpr std::uint32_t kReleaseNoteType = 1;
constexpr std::uint32_t kSectionNote = 7;  // SHT_NOTE

// Little-endian fields at bounds-checked offsets.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_{data} {}
  // Subtracting instead of adding at and size avoids wraparound with huge values from the file.
  // With 10 bytes, at 8 and size 3, 3 <= 2 fails.
  bool has(std::uint64_t at, std::uint64_t size) const { return at <= data_.size() && size <= data_.size() - at; }
  // Starts at the highest byte: 0C 00 00 00 gives 12. The cast stops bytes above 7F from being
  // sign-extended. Callers must have checked the range with has().
  std::uint64_t field(std::uint64_t at, std::size_t size) const {
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(data_[at + i]);
    return value;
  }
  std::string_view view(std::uint64_t at, std::uint64_t size) const { return data_.substr(at, size); }

 private:
  std::string_view data_;
};

// Rounds up to a multiple of 4: 6 becomes 8, 12 stays 12.
std::uint64_t padded(std::uint64_t size) { return (size + 3) & ~std::uint64_t{3}; }

// The release version among the notes of one note section.
std::optional<std::string> release_note_in(const Bytes& file, std::uint64_t at, std::uint64_t size) {
  // The caller has checked that the range lies in the file. Below, at never passes end, so end -
  // at cannot wrap.
  const std::uint64_t end = at + size;
  while (end - at >= 12) {
    const std::uint64_t name_size = file.field(at, 4);
    const std::uint64_t desc_size = file.field(at + 4, 4);
    const std::uint64_t type = file.field(at + 8, 4);
    const std::uint64_t name_at = at + 12;
    // An overrunning size ends the search of this section, since the place of the next note is
    // unknown.
    if (padded(name_size) > end - name_at) return std::nullopt;
    const std::uint64_t desc_at = name_at + padded(name_size);
    if (padded(desc_size) > end - desc_at) return std::nullopt;
    if (type == kReleaseNoteType && file.view(name_at, name_size) == kNoteOwner) {
      std::string_view text = file.view(desc_at, desc_size);
      // Drops the terminator the assembler wrote; a NUL further inside makes the text invalid.
      if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
      if (text.find('\0') != std::string_view::npos) return std::nullopt;
      return std::string(text);
    }
    at = desc_at + padded(desc_size);
  }
  return std::nullopt;
}

// The fields of a trusted comment: tab-separated "name:value" pairs (minisign writes
// "timestamp:<t>\tfile:<name>" unless told otherwise); free text yields none.
std::vector<std::pair<std::string_view, std::string_view>> comment_fields(std::string_view comment) {
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  for (;;) {
    const auto tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    // The first colon splits, so "file:a:b" gives the value "a:b". A name that is empty or holds a
    // space is skipped, as in "see note: x".
    if (const auto colon = field.find(':'); colon != std::string_view::npos && colon > 0 &&
                                            field.substr(0, colon).find(' ') == std::string_view::npos) {
      fields.emplace_back(field.substr(0, colon), field.substr(colon + 1));
    }
    if (tab == std::string_view::npos) return fields;
    comment.remove_prefix(tab + 1);
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The MAJOR.MINOR.PATCH numbers a file name carries ("vexlin-vuru-1.0.5-linux-x86_64" carries
// 1.0.5): each run of digits and dots that reads as three numbers.
std::vector<ReleaseVersion> versions_in_name(std::string_view name) {
  std::vector<ReleaseVersion> found;
  std::size_t at = 0;
  while (at < name.size()) {
    if (!is_digit(name[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < name.size() && (is_digit(name[end]) || name[end] == '.')) ++end;
    // In "app-1.0.5.tar.gz" the run is "1.0.5." and loses its last dot. The "86" and "64" of
    // "x86_64" are runs too, but do not parse.
    std::string_view run = name.substr(at, end - at);
    while (!run.empty() && run.back() == '.') run.remove_suffix(1);
    if (auto version = ReleaseVersion::parse(run)) found.push_back(std::move(*version));
    at = end;
  }
  return found;
}

// Pre-release parts are left out because a run from a file name stops at "-": "app-1.0.5-rc.1"
// yields just 1.0.5.
bool same_release_numbers(const ReleaseVersion& a, const ReleaseVersion& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
}

}  // namespace

std::optional<std::string> program_release_version(std::string_view program) {
  const Bytes file{program};
  // Having 16 bytes makes the class and byte-order reads below valid. The literal is split because
  // "\x7fE" would be read as one longer hex escape.
  if (!file.has(0, 16) || program.substr(0, 4) != std::string_view{"\x7f" "ELF", 4}) return std::nullopt;
  const auto elf_class = static_cast<unsigned char>(program[4]);
  if (program[5] != 1 || (elf_class != 1 && elf_class != 2)) return std::nullopt;  // little-endian ELF32/ELF64
  const bool is_64 = elf_class == 2;
  if (!file.has(0, is_64 ? 64 : 52)) return std::nullopt;
  const std::uint64_t table = is_64 ? file.field(0x28, 8) : file.field(0x20, 4);
  const std::uint64_t entry_size = file.field(is_64 ? 0x3A : 0x2E, 2);
  const std::uint64_t count = file.field(is_64 ? 0x3C : 0x30, 2);
  // The minimum entry sizes cover each header field read below. Both factors are 16-bit values, so
  // their product cannot overflow 64 bits.
  if (entry_size < (is_64 ? 40u : 28u) || count == 0 || !file.has(table, entry_size * count)) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t header = table + i * entry_size;
    if (file.field(header + 4, 4) != kSectionNote) continue;
    const std::uint64_t at = is_64 ? file.field(header + 0x18, 8) : file.field(header + 0x10, 4);
    const std::uint64_t size = is_64 ? file.field(header + 0x20, 8) : file.field(header + 0x14, 4);
    // A section outside the file is passed over, and later ones are still searched.
    if (!file.has(at, size)) continue;
    if (auto version = release_note_in(file, at, size)) return version;
  }
  return std::nullopt;
}

core::Result<void, std::string> check_package_release(std::string_view package, std::string_view trusted_comment,
                                                      const ReleaseVersion& offered) {
  const std::string wanted = offered.text();
  // Each "version" or "file" field must agree; other names are ignored. A comment with neither
  // passes, leaving the decision to the package's note.
  for (const auto& [name, value] : comment_fields(trusted_comment)) {
    if (name == "version") {
      const auto signed_version = ReleaseVersion::parse(value);
      if (!signed_version || compare(*signed_version, offered) != 0)
        return "更新包签名标明的版本 " + std::string(value) + " 不是更新清单提供的版本 " + wanted;
    } else if (name == "file") {
      for (const auto& named : versions_in_name(value)) {
        if (!same_release_numbers(named, offered))
          return "更新包签名标明的文件 " + std::string(value) + " 不是更新清单提供的版本 " + wanted;
      }
    }
  }
  const auto named = program_release_version(package);
  if (!named) return std::string("更新包没有标明自己的版本");
  const auto version = ReleaseVersion::parse(*named);
  if (!version || compare(*version, offered) != 0)
    return "更新包的版本 " + *named + " 不是更新清单提供的版本 " + wanted;
  // Applies even when package and offer agree, so a manifest cannot offer a downgrade or a
  // reinstall: with 1.0.4 running, 1.0.4 is refused and 1.0.5 passes. The dereference relies on
  // kClientVersion being a valid version.
  if (compare(*version, *ReleaseVersion::parse(kClientVersion)) <= 0)
    return "更新包的版本 " + *named + " 不比当前版本 " + std::string(kClientVersion) + " 新";
  return {};
}

}  // namespace vuru::desktop::update
