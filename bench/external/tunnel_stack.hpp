#pragma once
// A public request's whole way through the tunnel on loopback, in two processes as in the
// product, where the agent never shares a process with the service:
//
// ServiceStack: the fake public front, which hands each request to a fake HttpWorkStream service
// on a gRPC server that hosts the work stream alone (no callback threads of gRPC's own).
//
// AgentStack: the agent's HTTP worker pool (on the product's number of io threads), connected to a
// ServiceStack's gRPC port by a channel with the product's settings (keep-alive pings included), forwarding every request to the target at 127.0.0.1:target_port.
//
// InstantWorkers: in place of the agent, trivial workers on a thread of their own, connected to a
// ServiceStack, answer every request at once with a 1 KiB body (1 MiB for "/big"): the fake service
// alone, the ceiling a figure of the tunnel cannot exceed.
//
// All listen and connect on 127.0.0.1 only, on ports the OS picks unless told.

#include <chrono>
#include <cstdint>
#include <memory>

namespace vuru::bench {

class ServiceStack {
 public:
  ServiceStack();
  // On the given ports (0: one the OS picks), so that a service started after one that was killed
  // takes its place.
  ServiceStack(std::uint16_t grpc_port, std::uint16_t front_port);
  ~ServiceStack();  // closes the front, then the gRPC server
  ServiceStack(const ServiceStack&) = delete;
  ServiceStack& operator=(const ServiceStack&) = delete;

  // Where agents connect their work streams.
  std::uint16_t grpc_port() const;
  // Whether `worker_count` workers have registered within `within`.
  bool wait_ready(std::size_t worker_count, std::chrono::milliseconds within);
  std::uint16_t front_port() const;
  // Registered work streams that have not ended.
  std::size_t live_workers() const;
  // Work streams opened so far.
  std::size_t opened_streams() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class AgentStack {
 public:
  AgentStack(std::uint16_t service_port, std::uint16_t target_port, std::size_t worker_count);
  ~AgentStack();  // stops the worker pool (bounded)
  AgentStack(const AgentStack&) = delete;
  AgentStack& operator=(const AgentStack&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class InstantWorkers {
 public:
  InstantWorkers(std::uint16_t service_port, std::size_t worker_count);
  ~InstantWorkers();  // cancels every stream
  InstantWorkers(const InstantWorkers&) = delete;
  InstantWorkers& operator=(const InstantWorkers&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vuru::bench
