#pragma once
// TunnelStack: a public request's whole way through the tunnel on loopback. The fake public front
// hands each request to a fake HttpWorkStream service, where the agent's HTTP worker pool (on one
// io thread, as in the product) takes it and forwards it to the target at 127.0.0.1:target_port.
//
// FakeServiceAlone: the same front and fake work streams with no agent behind them: trivial
// workers on a thread of their own answer every request at once with a 1 KiB body (1 MiB for
// "/big"). It is the ceiling a figure of the tunnel cannot exceed.
//
// Both listen on 127.0.0.1 only, on ports the OS picks.

#include <chrono>
#include <cstdint>
#include <memory>

namespace vuru::bench {

class TunnelStack {
 public:
  TunnelStack(std::uint16_t target_port, std::size_t worker_count);
  ~TunnelStack();  // stops the worker pool (bounded) and the fake service
  TunnelStack(const TunnelStack&) = delete;
  TunnelStack& operator=(const TunnelStack&) = delete;

  // Whether every worker registered within `within`.
  bool wait_ready(std::chrono::milliseconds within);
  std::uint16_t front_port() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class FakeServiceAlone {
 public:
  explicit FakeServiceAlone(std::size_t worker_count);
  ~FakeServiceAlone();
  FakeServiceAlone(const FakeServiceAlone&) = delete;
  FakeServiceAlone& operator=(const FakeServiceAlone&) = delete;

  bool wait_ready(std::chrono::milliseconds within);
  std::uint16_t front_port() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vuru::bench
