// Webhook items: the raw item the service returns (JSON with Base64 headers and body) decoded for
// display, and the strict Base64 reader on its own (what it accepts it writes back identically).

#include <boost/beast/core/detail/base64.hpp>

#include "core/common/base64.hpp"
#include "core/json/json.hpp"
#include "core/webhook_inbox/item_records.hpp"
#include "core/webhook_inbox/webhook_inbox.hpp"
#include "fuzz/fuzz_target.hpp"

namespace webhook = vuru::core::webhook_inbox;

namespace {

std::string encode_base64(std::string_view bytes) {
  namespace b64 = boost::beast::detail::base64;
  std::string out(b64::encoded_size(bytes.size()), '\0');
  out.resize(b64::encode(out.data(), bytes.data(), bytes.size()));
  return out;
}

}  // namespace

VURU_FUZZ_TARGET(webhook_item) {
  const std::string_view text = vuru::fuzz::as_text(data, size);
  if (auto raw = vuru::core::json::from_text<webhook::WebhookInboxItemRawResponse>(text)) {
    (void)webhook::decode_item_raw(std::move(*raw));
  }
  if (auto bytes = vuru::core::base64_decode_canonical(text)) VURU_FUZZ_CHECK(encode_base64(*bytes) == text);
  return 0;
}
