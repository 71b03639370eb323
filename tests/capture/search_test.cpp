/*
 * Runs list queries against a small store whose six records differ in known ways, and checks how
 * the list command's request is read from JSON and turned into such a query. The fixture fills the
 * store once per test; a query then passes validation, filtering and paging inside list_captures,
 * and the tests look at each stage through the returned page or error. The request tests need no
 * store, since they stop at the typed query.
 */
#include "core/capture/search.hpp"

#include <gtest/gtest.h>

#include "capture_fixture.hpp"

namespace vuru::core::capture {
namespace {

using testing::test_id;
using testing::test_record;

// Records 1 to 6 are inserted in ascending order, so newest first reads 6 down to 1. Most special
// traits sit on a single record, which lets a filter's expected result be read off SetUp. Changing
// a trait here means checking the expected lists of the filter table.
class CaptureSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = InMemoryRequestDebugStore::create({}).value();
    for (int n = 1; n <= 6; ++n) {
      // Even records belong to project 100 and odd ones to 200, so filtering by project 100 gives
      // 6, 4, 2.
      CaptureRecord r = test_record(n, test_id(n % 2 == 0 ? 100 : 200));
      r.method = n == 3 ? "POST" : "GET";
      // Records 4 and 5 hold the same loopback address in two spellings. The filter "::1" must
      // find only 4, because addresses are compared as text.
      if (n == 4) r.source_ip = "::1";
      if (n == 5) r.source_ip = "0:0:0:0:0:0:0:1";
      if (n == 2) r.public_path_and_query = "/Shop/abc?q=1";
      if (n == 6) r.origin_capture_id = test_id(1);  // a replay of record 1
      if (n == 6) r.developer_request_id = Uuid::parse("ABCDEF01-0000-4000-8000-000000000001").value();
      // A message without an error code does not count as an error: record 1 is expected under
      // has_error false, and record 3, which has a code, under true.
      if (n == 1) r.error_message = "only a message";
      if (n == 3) r.error_code = "LOCAL_TARGET_UNREACHABLE";
      if (n == 5) r.response_body = {"x", 10, true};
      ASSERT_TRUE(store_->insert(std::move(r)));
    }
    // Record 2 alone is completed; the other five stay in progress and have no status code to
    // match.
    ASSERT_TRUE(store_->complete_with_response(test_id(2), {{}, {}, 200}));
  }

  // Turns a page back into the small record numbers, keeping the page's order because the outer
  // loop walks its items. A refused query is reported as a test failure with its error text and
  // gives an empty list.
  std::vector<int> ids(const CaptureQuery& query) {
    auto page = list_captures(*store_, query);
    EXPECT_TRUE(page) << (page ? "" : page.error().display());
    std::vector<int> out;
    if (!page) return out;
    for (const auto& s : page->items)
      for (int n = 1; n <= 6; ++n)
        if (s.capture_id == test_id(n)) out.push_back(n);
    return out;
  }

  static CaptureQuery query(std::uint64_t limit = 50) {
    CaptureQuery q;
    q.limit = limit;
    return q;
  }

  std::shared_ptr<InMemoryRequestDebugStore> store_;
};

