// The strict JSON reader: any text either fails with an error or parses to a value that, written
// again, reads back to the same value. The same text read as each record the service sends (the
// project tree, the session, the keyring, devices, usage, notifications, documents, network rules,
// legal documents and the profile): a project tree that reads writes a text that reads to the same
// tree; any other record that reads and writes, and whose text reads again, writes the same text.
// Laid out again (indented or compact, sorted or not), a text that reads gives a text that reads to
// the same value; credential members replaced in the text read as they do replaced in the value.

#include <boost/json/serialize.hpp>

#include "core/api_document/records.hpp"
#include "core/auth/records.hpp"
#include "core/devices/records.hpp"
#include "core/document_keyring/records.hpp"
#include "core/credentials/json.hpp"
#include "core/json/json.hpp"
#include "core/json/relayout.hpp"
#include "core/legal/records.hpp"
#include "core/network_control/records.hpp"
#include "core/notifications/records.hpp"
#include "core/profile/records.hpp"
#include "core/project_tree/records.hpp"
#include "core/usage/records.hpp"
#include "fuzz/fuzz_target.hpp"

namespace json = vuru::core::json;
namespace core = vuru::core;

namespace {

// Some records are written in another shape than the service's (a view for the front end), so
// only a written text that reads again is held to the fixed point.
template <class Record>
void read_record(std::string_view text) {
  auto record = json::from_text<Record>(text);
  if (!record) return;
  auto written = json::to_text(*record);
  if (!written) return;
  auto again = json::from_text<Record>(*written);
  if (!again) return;
  auto rewritten = json::to_text(*again);
  VURU_FUZZ_CHECK(rewritten.has_value());
  VURU_FUZZ_CHECK(*rewritten == *written);
}

template <class... Records>
void read_records(std::string_view text) {
  (read_record<Records>(text), ...);
}

}  // namespace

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
  if (auto value = json::parse_value(text, json::MemberOrder::as_written)) {
    for (const auto spacing : {json::Spacing::indented, json::Spacing::compact}) {
      for (const auto order : {json::KeyOrder::as_written, json::KeyOrder::by_key}) {
        auto laid = json::relaid_text(text, spacing, order);
        VURU_FUZZ_CHECK(laid.has_value());
        auto again = json::parse_value(*laid, json::MemberOrder::as_written);
        VURU_FUZZ_CHECK(again.has_value());
        VURU_FUZZ_CHECK(*again == *value);
      }
    }
    auto redacted = core::credentials::redact_json_text(text, "<m>");
    VURU_FUZZ_CHECK(redacted.has_value());
    auto expected = *value;
    // The text replaces every member of a repeated key; the value holds the last one only.
    VURU_FUZZ_CHECK(core::credentials::redact_json_members(expected, "<m>") <= redacted->count);
    auto read = json::parse_value(redacted->text, json::MemberOrder::as_written);
    VURU_FUZZ_CHECK(read.has_value());
    VURU_FUZZ_CHECK(*read == expected);
  } else {
    VURU_FUZZ_CHECK(!json::relaid_text(text, json::Spacing::indented, json::KeyOrder::as_written).has_value());
    VURU_FUZZ_CHECK(!core::credentials::redact_json_text(text, "<m>").has_value());
  }
  if (auto tree = json::from_text<core::project_tree::ProjectTree>(text)) {
    // A record that reads writes a text that reads to the same record.
    auto written = json::to_text(*tree);
    VURU_FUZZ_CHECK(written.has_value());
    auto again = json::from_text<core::project_tree::ProjectTree>(*written);
    VURU_FUZZ_CHECK(again.has_value());
    VURU_FUZZ_CHECK(json::to_text(*again).value() == *written);
  }
  read_records<core::auth::TokenResponse, core::auth::CurrentSessionResponse, core::auth::SecurityElevationResponse,
               core::document_keyring::DocumentKeyringStateResponse, core::document_keyring::DeviceDocumentKeyResponse,
               core::document_keyring::DocumentKeyEnvelopeResponse,
               core::document_keyring::DocumentKeyAuthorizationListResponse, core::devices::DeviceListResponse,
               core::devices::DevicePurgePreflightResponse, core::devices::DeviceBatchPurgeResponse,
               core::devices::DeviceLifecycleEventListResponse, core::devices::AccountSecurityEventListResponse,
               core::usage::AccountUsageSummaryResponse, core::usage::ProjectUsageSummaryResponse,
               core::usage::PlatformOverviewResponse, core::usage::UsageTimeseriesResponse,
               core::notifications::UserNotificationPageResponse, core::notifications::SystemAnnouncementListResponse,
               core::api_document::ProjectApiDocumentResponse, core::api_document::DocumentLocalMetadata,
               core::network_control::DomainIpPolicyResponse, core::network_control::DomainIpRuleListResponse,
               core::network_control::ProjectActivationEventListResponse,
               core::network_control::ProjectDeviceHistoryListResponse, core::legal::PublicLegalDocumentCatalog,
               core::legal::LegalRequirements, core::profile::AccountProfileResponse>(text);
  return 0;
}
