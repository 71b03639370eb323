/*
 * Parses version text, writes it back and orders two versions. Parsing peels the text from the
 * outside: the "v", the build metadata, the pre-release, then the three numbers. Build metadata is
 * not stored, so versions differing only there compare as equal. The ordering of numeric
 * identifiers relies on parsing having refused leading zeros.
 */
#include "desktop/update/release_version.hpp"

#include <charconv>

namespace vuru::desktop::update {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> number_of(std::string_view text) {
  // No leading zeros in a core number.
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // The text is all digits by now, so overflow is what can still fail: 18446744073709551616 gives
  // none.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_identifier_text(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_identifier(std::string_view text) {
  // "0" and "0a" pass, "01" does not.
  return is_identifier_text(text) && !(is_digits(text) && text.size() > 1 && text.front() == '0');
}

// Build metadata: dot-separated identifiers, leading zeros allowed.
bool is_build_metadata(std::string_view text) {
  for (;;) {
    const auto dot = text.find('.');
    // An empty piece fails, which refuses "a..b", "a." and a bare "+" at the end of a version.
    if (!is_identifier_text(text.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<ReleaseVersion> ReleaseVersion::parse(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  // Must come before the search for "-", which metadata may contain: "1.0.0+a-b" has no
  // pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!is_build_metadata(text.substr(plus + 1))) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // Only the first dash separates, so "1.0.0-rc-1" has the single identifier "rc-1".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  ReleaseVersion version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = number_of(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  while (!pre.empty()) {
    const auto dot = pre.find('.');
    const auto identifier = pre.substr(0, dot);
    if (!is_identifier(identifier)) return std::nullopt;
    version.pre_release.emplace_back(identifier);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
    // Catches a trailing dot as in "1.0.0-rc.", which would otherwise end the loop as if complete.
    if (pre.empty()) return std::nullopt;
  }
  return version;
}

std::string ReleaseVersion::text() const {
  // The "v" and the build metadata are gone: "v1.2.0-rc.1+7" comes back as "1.2.0-rc.1".
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + pre_release[i];
  return out;
}

int compare(const ReleaseVersion& a, const ReleaseVersion& b) {
  for (const auto& [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A pre-release is older than its release.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    if (x == y) continue;
    const bool x_num = is_digits(x);
    const bool y_num = is_digits(y);
    if (x_num && y_num) {
      // Without leading zeros the longer number is the larger, so "9" sorts before "10", and equal
      // lengths compare correctly as text. No conversion means no overflow, however long the
      // identifier.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      return x < y ? -1 : 1;
    }
    if (x_num != y_num) return x_num ? -1 : 1;  // numeric identifiers sort first
    // Plain ASCII order, so upper case sorts first: "RC" is older than "beta".
    return x < y ? -1 : 1;
  }
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  // All shared identifiers are equal here, and the shorter list is older: "rc" comes before
  // "rc.1".
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace vuru::desktop::update
