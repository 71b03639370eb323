#pragma once
// The developer toolbox: one request names a tool, an operation, up to three input texts and a JSON
// object of options; the tool answers a text, structured data and warnings, or a CoreError (as a
// rule the Toolbox variant with a message for the user).
//
//   auto pool = std::make_shared<toolbox::ToolPool>(2);                          // tool_pool.hpp
//   toolbox::ToolboxContext context{exchange_rates, pool};
//   auto request = json::from_value<toolbox::ToolboxExecuteRequest>(argument);  // the IPC argument
//   auto response = co_await toolbox::execute(*request, context);                // Result<..., CommandError>
//
// Nothing here logs a request: inputs and secrets (HMAC keys, tokens) never reach a log.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error/command_error.hpp"
#include "core/error/core_error.hpp"
#include "core/json/field.hpp"

namespace vuru::core {
class MonotonicUuidV7;
}  // namespace vuru::core

namespace vuru::core::toolbox {

class ExchangeRateCache;

// The argument `request` of toolbox_execute. tool_id and operation are required; the three texts
// default to empty and options to null when absent (a present null text is refused). Read with
// json::from_value / json::from_text, as an object or as an array of up to six elements.
struct ToolboxExecuteRequest {
  std::string tool_id;
  std::string operation;
  std::string input;
  std::string secondary;
  std::string secret;
  boost::json::value options;  // only an object carries options

  static constexpr std::string_view json_name = "ToolboxExecuteRequest";
  static constexpr auto json_fields = json::fields(
      json::field("tool_id", &ToolboxExecuteRequest::tool_id),
      json::field("operation", &ToolboxExecuteRequest::operation),
      json::field("input", &ToolboxExecuteRequest::input, json::default_when_missing),
      json::field("secondary", &ToolboxExecuteRequest::secondary, json::default_when_missing),
      json::field("secret", &ToolboxExecuteRequest::secret, json::default_when_missing),
      json::field("options", &ToolboxExecuteRequest::options, json::default_when_missing));
};

// What a tool returns. Objects inside `data` list their members in ascending byte order of the key.
struct ToolOutput {
  std::string output;
  boost::json::value data;
  std::vector<std::string> warnings;
};

// The result of toolbox_execute; written with json::to_text in this member order.
struct ToolboxExecuteResponse {
  std::string tool_id;    // trimmed, ASCII letters folded to lower case
  std::string operation;  // the same
  std::string output;
  boost::json::value data;
  std::vector<std::string> warnings;
  std::uint64_t elapsed_microseconds = 0;

  static constexpr std::string_view json_name = "ToolboxExecuteResponse";
  static constexpr auto json_fields = json::fields(
      json::field("tool_id", &ToolboxExecuteResponse::tool_id),
      json::field("operation", &ToolboxExecuteResponse::operation),
      json::field("output", &ToolboxExecuteResponse::output),
      json::field("data", &ToolboxExecuteResponse::data),
      json::field("warnings", &ToolboxExecuteResponse::warnings),
      json::field("elapsed_microseconds", &ToolboxExecuteResponse::elapsed_microseconds));
};

// input + secondary + secret together, in bytes; checked before any tool runs.
inline constexpr std::size_t kMaxInputBytes = 8 * 1024 * 1024;

// Fails with Toolbox "工具输入总大小不能超过 8 MiB" above kMaxInputBytes (the sum saturates).
CoreResult<void> check_input_size(const ToolboxExecuteRequest& request);

// Trims Unicode white space at both ends and folds A-Z to a-z; nothing else changes.
std::string normalize_name(std::string_view text);

class ToolPool;

// What the dispatcher needs besides the request; shared by all calls.
struct ToolboxContext {
  // The exchange-rate tool's cache and fetch; without one that tool fails with a Toolbox error.
  std::shared_ptr<ExchangeRateCache> exchange_rates;
  // Where the CPU-heavy tools run (tool_pool.hpp); without one their ids answer a "not
  // available yet" Toolbox error.
  std::shared_ptr<ToolPool> blocking_pool;
  // The UUID tool's version-7 generator, so that the UUIDs of every call sort in the order made;
  // without one each call draws from a generator of its own.
  std::shared_ptr<MonotonicUuidV7> uuid_v7_ids;
};

// The toolbox_execute body: size check, normalisation, tool table, timing. Fails with the tool's
// CoreError, "未知的开发者工具" for an id that names no tool. Completes on the caller's executor. Most
// tools run inline (each is bounded by the input limit and its own work limits); RSA, token
// counting, text extraction, the picture and QR tools and radix conversions of long inputs run on
// the context's pool with copies of the fields they read.
boost::asio::awaitable<CoreResult<ToolboxExecuteResponse>> execute_tool(const ToolboxExecuteRequest& request,
                                                                        const ToolboxContext& context);

// execute_tool with its error turned into the IPC error object.
boost::asio::awaitable<Result<ToolboxExecuteResponse, CommandError>> execute(const ToolboxExecuteRequest& request,
                                                                             const ToolboxContext& context);

}  // namespace vuru::core::toolbox
