#pragma once
// Time-ordered UUIDs (version 7, RFC 9562): 48 bits of Unix milliseconds, then random bits, so
// names drawn one after another sort by creation time.

#include "core/common/uuid.hpp"

namespace vuru::core {

// A fresh version-7 UUID from the wall clock and the kernel's random source.
Uuid new_uuid_v7();

}  // namespace vuru::core
