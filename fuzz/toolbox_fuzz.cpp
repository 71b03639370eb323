// The toolbox: a toolbox_execute request as the front end sends it (JSON), run through the
// dispatcher with a blocking pool and no exchange-rate cache (nothing leaves the machine). Covers
// every tool's parser, the picture and QR decoders and the PEM, X.509 and RSA readers. A response
// is always writable as JSON.
//
// Each input has a pool of its own: OpenSSL keeps per-thread state (its error queue) that it frees
// only when the thread ends, so threads that outlived the input would show as a leak of every
// input that first used OpenSSL on them.

#include <memory>

#include "core/json/json.hpp"
#include "core/toolbox/tool_pool.hpp"
#include "fuzz/fuzz_target.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace tb = vuru::core::toolbox;

VURU_FUZZ_TARGET(toolbox) {
  auto request = vuru::core::json::from_text<tb::ToolboxExecuteRequest>(vuru::fuzz::as_text(data, size));
  if (!request) return 0;
  const tb::ToolboxContext context{nullptr, std::make_shared<tb::ToolPool>(2)};
  auto response = vuru::test::toolbox::run(*request, context);
  if (response) VURU_FUZZ_CHECK(vuru::core::json::to_text(*response).has_value());
  return 0;
}
