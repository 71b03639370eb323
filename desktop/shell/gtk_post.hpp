#pragma once
// Work for the GTK thread from any thread.

#include <functional>

namespace vuru::desktop::shell {

// Queues `fn` on the GTK thread's main context. Safe from any thread; always queued, never run
// inline, so everything posted runs in the order it was posted.
void post_to_gtk(std::function<void()> fn);

}  // namespace vuru::desktop::shell
