// What the PAC server reads of a request: its head only, line by line, and nothing it cannot
// account for.

#include <array>

#include "core/common/ascii.hpp"
#include "core/common/http_token.hpp"
#include "core/local_routing/pac.hpp"

namespace vuru::core::local_routing {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

// A request line word: visible ASCII, no space.
bool is_word(std::string_view text) {
  // An empty word means two spaces in a row or a space at either end of the line.
  if (text.empty()) return false;
  for (const char c : text)
    if (c <= ' ' || c > '~') return false;
  return true;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_allowed_host_value(std::string_view value) {
  const std::string lower = ascii_lower(trim_blanks(value));
  // The colon belongs to the prefix so that a longer name such as "localhost.example" does not
  // pass as localhost with a port.
  return lower == "localhost" || lower == "127.0.0.1" || lower.starts_with("localhost:") ||
         lower.starts_with("127.0.0.1:");
}

}  // namespace

std::string_view pac_request_head(std::string_view received) {
  const std::size_t end = received.find(kHeadEnd);
  // read_request_head measures this result against its limit after each piece, so an unfinished
  // head counts in full.
  if (end == std::string_view::npos) return received;
  return received.substr(0, end + kHeadEnd.size());
}

bool is_pac_request_line(std::string_view head, std::string_view path) {
  const std::size_t end = head.find(kLineEnd);
  if (end == std::string_view::npos) return false;
  const std::string_view line = head.substr(0, end);
  std::array<std::string_view, 3> words;
  std::size_t at = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The first two words end at the next space and the last takes the rest of the line. In "GET
    // /p HTTP/1.1" the ends are 3, 6 and 15. A fourth word would leave a space inside the third,
    // which is_word refuses.
    const std::size_t space = i + 1 < words.size() ? line.find(' ', at) : line.size();
    if (space == std::string_view::npos) return false;
    words[i] = line.substr(at, space - at);
    if (!is_word(words[i])) return false;
    at = space + 1;
  }
  return words[0] == "GET" && words[1] == path && (words[2] == "HTTP/1.0" || words[2] == "HTTP/1.1");
}

bool is_allowed_pac_host_header(std::string_view head) {
  if (!head.ends_with(kHeadEnd)) return false;
  // The header lines: after the request line, before the empty line.
  const std::size_t first_end = head.find(kLineEnd);
  // The ending checked above guarantees that this first line end exists and that at least one more
  // follows it, so neither the offset nor the suffix removal can run past the text.
  std::string_view lines = head.substr(first_end + kLineEnd.size());
  lines.remove_suffix(kLineEnd.size());
  std::size_t host_lines = 0;
  bool host_allowed = false;
  while (!lines.empty()) {
    const std::size_t end = lines.find(kLineEnd);
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end + kLineEnd.size());
    // The search stopped at the first CR LF pair, so what is caught here is a lone CR or LF, which
    // another reader might take for a line break.
    if (line.find_first_of("\r\n") != std::string_view::npos) return false;
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    // A blank before the colon, or a continuation line that starts with one, fails here because
    // blanks are not token characters.
    if (!is_http_token(name)) return false;
    if (ascii_lower(name) != "host") continue;
    ++host_lines;
    host_allowed = is_allowed_host_value(line.substr(colon + 1));
  }
  // A later Host line overwrites host_allowed, but the count then refuses the head whatever the
  // values were. No Host line at all is refused too, for HTTP/1.0 as well.
  return host_lines == 1 && host_allowed;
}

}  // namespace vuru::core::local_routing
