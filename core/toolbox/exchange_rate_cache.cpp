// The exchange-rate cache file.

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/common/atomic_file.hpp"
#include "core/json/json.hpp"
#include "core/json/messages.hpp"
#include "core/toolbox/exchange_rate.hpp"
#include "platform/data_folder.hpp"

namespace vuru::core::toolbox {
namespace {

// Locates, reads and replaces the cached rate table on disk, and passes fetches on to the injected
// callback. Loading separates "nothing usable stored", an empty optional, from real read or decode
// errors, so a caller can treat a first run as normal. Storing wraps the table in a record stamped
// with the local receive time and swaps it in whole. Freshness is not judged here; callers work it
// out from that stamp.
constexpr std::string_view kFileName = "exchange-rates.json";

CoreError io_error(const std::error_code& code, std::string what) { return IoError{code, std::move(what)}; }

}  // namespace

CoreResult<std::filesystem::path> default_cache_path() {
  std::filesystem::path base;
  // A variable set to an empty string counts as unset, so the search moves on to HOME and then to
  // the error.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg != '\0') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::filesystem::path(home) / ".cache";
  } else {
    return CoreError::toolbox("无法定位用户缓存目录（XDG_CACHE_HOME 与 HOME 均未设置）");
  }
  return base / "Vexlin Vuru" / "cache" / kFileName;
}

CoreResult<std::shared_ptr<ExchangeRateCache>> ExchangeRateCache::create(RateTableFetch fetch) {
  VURU_TRY(path, default_cache_path());
  return at_path(std::move(path), std::move(fetch));
}

std::shared_ptr<ExchangeRateCache> ExchangeRateCache::at_path(std::filesystem::path path, RateTableFetch fetch) {
  // std::make_shared cannot reach the private constructor, hence the explicit new.
  return std::shared_ptr<ExchangeRateCache>(new ExchangeRateCache(std::move(path), std::move(fetch)));
}

CoreResult<std::optional<ExchangeRateCacheFile>> ExchangeRateCache::load() const {
  std::ifstream file(path_, std::ios::binary);
  if (!file) {
    // Saved at once, since a later library call may overwrite errno.
    const int error = errno;
    // A missing file and a missing folder on the way to it both mean that nothing has been stored
    // yet.
    if (error == ENOENT || error == ENOTDIR) return std::optional<ExchangeRateCacheFile>{};
    return io_error(std::error_code(error, std::generic_category()), "无法读取汇率缓存文件");
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) return io_error(std::make_error_code(std::errc::io_error), "无法读取汇率缓存文件");
  auto decoded = json::from_text<ExchangeRateCacheFile>(content.str());
  if (!decoded) return CoreError(std::move(decoded).error());
  // Another version counts as a miss, not an error, but the text must first decode with the
  // current fields; otherwise the decode error above is returned.
  if (decoded->schema_version != ExchangeRateCacheFile::kSchemaVersion) return std::optional<ExchangeRateCacheFile>{};
  return std::optional<ExchangeRateCacheFile>(std::move(decoded).value());
}

CoreResult<void> ExchangeRateCache::store(const ExchangeRateLatestResponse& table) const {
  const std::filesystem::path folder = path_.parent_path();
  // A bare file name has an empty parent, which leaves no folder to create.
  if (folder.empty()) return CoreError::toolbox("汇率缓存路径缺少父目录");
  if (const std::error_code ec = platform::create_private_folder(folder)) return io_error(ec, "无法创建汇率缓存目录");

  ExchangeRateCacheFile record;
  // The client's own clock, not the service's fetched_at, because is_fresh measures the cache age
  // from this moment. schema_version keeps its member default.
  record.client_received_at = Timestamp::now_utc();
  record.response = table;
  auto text = json::to_text(record);
  if (!text) return CoreError(std::move(text).error());

  // A reader sees the old file or the new one; the file is the user's alone (0600).
  if (auto written = replace_file_durably(path_, *text); !written) {
    return io_error(written.error().code, "无法替换汇率缓存文件");
  }
  return {};
}

boost::asio::awaitable<CoreResult<ExchangeRateLatestResponse>> ExchangeRateCache::fetch_latest() const {
  // Calling an empty std::function would throw, so a missing callback becomes an ordinary error.
  if (!fetch_) co_return CoreError::toolbox("汇率服务不可用");
  co_return co_await fetch_();
}

std::string format_datetime(const Timestamp& time) {
  if (auto text = time.format_rfc3339()) return std::move(text).value();
  return std::to_string(time.unix_seconds());
}

}  // namespace vuru::core::toolbox
