// The reply layer: every value goes out as its JSON, every failure as the error object, and a
// value without a JSON form is a failure like any other (never a bare text).

#include "desktop/ipc/reply.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <stdexcept>
#include <utility>

#include "core/common/timestamp.hpp"
#include "core/json/json.hpp"
#include "desktop/app/worker_runtime.hpp"

namespace vuru::desktop::ipc {
namespace {

struct Settled {
  bool resolved = false;
  boost::json::value value;
};

// An invocation whose reply is kept in `settled`.
Invocation capturing(std::optional<Settled>& settled) {
  Invocation invocation{"test_command", boost::json::object{}, "main", {}};
  invocation.reply = Reply{[&settled](bool resolved, std::string json_text) {
    settled = Settled{resolved, boost::json::parse(json_text)};
  }};
  return invocation;
}

// A record with a codec and a text to_json(): the codec is what a reply writes.
struct CodecRecord {
  std::string name;
  std::string to_json() const { return "not the reply"; }

  static constexpr std::string_view json_name = "CodecRecord";
  static constexpr auto json_fields = core::json::fields(core::json::field("name", &CodecRecord::name));
};

// A view with only to_json().
struct JsonView {
  boost::json::object to_json() const { return {{"view", true}}; }
};

// Far past the year 9999: no RFC 3339 form.
core::Timestamp unwritable_time() { return core::Timestamp::from_unix(400'000'000'000); }

void expect_json_error(const std::optional<Settled>& settled) {
  ASSERT_TRUE(settled);
  EXPECT_FALSE(settled->resolved);
  ASSERT_TRUE(settled->value.is_object()) << boost::json::serialize(settled->value);
  const auto& error = settled->value.as_object();
  EXPECT_EQ(error.at("category"), "INTERNAL");
  EXPECT_EQ(error.at("code"), "JSON_ERROR");
  EXPECT_EQ(error.at("message"), "客户端数据格式处理失败");
}

TEST(ReplyLayer, ValuesGoOutAsTheirJson) {
  struct Case {
    std::string what;
    std::function<void(Invocation&)> reply;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"codec before to_json", [](Invocation& inv) { resolve(inv, CodecRecord{"a"}); }, R"({"name":"a"})"},
      {"to_json without codec", [](Invocation& inv) { resolve(inv, JsonView{}); }, R"({"view":true})"},
      {"JSON object as it is", [](Invocation& inv) { resolve(inv, boost::json::object{{"k", 1}}); }, R"({"k":1})"},
      {"nullptr is null", [](Invocation& inv) { resolve(inv, nullptr); }, "null"},
      {"void is null", [](Invocation& inv) { reply(inv, core::Result<void, core::CommandError>{}); }, "null"},
      {"void core result is null", [](Invocation& inv) { reply(inv, core::CoreResult<void>{}); }, "null"},
      {"bool", [](Invocation& inv) { reply(inv, core::CoreResult<bool>{true}); }, "true"},
      {"optional none", [](Invocation& inv) { reply(inv, core::CoreResult<std::optional<int>>{std::nullopt}); }, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<Settled> settled;
    auto invocation = capturing(settled);
    c.reply(invocation);
    ASSERT_TRUE(settled);
    EXPECT_TRUE(settled->resolved);
    EXPECT_EQ(settled->value, boost::json::parse(c.expected));
  }
}

TEST(ReplyLayer, FailuresAreTheErrorObject) {
  std::optional<Settled> settled;
  auto invocation = capturing(settled);
  reply(invocation, core::CoreResult<int>{core::CoreError::capture("记录不存在")});
  ASSERT_TRUE(settled);
  EXPECT_FALSE(settled->resolved);
  EXPECT_EQ(settled->value, boost::json::value(core::CommandError::from_core(core::CoreError::capture("记录不存在")).to_json()));

  std::optional<Settled> refused;
  auto other = capturing(refused);
  reply(other, core::Result<int, core::CommandError>{core::CommandError::validation("X", "y")});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->resolved);
  EXPECT_EQ(refused->value.at("code"), "X");
  EXPECT_EQ(refused->value.at("category"), "VALIDATION");
}

// Every path that writes a value: a time without an RFC 3339 form is the JSON error object.
TEST(ReplyLayer, AValueWithoutAJsonFormIsTheJsonErrorObject) {
  {
    std::optional<Settled> settled;
    auto invocation = capturing(settled);
    resolve(invocation, unwritable_time());
    expect_json_error(settled);
  }
  {
    std::optional<Settled> settled;
    auto invocation = capturing(settled);
    reply(invocation, core::CoreResult<core::Timestamp>{unwritable_time()});
    expect_json_error(settled);
  }
  {
    std::optional<Settled> settled;
    auto invocation = capturing(settled);
    reply(invocation, core::Result<std::vector<core::Timestamp>, core::CommandError>{std::vector{unwritable_time()}});
    expect_json_error(settled);
  }
  auto written = json_of(unwritable_time());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, "JSON_ERROR");
}


void expect_dropped_reply_error(const std::optional<Settled>& settled) {
  ASSERT_TRUE(settled);
  EXPECT_FALSE(settled->resolved);
  ASSERT_TRUE(settled->value.is_object()) << boost::json::serialize(settled->value);
  const auto& error = settled->value.as_object();
  EXPECT_EQ(error.at("category"), "INTERNAL");
  EXPECT_EQ(error.at("code"), "UNKNOWN_ERROR");
  EXPECT_EQ(error.at("message"), "客户端发生未知错误");
  EXPECT_EQ(error.at("retryable"), false);
}

// An asynchronous command as the command table spawns it, failing before it replies.
boost::asio::awaitable<void> throwing_command(Invocation invocation) {
  if (!invocation.name.empty()) throw std::runtime_error("the command failed half way");
  co_return;
}

TEST(ReplyLayer, AThrowingCommandStillAnswersThePage) {
  std::optional<Settled> settled;
  WorkerRuntime runtime{0};
  runtime.spawn(throwing_command(capturing(settled)));
  EXPECT_FALSE(settled) << "nothing runs before the runtime does";
  // The runtime keeps its context busy; run what is ready.
  while (runtime.context().poll() > 0) {
  }
  expect_dropped_reply_error(settled);
}

// A reply settles once: a dropped one rejects, one already settled or moved away stays as it is.
TEST(ReplyLayer, AReplyDroppedUnsettledRejectsTheCallOnce) {
  int calls = 0;
  std::optional<Settled> settled;
  auto counting = [&] {
    return Reply{[&](bool resolved, std::string json_text) {
      ++calls;
      settled = Settled{resolved, boost::json::parse(json_text)};
    }};
  };

  { Reply dropped = counting(); }
  EXPECT_EQ(calls, 1);
  expect_dropped_reply_error(settled);

  calls = 0;
  {
    Reply answered = counting();
    answered.resolve(boost::json::value(1));
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(settled->resolved);

  calls = 0;
  {
    Reply first = counting();
    Reply second = std::move(first);
    EXPECT_EQ(calls, 0) << "a move hands the call over";
  }
  EXPECT_EQ(calls, 1);

  calls = 0;
  {
    Reply overwritten = counting();
    overwritten = Reply{};
    EXPECT_EQ(calls, 1) << "the call it held is rejected";
  }
  EXPECT_EQ(calls, 1);
  expect_dropped_reply_error(settled);
}

}  // namespace
}  // namespace vuru::desktop::ipc
