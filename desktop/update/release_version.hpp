#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, an optional pre-release after "-", build metadata after
// "+" checked and then ignored) and their precedence, to tell whether a release is newer than the
// running client.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vuru::desktop::update {

// The running client's version.
inline constexpr std::string_view kClientVersion = "1.0.4";

struct ReleaseVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release

  // A leading "v" is accepted; none when the text is not a semantic version (build metadata
  // included: dot-separated identifiers of ASCII letters, digits and "-").
  static std::optional<ReleaseVersion> parse(std::string_view text);

  // MAJOR.MINOR.PATCH and the pre-release: the text a parsed version is shown as.
  std::string text() const;
};

// Precedence: <0, 0 or >0 as `a` is older than, as old as or newer than `b`.
int compare(const ReleaseVersion& a, const ReleaseVersion& b);

}  // namespace vuru::desktop::update
