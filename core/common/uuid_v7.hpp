#pragma once
// Time-ordered UUIDs (version 7, RFC 9562): 48 bits of Unix milliseconds, then random bits, so
// names drawn one after another sort by creation time.

#include <cstdint>

#include "core/common/uuid.hpp"

namespace vuru::core {

// A fresh version-7 UUID from the wall clock and the kernel's random source.
Uuid new_uuid_v7();

// The same for the instant `unix_ms` (milliseconds since the Unix epoch, low 48 bits used).
Uuid uuid_v7_at(std::uint64_t unix_ms);

// The version-7 UUID for `unix_ms` over random bits the caller drew (for callers whose random
// source may fail and must report it rather than end the process).
Uuid uuid_v7_from(std::uint64_t unix_ms, Uuid::Bytes random_bits);

// Milliseconds since the Unix epoch by the wall clock.
std::uint64_t unix_ms_now();

}  // namespace vuru::core
