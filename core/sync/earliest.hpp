#pragma once
// earliest: races waits that give distinct named types and returns the one that won.
//
//   struct CloseAnswered { boost::system::error_code ec; };
//   struct AnswerWaitOver {};
//   auto answered = named<CloseAnswered>(ws.async_close(reason, as_tuple));
//   auto over = named<AnswerWaitOver>(timer.async_wait(as_tuple));
//   auto outcome = co_await earliest(std::move(answered), std::move(over));
//   if (const auto* close = std::get_if<CloseAnswered>(&outcome)) check(close->ec);
//
// For waits whose losers hold nothing worth keeping: a timer, an operation given up together with
// what it holds (a half-open socket, a Close frame in flight). The first wait to succeed wins; the
// others are cancelled and whatever they give then is dropped. Where a loser's value must not be
// lost (a message taken from a queue), use first_of, which keeps every value that completed.
//
// Runs on first_of, whose failures it keeps: a wait that fails with anything but operation_aborted
// is rethrown, and when every wait was cancelled the first cancellation is. All waits must run on
// the caller's executor.

#include <boost/asio/awaitable.hpp>

#include <cassert>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/sync/first_of.hpp"

namespace vuru::core::sync {

namespace detail {

template <class T>
inline constexpr bool is_tuple = false;
template <class... Ts>
inline constexpr bool is_tuple<std::tuple<Ts...>> = true;

template <class T, class... Ts>
inline constexpr bool is_one_of = (std::is_same_v<T, Ts> || ...);

template <class... Ts>
inline constexpr bool are_distinct = true;
template <class T, class... Rest>
inline constexpr bool are_distinct<T, Rest...> = !is_one_of<T, Rest...> && are_distinct<Rest...>;

template <class Outcome, class T>
boost::asio::awaitable<Outcome> as_outcome(boost::asio::awaitable<T> wait) {
  T value = co_await std::move(wait);
  co_return Outcome{std::in_place_type<T>, std::move(value)};
}

}  // namespace detail

// What `wait` gives, under the name Label: an empty Label drops it (a timer's error code, a void
// wait), a tuple's elements initialise Label's members in order (an as_tuple operation), any
// other value initialises its one member.
template <class Label, class T>
boost::asio::awaitable<Label> named(boost::asio::awaitable<T> wait) {
  if constexpr (std::is_void_v<T>) {
    static_assert(std::is_empty_v<Label>, "a void wait names an empty Label");
    co_await std::move(wait);
    co_return Label{};
  } else {
    T value = co_await std::move(wait);
    if constexpr (std::is_empty_v<Label>) {
      co_return Label{};
    } else if constexpr (detail::is_tuple<T>) {
      co_return std::apply([](auto&&... parts) { return Label{std::forward<decltype(parts)>(parts)...}; },
                           std::move(value));
    } else {
      co_return Label{std::move(value)};
    }
  }
}

template <class... Events>
boost::asio::awaitable<std::variant<Events...>> earliest(boost::asio::awaitable<Events>... waits) {
  static_assert(sizeof...(Events) >= 2, "a race needs two waits");
  static_assert(detail::are_distinct<Events...>, "each wait gives its own type: name them with named<>");
  using Outcome = std::variant<Events...>;
  std::vector<boost::asio::awaitable<Outcome>> all;
  all.reserve(sizeof...(Events));
  (all.push_back(detail::as_outcome<Outcome>(std::move(waits))), ...);
  std::vector<Outcome> arrived = co_await first_of<Outcome>(std::move(all));
  // first_of returns at least one value or throws, and lists the values in completion order.
  assert(!arrived.empty());
  co_return std::move(arrived.front());
}

}  // namespace vuru::core::sync
