#include "core/common/uuid_v7.hpp"

#include <gtest/gtest.h>

namespace vuru::core {
namespace {

TEST(UuidV7Test, CarriesTheTimeVersionAndVariant) {
  const Uuid id = uuid_v7_at(0x0123456789ABULL);
  const std::string text = id.to_string();
  EXPECT_EQ(text.substr(0, 13), "01234567-89ab");
  EXPECT_EQ(text[14], '7');
  EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
  EXPECT_NE(uuid_v7_at(0x0123456789ABULL), id) << "the rest is random";
}

TEST(UuidV7Test, LaterMillisecondsSortAfterEarlierOnes) {
  EXPECT_LT(uuid_v7_at(1'700'000'000'000), uuid_v7_at(1'700'000'000'001));
  EXPECT_EQ(new_uuid_v7().to_string()[14], '7');
}

}  // namespace
}  // namespace vuru::core
