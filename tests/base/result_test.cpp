// Result: a value made in place, which is neither copied nor moved on its way in.

#include "base/result.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vuru {
namespace {

// Neither copied nor moved: a Result can hold it only when it makes it in place.
struct Pinned {
  Pinned(int n, std::string t) : number{n}, text{std::move(t)} {}
  Pinned(const Pinned&) = delete;
  Pinned& operator=(const Pinned&) = delete;
  int number;
  std::string text;
};

TEST(ResultTest, MakesItsValueInPlace) {
  Result<Pinned, std::string> made{std::in_place, 7, "seven"};
  ASSERT_TRUE(made);
  made->text += "!";
  EXPECT_EQ(made->number, 7);
  EXPECT_EQ(made->text, "seven!");
}

}  // namespace
}  // namespace vuru
