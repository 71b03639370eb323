#pragma once
// Runs toolbox requests the way the command does, for the toolbox suites, and the small readers and
// byte helpers they share.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/toolbox/tool_pool.hpp"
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

// The blocking pool of every suite here; two threads.
inline std::shared_ptr<tb::ToolPool> test_pool() {
  static const auto pool = std::make_shared<tb::ToolPool>(2);
  return pool;
}

// Drives an awaitable on a private io_context until it is done (the loop waits for pool work).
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

// Runs a request through the dispatcher, by default with the test pool and no exchange-rate cache.
inline core::CoreResult<tb::ToolboxExecuteResponse> run(const tb::ToolboxExecuteRequest& request,
                                                        const tb::ToolboxContext& context) {
  return run_awaitable(tb::execute_tool(request, context));
}
inline core::CoreResult<tb::ToolboxExecuteResponse> run(const tb::ToolboxExecuteRequest& request) {
  return run(request, tb::ToolboxContext{nullptr, test_pool()});
}

// The Toolbox message of a failed call, or "<ok>" / "<other error>".
template <class T>
std::string failure_of(const core::CoreResult<T>& result) {
  if (result) return "<ok>";
  if (const auto* t = result.error().template get_if<core::errors::Toolbox>()) return t->message;
  return "<other error: " + result.error().display() + ">";
}

// ---- reading results ----

// Any JSON integer as a signed number.
inline long long num(const boost::json::value& v) { return v.to_number<long long>(); }

inline std::string compact(const boost::json::value& v) { return boost::json::serialize(v); }

inline const boost::json::value& member(const boost::json::value& v, std::string_view key) {
  return v.as_object().at(key);
}
inline std::string text_of(const boost::json::value& v, std::string_view key) {
  return std::string(member(v, key).as_string());
}
inline long long number_of(const boost::json::value& v, std::string_view key) { return num(member(v, key)); }

inline std::vector<std::string> keys_of(const boost::json::value& v) {
  std::vector<std::string> keys;
  for (const auto& m : v.as_object()) keys.emplace_back(m.key());
  return keys;
}

// ---- bytes ----

inline std::string base64(std::string_view bytes, bool pad = true) {
  static constexpr char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += kTable[(n >> s) & 63];
  }
  if (bytes.size() - i == 1) {
    const std::uint32_t n = at(i) << 16;
    out += kTable[(n >> 18) & 63];
    out += kTable[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (bytes.size() - i == 2) {
    const std::uint32_t n = at(i) << 16 | at(i + 1) << 8;
    out += kTable[(n >> 18) & 63];
    out += kTable[(n >> 12) & 63];
    out += kTable[(n >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

inline std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

}  // namespace vuru::test::toolbox
