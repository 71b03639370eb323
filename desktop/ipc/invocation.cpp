#include "desktop/ipc/invocation.hpp"

#include "core/json/json.hpp"

namespace vuru::desktop::ipc {

void Reply::settle(bool resolved, const boost::json::value& value) {
  if (!sink_) return;
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  sink(resolved, json_text(value));
}

std::string json_text(const boost::json::value& value) {
  // A value always has a JSON form; the writer's only failure is for types a value cannot hold.
  return core::json::to_text(value).value();
}

}  // namespace vuru::desktop::ipc
