#pragma once
// ValueSource: walks an already parsed boost::json::value the way a record reader expects an IPC
// argument to be read: object members in ascending byte order of their keys (so with several bad
// members the first by key is reported), skipped members not looked at, errors without a position.
// A boost::json int64 that is not negative counts as an unsigned integer.

#include <cstddef>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "core/json/source.hpp"

namespace vuru::core::json {

class ValueSource final : public Source {
 public:
  // `root` must outlive the source. `order` as_written visits members in the object's own order
  // (for values buffered from text, whose order matters to the reader).
  explicit ValueSource(const boost::json::value& root, MemberOrder order = MemberOrder::by_key) noexcept
      : pending_(&root), order_(order) {}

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
  Error fix_position(Error error) const override { return error; }

 private:
  struct Frame {
    const boost::json::array* array = nullptr;            // set for an array
    std::vector<const boost::json::key_value_pair*> members;  // an object's members in visit order
    std::size_t next = 0;
  };

  Result<const boost::json::value*, Error> take();
  void push_object(const boost::json::object& object);

  const boost::json::value* pending_;
  MemberOrder order_;
  std::vector<Frame> frames_;
};

// A deep copy whose objects have their members in ascending byte order of their keys.
boost::json::value sorted_by_key(const boost::json::value& value);

}  // namespace vuru::core::json
