#pragma once
// The lock-order checks of the Abseil build gRPC runs on.

namespace vuru::core::api {

// Turns off the lock-order checks the system's Abseil build runs on every mutex gRPC takes (its
// debug default: a graph search per lock, on every gRPC thread). Process-wide;
// ClientEnvironment::grpc_channel() calls it, and a program that builds its channels otherwise
// may call it first.
void relax_grpc_lock_checks() noexcept;

}  // namespace vuru::core::api
