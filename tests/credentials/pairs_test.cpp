// Credential pairs of a form or a query: the value of each pair with a credential name (read
// form-decoded) is hidden, every other byte stays; an empty value has nothing to hide.

#include "core/credentials/text.hpp"

#include <gtest/gtest.h>

namespace vuru::core::credentials {
namespace {

TEST(CredentialPairs, HidesTheValuesOfCredentialPairs) {
  const struct {
    std::string_view pairs;
    PlainValues plain;
    std::string_view expected;
    std::uint64_t count;
  } cases[] = {
      {"a=1&token=x&password=&Api%2DKey=k&&flag", PlainValues::hidden, "a=1&token=M&password=&Api%2DKey=M&&flag", 2},
      {"token_type=bearer&token=t-1&secrets=read", PlainValues::hidden, "token_type=M&token=M&secrets=M", 3},
      {"token_type=bearer&token=t-1&secrets=read", PlainValues::kept, "token_type=bearer&token=M&secrets=read", 1},
      {"next_token=eyJ9&password=sunshine", PlainValues::kept, "next_token=eyJ9&password=M", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pairs);
    const Redacted redacted = redact_pairs(c.pairs, "M", c.plain);
    EXPECT_EQ(redacted.text, c.expected);
    EXPECT_EQ(redacted.count, c.count);
  }
}

}  // namespace
}  // namespace vuru::core::credentials
