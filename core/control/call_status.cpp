/*
 * Turns a finished gRPC call's status into this program's own type, checks text metadata values
 * byte by byte, and remembers a stream's final status.
 */
#include "core/control/call_status.hpp"

namespace vuru::core::control {

GrpcStatus to_grpc_status(const grpc::Status& status) {
  GrpcStatus out;
  out.code = static_cast<int>(status.error_code());
  out.message = status.error_message();
  return out;
}

bool is_valid_metadata_value(std::string_view value) noexcept {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) return false;
  }
  return true;
}

namespace detail {

asio::awaitable<GrpcStatus> FinalStatus::get(const sync::BoundedQueue<GrpcStatus>& done) {
  // Only the first ask receives; an empty receive is kept as code 2, gRPC's UNKNOWN, never as
  // clean.
  if (!status_) {
    auto status = co_await done.recv();
    status_ = status ? std::move(*status) : GrpcStatus{2, "gRPC call ended without a status", {}};
  }
  co_return *status_;
}

}  // namespace detail

}  // namespace vuru::core::control
