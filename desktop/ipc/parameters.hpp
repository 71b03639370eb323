#pragma once
// Reads a command's parameters from its invocation, in the order the command declares them. The
// first parameter that cannot be read records the rejection text; every later read is skipped and
// gives an empty value, so a command body reads all its parameters and then checks ok() once:
//
//   Parameters p{app, inv};
//   auto enabled = p.required<bool>("enabled");
//   auto state = p.state();
//   if (!p.ok()) return p.reject(inv);
//
// JSON arguments are members of the payload object under the camel-case form of the parameter's
// name ("captureId"); members no parameter names are ignored. Texts:
//   invalid args `<key>` for command `<command>`: <reason>
// where the reason is the bytes-payload text, the missing-key text or the JSON reader's error.

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "desktop/app/app_handle.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::ipc {

class Parameters {
 public:
  Parameters(AppHandle& app, const Invocation& invocation) : app_{app}, invocation_{invocation} {}

  // The managed AppState. Fails while it is not registered yet.
  std::shared_ptr<AppState> state(std::string_view field = "state");

  // A JSON argument that must be present (null counts as present and is read as a value).
  template <class T>
  T required(std::string_view key) {
    const boost::json::value* member = find(key, /*required=*/true);
    if (member == nullptr) return T{};
    return read<T>(key, *member).value_or(T{});
  }

  // A JSON argument that may be absent; absent and null both give nothing.
  template <class T>
  std::optional<T> optional(std::string_view key) {
    const boost::json::value* member = find(key, /*required=*/false);
    if (member == nullptr || member->is_null()) return std::nullopt;
    return read<T>(key, *member);
  }

  bool ok() const noexcept { return failure_.empty(); }
  const std::string& failure() const noexcept { return failure_; }
  // Rejects the call with the recorded text.
  void reject(Invocation& invocation) const { invocation.reply.reject_text(failure_); }

 private:
  // The payload member for `key`, or null (with the failure recorded when `required`, or when the
  // payload is a byte body).
  const boost::json::value* find(std::string_view key, bool required);
  void fail(std::string_view key, std::string_view reason);

  template <class T>
  std::optional<T> read(std::string_view key, const boost::json::value& member) {
    auto value = core::json::from_value<T>(member);
    if (!value) {
      fail(key, value.error().text());
      return std::nullopt;
    }
    return std::move(value).value();
  }

  AppHandle& app_;
  const Invocation& invocation_;
  std::string failure_;
};

}  // namespace vuru::desktop::ipc
