// Turns text into token ids and back by byte-pair merging against a table of ranks. from_table
// parses the table, fills the lookups in both directions and compiles the split pattern; shared
// does this once per vocabulary and hands out the same const encoder. encode cuts the text at
// special tokens, encode_ordinary splits the stretches between them with the pattern, and
// encode_piece merges each piece and appends its ids to one output vector. Match state lives in a
// Scratch made for each encode call, apart from the shared encoder. PCRE2 needs the code unit
// width defined before its header.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <limits>
#include <mutex>
#include <queue>

#include "core/toolbox/bpe_encoder.hpp"
#include "core/toolbox/tool_support.hpp"

namespace vuru::core::toolbox::detail {
namespace {

// Means "not a token". from_table refuses ranks this large, so no table entry can be mistaken for
// it.
constexpr std::uint32_t kNoRank = std::numeric_limits<std::uint32_t>::max();

// The published pre-split patterns with \s and \S spelt out as Unicode White_Space, which is what
// they mean; PCRE2's own \s leaves out U+0085. PCRE2 is used for the look-ahead in \s+(?!\S).
#define VURU_WS "\\t-\\r\\x{85}\\p{Z}"
// The order of the branches matters, as the first that matches wins. Digits go in threes, so
// "12345" splits into "123" and "45". The look-ahead branch gives back the last blank before a
// word: "a  b" splits into "a", " " and " b".
constexpr std::string_view kO200kPattern =
    "[^\\r\\n\\p{L}\\p{N}]?[\\p{Lu}\\p{Lt}\\p{Lm}\\p{Lo}\\p{M}]*[\\p{Ll}\\p{Lm}\\p{Lo}\\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?"
    "|[^\\r\\n\\p{L}\\p{N}]?[\\p{Lu}\\p{Lt}\\p{Lm}\\p{Lo}\\p{M}]+[\\p{Ll}\\p{Lm}\\p{Lo}\\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?"
    "|\\p{N}{1,3}"
    "| ?[^" VURU_WS "\\p{L}\\p{N}]+[\\r\\n/]*"
    "|[" VURU_WS "]*[\\r\\n]+"
    "|[" VURU_WS "]+(?![^" VURU_WS "])"
    "|[" VURU_WS "]+";
// Here a contraction is a piece of its own, so "don't" splits into "don" and "'t"; the pattern
// above keeps it as one piece.
constexpr std::string_view kCl100kPattern =
    "(?i:'s|'t|'re|'ve|'m|'ll|'d)"
    "|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+"
    "|\\p{N}{1,3}"
    "| ?[^" VURU_WS "\\p{L}\\p{N}]+[\\r\\n]*"
    "|[" VURU_WS "]*[\\r\\n]+"
    "|[" VURU_WS "]+(?![^" VURU_WS "])"
    "|[" VURU_WS "]+";
#undef VURU_WS

std::vector<std::pair<std::string, std::uint32_t>> special_tokens_of(Vocabulary vocabulary) {
  if (vocabulary == Vocabulary::o200k_base) return {{"<|endoftext|>", 199999}, {"<|endofprompt|>", 200018}};
  return {{"<|endoftext|>", 100257},
          {"<|fim_prefix|>", 100258},
          {"<|fim_middle|>", 100259},
          {"<|fim_suffix|>", 100260},
          {"<|endofprompt|>", 100276}};
}

std::string_view pattern_of(Vocabulary vocabulary) {
  return vocabulary == Vocabulary::o200k_base ? kO200kPattern : kCl100kPattern;
}

}  // namespace

struct BpeEncoder::Pattern {
  pcre2_code* code = nullptr;
  ~Pattern() { pcre2_code_free(code); }
};

// The match state of one encode call.
struct BpeEncoder::Scratch {
  // A JIT stack must not serve two matches at once, which is why each encode call makes its own.
  explicit Scratch(const pcre2_code* code)
      : match(pcre2_match_data_create_from_pattern(code, nullptr)),
        stack(pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr)),
        context(pcre2_match_context_create(nullptr)) {
    // If either allocation failed, matching goes on with PCRE2's default stack. A null match block
    // is dealt with in encode_ordinary.
    if (stack != nullptr && context != nullptr) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~Scratch() {
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(stack);
    pcre2_match_data_free(match);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  pcre2_match_data* match;
  pcre2_jit_stack* stack;
  pcre2_match_context* context;
};

BpeEncoder::BpeEncoder() = default;
BpeEncoder::~BpeEncoder() = default;

std::shared_ptr<const BpeEncoder> BpeEncoder::shared(Vocabulary vocabulary) {
  static std::mutex mutex;
  static std::shared_ptr<const BpeEncoder> encoders[2];
  static bool attempted[2] = {false, false};
  const auto slot = static_cast<std::size_t>(vocabulary);
  // Held through the whole build, so simultaneous first callers wait for one encoder instead of
  // each building it.
  std::lock_guard lock(mutex);
  if (!attempted[slot]) {
    // Set before building, so a table or pattern that from_table refuses gives null on later calls
    // too, without another try.
    attempted[slot] = true;
    encoders[slot] = from_table(embedded_vocabulary(vocabulary), pattern_of(vocabulary), special_tokens_of(vocabulary));
  }
  return encoders[slot];
}

// Each line is Base64 bytes, one space and a decimal rank: "IQ== 0" gives the byte "!" rank 0.
// Blank lines are skipped; a malformed line, a table without entries or a pattern that does not
// compile gives null.
std::unique_ptr<BpeEncoder> BpeEncoder::from_table(std::string_view table, std::string_view split_pattern,
                                                   std::vector<std::pair<std::string, std::uint32_t>> special_tokens) {
  std::unique_ptr<BpeEncoder> encoder(new BpeEncoder());
  struct Span {
    std::size_t offset;
    std::size_t size;
    std::uint32_t rank;
  };
  // Offsets rather than views, because storage_ may move its bytes each time it grows; views are
  // taken once the loop has ended.
  std::vector<Span> spans;
  std::uint32_t max_rank = 0;
  std::size_t at = 0;
  while (at < table.size()) {
    std::size_t end = table.find('\n', at);
    if (end == std::string_view::npos) end = table.size();
    const std::string_view line = table.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space + 1 == line.size()) return nullptr;
    std::uint64_t rank = 0;
    for (char c : line.substr(space + 1)) {
      if (c < '0' || c > '9') return nullptr;
      rank = rank * 10 + static_cast<std::uint64_t>(c - '0');
      // Testing after each digit keeps the sum far below 64-bit overflow, however long the number
      // is.
      if (rank >= kNoRank) return nullptr;
    }
    auto bytes = base64_decode(line.substr(0, space), Base64Alphabet::standard, true);
    if (!bytes || bytes->empty()) return nullptr;
    spans.push_back({encoder->storage_.size(), bytes->size(), static_cast<std::uint32_t>(rank)});
    encoder->storage_ += *bytes;
    max_rank = std::max(max_rank, static_cast<std::uint32_t>(rank));
  }
  if (spans.empty()) return nullptr;

  encoder->special_ = std::move(special_tokens);
  // Special ids can lie beyond the table's highest rank, so they count towards the size of
  // by_rank_. Ids that nobody fills keep an empty entry.
  for (const auto& [text, id] : encoder->special_) max_rank = std::max(max_rank, id);
  encoder->by_rank_.resize(static_cast<std::size_t>(max_rank) + 1);
  encoder->ranks_.reserve(spans.size());
  const std::string_view storage = encoder->storage_;
  for (const Span& span : spans) {
    const std::string_view bytes = storage.substr(span.offset, span.size);
    encoder->by_rank_[span.rank] = bytes;
    encoder->ranks_.emplace(bytes, span.rank);
  }
  for (const auto& [text, id] : encoder->special_) encoder->by_rank_[id] = text;

  int error = 0;
  PCRE2_SIZE offset = 0;
  encoder->pattern_ = std::make_unique<Pattern>();
  encoder->pattern_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(split_pattern.data()), split_pattern.size(),
                                          PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  if (encoder->pattern_->code == nullptr) return nullptr;
  // Without JIT support the interpreter runs the same pattern, only slower.
  (void)pcre2_jit_compile(encoder->pattern_->code, PCRE2_JIT_COMPLETE);
  return encoder;
}

std::uint32_t BpeEncoder::rank_of(std::string_view bytes) const noexcept {
  const auto found = ranks_.find(bytes);
  return found == ranks_.end() ? kNoRank : found->second;
}

// An id that is out of range or unassigned yields no bytes, so decode passes over it without an
// error.
std::string_view BpeEncoder::token_bytes(std::uint32_t token) const noexcept {
  return token < by_rank_.size() ? by_rank_[token] : std::string_view{};
}

std::string BpeEncoder::decode(std::span<const std::uint32_t> tokens) const {
  std::string out;
  for (std::uint32_t token : tokens) out += token_bytes(token);
  return out;
}

std::vector<std::uint32_t> BpeEncoder::encode(std::string_view text) const {
  std::vector<std::uint32_t> out;
  Scratch scratch(pattern_->code);
  // The next occurrence of each special token at or after `from` (npos when none is left).
  std::vector<std::size_t> next(special_.size(), 0);
  std::size_t from = 0;
  for (std::size_t i = 0; i < special_.size(); ++i) next[i] = text.find(special_[i].first);
  for (;;) {
    std::size_t best = std::string_view::npos;
    std::size_t which = 0;
    for (std::size_t i = 0; i < special_.size(); ++i) {
      // A position is searched again only once it falls behind `from`, so a token that does not
      // occur costs one scan of the text rather than one per round.
      if (next[i] != std::string_view::npos && next[i] < from) next[i] = text.find(special_[i].first, from);
      // npos is the largest value, so an absent token never wins; on a tie the token listed first
      // stays. For "a<|endoftext|>b", best is 1 and `from` becomes 14, leaving "b" for the call
      // after the loop.
      if (next[i] < best) best = next[i], which = i;
    }
    if (best == std::string_view::npos) break;
    encode_ordinary(text.substr(from, best - from), scratch, out);
    out.push_back(special_[which].second);
    from = best + special_[which].first.size();
  }
  encode_ordinary(text.substr(from), scratch, out);
  return out;
}

void BpeEncoder::encode_ordinary(std::string_view text, Scratch& scratch, std::vector<std::uint32_t>& out) const {
  if (text.empty()) return;
  if (scratch.match == nullptr) {
    encode_piece(text, out);
    return;
  }
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    // The flag turns off PCRE2's own check, so callers must pass valid UTF-8. Matching starts at
    // `at` within the whole text, so the reported offsets count from its beginning.
    const int rc = pcre2_match(pattern_->code, subject, text.size(), at, PCRE2_NO_UTF_CHECK, scratch.match,
                               scratch.context);
    if (rc < 0) {
      // Every character matches some branch of the patterns, so this only follows an engine limit;
      // the rest is then merged as one piece rather than lost.
      encode_piece(text.substr(at), out);
      break;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(scratch.match);
    const std::size_t start = ovector[0];
    const std::size_t end = ovector[1];
    if (start > at) encode_piece(text.substr(at, start - at), out);
    if (end <= start) {
      // No branch matches empty text; step over one character should an engine ever report it.
      const std::size_t length = utf8_shape_at(text, start).length;
      encode_piece(text.substr(start, length), out);
      at = start + length;
      continue;
    }
    encode_piece(text.substr(start, end - start), out);
    at = end;
  }
}

void BpeEncoder::encode_piece(std::string_view piece, std::vector<std::uint32_t>& out) const {
  if (const std::uint32_t whole = rank_of(piece); whole != kNoRank) {
    out.push_back(whole);
    return;
  }
  // Parts are runs of bytes [start, next_start); each pair of neighbours has the rank of its merged
  // bytes. A heap orders the pairs by (rank, start), so the lowest rank merges first and the
  // leftmost wins a tie. Entries outlived by a merge are recognised by their recorded end.
  const std::size_t n = piece.size();
  std::vector<std::size_t> next(n), prev(n);
  std::vector<bool> alive(n, true);
  // n marks "no neighbour" in both directions: prev of the first part and next of the last.
  for (std::size_t i = 0; i < n; ++i) next[i] = i + 1, prev[i] = i == 0 ? n : i - 1;

  struct Pair {
    std::uint32_t rank;
    std::size_t start;
    std::size_t end;  // end of the right part when the entry was made
    bool operator>(const Pair& other) const noexcept {
      return rank != other.rank ? rank > other.rank : start > other.start;
    }
  };
  std::priority_queue<Pair, std::vector<Pair>, std::greater<>> heap;
  // Queues the part at `start` with its right neighbour. Pairs whose joined bytes are no token are
  // left out, so the heap runs dry exactly when nothing more can merge.
  const auto push_pair = [&](std::size_t start) {
    if (start >= n || next[start] >= n) return;
    const std::size_t end = next[next[start]];
    const std::uint32_t rank = rank_of(piece.substr(start, end - start));
    if (rank != kNoRank) heap.push({rank, start, end});
  };
  // Suppose "bc" has rank 4, "ab" has rank 5 and "abc" has none. "bc" merges first, the entry for
  // "ab" then no longer matches its recorded end, and the result is "a", "bc".
  for (std::size_t i = 0; i + 1 < n; ++i) push_pair(i);

  while (!heap.empty()) {
    const Pair top = heap.top();
    heap.pop();
    // Skips an entry whose left part was absorbed, has no right neighbour any more, or now ends
    // elsewhere. If the end still agrees, the entry covers the same bytes and its rank holds.
    if (!alive[top.start] || next[top.start] >= n || next[next[top.start]] != top.end) continue;
    const std::size_t right = next[top.start];
    alive[right] = false;
    next[top.start] = next[right];
    if (next[right] < n) prev[next[right]] = top.start;
    // The merged part has new neighbours' ranks on both sides, so both pairs are queued afresh;
    // their old entries stay in the heap until the test above drops them.
    if (prev[top.start] < n) push_pair(prev[top.start]);
    push_pair(top.start);
  }
  // Merged parts have a rank because only ranked pairs are queued. A byte left alone relies on the
  // table listing it as a one-byte token.
  for (std::size_t i = 0; i < n; i = next[i]) out.push_back(rank_of(piece.substr(i, next[i] - i)));
}

}  // namespace vuru::core::toolbox::detail
