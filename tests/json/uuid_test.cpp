// Uuid: the accepted text forms, the refused ones, and the written form.
#include "core/common/uuid.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace vuru::core {
namespace {

constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, AcceptedFormsGiveTheSameValue) {
  const std::string_view forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67E55044-10b1-426F-9247-bb680e5fe0c8",
  };
  for (auto text : forms) {
    auto id = Uuid::parse(text);
    ASSERT_TRUE(id) << text << ": " << id.error().reason;
    EXPECT_EQ(id->to_string(), kCanonical) << text;
  }
}

TEST(Uuid, RefusedForms) {
  const std::string_view forms[] = {
      "",
      "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",
      "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8",
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
      "67e55044-10b1-426f-9247-bb680e5fe0cg",
      "67e5504410b1-426f-9247-bb680e5fe0c8-",
      "67e55044_10b1_426f_9247_bb680e5fe0c8",
      "67e55044-10b1-426f-9247-bb680e5fe0c",
      "{67e5504410b1426f9247bb680e5fe0c8}",
      "67e5504410b1426f9247bb680e5fe0c\xc3\xa9",
  };
  for (auto text : forms) {
    auto id = Uuid::parse(text);
    ASSERT_FALSE(id) << text;
    EXPECT_FALSE(id.error().reason.empty());
  }
  EXPECT_EQ(Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0cg").error().reason,
            "invalid character `g` at position 36: expected a hexadecimal digit");
}

TEST(Uuid, NilAndRandom) {
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_TRUE(Uuid::parse("00000000-0000-0000-0000-000000000000")->is_nil());
  EXPECT_FALSE(Uuid::parse(kCanonical)->is_nil());

  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid id = Uuid::v4();
    EXPECT_EQ(id.to_string()[14], '4');                              // version
    EXPECT_NE(std::string_view("89ab").find(id.to_string()[19]), std::string_view::npos);  // variant
    EXPECT_TRUE(seen.insert(id).second);
  }
}

TEST(Uuid, OrderingFollowsTheBytes) {
  const Uuid low = Uuid::parse("00000000-0000-0000-0000-0000000000ff").value();
  const Uuid high = Uuid::parse("01000000-0000-0000-0000-000000000000").value();
  EXPECT_LT(low, high);
  EXPECT_EQ(Uuid::parse("{67E55044-10B1-426F-9247-BB680E5FE0C8}").value(), Uuid::parse(kCanonical).value());
}

}  // namespace
}  // namespace vuru::core
