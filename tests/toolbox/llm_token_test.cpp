/*
 * Checks token counting, previews and truncation in the llm_token tool for its two vocabularies,
 * o200k_base (the default) and cl100k_base. Every test sends a request through run with its
 * options as JSON text, so the encoder is judged only by what the response shows. Token ids are
 * read from the token_preview list, which has a size limit; longer inputs are therefore checked by
 * their count. Expected ids and counts belong to one vocabulary and do not carry over to the
 * other.
 */
#include "core/toolbox/toolbox.hpp"

#include <gtest/gtest.h>

#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

// Returns the ids in preview order. They are the complete encoding only if the preview was not
// cut.
std::vector<std::uint32_t> preview_ids(const tb::ToolboxExecuteResponse& response) {
  std::vector<std::uint32_t> ids;
  for (const auto& item : member(response.data, "token_preview").as_array())
    ids.push_back(static_cast<std::uint32_t>(item.as_object().at("id").to_number<std::uint64_t>()));
  return ids;
}

// Asks for 1000 preview tokens, the most the tool shows, so a text must stay within that for the
// list to be whole. The tokenizer name is pasted into the JSON unescaped and must hold no quotes
// or backslashes.
std::vector<std::uint32_t> tokens_of(std::string_view text, std::string_view tokenizer) {
  auto response =
      run(make_request("llm_token", "count", text, "",
                       std::string(R"({"preview_tokens":1000,"tokenizer":")") + std::string(tokenizer) + "\"}"));
  // ASSERT_TRUE returns without a value and cannot be used in a function that returns one. The
  // failure is recorded here and an empty list is handed back.
  EXPECT_TRUE(response) << failure_of(response);
  return response ? preview_ids(*response) : std::vector<std::uint32_t>{};
}

// Token lists of the published package itself (tiktoken 1.0.22 under node, every special allowed).
TEST(LlmTokenTest, EncodingMatchesThePublishedTokenizer) {
  struct Case {
    const char* text;
    std::vector<std::uint32_t> o200k;
    std::vector<std::uint32_t> cl100k;
  };
  // Special tokens written in the text are encoded as one id, but only where the vocabulary has
  // them: <|fim_prefix|> is the single id 100258 in cl100k_base and six ordinary tokens in
  // o200k_base. Characters that are invisible or easily confused are written as escapes to keep
  // the input exact.
  const Case cases[] = {
      {"hello world", {24912, 2375}, {15339, 1917}},
      {"<|endoftext|>", {199999}, {100257}},
      {"你好，世界！", {177519, 979, 28428, 3393}, {57668, 53901, 3922, 3574, 244, 98220, 6447}},
      {"Hello, World! It's 2024.\n\n  def f(x):\n\treturn x**2  ",
       {13225, 11, 5922, 0, 7744, 220, 1323, 19, 364, 220, 1056, 285, 4061, 1883, 1393, 1215, 410, 17, 256},
       {9906, 11, 4435, 0, 1102, 596, 220, 2366, 19, 382, 220, 711, 282, 2120, 997, 862, 865, 334, 17, 256}},
      {"   multiple   spaces\r\n\r\nand\u3000ideographic\u0085nel",
       {256, 7598, 256, 18608, 1414, 427, 1397, 617, 19045, 126, 227, 10085},
       {256, 5361, 256, 12908, 881, 438, 23249, 95107, 126, 227, 8301}},
      {"I'LL we've THEY'RE \u017F", {40, 6, 7454, 24716, 95381, 6, 1099, 20757, 123},
       {40, 6, 4178, 584, 3077, 63593, 95253, 27006, 123}},
      {"12345678901 3.14159 \u00BD \u2154", {7633, 19354, 29338, 2290, 220, 18, 13, 16926, 4621, 220, 27124, 220, 25371, 242},
       {4513, 10961, 16474, 1721, 220, 18, 13, 9335, 2946, 220, 27154, 220, 71567, 242}},
      {"<|fim_prefix|>abc<|endofprompt|>", {27, 91, 103473, 33197, 91, 29, 26682, 200018}, {100258, 13997, 100276}},
      {"emoji \U0001F389\U0001F44D\U0001F3FD caf\u00E9 na\u00EFve", {75339, 139786, 231, 82514, 52622, 121, 30469, 153475, 737},
       {38623, 11410, 236, 231, 9468, 239, 235, 9468, 237, 121, 53050, 95980, 588}},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", {117525, 117525, 117525, 117525, 117525, 117525},
       {70540, 70540, 70540, 70540, 70540, 70540}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokens_of(c.text, "o200k_base"), c.o200k);
    EXPECT_EQ(tokens_of(c.text, "cl100k_base"), c.cl100k);
  }
}

