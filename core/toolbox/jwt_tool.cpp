// The JWT decoder: shows header and payload, judges the time claims, never checks the signature.

#include <chrono>
#include <limits>

#include "core/json/json.hpp"
#include "core/json/relayout.hpp"
#include "core/toolbox/civil_time.hpp"
#include "core/toolbox/tool_helpers.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

using detail::fail;

// Goes out with every successful result, whatever the status says.
constexpr std::string_view kJwtWarning = "当前结果仅代表本地解码，不代表签名已经验证";

// Reads a time claim as whole seconds. A missing claim, a string or a number held as a double
// gives nothing, and the claim then plays no part in the status.
std::optional<std::int64_t> claim(const boost::json::value& payload, std::string_view key) {
  const auto* object = payload.if_object();
  if (object == nullptr) return std::nullopt;
  const auto* value = object->if_contains(key);
  if (value == nullptr) return std::nullopt;
  if (value->is_int64()) return value->get_int64();
  // An unsigned value above the signed maximum would not survive the cast, so it counts as absent.
  if (value->is_uint64() && value->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(value->get_uint64());
  return std::nullopt;
}

// Gives JSON null both for an absent claim and for seconds that cannot be written as a date.
boost::json::value claim_text(std::optional<std::int64_t> seconds) {
  if (!seconds) return nullptr;
  auto text = detail::format_utc_rfc3339(*seconds, 0, detail::FractionDigits::none);
  if (!text) return nullptr;
  return boost::json::value(*text);
}

}  // namespace

namespace {

CoreResult<std::string> jwt_segment_text(std::string_view segment, std::string_view name) {
  // The segment is accepted if either setting of the last argument decodes it; only when both fail
  // is it refused, with the segment's name in the message.
  auto bytes = base64_decode(segment, Base64Alphabet::url, false);
  if (!bytes) bytes = base64_decode(segment, Base64Alphabet::url, true);
  if (!bytes) return fail("JWT " + std::string(name) + " 不是有效 Base64URL");
  return std::move(*bytes);
}

}  // namespace

CoreResult<boost::json::value> decode_jwt_segment(std::string_view segment, std::string_view name) {
  VURU_TRY(text, jwt_segment_text(segment, name));
  // The claims in the order the token holds them.
  auto value = json::parse_value(text, json::MemberOrder::as_written);
  if (!value) return fail("JWT " + std::string(name) + " 不是有效 JSON");
  return std::move(value).value();
}

// Splits the token, decodes the first two segments, derives the status from the clock, and builds
// the readable text and the data separately. The third segment is passed on as it stands, without
// decoding.
CoreResult<ToolOutput> decode_jwt(const ToolboxExecuteRequest& request) {
  std::string_view token = detail::trim(request.input);
  if (token.starts_with("Bearer ") || token.starts_with("bearer ")) token.remove_prefix(7);

  std::vector<std::string_view> segments;
  // An empty piece counts as a segment, so "a.b." has three, the last one empty, while "a.b" has
  // two and is refused.
  for (std::size_t start = 0;;) {
    const std::size_t dot = token.find('.', start);
    segments.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (segments.size() != 3) return fail("JWT 必须包含 Header、Payload 和 Signature 三段");
  VURU_TRY(header, decode_jwt_segment(segments[0], "Header"));
  VURU_TRY(payload, decode_jwt_segment(segments[1], "Payload"));

  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto iat = claim(payload, "iat");
  const auto nbf = claim(payload, "nbf");
  const auto exp = claim(payload, "exp");
  // Stays "active" when the token has neither exp nor nbf; iat is shown but not judged.
  std::string_view status = "active";
  // The moment of exp is already too late, the moment of nbf is early enough: with exp 1000 the
  // token is expired at 1000, with nbf 1000 it is active at 1000. Expiry is tested first and wins
  // if both apply.
  if (exp && now >= *exp) status = "expired";
  else if (nbf && now < *nbf) status = "not_yet_valid";

  // Shown as the token holds them: members in their order, numbers as written. Both segments were
  // decoded and parsed above, so neither step can fail here.
  const auto shown = [&](std::string_view segment) {
    auto text = jwt_segment_text(segment, "");
    auto laid = json::relaid_text(*text, json::Spacing::indented, json::KeyOrder::as_written);
    return std::move(*laid);
  };
  // Built from the segments rather than from header and payload, which are moved into data below.
  std::string output = "[Header]\n" + shown(segments[0]) + "\n\n[Payload]\n" + shown(segments[1]) +
                       "\n\n[Signature]\n" + std::string(segments[2]);
  boost::json::object data;
  data["header"] = std::move(header);
  data["payload"] = std::move(payload);
  data["signature"] = segments[2];
  data["iat"] = claim_text(iat);
  data["nbf"] = claim_text(nbf);
  data["exp"] = claim_text(exp);
  data["status"] = status;
  // Constant, because no step here compares the signature with anything.
  data["signature_verified"] = false;
  return detail::make_output(std::move(output), std::move(data), {std::string(kJwtWarning)});
}

}  // namespace vuru::core::toolbox
