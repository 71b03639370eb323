#pragma once
// The CSV dialect of the CSV and JSON tool (RFC 4180 with a one-byte delimiter; private to this
// folder). Reading: records end at CR, LF or CR LF, empty lines are skipped, a leading UTF-8 byte
// order mark is ignored, a field may be quoted (inside, the delimiter and line breaks are plain and
// "" is one quote), and every field must be valid UTF-8. Writing: a field is quoted only when it
// holds the delimiter, a quote, CR or LF; each record ends with LF; an empty record is "".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"

namespace vuru::core::toolbox::detail {

struct CsvFault {
  std::string description;  // in words, with the record number where there is one
};

class CsvReader {
 public:
  CsvReader(std::string_view text, char delimiter);

  // The next record, nothing at the end of the input, or the fault of a record that cannot be read
  // (a field that is not UTF-8).
  Result<std::optional<std::vector<std::string>>, CsvFault> next();
  // 1-based number of the record returned last.
  std::size_t record_number() const noexcept { return record_number_; }

 private:
  std::string_view text_;
  char delimiter_;
  std::size_t at_ = 0;
  std::size_t record_number_ = 0;
};

// Appends one record.
void write_csv_record(std::string& out, const std::vector<std::string>& fields, char delimiter);

}  // namespace vuru::core::toolbox::detail
