/*
 * Checks currency conversion from the decimal arithmetic up to the stored rate table. The fixture
 * gives each test its own cache file and a scripted fetch in place of the service. A conversion
 * uses the stored table while it is fresh, otherwise fetches and stores a new one, and falls back
 * to the old one if the fetch fails. Calls within a test therefore depend on each other through
 * the file and the count of fetches, and their order matters.
 */
#include "core/toolbox/exchange_rate.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/json/json.hpp"
#include "core/toolbox/decimal.hpp"
#include "core/toolbox/tools.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

namespace fs = std::filesystem;
using core::CoreResult;
using core::toolbox::ExchangeRateCache;
using core::toolbox::ExchangeRateLatestResponse;
using core::toolbox::detail::Decimal;

TEST(DecimalTest, ParseAndWrite) {
  struct Case {
    std::string_view text, written;
  };
  // Values are written in plain form: trailing zeros go, negative zero loses its sign and
  // exponents are expanded. The long integer is 2^96 - 1, the largest value accepted. Digits
  // beyond the 28th decimal place are rounded off, so the 15 at the end of the small fraction
  // becomes a 2 one place earlier, and the tiny excess over 1 disappears.
  const Case cases[] = {{"100", "100"}, {"2.50", "2.5"}, {"0.00", "0"}, {"-0.0", "0"}, {"1e3", "1000"}, {"1E3", "1000"},
                        {"1_000", "1000"}, {"+.5", "0.5"}, {"-20", "-20"}, {"2.5e-3", "0.0025"},
                        {"79228162514264337593543950335", "79228162514264337593543950335"},
                        {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
                        {"1.00000000000000000000000000005", "1"}};
  for (const auto& c : cases) {
    auto d = Decimal::parse(c.text);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(d->to_string(), c.written) << c.text;
  }
  // The long integer is one above the maximum. An exponent needs digits on both sides of the "e",
  // and an underscore may separate digits but not lead them.
  for (std::string_view bad : {"", "   ", "1.2.3", "abc", "1,5", ".", "79228162514264337593543950336", "1e", "e5", "1e99", "_1"})
    EXPECT_FALSE(Decimal::parse(bad)) << bad;
}

TEST(DecimalTest, Arithmetic) {
  const auto d = [](std::string_view t) { return *Decimal::parse(t); };
  // A quotient that does not end is rounded at the last digit that fits, hence the final 7 for
  // 2/3. Digits before the point use up the same limited precision, so 10000000/3 has fewer
  // decimal places than 1/3.
  EXPECT_EQ(core::toolbox::detail::divide(d("1"), d("3"))->to_string(), "0.3333333333333333333333333333");
  EXPECT_EQ(core::toolbox::detail::divide(d("2"), d("3"))->to_string(), "0.6666666666666666666666666667");
  EXPECT_EQ(core::toolbox::detail::divide(d("10000000"), d("3"))->to_string(), "3333333.3333333333333333333333");
  EXPECT_EQ(core::toolbox::detail::multiply(d("12.50"), d("7.1985"))->to_string(), "89.98125");
  EXPECT_EQ(core::toolbox::detail::multiply(d("-2"), d("0"))->to_string(), "0");
  // Too large a product gives no value, while too small a one is rounded: the next line's 1e-16
  // times 1e-16 is 1e-32, below the last decimal place, and becomes 0.
  EXPECT_FALSE(core::toolbox::detail::multiply(d("79228162514264337593543950335"), d("2")));
  EXPECT_EQ(core::toolbox::detail::multiply(d("0.0000000000000001"), d("0.0000000000000001"))->to_string(), "0");
}

// Builds a service answer as text. The rates are inserted as they are, so a test can pass repeated
// codes or bare numbers. The rate count is always 3, however many rates are given, and the
// conversion result repeats that figure, which shows it is copied and not counted.
std::string table_json(std::string_view rates, bool is_stale = false, std::uint64_t cache_seconds = 3600) {
  return R"({"provider":"test-provider","base_code":"USD","rates":)" + std::string(rates) + R"(,"rate_count":3,)"
         R"("provider_updated_at":"2025-01-02T03:04:05.500+08:00","provider_next_update_at":null,)"
         R"("fetched_at":"2025-01-02T00:00:00Z","stale_after_at":"2025-01-03T00:00:00Z","is_stale":)" +
         std::string(is_stale ? "true" : "false") + R"(,"revision":7,"recommended_client_cache_seconds":)" +
         std::to_string(cache_seconds) + R"(,"generated_at":"2025-01-02T00:00:01Z"})";
}

ExchangeRateLatestResponse table(std::string_view rates, bool is_stale = false, std::uint64_t cache_seconds = 3600) {
  auto t = core::json::from_text<ExchangeRateLatestResponse>(table_json(rates, is_stale, cache_seconds));
  EXPECT_TRUE(t) << t.error().text();
  return *t;
}

// Each rate is the amount of that currency for one unit of the base, USD. ZERO and BAD exist to
// make conversions fail, and THREE gives a quotient that never ends.
constexpr std::string_view kRates = R"({"CNY":"7.1985","EUR":"0.92","USD":"1","ZERO":"0.000","BAD":"n/a","THREE":"3"})";

// A scripted service: each call takes the next answer.
struct FakeFetch {
  std::vector<CoreResult<ExchangeRateLatestResponse>> answers;
  // Counts every fetch, including those made after the answers have run out.
  std::size_t calls = 0;
};

// The cache calls back into the fixture through a captured pointer, so it must not be used once
// the fixture is gone. Each test gets a new fixture and with it an empty folder and a count of
// zero.
class ExchangeRateToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test runs going on at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("vuru-rates-" + std::to_string(std::random_device{}()));
    // None of these folders exists yet, so the first store has to create them itself.
    path_ = dir_ / "Vexlin Vuru" / "cache" / "exchange-rates.json";
    cache_ = ExchangeRateCache::at_path(path_, [this]() -> boost::asio::awaitable<CoreResult<ExchangeRateLatestResponse>> {
      const std::size_t i = fake_.calls++;
      // Once the answers are used up, each further fetch fails with an authentication error. A
      // test scripts an unreachable service simply by supplying fewer answers than it makes calls.
      if (i < fake_.answers.size()) co_return fake_.answers[i];
      co_return core::CoreError::authentication("当前没有可用的Refresh Token");
    });
  }
  // Removing a folder that was never created is not an error, which matters for tests that store
  // nothing.
  void TearDown() override { fs::remove_all(dir_); }

  CoreResult<tb::ToolOutput> convert(std::string_view amount, std::string_view options = "{}") {
    // The request is a named local so that it stays alive until the coroutine has run to its end.
    const auto request = make_request("exchange_rate", "", amount, "", options);
    return run_awaitable(tb::exchange_rate(cache_, request));
  }

  // Replaces the whole file, so a test can call it repeatedly without leftovers from the call
  // before.
  void write_file(std::string_view content) {
    fs::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << content;
  }

  std::string read_file() {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  fs::path path_;
  FakeFetch fake_;
  std::shared_ptr<ExchangeRateCache> cache_;
};

