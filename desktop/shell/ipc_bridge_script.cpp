/*
 * Turns what the shell and its page tell each other into text, and parses the page's requests
 * back. A key drawn by FrameKeys is written into the bridge's script as a setting and returns as
 * the first line of a poll body. Replies and events become small JSON arrays, which page_delivery
 * joins into the one array that answers a poll. JSON handed in as text is pasted unparsed, so
 * callers must pass complete values.
 */
#include "desktop/shell/ipc_bridge_script.hpp"

#include "desktop/ipc/invocation.hpp"
#include "desktop/shell/ipc_bridge_source.hpp"
#include "platform/secure_random.hpp"

#include <boost/json.hpp>

#include <charconv>
#include <system_error>
#include <utility>

namespace vuru::desktop::shell {

// Without the key any frame could call every command, so there is no weaker fallback.
std::optional<std::string> new_frame_key() { return platform::random_hex_token(16); }

std::optional<FrameKeys> FrameKeys::draw() {
  auto key = new_frame_key();
  if (!key) return std::nullopt;
  return FrameKeys{std::move(*key)};
}

bool FrameKeys::page_committed() {
  // Copied, not moved: when the draw below fails, next_key_ must still hold a key for the
  // following document.
  page_key_ = next_key_;
  auto key = new_frame_key();
  if (!key) return false;
  next_key_ = std::move(*key);
  return true;
}

// The bridge's settings go in as one JSON object: the origins and the key are data of the call,
// never text of the script.
std::string ipc_bridge_script(std::string_view frame_key, std::string_view app_origin, std::string_view dev_origin) {
  boost::json::array origins{boost::json::string(app_origin)};
  if (!dev_origin.empty()) origins.emplace_back(boost::json::string(dev_origin));
  const boost::json::object settings{
      {"key", frame_key},
      {"origins", std::move(origins)},
      {"callPath", kIpcCallPath},
      {"pollPath", kIpcPollPath},
      {"probePath", kIpcProbePath},
      {"stallMs", kIpcStallMs},
      {"timeoutMs", kIpcRequestTimeoutSeconds * 1000},
  };
  std::string script(ipc_bridge_source());
  script += '(';
  script += ipc::json_text(settings);
  script += ");\n";
  return script;
}

std::optional<PollRequest> parse_poll_request(std::string_view body) {
  const std::size_t line = body.find('\n');
  if (line == std::string_view::npos) return std::nullopt;
  const std::string_view count = body.substr(line + 1);
  PollRequest poll{body.substr(0, line), 0};
  // from_chars stops at the first character that is no digit, so the end is checked too: a count
  // of 12 passes, while 12x, -1 and a number past 64 bits give nothing.
  const auto [end, failed] = std::from_chars(count.data(), count.data() + count.size(), poll.taken);
  if (count.empty() || failed != std::errc{} || end != count.data() + count.size()) return std::nullopt;
  return poll;
}

std::string probe_answer(std::uint64_t last_call, std::uint64_t deliveries) {
  return R"({"calls":)" + std::to_string(last_call) + R"(,"deliveries":)" + std::to_string(deliveries) + "}";
}

std::string settle_message(std::uint64_t id, bool resolved, std::string_view json) {
  std::string message = "[0,";
  message += std::to_string(id);
  message += resolved ? ",true," : ",false,";
  message += json;
  message += ']';
  return message;
}

std::string emit_message(std::string_view event, std::string_view payload_json) {
  std::string message = "[1,";
  message += ipc::json_text(boost::json::string(event));
  message += ',';
  message += payload_json;
  message += ']';
  return message;
}

std::string page_delivery(std::vector<PageMessage> queued,
                          const std::function<bool(std::string_view event)>& listened) {
  // Room for both brackets and a comma per message: lengths 5 and 7 reserve 16 bytes, and the
  // array takes 15.
  std::size_t size = 2;
  for (const PageMessage& q : queued) size += q.message.size() + 1;
  std::string delivery;
  delivery.reserve(size);
  for (const PageMessage& q : queued) {
    if (!q.event.empty() && !listened(q.event)) continue;
    // The first message kept opens the array, not the first queued, so refused events leave no
    // stray comma and a queue refused whole stays an empty string.
    delivery += delivery.empty() ? '[' : ',';
    delivery += q.message;
  }
  if (!delivery.empty()) delivery += ']';
  return delivery;
}

std::vector<std::string_view> posted_calls(std::string_view body) {
  std::vector<std::string_view> calls;
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    // A view into body, which must outlive the result; without a final line break the rest of body
    // is the last call.
    const std::string_view line = body.substr(0, end);
    if (!line.empty()) calls.push_back(line);
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return calls;
}

}  // namespace vuru::desktop::shell
