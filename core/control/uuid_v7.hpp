#pragma once
// The tunnel workers' name for a fresh version 7 UUID (their worker_id per connection attempt);
// the UUID itself is common's.

#include "core/common/uuid_v7.hpp"

namespace vuru::core::control {

inline Uuid uuid_v7() { return new_uuid_v7(); }

}  // namespace vuru::core::control