// The six characters take three bytes each in UTF-8, hence 18 bytes, and o200k_base needs 4 tokens
// for them. The empty operation counts, and truncated_text then holds the whole input.
TEST(LlmTokenTest, CountingReportsTheTextAndItsTokens) {
  auto response = run(make_request("llm_token", "", "你好，世界！"));
  ASSERT_TRUE(response) << failure_of(response);
  EXPECT_EQ(response->output, "Tokenizer：o200k_base\nToken：4\n字符：6\nUTF-8 字节：18");
  const auto& data = response->data;
  EXPECT_EQ(keys_of(data), (std::vector<std::string>{"byte_count", "character_count", "exact_scope",
                                                     "generic_estimate_max", "generic_estimate_min", "preview_truncated",
                                                     "token_count", "token_preview", "tokenizer", "truncated",
                                                     "truncated_text", "truncated_token_count"}));
  EXPECT_EQ(text_of(data, "exact_scope"), "OpenAI tokenizer encoding");
  EXPECT_EQ(number_of(data, "generic_estimate_min"), 4);
  EXPECT_EQ(number_of(data, "generic_estimate_max"), 5);
  EXPECT_EQ(text_of(data, "truncated_text"), "你好，世界！");
  EXPECT_EQ(member(data, "truncated"), false);
  EXPECT_EQ(response->warnings, std::vector<std::string>{"通用模型参考范围不代表 Claude、Gemini 或特定开源模型的官方计费结果"});
  // Each preview entry decodes its token alone; a token that is only part of a character shows "".
  EXPECT_EQ(compact(member(data, "token_preview")),
            R"([{"id":177519,"text":"你好"},{"id":979,"text":"，"},{"id":28428,"text":"世界"},{"id":3393,"text":"！"}])");

  auto cl100k = run(make_request("llm_token", "", "你好，世界！", "", R"({"tokenizer":"cl100k_base"})"));
  ASSERT_TRUE(cl100k);
  EXPECT_EQ(cl100k->output, "Tokenizer：cl100k_base\nToken：7\n字符：6\nUTF-8 字节：18");
  // Entries 3 and 4, the ids 3574 and 244, share the bytes of one character, so neither decodes to
  // text alone.
  const auto& split = member(cl100k->data, "token_preview").as_array();
  EXPECT_EQ(split[3].as_object().at("text"), "") << "token 3574 is the first bytes of 世";
}

// Empty text is a valid request, not an error. The upper estimate stays at 0, so rounding up does
// not turn nothing into one token.
TEST(LlmTokenTest, EmptyInput) {
  auto response = run(make_request("llm_token", "", ""));
  ASSERT_TRUE(response) << failure_of(response);
  const auto& data = response->data;
  for (const char* key : {"token_count", "character_count", "byte_count", "generic_estimate_max", "truncated_token_count"})
    EXPECT_EQ(number_of(data, key), 0) << key;
  EXPECT_TRUE(member(data, "token_preview").as_array().empty());
  EXPECT_EQ(member(data, "preview_truncated"), false);
  EXPECT_EQ(text_of(data, "truncated_text"), "");
}

TEST(LlmTokenTest, EstimatesRoundTheQuarterUp) {
  struct Case {
    const char* text;
    long long min;
    long long max;
  };
  // "hello world" is 2 tokens, "hello world hello" 3, "a b c d" 4.
  for (const Case& c : {Case{"hello world", 2, 3}, Case{"hello world hello", 3, 4}, Case{"a b c d", 4, 5}}) {
    auto response = run(make_request("llm_token", "", c.text));
    ASSERT_TRUE(response);
    EXPECT_EQ(number_of(response->data, "generic_estimate_min"), c.min) << c.text;
    EXPECT_EQ(number_of(response->data, "generic_estimate_max"), c.max) << c.text;
  }
}

