#pragma once
// Unguessable tokens from the kernel's random source (getrandom).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vuru::platform {

// `byte_count` random bytes as lower-case hexadecimal digits. The callers' secrets have no weaker
// fallback: when the source fails the process ends.
std::string random_hex_token(std::size_t byte_count);

// Fills `out` from getrandom(2). Key material has no weaker fallback either: when the source
// fails the process ends.
void fill_random(std::span<std::uint8_t> out);

}  // namespace vuru::platform
