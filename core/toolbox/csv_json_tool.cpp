// The CSV and JSON conversion tool: CSV rows to key-sorted JSON objects and back.

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "core/common/ascii.hpp"
#include "core/json/json.hpp"
#include "core/toolbox/csv_codec.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

// An optional sign and decimal digits (leading zeros allowed) that fit a signed 64-bit number.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) negative = text[0] == '-', text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  // The negative range reaches one further than the positive one, so the sign has to be known
  // before the digits are read.
  const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, because an unsigned wrap would go unnoticed. With the
    // positive limit and magnitude 922337203685477580, digit 7 passes, while digit 8 lowers the
    // quotient to 922337203685477579 and is refused.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // The magnitude of the smallest value does not fit a signed 64-bit number, so it cannot be made
  // by casting and negating.
  if (negative) return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

// What both directions report of the table: its columns and how many rows it has.
boost::json::object table_data(const std::vector<std::string>& headers, std::size_t row_count) {
  boost::json::array header_values;
  for (const auto& h : headers) header_values.emplace_back(h);
  boost::json::object data;
  data["column_count"] = headers.size();
  data["headers"] = std::move(header_values);
  data["row_count"] = row_count;
  return data;
}

// Tries the narrowest reading first: the three literals, then an integer, then a finite double. 42
// therefore stays an integer, 007 becomes 7, and digits too long for 64 bits still get a try as a
// double. Only the tests use the trimmed text; a cell that stays a string keeps its surrounding
// spaces.
boost::json::value infer_cell(const std::string& cell) {
  const std::string_view t = detail::trim(cell);
  if (ascii_iequals(t, "true")) return true;
  if (ascii_iequals(t, "false")) return false;
  if (ascii_iequals(t, "null")) return nullptr;
  if (const auto integer = parse_i64(t)) return *integer;
  if (const auto number = detail::parse_decimal_double(t); number && std::isfinite(*number)) return *number;
  return boost::json::string(cell);
}

// The first record supplies the keys for all later ones. Empty input has no header and gives an
// empty array with zero columns and rows instead of an error.
CoreResult<ToolOutput> csv_to_json(const ToolboxExecuteRequest& request, char delimiter) {
  const bool infer_types = detail::option_flag(request.options, "infer_types", true);
  detail::CsvReader reader(request.input, delimiter);
  auto header_record = reader.next();
  if (!header_record) return detail::fail("CSV 表头无效：" + header_record.error().description);
  const std::vector<std::string> headers = header_record->value_or(std::vector<std::string>{});

  boost::json::array rows;
  if (!headers.empty()) {
    for (;;) {
      auto record = reader.next();
      if (!record) return detail::fail("CSV 行解析失败：" + record.error().description);
      if (!*record) break;
      const std::vector<std::string>& fields = **record;
      if (fields.size() != headers.size()) {
        return detail::fail("CSV 行解析失败：record " + std::to_string(reader.record_number()) + " has " +
                            std::to_string(fields.size()) + " fields, but the header has " +
                            std::to_string(headers.size()));
      }
      // A repeated header name keeps its last column.
      std::map<std::string, boost::json::value> row;
      for (std::size_t i = 0; i < fields.size(); ++i)
        row[headers[i]] = infer_types ? infer_cell(fields[i]) : boost::json::value(boost::json::string(fields[i]));
      // The map hands its keys over in byte order, which is what sorts the members of the object.
      // With the header a,a the record 1,2 gives one member holding 2, while the reported column
      // count stays 2.
      boost::json::object object;
      for (auto& [key, value] : row) object[key] = std::move(value);
      rows.push_back(std::move(object));
    }
  }
  std::string output = detail::pretty_json(rows);
  return detail::make_output(std::move(output), table_data(headers, rows.size()));
}

// A null becomes an empty cell, the same as a missing member or an empty string, so the three
// cannot be told apart when the CSV is read back. Arrays and objects become compact JSON with
// sorted keys.
std::string cell_text(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: return "";
    case boost::json::kind::bool_: return value.get_bool() ? "true" : "false";
    case boost::json::kind::int64: return std::to_string(value.get_int64());
    case boost::json::kind::uint64: return std::to_string(value.get_uint64());
    case boost::json::kind::double_: return detail::double_text(value.get_double());
    case boost::json::kind::string: return std::string(value.get_string());
    default: return detail::compact_json(detail::sorted(value));
  }
}

// Works in two passes, since the header must be complete before the first row is written. The
// first pass gathers the union of the keys and proves that each item is an object, which the
// second relies on. For [{"b":1},{"a":2}] the header is a,b and the rows are ,1 and 2, with the
// gaps left empty.
CoreResult<ToolOutput> json_to_csv(const ToolboxExecuteRequest& request, char delimiter) {
  auto parsed = json::parse_value(request.input);
  if (!parsed) return detail::fail("JSON 无效：" + parsed.error().text());
  if (!parsed->is_array()) return detail::fail("JSON → CSV 要求根节点为数组");
  const boost::json::array& items = parsed->get_array();
  std::set<std::string> names;
  for (const auto& item : items) {
    if (!item.is_object()) return detail::fail("JSON 数组中的每一项都必须是对象");
    for (const auto& member : item.get_object()) names.emplace(member.key());
  }
  const bool reject_nested = detail::option_text(request.options, "nested_mode", "json_string") == "reject";

  const std::vector<std::string> header(names.begin(), names.end());
  std::string out;
  // An empty array, or one holding only empty objects, leaves no names; the header record is then
  // a pair of quotes.
  detail::write_csv_record(out, header, delimiter);
  for (const auto& item : items) {
    const auto& object = item.get_object();
    std::vector<std::string> fields;
    fields.reserve(header.size());
    for (const auto& name : header) {
      const boost::json::value* value = object.if_contains(name);
      if (value == nullptr) {
        fields.emplace_back();
        continue;
      }
      if (reject_nested && (value->is_array() || value->is_object()))
        return detail::fail("JSON 包含嵌套对象或数组，请选择“编码为 JSON 字符串”");
      fields.push_back(cell_text(*value));
    }
    detail::write_csv_record(out, fields, delimiter);
  }
  // The delimiter is one byte, so one taken from a multi-byte character would leave stray bytes
  // between the columns; this check refuses such output.
  if (!is_valid_utf8(out)) return detail::fail("CSV 输出不是 UTF-8");

  return detail::make_output(std::move(out), table_data(header, items.size()));
}

}  // namespace

CoreResult<ToolOutput> csv_json(std::string_view operation, const ToolboxExecuteRequest& request) {
  char delimiter = ',';
  if (const auto given = detail::option_text_if_given(request.options, "delimiter")) {
    if (given->empty()) return detail::fail("CSV 分隔符不能为空");
    // Only the first byte of the option is used; without the option the comma set above stays.
    delimiter = (*given)[0];
  }
  if (operation == "csv_to_json") return csv_to_json(request, delimiter);
  if (operation == "json_to_csv") return json_to_csv(request, delimiter);
  return detail::fail("CSV / JSON 转换模式无效");
}

}  // namespace vuru::core::toolbox
