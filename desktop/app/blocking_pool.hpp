#pragma once
// The desktop's blocking work runs on common's BlockingPool: the one the services are built with
// (AppServices::blocking_pool; the program's is BlockingPool::shared(), four threads).

#include "core/common/blocking_pool.hpp"

namespace vuru::desktop {

using core::BlockingPool;

}  // namespace vuru::desktop
