#pragma once
// unless_cancelled: one wait raced with a cancellation token, on first_of.
//
//   auto token_text = co_await unless_cancelled(token, session.access_token());
//   if (!token_text) co_return Stopped{};   // the token fired first
//
// The wait's value when it completed, also when the token fired in the same instant (the value,
// a message taken from a queue say, is never dropped; check the token afterwards where a late
// cancellation matters); none when the token fired first. The wait must take nothing when it is
// cancelled, as first_of's waits must.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <utility>

#include "core/sync/cancellation.hpp"
#include "core/sync/first_of.hpp"

namespace vuru::core::sync {

namespace detail {

template <class T>
boost::asio::awaitable<std::optional<T>> none_once_cancelled(CancellationToken token) {
  co_await token.cancelled();
  co_return std::nullopt;
}

template <class T>
boost::asio::awaitable<std::optional<T>> some(boost::asio::awaitable<T> wait) {
  T value = co_await std::move(wait);
  co_return std::optional<T>{std::move(value)};
}

}  // namespace detail

template <class T>
boost::asio::awaitable<std::optional<T>> unless_cancelled(CancellationToken token, boost::asio::awaitable<T> wait) {
  auto cancelled = detail::none_once_cancelled<T>(std::move(token));
  auto value = detail::some(std::move(wait));
  auto arrived = co_await first_of<std::optional<T>>(std::move(cancelled), std::move(value));
  for (auto& arrival : arrived) {
    if (arrival) co_return std::move(arrival);
  }
  co_return std::nullopt;
}

}  // namespace vuru::core::sync
