#pragma once
// The document workspace: one JSON object (schema_version, project_id, title, description,
// groups, operations, schemas) handled as a generic value. This header holds the new workspace,
// its validation, its canonical text (what is hashed, sealed and published), the header-name
// rules, the redaction of examples and the name-keyed list helpers of import and export.
//
// Pure functions over values the caller owns; failures are client errors
// (API_DOCUMENT_CLIENT_ERROR) with the message of the first failing check.

#include <boost/json/value.hpp>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::api_document {

inline constexpr std::string_view kDefaultGroupId = "default";
inline constexpr std::string_view kDefaultGroupName = "默认分组";
inline constexpr std::string_view kRedacted = "<redacted>";
inline constexpr std::size_t kMaxExampleBytes = 2 * 1024 * 1024;
inline constexpr std::string_view kExampleOmitted = "<example omitted: body exceeds 2 MiB>";

boost::json::value default_workspace(const Uuid& project_id);
CoreResult<void> validate_workspace(const Uuid& expected_project_id, const boost::json::value& workspace);
bool is_valid_model_name(std::string_view text);

// A deep copy whose objects hold their members in ascending byte order of the keys.
boost::json::value canonicalize_json(const boost::json::value& value);
// The compact canonical text.
CoreResult<std::string> canonical_json_text(const boost::json::value& value);

bool is_excluded_header(std::string_view name);
bool is_secret_header(std::string_view name);
bool is_documented_request_header(std::string_view name);
// Each keeps the objects with a text `name` that passes its rule, in order.
void retain_header_fields(boost::json::array& fields, bool strict);
void retain_documented_request_headers(boost::json::array& headers);
void retain_example_headers(boost::json::array& headers, bool is_request);

// Whether a member key names a secret: credentials::is_credential_name, as is_secret_header for headers.
bool is_sensitive_key(std::string_view key);
void redact_sensitive_values(boost::json::value& value);
void limit_example_size(boost::json::value& value);
void sanitize_example_payload(boost::json::value& value, bool is_request);

}  // namespace vuru::core::api_document

namespace vuru::core::document_exchange {

std::map<std::string, std::string> collect_lowercase_names(const std::vector<boost::json::value>& items);
std::map<std::string, std::string> map_ids_to_names(const std::vector<boost::json::value>& items);
void remove_by_name(std::vector<boost::json::value>& items, std::string_view name);

}  // namespace vuru::core::document_exchange