TEST_F(CaptureSearch, RefusesBadQueriesWithTheirMessages) {
  struct Case {
    CaptureQuery query;
    std::string message;
  };
  // Starts from a query that is valid as it stands, so the one change made is what gets refused.
  auto with = [](auto change) {
    CaptureQuery q = query();
    change(q);
    return q;
  };
  // The limits 0 and 501 lie just outside the accepted range. The search case holds 1 + 255 + 1 =
  // 257 characters: trimmed it would fit into 256, so the length is evidently counted with the
  // outer blanks. An address must be bare, without brackets, port or a leading zero in a part.
  const std::vector<Case> cases = {
      {query(0), "Capture分页大小必须在1到500之间"},
      {query(501), "Capture分页大小必须在1到500之间"},
      {with([](CaptureQuery& q) { q.method = "GE T"; }), "Capture Method过滤条件格式无效"},
      {with([](CaptureQuery& q) { q.method = "M-SEARCH"; }), "Capture Method过滤条件格式无效"},
      {with([](CaptureQuery& q) { q.method = std::string(33, 'A'); }), "Capture Method过滤条件格式无效"},
      {with([](CaptureQuery& q) { q.source_ip = "localhost"; }), "Capture来源IP过滤条件格式无效"},
      {with([](CaptureQuery& q) { q.source_ip = "[::1]"; }), "Capture来源IP过滤条件格式无效"},
      {with([](CaptureQuery& q) { q.source_ip = "127.0.0.1:80"; }), "Capture来源IP过滤条件格式无效"},
      {with([](CaptureQuery& q) { q.source_ip = "010.0.0.1"; }), "Capture来源IP过滤条件格式无效"},
      {with([](CaptureQuery& q) { q.search = " " + std::string(255, 'a') + " "; }), "Capture搜索内容不能超过256个字符"},
  };
  for (const auto& c : cases) {
    auto page = list_captures(*store_, c.query);
    ASSERT_FALSE(page) << c.message;
    EXPECT_EQ(testing::message_of(page.error()), c.message);
  }
  EXPECT_TRUE(list_captures(*store_, query(1)));
  EXPECT_TRUE(list_captures(*store_, query(500)));
  // The length counts characters, not bytes: 256 three-byte characters pass.
  std::string wide;
  // These 256 characters take 768 bytes, so a byte count would refuse them.
  for (int i = 0; i < 256; ++i) wide += "中";
  EXPECT_TRUE(list_captures(*store_, with([&](CaptureQuery& q) { q.search = wide; })));
  EXPECT_FALSE(list_captures(*store_, with([&](CaptureQuery& q) { q.search = wide + "中"; })));
}

TEST_F(CaptureSearch, FiltersMatchAsDocumented) {
  struct Case {
    std::string name;
    std::function<void(CaptureQuery&)> set;
    std::vector<int> expected;
  };
  // Text filters are trimmed before use: " SHOP/ABC " is cut and lowered to find "/Shop/abc" on
  // record 2. Searching for record 1's id yields 6, whose origin it is, and not 1, so a record's
  // own id is not among the searched texts.
  const std::vector<Case> cases = {
      {"no filter, newest first", [](CaptureQuery&) {}, {6, 5, 4, 3, 2, 1}},
      {"project", [](CaptureQuery& q) { q.project_id = test_id(100); }, {6, 4, 2}},
      {"method ignores case and blanks", [](CaptureQuery& q) { q.method = "  post "; }, {3}},
      {"blank method is no filter", [](CaptureQuery& q) { q.method = "   "; }, {6, 5, 4, 3, 2, 1}},
      {"status", [](CaptureQuery& q) { q.status = RequestExecutionStatus::completed; }, {2}},
      {"status code never matches in progress", [](CaptureQuery& q) { q.status_code = 200; }, {2}},
      {"::1 is compared as text", [](CaptureQuery& q) { q.source_ip = "::1"; }, {4}},
      {"has_error ignores a message alone", [](CaptureQuery& q) { q.has_error = true; }, {3}},
      {"no error", [](CaptureQuery& q) { q.has_error = false; }, {6, 5, 4, 2, 1}},
      {"truncated", [](CaptureQuery& q) { q.body_truncated = true; }, {5}},
      {"search lowers ASCII", [](CaptureQuery& q) { q.search = " SHOP/ABC "; }, {2}},
      {"capture id finds its replays, not itself", [](CaptureQuery& q) { q.search = test_id(1).to_string(); }, {6}},
      {"developer id in any case", [](CaptureQuery& q) { q.search = "ABCDEF01-0000"; }, {6}},
      {"blank search is no search", [](CaptureQuery& q) { q.search = "  "; }, {6, 5, 4, 3, 2, 1}},
      {"error code is searched", [](CaptureQuery& q) { q.search = "unreachable"; }, {3}},
      {"the scheme is not searched", [](CaptureQuery& q) { q.search = "https"; }, {}},
  };
  for (const auto& c : cases) {
    CaptureQuery q = query();
    c.set(q);
    EXPECT_EQ(ids(q), c.expected) << c.name;
  }
}

