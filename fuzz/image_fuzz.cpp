// Pictures: the bytes of an image file as a user picks or pastes it. First byte 0: through the
// readers the toolbox and the avatar checks use (the format by its signature, the header's size,
// the decode to grey under the toolbox's limits); what decodes has the header's size and one grey
// byte per pixel, and no more pixels than its bytes can stand for. First byte 1: the same bytes as a data URI to the QR decoder and the picture
// Base64 tool, as the front end sends them.

#include <memory>
#include <string>

#include "core/common/base64.hpp"
#include "core/image/image.hpp"
#include "core/json/json.hpp"
#include "core/toolbox/tool_pool.hpp"
#include "core/toolbox/tool_parts.hpp"
#include "core/toolbox/tool_support.hpp"
#include "fuzz/fuzz_target.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace image = vuru::core::image;
namespace tb = vuru::core::toolbox;

namespace {

void decode_picture(std::string_view bytes) {
  const auto sniffed = image::sniff_image(bytes);
  if (!sniffed || !sniffed->is_supported) return;
  const auto size = image::read_image_size(sniffed->format, bytes);
  const auto picture = image::decode_grey(sniffed->format, bytes, tb::kToolDecodeLimits);
  if (!picture) return;
  // Nothing decodes whose header does not read, or beyond the limits the header was checked against.
  VURU_FUZZ_CHECK(size.has_value());
  VURU_FUZZ_CHECK(image::within_decode_limits(*size, tb::kToolDecodeLimits));
  VURU_FUZZ_CHECK(picture->width == size->width && picture->height == size->height);
  VURU_FUZZ_CHECK(picture->pixels.size() == std::size_t{picture->width} * picture->height);
  // No reader lets a byte stand for more than the densest coding it accepts.
  VURU_FUZZ_CHECK(std::uint64_t{picture->width} * picture->height <= bytes.size() * 65536);
}

void run_tools(std::string_view bytes) {
  const std::string uri = "data:image/png;base64," + vuru::core::base64_encode(bytes);
  // A pool of its own per input, as in the toolbox target (OpenSSL's per-thread state).
  const tb::ToolboxContext context{nullptr, std::make_shared<tb::ToolPool>(2)};
  for (const auto& [tool, operation] : {std::pair{"qr_code", "decode"}, std::pair{"image_base64", "inspect"}}) {
    auto response = vuru::test::toolbox::run(vuru::test::toolbox::make_request(tool, operation, uri), context);
    if (response) VURU_FUZZ_CHECK(vuru::core::json::to_text(*response).has_value());
  }
}

}  // namespace

VURU_FUZZ_TARGET(image) {
  if (size == 0) return 0;
  const std::string_view bytes = vuru::fuzz::as_text(data + 1, size - 1);
  if (data[0] == 0) decode_picture(bytes);
  if (data[0] == 1) run_tools(bytes);
  return 0;
}
