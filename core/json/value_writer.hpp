#pragma once
// ValueWriter: builds a boost::json::value from the same calls that Writer turns into text.
// Objects keep their members in the order written; a non-finite double becomes null.

#include <string>
#include <vector>

#include "core/json/sink.hpp"

namespace vuru::core::json {

class ValueWriter final : public Sink {
 public:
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

  // The value written so far (complete once every container is closed).
  boost::json::value take() { return std::move(root_); }

 private:
  // Puts `v` where the next value goes; gives its place for a container that stays open.
  boost::json::value* place(boost::json::value v);

  boost::json::value root_;
  std::vector<boost::json::value*> open_;
  std::string key_;
};

}  // namespace vuru::core::json
