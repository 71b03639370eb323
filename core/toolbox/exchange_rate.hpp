#pragma once
// The exchange-rate tool's rate table, its cache file and the handle the tool works through.
//
// The cache file is exchange-rates.json in "Vexlin Vuru/cache" under the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache; the Linux stand-in for the local application-data folder). It
// is written to exchange-rates.tmp beside it and renamed over the old file.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/common/timestamp.hpp"
#include "core/error/core_error.hpp"
#include "core/json/codec.hpp"
#include "core/json/field.hpp"

namespace vuru::core::toolbox {

// The rate table of GET api/v1/toolbox/exchange-rates/latest; every member required.
struct ExchangeRateLatestResponse {
  std::string provider;
  std::string base_code;
  std::map<std::string, std::string> rates;  // currency code to decimal text
  std::uint32_t rate_count = 0;
  Timestamp provider_updated_at;
  std::optional<Timestamp> provider_next_update_at;  // present, possibly null
  Timestamp fetched_at;
  Timestamp stale_after_at;
  bool is_stale = false;
  std::uint64_t revision = 0;
  std::uint64_t recommended_client_cache_seconds = 0;
  Timestamp generated_at;

  static constexpr std::string_view json_name = "ExchangeRateLatestResponse";
  static constexpr auto json_fields = json::fields(
      json::field("provider", &ExchangeRateLatestResponse::provider),
      json::field("base_code", &ExchangeRateLatestResponse::base_code),
      json::field("rates", &ExchangeRateLatestResponse::rates),
      json::field("rate_count", &ExchangeRateLatestResponse::rate_count),
      json::field("provider_updated_at", &ExchangeRateLatestResponse::provider_updated_at),
      json::field("provider_next_update_at", &ExchangeRateLatestResponse::provider_next_update_at,
                  json::nullable_required),
      json::field("fetched_at", &ExchangeRateLatestResponse::fetched_at),
      json::field("stale_after_at", &ExchangeRateLatestResponse::stale_after_at),
      json::field("is_stale", &ExchangeRateLatestResponse::is_stale),
      json::field("revision", &ExchangeRateLatestResponse::revision),
      json::field("recommended_client_cache_seconds", &ExchangeRateLatestResponse::recommended_client_cache_seconds),
      json::field("generated_at", &ExchangeRateLatestResponse::generated_at));
};

// The content of the cache file.
struct ExchangeRateCacheFile {
  static constexpr std::uint32_t kSchemaVersion = 1;

  std::uint32_t schema_version = kSchemaVersion;
  Timestamp client_received_at;  // when this client stored the table (UTC)
  ExchangeRateLatestResponse response;

  static constexpr std::string_view json_name = "ExchangeRateCacheFile";
  static constexpr auto json_fields = json::fields(
      json::field("schema_version", &ExchangeRateCacheFile::schema_version),
      json::field("client_received_at", &ExchangeRateCacheFile::client_received_at),
      json::field("response", &ExchangeRateCacheFile::response));
};

// Fetches the latest table (the authorised REST call); completes on the caller's executor.
using RateTableFetch = std::function<boost::asio::awaitable<CoreResult<ExchangeRateLatestResponse>>()>;

// "$XDG_CACHE_HOME/Vexlin Vuru/cache/exchange-rates.json" (or under "$HOME/.cache"); a Toolbox
// error when neither variable is set.
CoreResult<std::filesystem::path> default_cache_path();

// The handle shared by every call of the tool; immutable, no lock. Loads and stores are plain
// blocking file operations on the calling thread; two stores at the same moment may replace each
// other's file, which costs at most one extra fetch.
class ExchangeRateCache {
 public:
  // At default_cache_path(); touches no file.
  static CoreResult<std::shared_ptr<ExchangeRateCache>> create(RateTableFetch fetch);
  static std::shared_ptr<ExchangeRateCache> at_path(std::filesystem::path path, RateTableFetch fetch);

  const std::filesystem::path& path() const noexcept { return path_; }

  // The stored file; nothing when there is none or it has another schema version. Io when the
  // file cannot be read, Json when it is not a cache file.
  CoreResult<std::optional<ExchangeRateCacheFile>> load() const;
  // Writes the table with the current time through the temporary file. Io on any file failure.
  CoreResult<void> store(const ExchangeRateLatestResponse& table) const;
  // The latest table from the service.
  boost::asio::awaitable<CoreResult<ExchangeRateLatestResponse>> fetch_latest() const;

 private:
  ExchangeRateCache(std::filesystem::path path, RateTableFetch fetch) : path_(std::move(path)), fetch_(std::move(fetch)) {}

  std::filesystem::path path_;
  RateTableFetch fetch_;
};

// A date-time as the tool shows it: RFC 3339 in its own offset, or Unix seconds when that form
// cannot hold it.
std::string format_datetime(const Timestamp& time);

}  // namespace vuru::core::toolbox
