#pragma once
// Unsigned arithmetic that stops at the type's maximum instead of wrapping.

#include <cstdint>
#include <limits>

namespace vuru::core {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace vuru::core
