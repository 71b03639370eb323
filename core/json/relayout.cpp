#include "core/json/relayout.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include "core/json/text_source.hpp"
#include "core/json/writer.hpp"

namespace vuru::core::json {

namespace {

// Reads with a TextSource and writes as it goes. Each object's members are written in input order;
// where keys repeat, or sorting is asked for and the keys do not already ascend, the object's
// members are put in their final order afterwards.
class Relayout {
 public:
  Relayout(std::string_view text, Spacing spacing, KeyOrder order)
      : source_(text), indented_(spacing == Spacing::indented), sorted_(order == KeyOrder::by_key) {
    out_.reserve(text.size() + text.size() / 2);
    members_.resize(static_cast<std::size_t>(TextSource::kMaxNestingDepth) + 1);
  }

  Result<std::string, Error> run() {
    if (auto r = write_value(0); !r) return std::move(r).error();
    if (auto r = source_.finish(); !r) return std::move(r).error();
    return std::move(out_);
  }

 private:
  struct Member {
    std::string key;
    std::size_t begin = 0;  // the member's text in out_: indent, key, separator, value
    std::size_t end = 0;
  };

  void line_break(std::size_t level) {
    if (!indented_) return;
    out_.push_back('\n');
    out_.append(level * 2, ' ');
  }

  Result<void, Error> write_value(std::size_t level) {
    auto kind = source_.peek_kind();
    if (!kind) return std::move(kind).error();
    switch (*kind) {
      case ValueKind::null: {
        if (auto r = source_.read_unit("null"); !r) return r;
        out_.append("null");
        return {};
      }
      case ValueKind::boolean: {
        auto value = source_.read_bool("a boolean");
        if (!value) return std::move(value).error();
        out_.append(*value ? "true" : "false");
        return {};
      }
      case ValueKind::number: {
        const std::size_t before = source_.offset();
        if (auto number = source_.read_number("a number"); !number) return std::move(number).error();
        // What was consumed is white space or a pending ":" and then the number's own text.
        std::string_view consumed = source_.text().substr(before, source_.offset() - before);
        consumed.remove_prefix(std::min(consumed.find_first_of("-0123456789"), consumed.size()));
        out_.append(consumed);
        return {};
      }
      case ValueKind::string: {
        auto text = source_.read_string("a string");
        if (!text) return std::move(text).error();
        append_json_string(out_, *text);
        return {};
      }
      case ValueKind::array: return write_array(level);
      case ValueKind::object: return write_object(level);
    }
    return {};
  }

  Result<void, Error> write_array(std::size_t level) {
    if (auto r = source_.begin_array("an array"); !r) return r;
    bool first = true;
    for (;;) {
      auto more = source_.next_element();
      if (!more) return std::move(more).error();
      if (!*more) break;
      out_.append(first ? "[" : ",");
      first = false;
      line_break(level + 1);
      if (auto r = write_value(level + 1); !r) return r;
    }
    if (auto r = source_.end_array(); !r) return r;
    if (first) {
      out_.append("[]");
      return {};
    }
    line_break(level);
    out_.push_back(']');
    return {};
  }

  Result<void, Error> write_object(std::size_t level) {
    if (auto r = source_.begin_object("an object"); !r) return r;
    // Nesting is bounded by the source, so every level has its slot.
    std::vector<Member>& members = members_[level];
    std::size_t count = 0;
    for (;;) {
      auto key = source_.next_key();
      if (!key) return std::move(key).error();
      if (!*key) break;
      out_.append(count == 0 ? "{" : ",");
      if (members.size() == count) members.emplace_back();
      Member& member = members[count];
      member.key.assign(**key);
      member.begin = out_.size();
      line_break(level + 1);
      append_json_string(out_, member.key);
      out_.append(indented_ ? ": " : ":");
      if (auto r = write_value(level + 1); !r) return r;
      member.end = out_.size();
      ++count;
    }
    if (auto r = source_.end_object(); !r) return r;
    if (count == 0) {
      out_.append("{}");
      return {};
    }
    reorder(members, count);
    line_break(level);
    out_.push_back('}');
    return {};
  }

  // Puts the object's members into their final order: of a repeated key the last member, at the
  // place of the first (as a parser that keeps the order of insertion reads it); sorted by key
  // bytes when asked for.
  void reorder(const std::vector<Member>& members, std::size_t count) {
    order_.resize(count);
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].key < members[b].key; });
    // shown_[i]: the member whose text stands at member i's place, or count when i is dropped.
    shown_.assign(count, count);
    bool repeated = false;
    for (std::size_t start = 0; start < count;) {
      std::size_t end = start + 1;
      while (end < count && members[order_[end]].key == members[order_[start]].key) ++end;
      shown_[order_[start]] = order_[end - 1];
      repeated = repeated || end - start > 1;
      start = end;
    }
    bool ascending = true;
    for (std::size_t i = 1; i < count && ascending; ++i) ascending = order_[i] == i;
    if (!repeated && (!sorted_ || ascending)) return;
    if (!sorted_) std::iota(order_.begin(), order_.end(), std::size_t{0});
    rebuilt_.clear();
    for (const std::size_t place : order_) {
      if (shown_[place] == count) continue;
      const Member& member = members[shown_[place]];
      if (!rebuilt_.empty()) rebuilt_.push_back(',');
      rebuilt_.append(out_, member.begin, member.end - member.begin);
    }
    out_.resize(members[0].begin);
    out_.append(rebuilt_);
  }

  TextSource source_;
  bool indented_;
  bool sorted_;
  std::string out_;
  std::vector<std::vector<Member>> members_;  // one list per nesting level, reused
  std::vector<std::size_t> order_;
  std::vector<std::size_t> shown_;
  std::string rebuilt_;
};

}  // namespace

Result<std::string, Error> relaid_text(std::string_view text, Spacing spacing, KeyOrder order) {
  return Relayout(text, spacing, order).run();
}

}  // namespace vuru::core::json
