#pragma once
// UUID version 7 (RFC 9562): 48 bits of Unix milliseconds, then random bits. The tunnel workers
// give every connection attempt a fresh one as its worker_id.

#include <cstdint>

#include "core/common/uuid.hpp"

namespace vuru::core::control {

// A version 7 UUID for the instant `unix_ms` (milliseconds since the Unix epoch, low 48 bits used).
Uuid uuid_v7(std::uint64_t unix_ms);

// A version 7 UUID for now.
Uuid uuid_v7();

}  // namespace vuru::core::control
