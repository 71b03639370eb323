#pragma once
// Closed: what a receive reports once its channel has ended and nothing is left to take, and what
// a send reports on a channel that no longer accepts items.

namespace vuru::core::sync {

struct Closed {
  friend bool operator==(Closed, Closed) = default;
};

}  // namespace vuru::core::sync
