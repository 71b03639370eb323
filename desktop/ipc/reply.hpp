#pragma once
// How a command settles its invocation: a value as its JSON, a failure as the CommandError object.
//
//   auto page = co_await list_items(...);   // core::CoreResult<Page>
//   ipc::reply(invocation, page);
//
// A value is written by its JSON codec; a type without one by its to_json(); boost::json values
// go as they are (moved when handed over); void and nullptr reply null. A value that has no JSON form (only a time RFC 3339 cannot
// express) is rejected like any other failure, with the error object INTERNAL / JSON_ERROR
// "客户端数据格式处理失败", which the front end shows as the command's error. Argument texts and
// refusals of the shell's parameter reading stay plain texts (Parameters::reject).

#include <boost/json/value.hpp>

#include <cstddef>
#include <type_traits>
#include <utility>

#include "core/common/result.hpp"
#include "core/error/command_error.hpp"
#include "core/error/core_error.hpp"
#include "core/json/json.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::ipc {

inline void reject(Invocation& invocation, const core::CommandError& failure) {
  invocation.reply.reject(failure.to_json());
}

// The failure as CommandError::from_core maps it.
inline void reject(Invocation& invocation, core::CoreError failure) {
  reject(invocation, core::CommandError::from_core(std::move(failure)));
}

// The JSON of a reply value, or the error object it is rejected with.
template <class Value>
core::Result<boost::json::value, core::CommandError> json_of(Value&& value) {
  using T = std::remove_cvref_t<Value>;
  if constexpr (std::is_same_v<T, boost::json::value> || std::is_same_v<T, boost::json::object> ||
                std::is_same_v<T, boost::json::array> || std::is_same_v<T, boost::json::string> ||
                std::is_same_v<T, std::nullptr_t>) {
    return boost::json::value(std::forward<Value>(value));
  } else if constexpr (requires(core::json::Sink& sink) { core::json::Codec<T>::write(sink, value); }) {
    auto written = core::json::to_value(value);
    if (!written) return core::CommandError::from_core(core::CoreError(std::move(written).error()));
    return std::move(written).value();
  } else {
    static_assert(requires { boost::json::value(value.to_json()); }, "a reply value needs a JSON codec or to_json()");
    return boost::json::value(value.to_json());
  }
}

template <class Value>
void resolve(Invocation& invocation, Value&& value) {
  auto written = json_of(std::forward<Value>(value));
  if (!written) return reject(invocation, written.error());
  invocation.reply.resolve(*written);
}

template <class T>
void reply(Invocation& invocation, const core::Result<T, core::CommandError>& outcome) {
  if (!outcome) return reject(invocation, outcome.error());
  if constexpr (std::is_void_v<T>) {
    invocation.reply.resolve(nullptr);
  } else {
    resolve(invocation, *outcome);
  }
}

template <class T>
void reply(Invocation& invocation, const core::CoreResult<T>& outcome) {
  if (!outcome) return reject(invocation, outcome.error());
  if constexpr (std::is_void_v<T>) {
    invocation.reply.resolve(nullptr);
  } else {
    resolve(invocation, *outcome);
  }
}

}  // namespace vuru::desktop::ipc
