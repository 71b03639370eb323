#pragma once
// The desktop's blocking work runs on common's pool (BlockingPool::shared(), four threads).

#include "core/common/blocking_pool.hpp"

namespace vuru::desktop {

using core::BlockingPool;

}  // namespace vuru::desktop
