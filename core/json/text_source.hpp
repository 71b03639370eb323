#pragma once
// TextSource: reads JSON text as it goes. Errors carry the line and column the reader had reached:
// the column counts the bytes consumed on the current line, so it is the 1-based column of the last
// consumed byte; faults found by looking at the next byte point at that byte. Arrays and objects
// nest at most kMaxNestingDepth levels, skipped values included.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/source.hpp"

namespace vuru::core::json {

class TextSource final : public Source {
 public:
  static constexpr int kMaxNestingDepth = 127;

  // `text` must outlive the source.
  explicit TextSource(std::string_view text) noexcept : text_(text) {}

  // Ends a whole-text read: only white space (space, tab, line feed, carriage return) may follow
  // the value, otherwise "trailing characters".
  Result<void, Error> finish();

  // Bytes consumed so far: a value read between two calls spans text()[before, offset()), white
  // space and a pending ":" before it included.
  std::size_t offset() const noexcept { return index_; }
  std::string_view text() const noexcept { return text_; }

  Result<ValueKind, Error> peek_kind() override;
  Result<std::string, Error> read_string(std::string_view expected) override;
  Result<bool, Error> read_bool(std::string_view expected) override;
  Result<Number, Error> read_number(std::string_view expected) override;
  Result<void, Error> read_unit(std::string_view expected) override;
  Result<bool, Error> take_null() override;
  Result<boost::json::value, Error> read_any(MemberOrder order) override;
  Result<void, Error> skip() override;
  Result<Compound, Error> begin_compound(std::string_view expected) override;
  Result<void, Error> begin_array(std::string_view expected) override;
  Result<void, Error> begin_object(std::string_view expected) override;
  Result<std::optional<std::string_view>, Error> next_key() override;
  Result<bool, Error> next_element() override;
  Result<void, Error> end_object() override;
  Result<void, Error> end_array() override;
  Error end_object_with(Error error) override;
  Error end_array_with(Error error) override;
  Result<std::size_t, Error> read_variant(std::span<const std::string_view> names) override;
  Error fix_position(Error error) const override;

 private:
  int peek_byte();  // after white space; -1 at the end
  Error error_at(std::size_t index, std::string message) const;
  Error error(std::string message) const;       // at the consumed position
  Error peek_error(std::string message) const;  // at the next byte
  Result<void, Error> value_start();
  Result<void, Error> enter_container();
  void leave_container();  // consumes the closing bracket of what enter_container opened
  // The ":" after a member's key (consumed), after white space.
  Result<void, Error> take_colon();
  // begin_array / begin_object: the value must open with `open`.
  Result<void, Error> begin_container(char open, std::string_view expected);
  // Steps over the "," before a container's next item. False at `close` (left unconsumed);
  // otherwise true with the item's first byte next. `first`: the container has yielded nothing yet.
  Result<bool, Error> next_item(bool& first, char close, std::string_view eof_inside,
                                std::string_view expected_separator);
  // next_item for an object, then the opening quote of the member's key (consumed).
  Result<bool, Error> next_member_start(bool& first);
  Result<void, Error> parse_ident(std::string_view rest);
  Result<Number, Error> parse_number(bool positive);
  Result<std::string_view, Error> parse_string(std::string& scratch);
  Result<void, Error> parse_escape(std::string& out);
  Result<void, Error> ignore_string();
  Result<void, Error> ignore_number();
  Result<void, Error> ignore_value();
  Result<boost::json::value, Error> parse_any(MemberOrder order);
  Result<std::uint16_t, Error> hex_escape();
  Error peek_invalid_type(std::string_view expected);
  Result<void, Error> finish_object();
  Result<void, Error> finish_array();

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = kMaxNestingDepth + 1;
  bool colon_pending_ = false;  // a key was read; its ":" comes before the value
  bool first_ = false;          // the innermost container has yielded nothing yet
  std::string scratch_;         // unescaped keys
};

}  // namespace vuru::core::json
