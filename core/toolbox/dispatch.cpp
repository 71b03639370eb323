// The toolbox_execute body: the size check, the name normalisation, the tool table and where each
// tool runs.

#include <array>
#include <chrono>
#include <functional>
#include <limits>

#include "core/common/ascii.hpp"
#include "core/common/text.hpp"
#include "core/common/uuid_v7.hpp"
#include "core/toolbox/tool_pool.hpp"
#include "core/toolbox/tools.hpp"
#include "core/toolbox/toolbox.hpp"

namespace vuru::core::toolbox {
namespace {

using PlainTool = CoreResult<ToolOutput> (*)(const ToolboxExecuteRequest&);
using OperationTool = CoreResult<ToolOutput> (*)(std::string_view, const ToolboxExecuteRequest&);

struct PlainEntry {
  std::string_view id;
  PlainTool tool;
};
struct OperationEntry {
  std::string_view id;
  OperationTool tool;
};

constexpr std::array kPlainTools = {
    PlainEntry{"jwt", &decode_jwt},         PlainEntry{"url", &parse_url},
    PlainEntry{"hash", &hash_digest},       PlainEntry{"hmac", &hmac_digest},
    PlainEntry{"curl", &convert_curl},
    PlainEntry{"cron", &parse_cron},        PlainEntry{"cidr", &calculate_cidr},
    PlainEntry{"diff", &diff_text},         PlainEntry{"regex", &test_regex},
    PlainEntry{"timezone", &convert_timezone}, PlainEntry{"random_token", &random_tokens},
    PlainEntry{"json_to_code", &json_to_code}, PlainEntry{"mock_data", &mock_data},
    PlainEntry{"snowflake", &decode_snowflake}, PlainEntry{"x509_decoder", &x509_decoder},
};

constexpr std::array kOperationTools = {
    OperationEntry{"json", &transform_json},
    OperationEntry{"base64", &base64_codec},
    OperationEntry{"url_codec", &url_codec},
    OperationEntry{"timestamp", &convert_timestamp},
    OperationEntry{"csv_json", &csv_json},
    OperationEntry{"json_schema_llm", &json_schema_llm},
    OperationEntry{"symmetric_crypto", &symmetric_crypto},
    OperationEntry{"webhook_signature", &webhook_signature},
};

constexpr std::string_view kExchangeRateId = "exchange_rate";
constexpr std::string_view kUuidId = "uuid";

// The tools that may leave the command's thread for the blocking pool.
constexpr std::string_view kRsa = "rsa";
constexpr std::string_view kLlmToken = "llm_token";
constexpr std::string_view kTextExtractor = "text_extractor";
constexpr std::string_view kBaseConverter = "base_converter";
// Picture decoding: a small file may still describe a large picture.
constexpr std::string_view kQrCode = "qr_code";
constexpr std::string_view kImageBase64 = "image_base64";

// Radix conversion grows faster than its input; longer inputs leave the command's thread.
constexpr std::size_t kInlineRadixInputBytes = 4096;

bool is_blocking_tool(std::string_view id) {
  return id == kRsa || id == kLlmToken || id == kTextExtractor || id == kBaseConverter || id == kQrCode ||
         id == kImageBase64;
}

std::uint64_t elapsed_microseconds(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  return micros < 0 ? 0 : static_cast<std::uint64_t>(micros);
}

// One of the blocking tools, on `pool` unless the input is small enough to run inline.
boost::asio::awaitable<CoreResult<ToolOutput>> run_blocking_tool(const std::string& id, const std::string& operation,
                                                                 const ToolboxExecuteRequest& request,
                                                                 ToolPool& pool) {
  // The tasks own copies of what their tool reads: the request may be gone by the time a pool thread
  // starts. Each task is a named local: a lambda temporary inside the co_await expression is
  // destroyed twice by g++ 12.
  std::function<CoreResult<ToolOutput>()> task;
  std::string failure;
  if (id == kRsa) {
    task = [operation = operation, input = request.input, secondary = request.secondary, secret = request.secret,
            options = request.options] { return rsa_tool(operation, input, secondary, secret, options); };
    failure = "RSA 任务异常终止";
  } else if (id == kLlmToken) {
    task = [operation = operation, input = request.input, options = request.options] {
      return count_llm_tokens(operation, input, options);
    };
    failure = "LLM Token 计算任务异常终止";
  } else if (id == kTextExtractor) {
    task = [input = request.input, secondary = request.secondary, options = request.options] {
      return text_extractor(input, secondary, options);
    };
    failure = "文本提取任务异常终止";
  } else if (id == kQrCode) {
    task = [operation = operation, copy = request] { return qr_code(operation, copy); };
    failure = "二维码任务异常终止";
  } else if (id == kImageBase64) {
    task = [operation = operation, copy = request] { return image_base64(operation, copy); };
    failure = "图片任务异常终止";
  } else {
    // The base converter, the only other blocking tool.
    if (request.input.size() <= kInlineRadixInputBytes) co_return base_converter(request);
    task = [copy = request] { return base_converter(copy); };
    failure = "进制转换任务异常终止";
  }
  co_return co_await pool.run(std::move(task), std::move(failure));
}

boost::asio::awaitable<CoreResult<ToolOutput>> run_tool(const std::string& id, const std::string& operation,
                                                        const ToolboxExecuteRequest& request,
                                                        const ToolboxContext& context) {
  for (const auto& entry : kPlainTools)
    if (entry.id == id) co_return entry.tool(request);
  for (const auto& entry : kOperationTools)
    if (entry.id == id) co_return entry.tool(operation, request);
  if (id == kUuidId) {
    // Without the caller's generator a batch still comes out in order.
    MonotonicUuidV7 batch_ids;
    co_return generate_uuids(request, context.uuid_v7_ids ? *context.uuid_v7_ids : batch_ids);
  }
  if (id == kExchangeRateId) {
    if (!context.exchange_rates) co_return CoreError::toolbox("汇率缓存不可用");
    co_return co_await exchange_rate(context.exchange_rates, request);
  }
  if (is_blocking_tool(id)) {
    // Whoever builds the context supplies the pool; without one these tools are not offered.
    if (!context.blocking_pool) co_return CoreError::toolbox("该开发者工具暂未提供：" + id);
    co_return co_await run_blocking_tool(id, operation, request, *context.blocking_pool);
  }
  co_return CoreError::toolbox("未知的开发者工具");
}

}  // namespace

CoreResult<void> check_input_size(const ToolboxExecuteRequest& request) {
  std::size_t total = 0;
  for (const std::string* text : {&request.input, &request.secondary, &request.secret}) {
    // Saturating: a wrapped sum could slip under the limit.
    total = text->size() > std::numeric_limits<std::size_t>::max() - total ? std::numeric_limits<std::size_t>::max()
                                                                            : total + text->size();
  }
  if (total > kMaxInputBytes) return CoreError::toolbox("工具输入总大小不能超过 8 MiB");
  return {};
}

std::string normalize_name(std::string_view text) {
  return ascii_lower(trim_unicode_whitespace(text));
}

boost::asio::awaitable<CoreResult<ToolboxExecuteResponse>> execute_tool(const ToolboxExecuteRequest& request,
                                                                        const ToolboxContext& context) {
  if (auto size = check_input_size(request); !size) co_return std::move(size).error();
  const auto start = std::chrono::steady_clock::now();
  std::string id = normalize_name(request.tool_id);
  std::string operation = normalize_name(request.operation);
  auto output = co_await run_tool(id, operation, request, context);
  if (!output) co_return std::move(output).error();
  ToolboxExecuteResponse response;
  response.elapsed_microseconds = elapsed_microseconds(start);
  response.tool_id = std::move(id);
  response.operation = std::move(operation);
  response.output = std::move(output->output);
  response.data = std::move(output->data);
  response.warnings = std::move(output->warnings);
  co_return response;
}

boost::asio::awaitable<Result<ToolboxExecuteResponse, CommandError>> execute(const ToolboxExecuteRequest& request,
                                                                             const ToolboxContext& context) {
  auto response = co_await execute_tool(request, context);
  if (!response) co_return CommandError::from_core(std::move(response).error());
  co_return std::move(response).value();
}

}  // namespace vuru::core::toolbox