TEST(LlmTokenTest, TruncationStrategies) {
  // Ten tokens: " a" repeated after the first "a".
  const std::string text = "a b c d e f g h i j";
  auto all = run(make_request("llm_token", "", text));
  ASSERT_TRUE(all);
  // The table below relies on one token per letter; if that fails, its cases mean nothing, so the
  // test stops here.
  ASSERT_EQ(number_of(all->data, "token_count"), 10);

  struct Case {
    const char* options;
    const char* kept;
    long long count;
  };
  // The default keeps the head. head_tail gives the odd token to the head: a budget of 5 keeps "a
  // b c" and " i j", and a budget of 1 keeps only "a". A tail begins with a space because the
  // space is part of the token. An unknown strategy such as "Tail" acts as head, and a budget of 0
  // or one given as a string cuts nothing.
  const Case cases[] = {
      {R"({"max_tokens":3})", "a b c", 3},
      {R"({"max_tokens":3,"truncate_strategy":"tail"})", " h i j", 3},
      {R"({"max_tokens":5,"truncate_strategy":"head_tail"})", "a b c i j", 5},
      {R"({"max_tokens":1,"truncate_strategy":"head_tail"})", "a", 1},
      {R"({"max_tokens":3,"truncate_strategy":"Tail"})", "a b c", 3},
      {R"({"max_tokens":10})", "a b c d e f g h i j", 10},
      {R"({"max_tokens":50})", "a b c d e f g h i j", 10},
      {R"({"max_tokens":0})", "a b c d e f g h i j", 10},
      {R"({"max_tokens":"3"})", "a b c d e f g h i j", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    auto response = run(make_request("llm_token", "truncate", text, "", c.options));
    ASSERT_TRUE(response) << failure_of(response);
    EXPECT_EQ(response->output, c.kept);
    EXPECT_EQ(text_of(response->data, "truncated_text"), c.kept);
    EXPECT_EQ(number_of(response->data, "truncated_token_count"), c.count);
    // The whole text is ten tokens, so a smaller kept count is the same as having been cut. A
    // budget of exactly 10 must not report a cut.
    EXPECT_EQ(member(response->data, "truncated"), c.count < 10);
    EXPECT_EQ(number_of(response->data, "token_count"), 10) << "the count is of the whole input";
  }
  // Counting never cuts, whatever the budget.
  auto counted = run(make_request("llm_token", "count", text, "", R"({"max_tokens":3})"));
  ASSERT_TRUE(counted);
  EXPECT_EQ(member(counted->data, "truncated"), false);
  EXPECT_EQ(text_of(counted->data, "truncated_text"), text);
}

// The whole request fails and no damaged text is returned. The preview is more lenient: it shows
// such a partial token as an empty string.
TEST(LlmTokenTest, ACutInsideACharacterFails) {
  // Under cl100k_base, 世 is two tokens; keeping the first alone leaves half a character.
  EXPECT_EQ(
      failure_of(run(make_request("llm_token", "truncate", "世", "", R"({"tokenizer":"cl100k_base","max_tokens":1})"))),
      "无法按 Token 边界还原文本");
}

// A positive request is held between 10 and 1000, so 3 shows 10 and 5000 shows 1000. A missing or
// negative value gives the default of 200; -4 is not raised to 10. The text has to exceed 1000
// tokens for every case to be cut.
TEST(LlmTokenTest, PreviewLimitIsClamped) {
  std::string text;
  for (int i = 0; i < 1200; ++i) text += " x";
  struct Case {
    const char* options;
    std::size_t shown;
  };
  for (const Case& c : {Case{R"({"preview_tokens":3})", 10}, Case{R"({"preview_tokens":5000})", 1000},
                        Case{"null", 200}, Case{R"({"preview_tokens":-4})", 200}}) {
    auto response = run(make_request("llm_token", "", text, "", c.options));
    ASSERT_TRUE(response);
    EXPECT_EQ(member(response->data, "token_preview").as_array().size(), c.shown) << c.options;
    EXPECT_EQ(member(response->data, "preview_truncated"), true);
  }
  auto few = run(make_request("llm_token", "", "a b c d e f g h i j", "", R"({"preview_tokens":10})"));
  ASSERT_TRUE(few);
  EXPECT_EQ(member(few->data, "preview_truncated"), false) << "ten tokens fit a preview of ten";
}

// Names must match exactly, including case, and an empty name is refused rather than replaced by
// the default. Only a value of another JSON type is treated as if the option were absent.
TEST(LlmTokenTest, OnlyTheTwoVocabulariesAreOffered) {
  for (const char* options : {R"({"tokenizer":"p50k_base"})", R"({"tokenizer":""})", R"({"tokenizer":"O200K_BASE"})"})
    EXPECT_EQ(failure_of(run(make_request("llm_token", "", "x", "", options))), "当前只支持 cl100k_base 和 o200k_base")
        << options;
  EXPECT_TRUE(run(make_request("llm_token", "", "x", "", R"({"tokenizer":5})"))) << "a non-string keeps the default";
}

// A run of one letter has no boundary to split at, so the byte-pair merge has to handle it as one
// piece. This is its worst case for speed, and the expected count is simply half the letters.
TEST(LlmTokenTest, LongRunsStayFast) {
  // One piece of twenty thousand letters: "qq" (8127) ten thousand times, as the package counts it.
  auto twenty = run(make_request("llm_token", "", std::string(20'000, 'q')));
  ASSERT_TRUE(twenty) << failure_of(twenty);
  EXPECT_EQ(number_of(twenty->data, "token_count"), 10'000);
  EXPECT_EQ(member(twenty->data, "token_preview").as_array()[0].as_object().at("id"), 8127);
  // A million: the merge must not be quadratic.
  auto million = run(make_request("llm_token", "", std::string(1'000'000, 'q')));
  ASSERT_TRUE(million) << failure_of(million);
  EXPECT_EQ(number_of(million->data, "token_count"), 500'000);
}

}  // namespace
}  // namespace vuru::test::toolbox
