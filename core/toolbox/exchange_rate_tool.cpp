// The exchange-rate tool: converts an amount with a fresh, cached or stale rate table.

#include <limits>

#include "core/log/log.hpp"
#include "core/toolbox/decimal.hpp"
#include "core/toolbox/exchange_rate.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

using detail::Decimal;
using detail::fail;

// Converts an amount between two currencies, choosing the rate table by freshness. A stored table
// that is still fresh is used without a fetch; otherwise a new one is fetched and stored, and an
// outdated stored table serves as the fallback when the fetch fails. Both rates then come from
// that one table, and the result is computed in decimal arithmetic. Warnings and cache_status tell
// the user which path was taken.
constexpr std::string_view kStaleWarning = "当前汇率缓存已过期，结果仅供开发测试参考";
constexpr std::string_view kRefreshWarning = "无法刷新公开汇率，继续使用本地缓存：";

// The code must already be in upper case, as the lookup is exact. Rates are parsed only when asked
// for, so one malformed entry fails only the conversions that use it.
CoreResult<Decimal> lookup_rate(const ExchangeRateLatestResponse& table, const std::string& code) {
  const auto it = table.rates.find(code);
  if (it == table.rates.end()) return fail("汇率表不包含币种 " + code);
  auto rate = Decimal::parse(it->second);
  if (!rate) return fail("币种 " + code + " 汇率格式无效");
  return *rate;
}

// Whether the stored table may be used without asking the service.
bool is_fresh(const ExchangeRateCacheFile& file, const Timestamp& now) {
  // The service's own flag wins, however recently the table was received.
  if (file.response.is_stale) return false;
  constexpr auto kMaxSeconds = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Clamped before the cast, since a larger unsigned value would turn negative and make the table
  // look long expired.
  const auto seconds = static_cast<std::int64_t>(std::min(file.response.recommended_client_cache_seconds, kMaxSeconds));
  const std::int64_t received = file.client_received_at.unix_seconds();
  // A sum beyond the representable range counts as fresh until then.
  if (seconds > std::numeric_limits<std::int64_t>::max() - received) return true;
  // Received at second 1000 with 600 cache seconds, the table expires at 1600: fresh at 1599, no
  // longer fresh at exactly 1600 with equal nanoseconds.
  const Timestamp expiry = Timestamp::from_unix(received + seconds, file.client_received_at.nanoseconds());
  return now < expiry;
}

}  // namespace

boost::asio::awaitable<CoreResult<ToolOutput>> exchange_rate(std::shared_ptr<ExchangeRateCache> cache,
                                                             const ToolboxExecuteRequest& request) {
  // Parsed before any file or network work, so a bad amount fails at once.
  const auto amount = Decimal::parse(detail::trim(request.input));
  if (!amount) co_return fail("金额格式不正确");
  const std::string source = ascii_upper(detail::option_text(request.options, "source_currency", "USD"));
  const std::string target = ascii_upper(detail::option_text(request.options, "target_currency", "CNY"));

  auto loaded = cache->load();
  std::optional<ExchangeRateCacheFile> stored;
  if (loaded) {
    stored = std::move(loaded).value();
  } else {
    // A damaged or unreadable file must not block the tool for good: fetch and replace it.
    log::event(log::Level::warn, log::kCoreTarget, "exchange-rate cache unusable, fetching a new table",
               {{"error", loaded.error().display()}});
  }

  std::vector<std::string> warnings;
  ExchangeRateLatestResponse table;
  std::string_view cache_status;
  if (stored && is_fresh(*stored, Timestamp::now_utc())) {
    table = stored->response;
    cache_status = "local_cache";
  } else {
    auto fetched = co_await cache->fetch_latest();
    if (fetched) {
      // Must run before the move below empties fetched. A failed store ends the call even though a
      // table is in hand.
      if (auto saved = cache->store(*fetched); !saved) co_return std::move(saved).error();
      table = std::move(fetched).value();
      cache_status = "server_refreshed";
    } else if (stored) {
      // The fetch error is kept as a warning, so the result still tells why older rates were used.
      warnings.push_back(std::string(kRefreshWarning) + fetched.error().display());
      table = stored->response;
      cache_status = "stale_local_cache";
    } else {
      co_return std::move(fetched).error();
    }
  }

  auto source_rate = lookup_rate(table, source);
  if (!source_rate) co_return std::move(source_rate).error();
  auto target_rate = lookup_rate(table, target);
  if (!target_rate) co_return std::move(target_rate).error();
  // divide requires a nonzero divisor, and the source rate divides twice below. A zero target rate
  // is accepted and gives a zero result.
  if (source_rate->is_zero()) co_return CoreError::toolbox("源币种汇率不能为零");
  // Multiplying first keeps rounding late: amount 3, target rate 1 and source rate 3 give 3 / 3 =
  // 1, while 3 times the rounded unit rate would give 0.999...
  const auto product = detail::multiply(*amount, *target_rate);
  // An overflowing product skips the division, and both overflows share one message.
  const auto result = product ? detail::divide(*product, *source_rate) : std::nullopt;
  if (!result) co_return fail("汇率换算结果超出 Decimal 范围");
  // Computed separately for display; with target rate 7 and source rate 2 it is 3.5, and an amount
  // of 10 gives 35.
  const auto unit_rate = detail::divide(*target_rate, *source_rate);
  if (!unit_rate) co_return fail("单位汇率计算失败");
  // Tests the flag inside the table, so a newly fetched table can trigger it too, while one that
  // has only outlived its cache time does not.
  if (table.is_stale) warnings.emplace_back(kStaleWarning);

  const std::string amount_text = amount->to_string();
  const std::string result_text = result->to_string();
  std::string output = amount_text + " " + source + " \xE2\x89\x88 " + result_text + " " + target;
  boost::json::object data;
  data["amount"] = amount_text;
  data["source_currency"] = source;
  data["target_currency"] = target;
  data["result"] = result_text;
  data["unit_rate"] = unit_rate->to_string();
  data["provider"] = table.provider;
  data["provider_updated_at"] = format_datetime(table.provider_updated_at);
  data["fetched_at"] = format_datetime(table.fetched_at);
  data["stale_after_at"] = format_datetime(table.stale_after_at);
  data["is_stale"] = table.is_stale;
  data["cache_status"] = cache_status;
  data["rate_count"] = table.rate_count;
  data["revision"] = table.revision;
  co_return detail::make_output(std::move(output), std::move(data), std::move(warnings));
}

}  // namespace vuru::core::toolbox
