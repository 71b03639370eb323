// A group of members declared once as a record of its own and listed in place by other records:
// its members read and write as members of the outer record, in the outer record's order.
#include "core/json/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/parse.hpp>

namespace vuru::core::json::test {
namespace {

struct Signer {
  std::string key;
  std::optional<std::string> label;
  static constexpr std::string_view json_name = "Signer";
  static constexpr auto json_fields = std::make_tuple(field("key", &Signer::key), field("label", &Signer::label));
};

// The group stands between two members of its own record.
struct Signed {
  std::string name;
  Signer signer;
  std::uint32_t version = 0;
  static constexpr std::string_view json_name = "Signed";
  static constexpr auto json_fields = std::tuple_cat(std::make_tuple(field("name", &Signed::name)),
                                                     embedded(&Signed::signer),
                                                     std::make_tuple(field("version", &Signed::version)));
};

TEST(EmbeddedField, WritesTheGroupInPlace) {
  EXPECT_EQ(to_text(Signed{"n", {"k", std::nullopt}, 2}).value(), R"({"name":"n","key":"k","label":null,"version":2})");
  const auto value = to_value(Signed{"n", {"k", "l"}, 2}).value();
  EXPECT_EQ(value, boost::json::parse(R"({"name":"n","key":"k","label":"l","version":2})"));
}

TEST(EmbeddedField, ReadsTheGroupByKeyAndByPosition) {
  for (const std::string body : {R"({"version":2,"key":"k","name":"n"})", R"(["n","k",null,2])"}) {
    auto read = from_text<Signed>(body);
    ASSERT_TRUE(read) << body << ": " << read.error().text();
    EXPECT_EQ(read->name, "n");
    EXPECT_EQ(read->signer.key, "k");
    EXPECT_EQ(read->signer.label, std::nullopt);
    EXPECT_EQ(read->version, 2u);
  }
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {R"({"name":"n","version":2})", "missing field `key` at line 1 column 24"},
      {R"({"name":"n","key":"k","key":"j","version":2})", "duplicate field `key` at line 1 column 27"},
      {R"(["n","k"])", "invalid length 2, expected struct Signed with 4 elements at line 1 column 9"},
  };
  for (const auto& c : cases) {
    auto read = from_text<Signed>(c.body);
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error().text(), c.error);
  }
}

}  // namespace
}  // namespace vuru::core::json::test
