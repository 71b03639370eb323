#pragma once
// What every redaction of core/credentials gives back: the new text and how many values it hid.

#include <cstdint>
#include <string>

namespace vuru::core::credentials {

struct Redacted {
  std::string text;
  std::uint64_t count = 0;
};

// Whether a value under a credential name that is plainly no secret by its shape
// (is_plain_credential_text in core/credentials/values.hpp) stays shown: the portal keeps such
// values, the capture's safe copies hide every one.
enum class PlainValues { hidden, kept };

}  // namespace vuru::core::credentials
