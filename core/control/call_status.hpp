#pragma once
// What every client call of this program says of its end, and what it sends first: the end of
// the inbound side with the call's final status, the metadata, and the check a metadata value
// must pass. The calls themselves are CqStreams (cq_stream.hpp).

#include <grpcpp/support/status.h>

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/platform_errors.hpp"
#include "core/common/result.hpp"
#include "core/sync/bounded_queue.hpp"

namespace vuru::core::control {

namespace asio = boost::asio;

// The end of a stream's inbound side, with the call's final status: code 0 when the server ended
// the stream cleanly, the error status otherwise (a refused or failed call, a cancelled one).
struct StreamClosed {
  GrpcStatus status;
  bool is_clean() const noexcept { return status.code == 0; }
};

using Metadata = std::vector<std::pair<std::string, std::string>>;

// Our copy of a gRPC status: its code and message.
GrpcStatus to_grpc_status(const grpc::Status& status);

// Whether `value` can be sent as the value of a text metadata entry (printable ASCII, 0x20-0x7E).
bool is_valid_metadata_value(std::string_view value) noexcept;

namespace detail {

// A stream's final status: taken once from the call's `done` queue, then kept for every later ask.
class FinalStatus {
 public:
  asio::awaitable<GrpcStatus> get(const sync::BoundedQueue<GrpcStatus>& done);

  // The inbound side's end, with the final status. Kept apart from the co_return: GCC 12 destroys a
  // co_await inside a braced initialiser twice.
  template <class In>
  asio::awaitable<Result<In, StreamClosed>> closed(const sync::BoundedQueue<GrpcStatus>& done) {
    GrpcStatus status = co_await get(done);
    co_return StreamClosed{std::move(status)};
  }

 private:
  std::optional<GrpcStatus> status_;
};

}  // namespace detail

}  // namespace vuru::core::control
