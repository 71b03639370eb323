#pragma once
// The last text a pure check passed on one thread. A worker's requests for one domain carry the
// same hosts, source address and target, so a check that holds one of these per thread
// (thread_local) runs once per distinct text in a row, not once per request.

#include <string>
#include <string_view>

namespace vuru::core::tunnel_common {

class PassedText {
 public:
  // Whether `text` is, byte for byte, the text last kept.
  bool holds(std::string_view text) const noexcept { return kept_ && text == text_; }
  void keep(std::string_view text) {
    kept_ = false;
    text_.assign(text);
    kept_ = true;
  }

 private:
  std::string text_;
  bool kept_ = false;
};

}  // namespace vuru::core::tunnel_common
