#pragma once
// Runs toolbox requests the way the command does, for the toolbox suites.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/toolbox/toolbox.hpp"

namespace vuru::test::toolbox {

namespace tb = vuru::core::toolbox;

inline tb::ToolboxExecuteRequest make_request(std::string_view tool, std::string_view operation = "",
                                              std::string_view input = "", std::string_view secondary = "",
                                              std::string_view options_json = "null", std::string_view secret = "") {
  tb::ToolboxExecuteRequest r;
  r.tool_id = tool;
  r.operation = operation;
  r.input = input;
  r.secondary = secondary;
  r.secret = secret;
  r.options = boost::json::parse(options_json);
  return r;
}

// Drives an awaitable to completion on a private io_context and gives its result.
template <class T>
T run_awaitable(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(work)); },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  return std::move(*out);
}

// Runs a request through the dispatcher.
inline core::CoreResult<tb::ToolboxExecuteResponse> run(const tb::ToolboxExecuteRequest& request,
                                                        const tb::ToolboxContext& context = {}) {
  return run_awaitable(tb::execute_tool(request, context));
}

// The Toolbox message of a failed call, or "<ok>" / "<other error>".
inline std::string failure_of(const core::CoreResult<tb::ToolboxExecuteResponse>& result) {
  if (result) return "<ok>";
  if (const auto* t = result.error().get_if<core::errors::Toolbox>()) return t->message;
  return "<other error: " + result.error().display() + ">";
}

inline std::string failure_of(const core::CoreResult<tb::ToolOutput>& result) {
  if (result) return "<ok>";
  if (const auto* t = result.error().get_if<core::errors::Toolbox>()) return t->message;
  return "<other error: " + result.error().display() + ">";
}

// Any JSON integer as a signed number.
inline long long num(const boost::json::value& v) { return v.to_number<long long>(); }

inline std::string compact(const boost::json::value& v) { return boost::json::serialize(v); }

inline const boost::json::value& member(const boost::json::value& v, std::string_view key) {
  return v.as_object().at(key);
}

}  // namespace vuru::test::toolbox
