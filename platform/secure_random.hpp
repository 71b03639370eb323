#pragma once
// Unguessable tokens from the kernel's random source (getrandom).

#include <cstddef>
#include <string>

namespace vuru::platform {

// `byte_count` random bytes as lower-case hexadecimal digits. The callers' secrets have no weaker
// fallback: when the source fails the process ends.
std::string random_hex_token(std::size_t byte_count);

}  // namespace vuru::platform
