/*
 * Reads one YAML document into a JSON value straight from yaml-cpp's parser events, without
 * building a YAML node tree. parse_yaml feeds the text to the parser, which calls ValueBuilder;
 * that keeps a stack of open containers and places each finished node into its parent or makes it
 * the root. Scalars go through the resolve functions, which choose null, boolean, number or text.
 * Nodes, scalar bytes and nesting are checked while events arrive, so a document that grows
 * through aliases is stopped before the copy is made. Failures in the builder are thrown through
 * the parser and become the returned message.
 */
#include "core/document_exchange/yaml_reader.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <istream>
#include <optional>
#include <streambuf>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/common/utf8.hpp"
#include "core/document_exchange/values.hpp"

namespace vuru::core::document_exchange {
namespace {

// A read-only stream buffer over bytes the caller keeps alive.
class ViewBuffer : public std::streambuf {
 public:
  explicit ViewBuffer(std::string_view text) {
    // setg() wants non-const pointers; the buffer sets up a get area only, and the bytes are just
    // read.
    auto* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

// Thrown by ValueBuilder to leave the parser from inside an event. It does not derive from
// std::exception, so parse_yaml catches it by its own type.
struct YamlFault {
  std::string message;
};

std::string at_mark(std::string message, const YAML::Mark& mark) {
  if (mark.line >= 0) {
    message += " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
  }
  return message;
}

bool all_of_chars(std::string_view text, bool (*accept)(char)) {
  // Rejecting empty text keeps a lone "-" or "+" from passing as an integer once its sign is
  // removed.
  if (text.empty()) return false;
  for (char c : text) {
    if (!accept(c)) return false;
  }
  return true;
}
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Returns nullopt for text that is not an integer, so that the caller can try another form. "0x1F"
// gives 31, "0o17" gives 15 and "010" gives decimal 10. A sign is accepted before decimal digits
// only, so "-0x1F" is no integer.
std::optional<boost::json::value> resolve_core_int(std::string_view text, const WideIntegerHook& wide) {
  std::string_view body = text;
  bool negative = false;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && text[1] == 'o') {
    body = text.substr(2);
    base = 8;
    if (!all_of_chars(body, is_oct)) return std::nullopt;
  } else if (text.size() > 2 && text[0] == '0' && text[1] == 'x') {
    body = text.substr(2);
    base = 16;
    if (!all_of_chars(body, is_hex)) return std::nullopt;
  } else {
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
      negative = body[0] == '-';
      body.remove_prefix(1);
    }
    if (!all_of_chars(body, is_dec)) return std::nullopt;
  }
  // from_chars leaves this at 0 when the digits overflow. The hook test below therefore looks at
  // the error code too: -0 also ends with 0 here but without an error, and must not reach the
  // hook.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude, base);
  if (ec == std::errc{} && end == body.data() + body.size()) {
    if (!negative) return boost::json::value(magnitude);
    // The limit is 2^63, the magnitude of the smallest signed 64-bit value. Negating in unsigned
    // arithmetic avoids signed overflow there: for 5, 0 - 5 wraps to 2^64 - 5, which converts to
    // -5.
    if (magnitude != 0 && magnitude <= 0x8000000000000000ULL) {
      return boost::json::value(static_cast<std::int64_t>(0 - magnitude));
    }
  }
  // -0 and integers outside the 64-bit ranges are floating point, as in the JSON reader.
  if (base != 10) return std::nullopt;
  // Octal and hexadecimal numbers too wide for 64 bits have left by now and end up as text, since
  // the float form rejects them too. A decimal such as 18446744073709551616 (2^64) goes on as a
  // double.
  const double value = std::strtod(std::string(text).c_str(), nullptr);
  if (!std::isfinite(value)) return std::nullopt;
  // Beyond the 64-bit ranges (-0 is not).
  if (wide && (magnitude != 0 || ec == std::errc::result_out_of_range)) return boost::json::value(wide(text, value));
  return boost::json::value(value);
}

// The form is checked by hand before strtod, which would also accept "inf", "nan" and hexadecimal
// floats. "5.", ".5" and "1e3" pass; ".", "1e" and "1.5x" do not.
std::optional<boost::json::value> resolve_core_float(std::string_view text) {
  // [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && is_dec(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    std::size_t fraction = 0;
    while (i < text.size() && is_dec(text[i])) ++i, ++fraction;
    // `digits` counts those before the point, so one side may be empty but not both.
    if (digits == 0 && fraction == 0) return std::nullopt;
  } else if (digits == 0) {
    return std::nullopt;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && is_dec(text[i])) ++i, ++exponent;
    if (exponent == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  const double value = std::strtod(std::string(text).c_str(), nullptr);
  // .inf, .nan and overflowing numbers have no JSON form; they stay text.
  if (!std::isfinite(value)) return std::nullopt;
  return boost::json::value(value);
}

bool is_core_null(std::string_view t) { return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL"; }

std::optional<boost::json::value> resolve_core_bool(std::string_view t) {
  if (t == "true" || t == "True" || t == "TRUE") return boost::json::value(true);
  if (t == "false" || t == "False" || t == "FALSE") return boost::json::value(false);
  return std::nullopt;
}

// The value of a plain scalar under the core schema; everything else is text.
boost::json::value resolve_plain(const std::string& text, const WideIntegerHook& wide) {
  if (is_core_null(text)) return nullptr;
  if (auto b = resolve_core_bool(text)) return *b;
  // Integers are tried before floats because the float form matches "12" as well and would turn it
  // into a double.
  if (auto i = resolve_core_int(text, wide)) return *i;
  if (auto f = resolve_core_float(text)) return *f;
  return boost::json::value(boost::json::string_view(text));
}

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

boost::json::value resolve_scalar(const std::string& tag, const std::string& text, const WideIntegerHook& wide) {
  // yaml-cpp reports "?" for an untagged plain scalar and "!" for a quoted one, so 12 becomes a
  // number while "12" in quotes stays text.
  if (tag == "?") return resolve_plain(text, wide);
  if (tag.starts_with(kCoreTagPrefix)) {
    const std::string_view kind = std::string_view(tag).substr(kCoreTagPrefix.size());
    // A text that does not fit its tag is no error: `!!int abc` falls through to the end and
    // becomes the text "abc", as does any scalar under an unlisted tag.
    if (kind == "null" && is_core_null(text)) return nullptr;
    if (kind == "bool") {
      if (auto b = resolve_core_bool(text)) return *b;
    }
    if (kind == "int") {
      if (auto i = resolve_core_int(text, wide)) return *i;
    }
    if (kind == "float") {
      if (auto f = resolve_core_float(text)) return *f;
      // Reached for forms the float reader refuses, such as 0x10, which gives 16.0. The hook is
      // left empty because the result is a double in any case.
      if (auto i = resolve_core_int(text, {})) return boost::json::value(i->to_number<double>());
    }
  }
  return boost::json::value(boost::json::string_view(text));
}

// A finished node: its value, the key text it gives as a mapping key (scalars only), the number
// of nodes and of scalar bytes it holds and its height in containers (a scalar has height 0).
struct Node {
  boost::json::value value;
  std::optional<std::string> key_text;
  std::size_t nodes = 1;
  std::size_t scalar_bytes = 0;
  std::size_t height = 0;
};

// A container still being read. The counts start with the container itself, one node and height 1,
// and grow as children are placed, so that on closing they describe the whole subtree.
struct Frame {
  bool is_map = false;
  YAML::anchor_t anchor = 0;
  boost::json::object object;
  boost::json::array array;
  // Set between a key and its value; while it is empty in a mapping, the next node is taken as a
  // key.
  std::optional<std::string> pending_key;
  std::size_t nodes = 1;
  std::size_t scalar_bytes = 0;
  std::size_t height = 1;
};

// What the value read from a text may hold, from the text's size.
struct ExpansionBudget {
  std::size_t nodes = 0;
  std::size_t scalar_bytes = 0;
};

ExpansionBudget budget_for(std::size_t input_bytes) {
  // The division tests for overflow before the product is formed; an input that large gets
  // SIZE_MAX, which the fixed maximums then cut down.
  const std::size_t limit = input_bytes > SIZE_MAX / kYamlExpansionPerInputByte ? SIZE_MAX
                                                                                 : input_bytes * kYamlExpansionPerInputByte;
  return {std::min(limit, kMaxYamlNodes), std::min(limit, kMaxYamlScalarBytes)};
}

class ValueBuilder : public YAML::EventHandler {
 public:
  // `input` must be the same bytes the parser reads, since null_text_at() looks marks up in it. It
  // and the hook are not copied and must outlive the builder.
  ValueBuilder(std::string_view input, const WideIntegerHook& wide)
      : input_(input), wide_(wide), budget_(budget_for(input.size())) {}
  std::optional<boost::json::value> take_root() { return std::move(root_); }
  std::size_t documents() const noexcept { return documents_; }

  void OnDocumentStart(const YAML::Mark& mark) override {
    // parse_yaml asks the parser for a second document on purpose, so that this check can refuse
    // it.
    if (++documents_ > 1) throw YamlFault{at_mark("more than one document in the stream", mark)};
  }
  void OnDocumentEnd() override {}

  // The parser reports plain ~, null, Null, NULL and empty nodes alike; as a key the node keeps
  // its own text, read from the input at its mark.
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    finish(Node{nullptr, null_text_at(mark), 1, 0, 0}, anchor, mark);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    // An anchor is recorded when its node is finished. An alias inside its own container, as in
    // `&a [*a]`, is therefore unknown here and fails instead of recursing.
    const auto found = anchors_.find(anchor);
    if (found == anchors_.end()) throw YamlFault{at_mark("unknown alias", mark)};
    // Budget and depth are checked before the subtree is copied.
    count(found->second.nodes, found->second.scalar_bytes, mark);
    if (stack_.size() + found->second.height > kMaxYamlNesting) throw YamlFault{at_mark("nesting too deep", mark)};
    // Passing the stored node by value makes the copy. The anchor is 0 since an alias defines
    // none, and `counted` prevents a second charge.
    finish(found->second, 0, mark, /*counted=*/true);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    if (!core::is_valid_utf8(value)) throw YamlFault{at_mark("scalar is not valid UTF-8", mark)};
    Node node{resolve_scalar(tag, value, wide_), std::nullopt, 1, value.size(), 0};
    // The key text is kept only where it can serve as a key: here or, anchored, at an alias.
    if (anchor != 0 || awaits_key()) node.key_text = value;
    finish(std::move(node), anchor, mark);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(false, anchor, mark);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(true, anchor, mark);
  }
  void OnMapEnd() override { close(); }

 private:
  bool awaits_key() const noexcept { return !stack_.empty() && stack_.back().is_map && !stack_.back().pending_key; }

  // An alias is charged for its whole subtree each time: with a list of ten scalars anchored (11
  // nodes), ten aliases to it add 110.
  void count(std::size_t nodes, std::size_t scalar_bytes, const YAML::Mark& mark) {
    // Neither sum can wrap: each call adds at most one budget to totals still within it.
    total_nodes_ += nodes;
    total_scalar_bytes_ += scalar_bytes;
    if (total_nodes_ > budget_.nodes) throw YamlFault{at_mark("document expands to too many nodes", mark)};
    if (total_scalar_bytes_ > budget_.scalar_bytes) throw YamlFault{at_mark("document expands to too much text", mark)};
  }

  void open(bool is_map, YAML::anchor_t anchor, const YAML::Mark& mark) {
    // A sequence or mapping in key position is refused before its content is read.
    if (!stack_.empty() && stack_.back().is_map && !stack_.back().pending_key) {
      throw YamlFault{at_mark("a mapping key must be a scalar", mark)};
    }
    if (stack_.size() + 1 > kMaxYamlNesting) throw YamlFault{at_mark("nesting too deep", mark)};
    // The container pays for itself here and its children pay on their own, which is why close()
    // passes its total as already counted.
    count(1, 0, mark);
    Frame frame;
    frame.is_map = is_map;
    frame.anchor = anchor;
    stack_.push_back(std::move(frame));
    // End events carry no mark, so close() reports the start of the container opened last.
    last_mark_ = mark;
  }

  void close() {
    // The frame leaves the stack before finish() runs, because finish() takes the top of the stack
    // as the parent.
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    Node node;
    node.nodes = frame.nodes;
    node.scalar_bytes = frame.scalar_bytes;
    node.height = frame.height;
    if (frame.is_map) {
      node.value = sort_object(std::move(frame.object));
    } else {
      node.value = std::move(frame.array);
    }
    finish(std::move(node), frame.anchor, last_mark_, /*counted=*/true);
  }

  // Places a finished node into its parent (or makes it the root) and records its anchor.
  void finish(Node node, YAML::anchor_t anchor, const YAML::Mark& mark, bool counted = false) {
    if (!counted) count(node.nodes, node.scalar_bytes, mark);
    // The stack holds the containers around the node, and the height is what the node adds: two
    // open ones and a node of height 3 make a depth of 5.
    if (stack_.size() + node.height > kMaxYamlNesting) throw YamlFault{at_mark("nesting too deep", mark)};
    // Copied before the value is moved into its parent below. The copy includes the key text, so
    // an alias to a scalar can serve as a mapping key.
    if (anchor != 0) anchors_[anchor] = node;
    if (stack_.empty()) {
      root_ = std::move(node.value);
      return;
    }
    Frame& parent = stack_.back();
    // Keys count as nodes too: {a: 1} comes to 3 nodes, 2 scalar bytes and height 1.
    parent.nodes += node.nodes;
    parent.scalar_bytes += node.scalar_bytes;
    parent.height = std::max(parent.height, node.height + 1);
    if (!parent.is_map) {
      parent.array.push_back(std::move(node.value));
      return;
    }
    if (!parent.pending_key) {
      // open() has already refused containers written out as keys; this catches an alias to one,
      // which does not pass through open().
      if (!node.key_text) throw YamlFault{at_mark("a mapping key must be a scalar", mark)};
      parent.pending_key = std::move(node.key_text);
      return;
    }
    // A repeated key replaces the earlier value without an error. The merge key `<<` gets no
    // special treatment and is stored as an ordinary member.
    parent.object[*parent.pending_key] = std::move(node.value);
    parent.pending_key.reset();
  }

  // Gives the key its spelling: `~: 1` yields the key "~" and `Null: 1` the key "Null", while an
  // empty key yields "".
  std::string null_text_at(const YAML::Mark& mark) const {
    if (mark.pos < 0 || static_cast<std::size_t>(mark.pos) >= input_.size()) return std::string();
    const std::string_view rest = input_.substr(static_cast<std::size_t>(mark.pos));
    for (std::string_view word : {"null", "Null", "NULL", "~"}) {
      if (rest.starts_with(word)) {
        const std::size_t end = word.size();
        // The word must end here, so that longer text beginning with it does not match. The size
        // test comes first because `rest[end]` would otherwise read past the view.
        if (end == rest.size() || rest[end] == ':' || rest[end] == ' ' || rest[end] == '\t' || rest[end] == ',' ||
            rest[end] == '}' || rest[end] == ']' || rest[end] == '\n' || rest[end] == '\r') {
          return std::string(word);
        }
      }
    }
    return std::string();
  }

  std::string_view input_;
  const WideIntegerHook& wide_;
  std::vector<Frame> stack_;
  std::unordered_map<YAML::anchor_t, Node> anchors_;
  std::optional<boost::json::value> root_;
  ExpansionBudget budget_;
  std::size_t total_nodes_ = 0;
  std::size_t total_scalar_bytes_ = 0;
  std::size_t documents_ = 0;
  YAML::Mark last_mark_ = YAML::Mark::null_mark();
};

// The text with each CR that no LF follows made an LF. YAML reads such a CR as a line break, as it
// reads CR LF and LF, wherever it stands (in a quoted or block scalar too: scalar content holds
// every line break as LF); yaml-cpp takes it for text. Every byte keeps its position.
std::string lone_carriage_returns_as_line_feeds(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The next byte has not been changed yet when it is tested: in CR CR LF the first CR becomes
    // LF and the second stays as part of CR LF.
    if (out[i] == '\r' && (i + 1 == out.size() || out[i + 1] != '\n')) out[i] = '\n';
  }
  return out;
}

// Lets parse_yaml work on the caller's bytes without a copy when there is nothing to change.
bool has_lone_carriage_return(std::string_view text) {
  for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
    if (at + 1 == text.size() || text[at + 1] != '\n') return true;
  }
  return false;
}

}  // namespace

