/*
 * Finds object members whose key is a credential name and replaces their values, in a parsed value
 * or in JSON text. For parsed values, replacing and testing share one stack-driven walk, steered
 * by what the callback returns. For text, a full read first collects byte ranges, and the output
 * is assembled around them only once the whole text has been accepted.
 */
#include "core/json/credential_members.hpp"

#include <vector>

#include "core/common/credential_names.hpp"
#include "core/json/text_source.hpp"
#include "core/json/writer.hpp"

namespace vuru::core::json {
namespace {

// Calls `found(member)` for each credential member, outermost first, and does not walk into it.
template <class Value, class Found>
void for_each_credential_member(Value& root, Found&& found) {
  // Siblings are visited last to first. The value of a credential member is never pushed, so the
  // callback may overwrite it without leaving a dangling pointer in this stack.
  std::vector<Value*> pending{&root};
  while (!pending.empty()) {
    Value* node = pending.back();
    pending.pop_back();
    if (auto* array = node->if_array()) {
      for (auto& element : *array) pending.push_back(&element);
    } else if (auto* object = node->if_object()) {
      for (auto& member : *object) {
        if (is_credential_name(member.key())) {
          // A false result ends the whole walk, not just this object.
          if (!found(member)) return;
        } else {
          pending.push_back(&member.value());
        }
      }
    }
  }
}

// The spans of the credential members' values in the text read by `source`, in text order. Every
// value is read, not skipped, so that the text is held to the readers' rules throughout.
class CredentialSpans {
 public:
  explicit CredentialSpans(TextSource& source) : source_(source) {}

  // `collect`: false inside a credential member's value, which is replaced as a whole.
  bool walk(bool collect) {
    auto kind = source_.peek_kind();
    if (!kind) return false;
    switch (*kind) {
      case ValueKind::null: return static_cast<bool>(source_.read_unit("null"));
      case ValueKind::boolean: return static_cast<bool>(source_.read_bool("a boolean"));
      case ValueKind::number: return static_cast<bool>(source_.read_number("a number"));
      case ValueKind::string: return static_cast<bool>(source_.read_string("a string"));
      case ValueKind::array: return walk_array(collect);
      case ValueKind::object: return walk_object(collect);
    }
    return false;
  }

  std::vector<std::pair<std::size_t, std::size_t>> spans;

 private:
  bool walk_array(bool collect) {
    if (!source_.begin_array("an array")) return false;
    for (;;) {
      auto more = source_.next_element();
      if (!more) return false;
      if (!*more) break;
      if (!walk(collect)) return false;
    }
    return static_cast<bool>(source_.end_array());
  }

  bool walk_object(bool collect) {
    if (!source_.begin_object("an object")) return false;
    for (;;) {
      auto key = source_.next_key();
      if (!key) return false;
      if (!*key) break;
      if (!collect || !is_credential_name(**key)) {
        if (!walk(collect)) return false;
        continue;
      }
      // Taken right after the key, so the separator may still lie between this offset and the
      // value.
      const std::size_t before = source_.offset();
      // With collect off, nested credential keys add no ranges; ranges therefore never overlap,
      // which the copying loop in redact_credential_members_in_text relies on.
      if (!walk(false)) return false;
      // White space and the ":" come before the value itself.
      const std::string_view text = source_.text();
      // In {"k": 12}, if k is a credential name and the offset after the key is 4, begin moves to
      // 6 and the range is 6 to 8.
      std::size_t begin = before;
      while (begin < source_.offset() && (text[begin] == ':' || text[begin] == ' ' || text[begin] == '\t' ||
                                          text[begin] == '\n' || text[begin] == '\r'))
        ++begin;
      spans.emplace_back(begin, source_.offset());
    }
    return static_cast<bool>(source_.end_object());
  }

  TextSource& source_;
};

}  // namespace

std::optional<RedactedJsonText> redact_credential_members_in_text(std::string_view text, std::string_view marker) {
  TextSource source(text);
  CredentialSpans found(source);
  // The finish check comes after the walk, so text left over behind the value also gives no
  // result.
  if (!found.walk(true) || !source.finish()) return std::nullopt;
  std::string quoted;
  append_json_string(quoted, marker);
  RedactedJsonText out;
  out.text.reserve(text.size());
  std::size_t at = 0;
  // With the range 6 to 8 and marker x, {"k": 12} becomes {"k": "x"}: bytes 0 to 5, the quoted
  // marker, then the rest from 8.
  for (const auto& [begin, end] : found.spans) {
    out.text.append(text.substr(at, begin - at)).append(quoted);
    at = end;
  }
  out.text.append(text.substr(at));
  out.count = found.spans.size();
  return out;
}

std::uint64_t redact_credential_members(boost::json::value& value, std::string_view marker) {
  std::uint64_t count = 0;
  for_each_credential_member(value, [&](boost::json::key_value_pair& member) {
    member.value() = boost::json::string(marker);
    ++count;
    return true;
  });
  return count;
}

bool holds_credential_members(const boost::json::value& value) {
  bool holds = false;
  // One match settles the answer, so the callback stops the walk.
  for_each_credential_member(value, [&](const boost::json::key_value_pair&) {
    holds = true;
    return false;
  });
  return holds;
}

}  // namespace vuru::core::json
