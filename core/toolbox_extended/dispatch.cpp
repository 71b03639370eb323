// The tool table of this group and where each tool runs.

#include <array>

#include "core/toolbox_extended/toolbox_extended.hpp"

namespace vuru::core::toolbox_extended {
namespace {

using OperationTool = CoreResult<ToolOutput> (*)(std::string_view, const ToolboxExecuteRequest&);
using PlainTool = CoreResult<ToolOutput> (*)(const ToolboxExecuteRequest&);

// A row for a tool that also receives the operation. The id is compared byte for byte with an
// already normalised id, so it has to be spelled in normalised form.
struct OperationEntry {
  std::string_view id;
  OperationTool tool;
};
// A row for a tool that takes the request alone; execute_extended_tool drops the operation for
// these.
struct PlainEntry {
  std::string_view id;
  PlainTool tool;
};

// Both the membership test and the dispatcher walk this table, so one new row makes a tool known
// and runnable. Its tools run on the calling thread, which suits short work only.
constexpr std::array kOperationTools = {
    OperationEntry{"qr_code", &qr_code},
    OperationEntry{"csv_json", &csv_json},
    OperationEntry{"image_base64", &image_base64},
    OperationEntry{"json_schema_llm", &json_schema_llm},
    OperationEntry{"symmetric_crypto", &symmetric_crypto},
    OperationEntry{"webhook_signature", &webhook_signature},
};

constexpr std::array kPlainTools = {
    PlainEntry{"mock_data", &mock_data},
    PlainEntry{"snowflake", &decode_snowflake},
    PlainEntry{"x509_decoder", &x509_decoder},
};

// These ids have no table row because they may run on the pool. A new one needs both a comparison
// in is_extended_tool and a branch in execute_extended_tool.
constexpr std::string_view kRsa = "rsa";
constexpr std::string_view kLlmToken = "llm_token";
constexpr std::string_view kTextExtractor = "text_extractor";
constexpr std::string_view kBaseConverter = "base_converter";

// Radix conversion grows faster than its input; longer inputs leave the command's thread.
constexpr std::size_t kInlineRadixInputBytes = 4096;

}  // namespace

// Has to accept the same ids that execute_extended_tool handles: an id accepted here without a
// branch there ends in the unknown-tool error.
bool is_extended_tool(std::string_view normalized_id) {
  for (const auto& entry : kOperationTools)
    if (entry.id == normalized_id) return true;
  for (const auto& entry : kPlainTools)
    if (entry.id == normalized_id) return true;
  return normalized_id == kRsa || normalized_id == kLlmToken || normalized_id == kTextExtractor ||
         normalized_id == kBaseConverter;
}

// An asio awaitable starts suspended and the first three parameters are references, so the
// caller's strings and request must stay alive until the coroutine has started and made its
// copies. The pool is taken by value, so the coroutine frame holds its own share.
boost::asio::awaitable<CoreResult<ToolOutput>> execute_extended_tool(const std::string& tool_id,
                                                                     const std::string& operation,
                                                                     const ToolboxExecuteRequest& request,
                                                                     std::shared_ptr<BlockingPool> pool) {
  for (const auto& entry : kOperationTools)
    if (entry.id == tool_id) co_return entry.tool(operation, request);
  for (const auto& entry : kPlainTools)
    if (entry.id == tool_id) co_return entry.tool(request);

  // The blocking tasks own copies of what their tool reads: the request may be gone by the time a
  // pool thread starts. Each task is a named local: a lambda temporary inside the co_await
  // expression is destroyed twice by g++ 12.
  std::function<CoreResult<ToolOutput>()> task;
  std::string failure;
  if (tool_id == kRsa) {
    // The init capture stores a non-const string, which can be moved along with the lambda; a
    // plain capture of the const reference would be a const member and be copied again.
    task = [operation = operation, input = request.input, secondary = request.secondary, secret = request.secret,
            options = request.options] { return rsa_tool(operation, input, secondary, secret, options); };
    failure = "RSA 任务异常终止";
  } else if (tool_id == kLlmToken) {
    task = [operation = operation, input = request.input, options = request.options] {
      return count_llm_tokens(operation, input, options);
    };
    failure = "LLM Token 计算任务异常终止";
  } else if (tool_id == kTextExtractor) {
    task = [input = request.input, secondary = request.secondary, options = request.options] {
      return text_extractor(input, secondary, options);
    };
    failure = "文本提取任务异常终止";
  } else if (tool_id == kBaseConverter) {
    // The limit counts bytes and is inclusive: 4096 bytes are converted inline, 4097 go to the
    // pool.
    if (request.input.size() <= kInlineRadixInputBytes) co_return base_converter(request);
    task = [copy = request] { return base_converter(copy); };
    failure = "进制转换任务异常终止";
  }
  // An empty task means that no branch matched the id, so control falls through to the error.
  if (task) co_return co_await pool->run(std::move(task), std::move(failure));
  co_return CoreError::toolbox("未知的开发者工具");
}

toolbox::ExtendedToolRunner extended_tool_runner(std::shared_ptr<BlockingPool> pool) {
  // The runner keeps one share of the pool and hands another to each call.
  return [pool = std::move(pool)](const std::string& tool_id, const std::string& operation,
                                  const ToolboxExecuteRequest& request) {
    return execute_extended_tool(tool_id, operation, request, pool);
  };
}

}  // namespace vuru::core::toolbox_extended
