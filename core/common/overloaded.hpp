#pragma once
// Overloaded{f, g, ...}: one callable made of several lambdas, for std::visit.

namespace vuru::core {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace vuru::core
