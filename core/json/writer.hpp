#pragma once
// Writer: compact JSON text, no white space anywhere. Strings are escaped as \" \\ \n \r \t \b \f,
// other control characters as \u00xx (lower-case hex); "/" and non-ASCII characters are written as
// they are. Doubles take the shortest form that reads back to the same value (1.0, 0.1, 1e21,
// 1.5e-7); a non-finite double is null.

#include <string>
#include <vector>

#include "core/json/sink.hpp"

namespace vuru::core::json {

class Writer final : public Sink {
 public:
  // Appends to `out`, which must outlive the writer.
  explicit Writer(std::string& out) noexcept : out_(out) {}

  void begin_object() override;
  void key(std::string_view key) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool value) override;
  void string(std::string_view text) override;
  void unsigned_integer(std::uint64_t value) override;
  void signed_integer(std::int64_t value) override;
  void floating(double value) override;
  void any(const boost::json::value& value) override;

 private:
  void separate();

  std::string& out_;
  std::vector<bool> has_items_;  // per open container: something was written into it
  bool after_key_ = false;
};

// Appends `text` as a JSON string (with the quotes).
void append_json_string(std::string& out, std::string_view text);

// `text` as one JSON string, quotes included: the string literal the code snippets write.
inline std::string json_string_literal(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace vuru::core::json
