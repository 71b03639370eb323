// The token-counting tool: counts, previews and cuts a text by the tokens of a built-in vocabulary.

#include <limits>

#include "core/common/text.hpp"
#include "core/toolbox/bpe_encoder.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

constexpr std::uint64_t kDefaultPreviewTokens = 200;
constexpr std::uint64_t kMinPreviewTokens = 10;
constexpr std::uint64_t kMaxPreviewTokens = 1000;
constexpr std::string_view kTokenCountWarning = "通用模型参考范围不代表 Claude、Gemini 或特定开源模型的官方计费结果";

// ⌈count × 125 ÷ 100⌉ with the product saturating.
std::uint64_t generic_estimate_max(std::uint64_t count) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Above kMax / 125 the product would wrap, so kMax itself is divided. A count of 10 gives 1250,
  // hence 12 plus 1 for the remainder, 13.
  const std::uint64_t product = count > kMax / 125 ? kMax : count * 125;
  return product / 100 + (product % 100 != 0 ? 1 : 0);
}

std::vector<std::uint32_t> kept_tokens(const std::vector<std::uint32_t>& tokens, bool truncate, std::uint64_t budget,
                                       std::string_view strategy) {
  const std::uint64_t n = tokens.size();
  if (!truncate || budget == 0 || budget >= n) return tokens;
  const auto m = static_cast<std::size_t>(budget);
  if (strategy == "head_tail") {
    // An odd budget gives its extra token to the head: 5 keeps three from the front and two from
    // the end. The parts cannot overlap, as together they are shorter than the input.
    const std::size_t tail = m / 2;
    const std::size_t head = m - tail;
    std::vector<std::uint32_t> kept(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(head));
    kept.insert(kept.end(), tokens.end() - static_cast<std::ptrdiff_t>(tail), tokens.end());
    return kept;
  }
  if (strategy == "tail") return {tokens.end() - static_cast<std::ptrdiff_t>(m), tokens.end()};
  // Any strategy name other than the two above ends here and keeps the head.
  return {tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(m)};
}

}  // namespace

CoreResult<ToolOutput> count_llm_tokens(std::string_view operation, std::string_view input,
                                        const boost::json::value& options) {
  const std::string name = detail::option_text(options, "tokenizer", "o200k_base");
  Vocabulary vocabulary{};
  if (name == "o200k_base") vocabulary = Vocabulary::o200k_base;
  else if (name == "cl100k_base") vocabulary = Vocabulary::cl100k_base;
  else return detail::fail("当前只支持 cl100k_base 和 o200k_base");
  const auto encoder = detail::BpeEncoder::shared(vocabulary);
  if (!encoder) return detail::fail("无法加载 " + name + " 分词器");

  const std::vector<std::uint32_t> tokens = encoder->encode(input);
  const std::uint64_t budget = detail::option_whole(options, "max_tokens").value_or(0);
  const std::string strategy = detail::option_text(options, "truncate_strategy", "head");
  const bool truncate = operation == "truncate";
  // This runs for each operation. Without truncation all tokens are kept, so truncated_text holds
  // the full decoded text and the check below applies to plain counting too.
  const std::vector<std::uint32_t> kept = kept_tokens(tokens, truncate, budget, strategy);
  std::string kept_text = encoder->decode(kept);
  // A token may hold only part of a character's bytes, so a cut between tokens can split a
  // character. The call then fails instead of returning broken text or moving the cut.
  if (!is_valid_utf8(kept_text)) return detail::fail("无法按 Token 边界还原文本");

  // Out-of-range requests are adjusted, not refused: 3 becomes 10 and 5000 becomes 1000.
  const std::uint64_t preview_limit =
      std::clamp(detail::option_whole(options, "preview_tokens").value_or(kDefaultPreviewTokens), kMinPreviewTokens,
                 kMaxPreviewTokens);
  boost::json::array preview;
  for (std::size_t i = 0; i < tokens.size() && i < preview_limit; ++i) {
    const std::string_view bytes = encoder->token_bytes(tokens[i]);
    boost::json::object item;
    item["id"] = tokens[i];
    // A token that is only a fragment of a character has no valid text of its own; it gets an
    // empty text and is still identified by its id.
    item["text"] = is_valid_utf8(bytes) ? bytes : std::string_view{};
    preview.push_back(std::move(item));
  }

  const std::uint64_t count = tokens.size();
  const std::size_t characters = count_scalar_values(input);
  // kept_text is copied here because it is moved into the data further down.
  std::string output = truncate ? kept_text
                                : "Tokenizer：" + name + "\nToken：" + std::to_string(count) + "\n字符：" +
                                      std::to_string(characters) + "\nUTF-8 字节：" + std::to_string(input.size());
  boost::json::object data;
  data["byte_count"] = input.size();
  data["character_count"] = characters;
  data["exact_scope"] = "OpenAI tokenizer encoding";
  data["generic_estimate_max"] = generic_estimate_max(count);
  data["generic_estimate_min"] = count;
  data["preview_truncated"] = preview_limit < count;
  data["token_count"] = count;
  data["token_preview"] = std::move(preview);
  data["tokenizer"] = name;
  // Compares what was kept, not what was asked for: a truncate call whose budget covers the whole
  // text reports false.
  data["truncated"] = kept.size() < tokens.size();
  data["truncated_text"] = std::move(kept_text);
  data["truncated_token_count"] = kept.size();
  return detail::make_output(std::move(output), std::move(data), {std::string(kTokenCountWarning)});
}

}  // namespace vuru::core::toolbox
