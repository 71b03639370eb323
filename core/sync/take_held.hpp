#pragma once
// take_held: hands an item just received, then every item its receiver already holds, to one
// handler, up to a number per turn.
//
//   for (;;) {
//     auto first = co_await rx.recv();
//     if (take_held(rx, std::move(first), kPerTurn, handle) == Taken::stopped) co_return;
//   }
//
// A woken consumer that takes what is held in one pass pays one wake per burst instead of one per
// item; the cap lets the rest of its executor's work run between turns. The handler is called
// with each RecvResult (an item, Lagged or Closed) and returns whether to go on; it decides what
// Closed means. Works with any receiver whose try_recv() returns std::optional<RecvResult>
// (Broadcast<T>::Receiver, the worker managers' channels); `first` is what its recv() gave.

#include <cstddef>
#include <utility>

namespace vuru::core::sync {

// How a turn of take_held ended.
enum class Taken {
  emptied,    // the receiver held nothing more
  turn_full,  // `max_items` were handed over; more may be held
  stopped,    // the handler returned false
};

// Hands `first` and then what `receiver` holds to `handle`, `max_items` at most (at least one:
// `first` is always handed over). Never waits.
template <class Receiver, class Result, class Handle>
Taken take_held(Receiver& receiver, Result first, std::size_t max_items, Handle&& handle) {
  auto next = std::move(first);
  for (std::size_t handed = 1;; ++handed) {
    if (!handle(std::move(next))) return Taken::stopped;
    if (handed >= max_items) return Taken::turn_full;
    auto more = receiver.try_recv();
    if (!more) return Taken::emptied;
    next = std::move(*more);
  }
}

}  // namespace vuru::core::sync
