// Capture: a record made of outside bytes (method, URL parts, request headers, body) through the
// detail view, the copied text and the cURL export, raw and safe. The export, read back by a
// POSIX shell's word rules, is the word `curl` and quoted option/value pairs that quote back to
// the same command, and no header in it has a blank value after a colon (curl would leave that
// header out); the copied text and the JSON of both exports are always valid UTF-8.
//
// Input: fields, each a length byte and that many bytes: method, scheme, host, path and query,
// upstream path, then header name/value pairs; what is left is the request body.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/detail_view.hpp"
#include "core/capture/export.hpp"
#include "core/capture/record.hpp"
#include "core/common/posix_shell.hpp"
#include "core/common/utf8.hpp"
#include "fuzz/fuzz_target.hpp"
#include "tests/common/shell_stub.hpp"

namespace capture = vuru::core::capture;

namespace {

class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : rest_{bytes} {}
  std::optional<std::string> next() {
    if (rest_.empty()) return std::nullopt;
    const std::size_t length = static_cast<unsigned char>(rest_[0]);
    if (rest_.size() < 1 + length) return std::nullopt;
    std::string field(rest_.substr(1, length));
    rest_.remove_prefix(1 + length);
    return field;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

void check_curl_export(const capture::CaptureRecord& record, capture::CaptureExportMode mode) {
  const capture::CaptureCurlExport out = capture::build_curl_export(record, mode);
  VURU_FUZZ_CHECK(vuru::core::is_valid_utf8(out.to_json()));
  const auto words = vuru::testing::strict_posix_words(out.command);
  VURU_FUZZ_CHECK(words.has_value());
  VURU_FUZZ_CHECK(!words->empty() && words->front() == "curl");
  VURU_FUZZ_CHECK(words->size() % 2 == 1);
  std::vector<std::vector<std::string>> lines;
  for (std::size_t k = 1; k + 1 < words->size(); k += 2) {
    const std::string& option = (*words)[k];
    VURU_FUZZ_CHECK(option == "--request" || option == "--url" || option == "--header" || option == "--data-raw");
    if (option == "--header") {
      const std::string& line = (*words)[k + 1];
      const std::size_t colon = line.find(':');
      VURU_FUZZ_CHECK(colon == std::string::npos || line.find_first_not_of(" \t", colon + 1) != std::string::npos);
    }
    lines.push_back({option, (*words)[k + 1]});
  }
  VURU_FUZZ_CHECK(vuru::core::posix_shell_command("curl", lines) == out.command);
}

}  // namespace

VURU_FUZZ_TARGET(capture) {
  FieldReader reader(vuru::fuzz::as_text(data, size));
  capture::CaptureRecord record;
  std::string* const parts[] = {&record.method, &record.public_scheme, &record.public_host,
                                &record.public_path_and_query, &record.upstream_path_and_query};
  for (std::string* part : parts) {
    auto field = reader.next();
    if (!field) return 0;
    *part = std::move(*field);
  }
  while (auto name = reader.next()) {
    auto value = reader.next();
    if (!value) break;
    record.request_headers.push_back({std::move(*name), std::move(*value)});
  }
  record.request_body.bytes = std::string(reader.rest());
  record.request_body.total_size = record.request_body.bytes.size();

  (void)capture::header_views(record.request_headers);
  (void)capture::classify_body(record.request_body, capture::find_content_type(record.request_headers));
  for (const auto mode : {capture::CaptureExportMode::raw, capture::CaptureExportMode::safe}) {
    const capture::CaptureCopyDetail detail = capture::build_copy_detail(record, mode);
    VURU_FUZZ_CHECK(vuru::core::is_valid_utf8(detail.text));
    VURU_FUZZ_CHECK(vuru::core::is_valid_utf8(detail.to_json()));
    check_curl_export(record, mode);
  }
  return 0;
}
