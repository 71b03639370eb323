#pragma once

#include <string_view>

namespace vuru::core::api {

// The built-in public root certificates (PEM, concatenated), trusted by the gRPC channel.
std::string_view web_pki_roots_pem();

}  // namespace vuru::core::api
