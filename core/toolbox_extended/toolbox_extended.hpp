#pragma once
// The crypto, media and generator tools of the developer toolbox (QR codes, pictures as Base64,
// model tokens, Snowflake ids, AES, webhook signatures, CSV and JSON, JSON Schema, mock data, RSA,
// certificates, radix conversion, text extraction). The toolbox dispatcher reaches them through
// the runner below; each tool is also callable on its own.
//
//   auto pool = std::make_shared<toolbox_extended::BlockingPool>(2);
//   toolbox::ToolboxContext context{nullptr, toolbox_extended::extended_tool_runner(pool)};
//   auto response = co_await toolbox::execute(request, context);
//
// Every tool is a pure function of its request: no state, no files, no logging (inputs, keys and
// secrets never reach a log). A tool fails with CoreError::toolbox and one message for the user.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error/core_error.hpp"
#include "core/toolbox/toolbox.hpp"

namespace vuru::core::toolbox_extended {

using toolbox::ToolboxExecuteRequest;
using toolbox::ToolOutput;

// Threads for CPU-heavy tools (RSA, token counting, text extraction, long radix conversions), apart
// from the threads that run commands. Destroying the pool joins its threads after the work in hand;
// work still queued is dropped and its waiter never resumes, so the pool must outlive its callers.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `work` on a pool thread and resumes the caller on its own executor with the result; the
  // caller's executor counts as busy meanwhile. When `work` throws, the result is Toolbox
  // `failure_message` and the exception is dropped.
  boost::asio::awaitable<CoreResult<ToolOutput>> run(std::function<CoreResult<ToolOutput>()> work,
                                                     std::string failure_message);

  // Hardware threads, at least 2.
  static std::size_t default_thread_count();

 private:
  boost::asio::thread_pool pool_;
};

// True for the thirteen tool ids of this group (after normalisation).
bool is_extended_tool(std::string_view normalized_id);

// Runs the tool `tool_id` names (already normalised, as is `operation`). The RSA, token-counting and
// text-extraction tools, and radix conversions of long inputs, run on `pool` with copies of the
// fields they read; the others run inline. An id of no tool here fails with "未知的开发者工具".
boost::asio::awaitable<CoreResult<ToolOutput>> execute_extended_tool(const std::string& tool_id,
                                                                     const std::string& operation,
                                                                     const ToolboxExecuteRequest& request,
                                                                     std::shared_ptr<BlockingPool> pool);

// The ToolboxContext member that runs this group; keeps `pool` alive.
toolbox::ExtendedToolRunner extended_tool_runner(std::shared_ptr<BlockingPool> pool);

// ---- the tools; `operation` is the normalised operation ----

CoreResult<ToolOutput> qr_code(std::string_view operation, const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> image_base64(std::string_view operation, const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> count_llm_tokens(std::string_view operation, std::string_view input,
                                        const boost::json::value& options);
CoreResult<ToolOutput> decode_snowflake(const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> symmetric_crypto(std::string_view operation, const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> webhook_signature(std::string_view operation, const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> csv_json(std::string_view operation, const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> json_schema_llm(std::string_view operation, const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> mock_data(const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> rsa_tool(std::string_view operation, std::string_view input, std::string_view secondary,
                                std::string_view secret, const boost::json::value& options);
CoreResult<ToolOutput> x509_decoder(const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> base_converter(const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> text_extractor(std::string_view input, std::string_view secondary,
                                      const boost::json::value& options);

}  // namespace vuru::core::toolbox_extended
