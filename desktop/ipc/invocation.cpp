#include "desktop/ipc/invocation.hpp"

#include "core/error/command_error.hpp"
#include "core/json/json.hpp"

namespace vuru::desktop::ipc {

void Reply::settle(bool resolved, const boost::json::value& value) {
  if (!sink_) return;
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  sink(resolved, json_text(value));
}

void Reply::settle_dropped() noexcept {
  if (!sink_) return;
  try {
    // The page's own default for a failure it cannot tell apart.
    reject(core::CommandError{core::command_category::kInternal, "UNKNOWN_ERROR", "客户端发生未知错误", std::nullopt,
                              std::nullopt, false}
               .to_json());
  } catch (...) {
    // Out of memory while wording the error: the call stays pending, as nothing else can answer.
    sink_ = nullptr;
  }
}

std::string json_text(const boost::json::value& value) {
  // A value always has a JSON form; the writer's only failure is for types a value cannot hold.
  return core::json::to_text(value).value();
}

}  // namespace vuru::desktop::ipc