TEST_F(ExchangeRateToolTest, FirstConversionFetchesAndStores) {
  fake_.answers.push_back(table(kRates));
  // The cache is the user's alone, whatever the umask lets files be.
  const mode_t old_umask = ::umask(022);
  auto r = convert("100");
  ::umask(old_umask);
  // The umask belongs to the whole process and is already restored at this point, because a failed
  // ASSERT leaves the test at once and would otherwise carry the changed mask into later tests.
  ASSERT_TRUE(r) << failure_of(r);
  // With no options the conversion is from USD to CNY: 100 times 7.1985 is 719.85. The escaped
  // bytes are the "≈" sign.
  EXPECT_EQ(r->output, "100 USD \xE2\x89\x88 719.85 CNY");
  // Times are parsed and written again: the ".500" sent by the service returns as ".5", with its
  // offset kept.
  EXPECT_EQ(compact(r->data),
            R"({"amount":"100","cache_status":"server_refreshed","fetched_at":"2025-01-02T00:00:00Z","is_stale":false,)"
            R"("provider":"test-provider","provider_updated_at":"2025-01-02T03:04:05.5+08:00","rate_count":3,"result":"719.85",)"
            R"("revision":7,"source_currency":"USD","stale_after_at":"2025-01-03T00:00:00Z","target_currency":"CNY","unit_rate":"7.1985"})");
  EXPECT_TRUE(r->warnings.empty());
  const std::string file = read_file();
  // The time of receipt varies from run to run, so only the text around it is compared. The rates
  // are stored sorted by code, which puts BAD ahead of CNY although CNY was sent first.
  EXPECT_TRUE(file.starts_with(R"({"schema_version":1,"client_received_at":")")) << file;
  EXPECT_NE(file.find(R"(Z","response":{"provider":"test-provider","base_code":"USD","rates":{"BAD":"n/a","CNY")"), std::string::npos) << file;
  // A umask of 022 would leave an ordinary new file readable by everyone, so owner-only access has
  // to come from the cache itself.
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A single entry means that storing left no temporary file beside the table.
  EXPECT_EQ(std::distance(fs::directory_iterator(path_.parent_path()), fs::directory_iterator{}), 1);

  // Fresh now: no request.
  auto again = convert("2.50", R"({"source_currency":"eur","target_currency":"usd"})");
  ASSERT_TRUE(again) << failure_of(again);
  // The table may be reused for 3600 seconds, so the count stays at one. Currency codes are
  // upper-cased before the lookup, so "eur" finds EUR.
  EXPECT_EQ(fake_.calls, 1u);
  EXPECT_EQ(member(again->data, "cache_status").as_string(), "local_cache");
  EXPECT_EQ(member(again->data, "amount").as_string(), "2.5");
  EXPECT_EQ(member(again->data, "source_currency").as_string(), "EUR");
}

TEST_F(ExchangeRateToolTest, StaleOrExpiredTablesAreRefetched) {
  // A stored table is reused only if it is not marked stale and its cache time has not run out.
  // Each of the first two answers breaks one of these conditions, so three conversions need three
  // fetches.
  fake_.answers.push_back(table(kRates, /*is_stale=*/true));
  fake_.answers.push_back(table(kRates, false, 0));
  fake_.answers.push_back(table(kRates));
  auto stale = convert("1");
  ASSERT_TRUE(stale);
  EXPECT_EQ(member(stale->data, "cache_status").as_string(), "server_refreshed");
  // The stale mark comes from the service, so even a table fetched a moment ago can carry the
  // warning.
  EXPECT_EQ(stale->warnings, std::vector<std::string>{"当前汇率缓存已过期，结果仅供开发测试参考"});
  ASSERT_TRUE(convert("1"));  // stale table in the file: asks again, gets one with no cache time
  ASSERT_TRUE(convert("1"));  // cache time 0: asks again
  EXPECT_EQ(fake_.calls, 3u);
}

TEST_F(ExchangeRateToolTest, FetchFailureFallsBackToTheStoredTable) {
  fake_.answers.push_back(table(kRates, true));
  ASSERT_TRUE(convert("1"));
  // A stale table is better than none: the conversion succeeds, and its status and first warning
  // say that the refresh failed. The expiry warning follows as the second.
  auto r = convert("1");  // the next answer is the authentication failure
  ASSERT_TRUE(r) << failure_of(r);
  EXPECT_EQ(member(r->data, "cache_status").as_string(), "stale_local_cache");
  EXPECT_EQ(r->warnings, (std::vector<std::string>{"无法刷新公开汇率，继续使用本地缓存：身份认证失败：当前没有可用的Refresh Token",
                                                   "当前汇率缓存已过期，结果仅供开发测试参考"}));
}

TEST_F(ExchangeRateToolTest, NoTableAndNoServiceFailsWithTheFetchError) {
  auto r = convert("1");
  ASSERT_FALSE(r);
  // With nothing stored to fall back on, the fetch error keeps its kind, and no file is created.
  EXPECT_EQ(r.error().kind(), core::CoreError::Kind::Authentication);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(ExchangeRateToolTest, DamagedFileIsReplaced) {
  write_file("{not json");
  auto loaded = cache_->load();
  // Loading reports the damage as an error, but a conversion treats the file like a missing table
  // and fetches. The load at the end succeeds, which shows the damaged file was overwritten.
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), core::CoreError::Kind::Json);
  fake_.answers.push_back(table(kRates));
  auto r = convert("1");
  ASSERT_TRUE(r) << failure_of(r);
  EXPECT_EQ(member(r->data, "cache_status").as_string(), "server_refreshed");
  EXPECT_TRUE(cache_->load());
}

TEST_F(ExchangeRateToolTest, CacheFileReadingRules) {
  // Reduces a load to one of three words or messages: the error text, "stored" for a usable table,
  // or "none" when the load succeeds without one.
  const auto stored = [&](std::string_view file) -> std::string {
    write_file(file);
    auto r = cache_->load();
    if (!r) return r.error().display();
    return r->has_value() ? "stored" : "none";
  };
  const std::string response = table_json(kRates);
  EXPECT_EQ(stored("{}"), "JSON处理失败：missing field `schema_version` at line 1 column 2");
  // Another schema version is not an error. The file counts as holding no table, so a conversion
  // would fetch a new one.
  EXPECT_EQ(stored(R"({"schema_version":2,"client_received_at":"2025-01-01T00:00:00Z","response":)" + response + "}"), "none");
  // Unknown fields are skipped and blank space may follow the record, while a repeated known field
  // or a second value after the record is an error.
  EXPECT_EQ(stored(R"({"schema_version":1,"note":"x","client_received_at":"2025-01-01T00:00:00Z","response":)" + response + "}\n"), "stored");
  EXPECT_NE(stored(R"({"schema_version":1,"schema_version":1})").find("duplicate field `schema_version`"), std::string::npos);
  EXPECT_NE(stored(R"({"schema_version":1,"client_received_at":"2025-01-01T00:00:00Z","response":)" + response + "}{}").find("trailing characters"), std::string::npos);
  // The record may also be an array, with its values in the order of the fields.
  EXPECT_EQ(stored(R"([1,"2025-01-01T00:00:00Z",)" + response + "]"), "stored");
  fs::remove(path_);
  // An empty file is a parse error, whereas a missing file, checked last, is a success without a
  // table.
  EXPECT_EQ(stored(""), "JSON处理失败：EOF while parsing a value at line 1 column 0");
  fs::remove_all(dir_);
  auto missing = cache_->load();
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST_F(ExchangeRateToolTest, ConversionFailures) {
  // One answer is enough for the whole test. It stays fresh, and failed conversions do not discard
  // it, as the count at the end confirms.
  fake_.answers.push_back(table(kRates));
  struct Case {
    std::string_view amount, options, message;
  };
  // Codes are upper-cased but not trimmed, so " EUR" keeps its blank and is not found. A rate is
  // parsed when a conversion needs it, so BAD does no harm to the other rows. The source rate is
  // the divisor and must not be zero. In the last row the largest decimal is multiplied by 3 and
  // overflows.
  const Case cases[] = {
      {"   ", "{}", "金额格式不正确"},
      {"1,5", "{}", "金额格式不正确"},
      {"1", R"({"source_currency":" EUR"})", "汇率表不包含币种  EUR"},
      {"1", R"({"target_currency":"bad"})", "币种 BAD 汇率格式无效"},
      {"1", R"({"source_currency":"zero"})", "源币种汇率不能为零"},
      {"79228162514264337593543950335", R"({"source_currency":"USD","target_currency":"THREE"})", "汇率换算结果超出 Decimal 范围"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(convert(c.amount, c.options)), c.message) << c.amount << c.options;
  // Equal currencies give a unit rate of exactly 1, and the amount is still written in its short
  // form.
  auto same = convert("12.50", R"({"source_currency":"EUR","target_currency":"EUR"})");
  EXPECT_EQ(member(same->data, "result").as_string(), "12.5");
  EXPECT_EQ(member(same->data, "unit_rate").as_string(), "1");
  // The unit rate is the target rate divided by the source rate, 1/3 here. An option the tool does
  // not know is ignored.
  auto third = convert("1", R"({"source_currency":"THREE","target_currency":"USD","ignored":5})");
  EXPECT_EQ(member(third->data, "unit_rate").as_string(), "0.3333333333333333333333333333");
  // Zero is refused only as a source rate. As a target rate it gives a result of 0.
  auto zero_target = convert("5", R"({"target_currency":"ZERO"})");
  EXPECT_EQ(member(zero_target->data, "result").as_string(), "0");
  // An option of the wrong type counts as missing, so the source is USD again. Negative amounts
  // are allowed: -20 times 7.1985 is -143.97.
  auto numeric_option = convert("-20", R"({"source_currency":5})");
  EXPECT_EQ(member(numeric_option->data, "result").as_string(), "-143.97");
  EXPECT_EQ(fake_.calls, 1u);
}

TEST(ExchangeRateRecordTest, ReaderRules) {
  const auto read = [](std::string_view text) -> std::string {
    auto r = core::json::from_text<ExchangeRateLatestResponse>(text);
    return r ? "ok" : r.error().message;
  };
  // Repeated codes inside the rates are accepted and the last one wins, as the check at the end
  // shows, unlike a repeated field of the cache record.
  EXPECT_EQ(read(table_json(R"({"A":"1","A":"2"})")), "ok");
  // Rates have to be strings; a JSON number is refused.
  EXPECT_EQ(read(table_json(R"({"A":7.1})")), "invalid type: floating point `7.1`, expected a string");
  EXPECT_EQ(read("5"), "invalid type: integer `5`, expected struct ExchangeRateLatestResponse");
  // The first missing field in declared order is the one named.
  EXPECT_EQ(read(R"({"base_code":"x"})"), "missing field `provider`");
  EXPECT_EQ(read(R"(["p","USD"])"), "invalid length 2, expected struct ExchangeRateLatestResponse with 12 elements");
  auto dup = core::json::from_text<ExchangeRateLatestResponse>(table_json(R"({"A":"1","A":"2"})"));
  EXPECT_EQ(dup->rates.at("A"), "2");
}

TEST(ExchangeRateCacheTest, DefaultPathUsesTheUserCacheFolder) {
  // Setting a variable can invalidate the pointer that getenv returned, so the value is copied
  // straight away. Afterwards the pointer only tells whether the variable was set at all.
  const char* saved_xdg = std::getenv("XDG_CACHE_HOME");
  const std::string xdg = saved_xdg ? saved_xdg : "";
  setenv("XDG_CACHE_HOME", "/tmp/cache-root", 1);
  EXPECT_EQ(core::toolbox::default_cache_path()->string(), "/tmp/cache-root/Vexlin Vuru/cache/exchange-rates.json");
  // Without the variable the path falls back to .cache in the home folder. This also leaves it
  // unset for later tests if it was unset before.
  unsetenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (home != nullptr) {
    EXPECT_EQ(*core::toolbox::default_cache_path(), fs::path(home) / ".cache/Vexlin Vuru/cache/exchange-rates.json");
  }
  // The environment is shared by the whole process, so the old value has to be put back.
  if (saved_xdg) setenv("XDG_CACHE_HOME", xdg.c_str(), 1);
}

TEST(ExchangeRateCacheTest, DispatcherWithoutCacheFails) {
  // The helper passes no rate cache, and the dispatcher reports that as an ordinary failure.
  EXPECT_EQ(failure_of(run(make_request("exchange_rate", "", "1"))), "汇率缓存不可用");
}

}  // namespace
}  // namespace vuru::test::toolbox
