#pragma once
// How a tunnel worker's attempt ends, and what each step of its serving loop gives: one shape for
// the HTTP and the WebSocket workers. An attempt (one stream, from the call to its end) gives a
// CoreResult<AttemptEnd>: an expected end, or the error that ended it. A step (one message, one
// event, one finished request) gives a StepResult: the loop goes on, or the attempt ends there.

#include <optional>
#include <utility>

#include "core/error/core_error.hpp"

namespace vuru::core::tunnel_common {

// How an attempt ended without an error.
enum class AttemptEnd {
  stop,    // the worker stops for good
  closed,  // the service closed the stream; the worker reconnects after its back-off
};

// What one step of a serving loop gives. Default: the loop goes on; from an AttemptEnd or an
// error: the attempt ends with it.
class [[nodiscard]] StepResult {
 public:
  StepResult() = default;
  StepResult(AttemptEnd end) : end_{CoreResult<AttemptEnd>{end}} {}  // NOLINT: implicit by design
  StepResult(CoreError error) : end_{CoreResult<AttemptEnd>{std::move(error)}} {}  // NOLINT
  StepResult(CoreResult<AttemptEnd> end) : end_{std::move(end)} {}  // NOLINT

  // Whether the attempt ends with this step.
  bool ends_attempt() const noexcept { return end_.has_value(); }
  // How the attempt ends; only when ends_attempt().
  CoreResult<AttemptEnd> attempt_end() && { return std::move(*end_); }

 private:
  std::optional<CoreResult<AttemptEnd>> end_;
};

}  // namespace vuru::core::tunnel_common
