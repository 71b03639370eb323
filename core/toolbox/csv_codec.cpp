/*
 * Turns delimited text into records of string fields, one at a time, and writes such records back
 * out. The reader moves a single position through text it only views, so the caller's buffer must
 * outlive it, and next() is called until it yields an empty optional. The writer keeps no state:
 * it appends to the caller's string and quotes in the way the reader undoes.
 */
#include "core/toolbox/csv_codec.hpp"

#include "core/toolbox/tool_support.hpp"

namespace vuru::core::toolbox::detail {

CsvReader::CsvReader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {
  if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
}

Result<std::optional<std::vector<std::string>>, CsvFault> CsvReader::next() {
  // Empty lines between records count for nothing.
  while (at_ < text_.size() && (text_[at_] == '\r' || text_[at_] == '\n')) ++at_;
  if (at_ >= text_.size()) return std::optional<std::vector<std::string>>{};
  ++record_number_;

  std::vector<std::string> fields;
  std::string field;
  bool in_quotes = false;
  bool ended = false;
  while (at_ < text_.size() && !ended) {
    const char c = text_[at_++];
    if (in_quotes) {
      if (c != '"') {
        field += c;
      } else if (at_ < text_.size() && text_[at_] == '"') {
        field += '"';
        ++at_;
      } else {
        in_quotes = false;
      }
      continue;
    }
    // A quote opens quoting only at the start of a field; in ab"c it is an ordinary character.
    if (c == '"' && field.empty()) {
      in_quotes = true;
    } else if (c == delimiter_) {
      fields.push_back(std::move(field));
      field.clear();
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && at_ < text_.size() && text_[at_] == '\n') ++at_;
      ended = true;
    } else {
      field += c;
    }
  }
  // Neither a line break nor the end of input pushes the field being built, so the last one is
  // added here: "a," yields two fields, the second empty.
  fields.push_back(std::move(field));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!is_valid_utf8(fields[i])) {
      return CsvFault{"invalid UTF-8 in field " + std::to_string(i + 1) + " of record " +
                      std::to_string(record_number_)};
    }
  }
  return std::optional<std::vector<std::string>>{std::move(fields)};
}

void write_csv_record(std::string& out, const std::vector<std::string>& fields, char delimiter) {
  // A lone empty field would come out as a blank line, which the reader skips, so it is written as
  // a quoted empty string.
  if (fields.empty() || (fields.size() == 1 && fields[0].empty())) {
    out += "\"\"\n";
    return;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += delimiter;
    const std::string& field = fields[i];
    const bool needs_quotes = field.find_first_of(std::string{delimiter, '"', '\r', '\n'}) != std::string::npos;
    if (!needs_quotes) {
      out += field;
      continue;
    }
    out += '"';
    for (char c : field) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
}

}  // namespace vuru::core::toolbox::detail
