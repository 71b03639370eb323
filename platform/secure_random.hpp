#pragma once
// Unguessable bytes from the kernel's random source: getrandom(2), or /dev/urandom where a kernel
// or sandbox lacks it. A failing source fails the operation that asked, never with weaker bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vuru::platform {

// Fills `out`; false when neither source gives every byte (what was written is then no secret).
[[nodiscard]] bool try_fill_random(std::span<std::uint8_t> out) noexcept;

// try_fill_random for the few callers with no error to answer (the window's frame key and page
// nonces, drawn as the page loads; the version-7 names new_uuid_v7 makes): when the source fails
// the process ends, as nothing weaker may stand in.
void fill_random(std::span<std::uint8_t> out);

// fill_random's `byte_count` bytes as lower-case hexadecimal digits.
std::string random_hex_token(std::size_t byte_count);

}  // namespace vuru::platform
