#pragma once
// The toolbox's tools, one function each, for the dispatch table and the tests. Each takes the
// whole request (or the members it reads) and fails with CoreError::toolbox and one message for the
// user. Every tool but the exchange rate is a pure function of its input: no state, no files, no
// logging (inputs, keys and secrets never reach a log).

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <string_view>

#include "core/error/core_error.hpp"
#include "core/toolbox/toolbox.hpp"

namespace vuru::core::toolbox {

class ExchangeRateCache;

// ---- text, codes and time ----

CoreResult<ToolOutput> decode_jwt(const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> calculate_cidr(const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> parse_cron(const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> diff_text(const ToolboxExecuteRequest& request);
// Version-7 UUIDs come from `v7_ids`, so that those of one generator sort in the order made.
CoreResult<ToolOutput> generate_uuids(const ToolboxExecuteRequest& request, MonotonicUuidV7& v7_ids);
CoreResult<ToolOutput> convert_curl(const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> hash_digest(const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> hmac_digest(const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> test_regex(const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> convert_timezone(const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> parse_url(const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> json_to_code(const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> random_tokens(const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> decode_snowflake(const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> mock_data(const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> x509_decoder(const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> base_converter(const ToolboxExecuteRequest& request);

// ---- these read the operation only from `operation` (normalised by the dispatcher) ----

CoreResult<ToolOutput> transform_json(std::string_view operation, const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> base64_codec(std::string_view operation, const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> convert_timestamp(std::string_view operation, const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> url_codec(std::string_view operation, const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> qr_code(std::string_view operation, const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> image_base64(std::string_view operation, const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> symmetric_crypto(std::string_view operation, const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> webhook_signature(std::string_view operation, const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> csv_json(std::string_view operation, const ToolboxExecuteRequest& request);
CoreResult<ToolOutput> json_schema_llm(std::string_view operation, const ToolboxExecuteRequest& request);

// ---- the blocking tools take copies of what they read, so that they can run on the pool ----

CoreResult<ToolOutput> count_llm_tokens(std::string_view operation, std::string_view input,
                                        const boost::json::value& options);
CoreResult<ToolOutput> rsa_tool(std::string_view operation, std::string_view input, std::string_view secondary,
                                std::string_view secret, const boost::json::value& options);
CoreResult<ToolOutput> text_extractor(std::string_view input, std::string_view secondary,
                                      const boost::json::value& options);

// Reads and writes the cache file and may fetch the rate table; see exchange_rate.hpp.
boost::asio::awaitable<CoreResult<ToolOutput>> exchange_rate(std::shared_ptr<ExchangeRateCache> cache,
                                                             const ToolboxExecuteRequest& request);

}  // namespace vuru::core::toolbox
