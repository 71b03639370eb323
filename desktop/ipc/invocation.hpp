#pragma once
// Invocation: one call of the page, from the shell to the command that answers it.

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vuru::desktop::ipc {

// A raw byte body instead of JSON arguments.
struct BytesPayload {
  std::vector<std::uint8_t> bytes;
};

using Payload = std::variant<boost::json::value, BytesPayload>;

// Settles the page's pending call exactly once: resolved with a JSON value, or rejected with one
// (a CommandError object, or a text for argument and refusal errors). Later calls are ignored. A
// reply destroyed (or overwritten) unsettled, as when the command holding it threw, rejects the
// call with the error object INTERNAL / UNKNOWN_ERROR "客户端发生未知错误", so that the page never
// waits for ever. That includes the replies of tasks the runtime drops when the program ends: a
// sink must stay safe to call until the runtime is gone. The sink runs on the thread that settles; the shell's sink posts to
// the GTK thread itself.
class Reply {
 public:
  using Sink = std::function<void(bool resolved, std::string json_text)>;

  Reply() = default;
  explicit Reply(Sink sink) : sink_{std::move(sink)} {}
  Reply(Reply&& other) noexcept : sink_{std::exchange(other.sink_, nullptr)} {}
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      settle_dropped();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { settle_dropped(); }

  void resolve(const boost::json::value& value) { settle(true, value); }
  void reject(const boost::json::value& value) { settle(false, value); }
  void reject_text(std::string_view text) { settle(false, boost::json::string(text)); }
  bool settled() const noexcept { return !sink_; }

 private:
  void settle(bool resolved, const boost::json::value& value);
  // Rejects an unsettled call with the dropped-reply error; never throws.
  void settle_dropped() noexcept;
  Sink sink_;
};

// The compact JSON text of a reply or event payload, as the shared JSON writer writes it.
std::string json_text(const boost::json::value& value);

struct Invocation {
  std::string name;
  Payload payload;
  std::string webview_label;  // the web view the call came from ("main")
  Reply reply;
};

}  // namespace vuru::desktop::ipc
