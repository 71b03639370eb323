#pragma once
// Uuid: a 128-bit identifier. Parsed from the usual text forms (32 hex digits, 8-4-4-4-12 with
// hyphens, that form in braces, or behind "urn:uuid:"), written in the lower-case hyphenated form.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

namespace vuru::core {

// Why a text is not a UUID, in words.
struct UuidError {
  std::string reason;
};

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The nil UUID (all 128 bits zero).
  constexpr Uuid() noexcept = default;
  constexpr explicit Uuid(const Bytes& bytes) noexcept : bytes_(bytes) {}

  // Accepts exactly one of: 32 hex digits; 36 characters grouped 8-4-4-4-12 by "-"; that form
  // between "{" and "}"; that form behind the lower-case prefix "urn:uuid:". Hex digits may be of
  // either case; nothing may stand before or after (white space included).
  static Result<Uuid, UuidError> parse(std::string_view text);

  // A random (version 4, RFC 9562 variant) UUID from the kernel's random source
  // (platform::try_fill_random); none when the source failed (the caller fails its operation: no
  // name is made of weaker bits).
  [[nodiscard]] static std::optional<Uuid> v4();

  // The 36-character lower-case hyphenated form.
  std::string to_string() const;

  bool is_nil() const noexcept;
  const Bytes& bytes() const noexcept { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) noexcept = default;
  friend std::strong_ordering operator<=>(const Uuid&, const Uuid&) noexcept = default;

 private:
  Bytes bytes_{};
};

}  // namespace vuru::core

template <>
struct std::hash<vuru::core::Uuid> {
  std::size_t operator()(const vuru::core::Uuid& id) const noexcept;
};
