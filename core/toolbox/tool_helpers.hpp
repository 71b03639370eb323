#pragma once
// The building blocks of the text, code and time tools that have a contract of their own, for the
// other tools and for tests. Everything else of a tool is private to its file.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/php_literal.hpp"
#include "core/common/timestamp.hpp"
#include "core/error/core_error.hpp"

namespace date {
class time_zone;
}

namespace vuru::core::toolbox {

// Base64 of either alphabet ("url" selects the URL-safe one), padded or unpadded, after trimming;
// fails with "Base64 内容无效或 Padding 不完整".
CoreResult<std::string> decode_base64_text(std::string_view input, std::string_view variant);
// Rows of 16 bytes: eight-digit upper-case offset, two spaces, the bytes as upper-case pairs.
std::string hex_dump_lines(std::string_view bytes);

// One JWT segment (Base64URL, unpadded or canonically padded) parsed as JSON; `name` is "Header" or
// "Payload" and appears in the error.
CoreResult<boost::json::value> decode_jwt_segment(std::string_view segment, std::string_view name);

// Orders the members of every object, at every depth, by key in ascending byte order.
void sort_json_keys(boost::json::value& value);

// The value a header takes in generated code: "raw" keeps it, "environment" gives ${NAME}, any other
// mode <NAME> for the credential-carrying headers; other headers are kept.
std::string mask_sensitive_header(std::string_view name, std::string_view value, std::string_view mode);
std::string java_string_literal(std::string_view text);
std::string python_string_literal(std::string_view text);
// A request body as Python bytes: UTF-8 text as its literal encoded as UTF-8, other bytes as a
// bytes literal.
std::string python_bytes_expression(std::string_view bytes);
using core::php_single_quote_escape;
// "POST" with a body, "GET" without.
std::string_view curl_default_method(bool has_body);

// A JSON member name as a field name of generated code.
std::string field_identifier(std::string_view name);
// (field name, sample value) pairs of a JSON sample: its members in key order, or ("value", root).
std::vector<std::pair<std::string, boost::json::value>> sample_fields(const boost::json::value& root);

// `count` characters drawn uniformly from an ASCII alphabet of at least one character (rejection
// sampling over the system's secure random source, so no character is favoured). Fails only when
// that source fails.
CoreResult<std::string> pick_characters(std::size_t count, std::string_view alphabet);

// A wall-clock date-time ("YYYY-MM-DDTHH:MM:SS", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DD HH:MM:SS")
// in `zone` as Unix seconds; an overlap gives the earlier instant, a gap fails.
CoreResult<std::int64_t> parse_local_datetime(std::string_view text, const date::time_zone& zone);

// A comparison line of the time-zone tool: zone, time, "UTC" and offset, working-time word, by tabs.
std::string timezone_item_line(const boost::json::value& item);

}  // namespace vuru::core::toolbox
