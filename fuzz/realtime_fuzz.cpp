// Realtime: a text message from the service as a server frame, and the cursor file as stored.

#include "core/realtime/cursor_store.hpp"
#include "core/realtime/frames.hpp"
#include "fuzz/fuzz_target.hpp"

namespace realtime = vuru::core::realtime;

VURU_FUZZ_TARGET(realtime) {
  const std::string_view text = vuru::fuzz::as_text(data, size);
  if (auto frame = realtime::deserialize_server_frame(text)) (void)realtime::check_protocol_version(*frame);
  if (auto cursors = realtime::deserialize_cursors(text)) {
    // What the client writes it reads back unchanged.
    const std::string written = realtime::serialize_cursors(*cursors);
    auto again = realtime::deserialize_cursors(written);
    VURU_FUZZ_CHECK(again.has_value());
    VURU_FUZZ_CHECK(realtime::serialize_cursors(*again) == written);
  }
  return 0;
}
