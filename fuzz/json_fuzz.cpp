// The strict JSON reader: any text either fails with an error or parses to a value that, written
// again, reads back to the same value. The same text read as the service's project tree record.

#include <boost/json/serialize.hpp>

#include "core/json/json.hpp"
#include "core/project_tree/records.hpp"
#include "fuzz/fuzz_target.hpp"

namespace json = vuru::core::json;

VURU_FUZZ_TARGET(json) {
  const std::string_view text = vuru::fuzz::as_text(data, size);
  for (const auto order : {json::MemberOrder::by_key, json::MemberOrder::as_written}) {
    auto value = json::parse_value(text, order);
    if (!value) continue;
    const std::string written = boost::json::serialize(*value);
    auto again = json::parse_value(written, order);
    VURU_FUZZ_CHECK(again.has_value());
    VURU_FUZZ_CHECK(*again == *value);
  }
  if (auto tree = json::from_text<vuru::core::project_tree::ProjectTree>(text)) {
    // A record that reads writes a text that reads to the same record.
    auto written = json::to_text(*tree);
    VURU_FUZZ_CHECK(written.has_value());
    auto again = json::from_text<vuru::core::project_tree::ProjectTree>(*written);
    VURU_FUZZ_CHECK(again.has_value());
    VURU_FUZZ_CHECK(json::to_text(*again).value() == *written);
  }
  return 0;
}