Result<boost::json::value, std::string> parse_yaml(std::string_view original, const WideIntegerHook& wide) {
  const std::string normalised =
      has_lone_carriage_return(original) ? lone_carriage_returns_as_line_feeds(original) : std::string();
  // An empty `normalised` reliably means that no change was needed, since a text with a lone CR
  // has at least one byte. `text` may point into it, so it must live until parsing ends.
  const std::string_view text = normalised.empty() ? original : std::string_view(normalised);
  ViewBuffer buffer(text);
  std::istream in(&buffer);
  ValueBuilder builder(text, wide);
  try {
    YAML::Parser parser(in);
    // The first call returns false when the input holds no document; the second is there to detect
    // a further one.
    if (parser.HandleNextDocument(builder)) parser.HandleNextDocument(builder);
  } catch (const YamlFault& fault) {
    return fault.message;
  } catch (const YAML::Exception& e) {
    // This handler must stand before the one for std::exception, the base class. Message and mark
    // are joined here so that parser errors read like the builder's own.
    return at_mark(e.msg, e.mark);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  auto root = builder.take_root();
  // Input without a document, such as an empty text or comments alone, succeeds as JSON null.
  if (!root) return boost::json::value(nullptr);
  return std::move(*root);
}

}  // namespace vuru::core::document_exchange
