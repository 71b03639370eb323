#pragma once
// Unguessable bytes from the kernel's random source: getrandom(2), or /dev/urandom where a kernel
// or sandbox lacks it. A failing source fails the operation that asked, never with weaker bytes
// and never by ending the process: every draw says whether it succeeded.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vuru::platform {

// Fills `out`; false when neither source gives every byte (what was written is then no secret).
[[nodiscard]] bool try_fill_random(std::span<std::uint8_t> out) noexcept;

// `byte_count` random bytes as lower-case hexadecimal digits; none when the source failed.
[[nodiscard]] std::optional<std::string> random_hex_token(std::size_t byte_count);

// While `failing`, every draw of this process fails as a broken source would (tests of the
// failure paths); false restores the kernel's source.
void fail_random_source_for_test(bool failing) noexcept;

}  // namespace vuru::platform