TEST_F(CaptureSearch, PagesAfterFilteringAndCountsAllMatches) {
  CaptureQuery q = query(2);
  // Skipping one of 6, 5, 4, 3, 2, 1 and taking two gives 5 and 4, while total still counts the
  // six matches.
  q.offset = 1;
  auto page = list_captures(*store_, q).value();
  EXPECT_EQ(page.total, 6u);
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.items[0].capture_id, test_id(5));
  // An offset past the end is no error: the page is empty and the total unchanged.
  q.offset = 100;
  page = list_captures(*store_, q).value();
  EXPECT_TRUE(page.items.empty());
  EXPECT_EQ(page.total, 6u);
  // The first 11 characters are the whole items member, which shows that an empty list is written
  // as [] and comes first.
  EXPECT_EQ(page.to_json().substr(0, 11), R"({"items":[])");
}

// The list command's request becomes the store's query: the status by its name in any ASCII case,
// the project as the caller read it, the rest as given.
TEST(CaptureListRequest, BecomesTheQueryWithItsStatusTyped) {
  CaptureListCommandRequest request;
  // The blank before and the tab after the name are trimmed, and its capital letter is ignored.
  request.status = " Completed\t";
  request.method = "get";
  request.search = "shop";
  request.offset = 4;
  request.limit = 9;
  const Uuid project = test_id(100);
  auto query = capture_query_of(request, project);
  ASSERT_TRUE(query);
  EXPECT_EQ(query->status, RequestExecutionStatus::completed);
  EXPECT_EQ(query->project_id, project);
  EXPECT_EQ(query->method, "get");
  EXPECT_EQ(query->search, "shop");
  EXPECT_EQ(query->offset, 4u);
  EXPECT_EQ(query->limit, 9u);

  // The whole name has to match: one extra letter in "COMPLETEDX" is enough for a refusal.
  for (const char* name : {"", "done", "COMPLETEDX", "in progress"}) {
    request.status = name;
    auto refused = capture_query_of(request, std::nullopt);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().code, "INVALID_CAPTURE_STATUS") << name;
    EXPECT_EQ(refused.error().category, command_category::kValidation);
  }
}

TEST(CaptureListRequest, ReadsObjectsAndArraysWithTheReadersMessages) {
  auto read = [](std::string_view text) { return json::from_value<CaptureListCommandRequest>(boost::json::parse(text)); };
  EXPECT_EQ(read(R"({"limit":1})").error().message, "missing field `offset`");
  // With both numbers absent, the message names offset, so it is checked before limit.
  EXPECT_EQ(read(R"({})").error().message, "missing field `offset`");
  // An enum may be written as an object with its name as the key and null as the value. A null or
  // absent optional stays empty, and an unknown member is ignored.
  auto ok = read(R"({"offset":0,"limit":5,"execution_route":{"VURU_PUBLIC":null},"search":null,"extra":1})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->execution_route, CaptureExecutionRoute::VURU_PUBLIC);
  EXPECT_FALSE(ok->search);
  // An array is read by position and needs 13 elements; limit is the last, hence 4.
  auto array = read(R"([null,"GET",null,null,null,null,null,null,null,null,"x",3,4])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->limit, 4u);
  EXPECT_NE(read(R"([null])").error().message.find("struct CaptureListCommandRequest with 13 elements"),
            std::string::npos);
}

}  // namespace
}  // namespace vuru::core::capture
