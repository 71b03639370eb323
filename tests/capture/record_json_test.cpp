#include "core/capture/record.hpp"

#include <gtest/gtest.h>

#include "capture_fixture.hpp"

namespace vuru::core::capture {
namespace {

using testing::test_id;
using testing::test_record;

TEST(CaptureRecordJson, WritesBytesAsNumbersAndAnInProgressRecordWithNulls) {
  CaptureRecord r = test_record(1, test_id(2));
  r.request_headers = {{"X-Raw", std::string("\xFF\x00", 2)}};
  const auto value = boost::json::parse(to_json_text(r)).as_object();
  EXPECT_EQ(boost::json::serialize(value.at("request_headers")), R"([{"name":[88,45,82,97,119],"value":[255,0]}])");
  EXPECT_TRUE(value.at("completed_at").is_null());
  EXPECT_TRUE(value.at("duration_ms").is_null());
  EXPECT_TRUE(value.at("status_code").is_null());
  EXPECT_EQ(boost::json::serialize(value.at("response_body")), R"({"bytes":[],"total_size":0,"truncated":false})");
  EXPECT_EQ(value.at("status"), "in_progress");
  EXPECT_EQ(value.at("execution_route"), "VURU_PUBLIC");
  EXPECT_EQ(value.at("started_at"), "2023-11-14T22:13:21Z");
  // 37 members, capture_id first and error_message last.
  EXPECT_EQ(value.size(), 37u);
  EXPECT_EQ(value.begin()->key(), "capture_id");
  EXPECT_EQ((value.end() - 1)->key(), "error_message");
}

TEST(CaptureRecordJson, BodyPreviewCutsAtTheLimit) {
  EXPECT_EQ(cut_body_preview(std::string(8, 'a'), 8), (CaptureBody{std::string(8, 'a'), 8, false}));
  EXPECT_EQ(cut_body_preview(std::string(9, 'a'), 8), (CaptureBody{std::string(8, 'a'), 9, true}));
  EXPECT_EQ(cut_body_preview("", 8), (CaptureBody{}));
}

TEST(CaptureRecordJson, ChangeEventsAreTaggedByType) {
  EXPECT_EQ(boost::json::serialize(CaptureChangeEvent{change::AllCleared{}}.to_json()), R"({"type":"all_cleared"})");
  const auto deleted = CaptureChangeEvent{change::Deleted{test_id(1), test_id(2)}}.to_json().as_object();
  EXPECT_EQ(deleted.begin()->key(), "type");
  EXPECT_EQ(deleted.at("type"), "deleted");
  EXPECT_EQ(std::string_view(deleted.at("project_id").as_string()), test_id(2).to_string());
  const auto created = CaptureChangeEvent{change::Created{summary_of(test_record(3, test_id(2)))}}.to_json().as_object();
  EXPECT_EQ(created.at("summary").as_object().at("display_path"), "/items/3");
  EXPECT_EQ(created.at("summary").as_object().size(), 24u);
}

TEST(CaptureEnumReaders, AcceptNamesOrSingleKeyMapsAndNothingElse) {
  struct Case {
    std::string json;
    bool route_ok;
  };
  const std::vector<Case> cases = {
      {R"("LOCAL_DIRECT")", true},
      {R"({"LOCAL_DIRECT":null})", true},
      {R"({"LOCAL_DIRECT":null,"VURU_PUBLIC":null})", false},
      {R"("local_direct")", false},
      {R"({"LOCAL_DIRECT":1})", false},
      {R"(3)", false},
  };
  for (const auto& c : cases) {
    auto route = json::from_value<CaptureExecutionRoute>(boost::json::parse(c.json));
    EXPECT_EQ(static_cast<bool>(route), c.route_ok) << c.json;
    if (route) {
      EXPECT_EQ(*route, CaptureExecutionRoute::LOCAL_DIRECT);
    }
  }
  EXPECT_EQ(json::from_value<CaptureExecutionRoute>(boost::json::parse("3")).error().message,
            "invalid type: integer `3`, expected string or map");
  EXPECT_TRUE(json::from_value<CaptureRequestOrigin>(boost::json::parse(R"("EXTERNAL_REQUEST")")));
  EXPECT_FALSE(json::from_value<DeveloperRequestOrigin>(boost::json::parse(R"("EXTERNAL_REQUEST")")));
}

}  // namespace
}  // namespace vuru::core::capture
