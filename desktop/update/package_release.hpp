#pragma once
// Which release an update package is. A signature proves only that the release key once signed
// the bytes; an old release signed long ago must not pass for the one a manifest offers. The
// program file names its own version in an ELF note (owner "Vexlin-Vuru", type 1, the version
// text), which this file also places in the program it is linked into; the signature's trusted
// comment may name the version ("version:<v>") or the signed file ("file:<name>") as well.

#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "desktop/update/release_version.hpp"

namespace vuru::desktop::update {

// The version an ELF program file names in its release note; none when it has none, or the file
// is not an ELF file whose section headers can be read.
std::optional<std::string> program_release_version(std::string_view program);

// After the signature check: the trusted comment agrees with `offered` (a "version:" field names
// it; a "file:" name that carries a version carries its MAJOR.MINOR.PATCH), the package names
// `offered` as its version, and that version is newer than the running client. A text naming the
// disagreement otherwise.
core::Result<void, std::string> check_package_release(std::string_view package, std::string_view trusted_comment,
                                                      const ReleaseVersion& offered);

}  // namespace vuru::desktop::update
