#pragma once
// How the request's cancellation reaches a request task (worker.cpp, forwarder.cpp).
//
// The worker spawns each request task with a cancellation slot of its own and, after firing the
// request's token, emits a terminal cancellation on it through the task's strand. The task ignores
// cancellation everywhere except while it awaits the local exchange, which the client then ends
// with its "cancelled" error: a value, so an expected ending throws nothing, and the hand-over of
// the task's outcome is never aborted.

#include <boost/asio/cancellation_type.hpp>

namespace vuru::core::tunnel_http {

// A cancellation filter that lets nothing through.
struct IgnoreCancellation {
  boost::asio::cancellation_type_t operator()(boost::asio::cancellation_type_t) const noexcept {
    return boost::asio::cancellation_type::none;
  }
};

}  // namespace vuru::core::tunnel_http
