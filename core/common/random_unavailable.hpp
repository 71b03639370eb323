#pragma once
// The words a failed draw from the kernel's random source is reported in: the one sentence, and
// that sentence followed by what could not be done, composed at compile time so that a message
// can stay a constant.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace vuru::core {

// Why a draw failed, in the words of the error texts that report it.
inline constexpr std::string_view kRandomSourceUnavailable = "系统随机源不可用";

namespace detail {

// A string literal as a template argument.
template <std::size_t N>
struct Literal {
  char text[N]{};
  constexpr Literal(const char (&literal)[N]) { std::copy_n(literal, N, text); }
  static constexpr std::size_t size = N - 1;  // without the terminating NUL
};

template <Literal Consequence>
inline constexpr auto kRandomUnavailableStorage = [] {
  constexpr std::string_view joint = "，";
  std::array<char, kRandomSourceUnavailable.size() + joint.size() + Consequence.size> out{};
  auto at = std::copy(kRandomSourceUnavailable.begin(), kRandomSourceUnavailable.end(), out.begin());
  at = std::copy(joint.begin(), joint.end(), at);
  std::copy_n(Consequence.text, Consequence.size, at);
  return out;
}();

}  // namespace detail

// "系统随机源不可用，<consequence>": random_unavailable_message<"无法生成 UUID"> is
// "系统随机源不可用，无法生成 UUID".
template <detail::Literal Consequence>
inline constexpr std::string_view random_unavailable_message{detail::kRandomUnavailableStorage<Consequence>.data(),
                                                             detail::kRandomUnavailableStorage<Consequence>.size()};

}  // namespace vuru::core
