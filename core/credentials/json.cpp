#include "core/credentials/json.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/credentials/names.hpp"
#include "core/json/text_source.hpp"
#include "core/json/writer.hpp"

namespace vuru::core::credentials {
namespace {

using json::append_json_string;
using json::Number;
using json::TextSource;
using json::ValueKind;

// Calls `found(member)` for each credential member, outermost first, and does not walk into it.
template <class Value, class Found>
void for_each_credential_member(Value& root, Found&& found) {
  std::vector<Value*> pending{&root};
  while (!pending.empty()) {
    Value* node = pending.back();
    pending.pop_back();
    if (auto* array = node->if_array()) {
      for (auto& element : *array) pending.push_back(&element);
    } else if (auto* object = node->if_object()) {
      for (auto& member : *object) {
        if (is_credential_name(member.key())) {
          if (!found(member)) return;
        } else {
          pending.push_back(&member.value());
        }
      }
    }
  }
}

// Calls `found(scalar)` for each scalar inside `root` (itself included) that `keeps` does not keep,
// `name` the innermost credential key around it; stops when `found` returns false.
template <class Value, class Found>
bool for_each_unkept_scalar(Value& root, std::string_view name, KeepsCredentialScalar keeps, Found&& found) {
  struct Pending {
    Value* node;
    std::string_view name;
  };
  std::vector<Pending> pending{{&root, name}};
  while (!pending.empty()) {
    const auto [node, around] = pending.back();
    pending.pop_back();
    if (auto* array = node->if_array()) {
      for (auto& element : *array) pending.push_back({&element, around});
    } else if (auto* object = node->if_object()) {
      for (auto& member : *object) {
        pending.push_back({&member.value(), is_credential_name(member.key()) ? std::string_view(member.key()) : around});
      }
    } else if (!keeps(around, *node) && !found(*node)) {
      return false;
    }
  }
  return true;
}

// The spans of the credential members' values in the text read by `source`, in text order. Every
// value is read, not skipped, so that the text is held to the readers' rules throughout.
class CredentialSpans {
 public:
  CredentialSpans(TextSource& source, KeepsCredentialScalar keeps, const RewritesText& rewrite)
      : source_(source), keeps_(keeps), rewrite_(rewrite) {}

  // `collect`: false inside a credential member's value, which is replaced as a whole. With
  // `keeps`, `credential` names the credential member a value is inside, whose scalars are judged
  // one by one.
  bool walk(bool collect, const std::string* credential = nullptr) {
    auto kind = source_.peek_kind();
    if (!kind) return false;
    const std::size_t before = source_.offset();
    boost::json::value scalar;
    switch (*kind) {
      case ValueKind::null: {
        if (!source_.read_unit("null")) return false;
        break;
      }
      case ValueKind::boolean: {
        auto read = source_.read_bool("a boolean");
        if (!read) return false;
        scalar = *read;
        break;
      }
      case ValueKind::number: {
        auto read = source_.read_number("a number");
        if (!read) return false;
        scalar = read->kind == Number::Kind::unsigned_integer ? boost::json::value(read->u)
                 : read->kind == Number::Kind::signed_integer ? boost::json::value(read->i)
                                                              : boost::json::value(read->f);
        break;
      }
      case ValueKind::string: {
        auto read = source_.read_string("a string");
        if (!read) return false;
        scalar = boost::json::string(*read);
        break;
      }
      case ValueKind::array: return walk_array(collect, credential);
      case ValueKind::object: return walk_object(collect, credential);
    }
    if (credential != nullptr && !keeps_(*credential, scalar)) {
      add_span(before);
    } else if (collect && credential == nullptr && rewrite_ != nullptr && scalar.is_string()) {
      if (auto rewritten = rewrite_(scalar.get_string())) {
        add_span(before);
        append_json_string(spans.back().replacement.emplace(), *rewritten);
      }
    }
    return true;
  }

  // A value's place in the text and what replaces it: the marker, or a rewritten string.
  struct Span {
    std::size_t begin;
    std::size_t end;
    std::optional<std::string> replacement;
  };
  std::vector<Span> spans;

 private:
  bool walk_array(bool collect, const std::string* credential) {
    if (!source_.begin_array("an array")) return false;
    for (;;) {
      auto more = source_.next_element();
      if (!more) return false;
      if (!*more) break;
      if (!walk(collect, credential)) return false;
    }
    return static_cast<bool>(source_.end_array());
  }

  bool walk_object(bool collect, const std::string* credential) {
    if (!source_.begin_object("an object")) return false;
    for (;;) {
      auto key = source_.next_key();
      if (!key) return false;
      if (!*key) break;
      const bool is_credential = is_credential_name(**key);
      if (credential != nullptr || (collect && is_credential && keeps_ != nullptr)) {
        // The key is read again by the next call: the name is kept while its value is walked.
        const std::string inner = is_credential ? std::string(**key) : *credential;
        if (!walk(false, &inner)) return false;
        continue;
      }
      if (!collect || !is_credential) {
        if (!walk(collect)) return false;
        continue;
      }
      const std::size_t before = source_.offset();
      if (!walk(false)) return false;
      add_span(before);
    }
    return static_cast<bool>(source_.end_object());
  }

  // The value read since `before`, without the white space, ":" or "," in front of it.
  void add_span(std::size_t before) {
    const std::string_view text = source_.text();
    std::size_t begin = before;
    while (begin < source_.offset() && (text[begin] == ':' || text[begin] == ',' || text[begin] == ' ' ||
                                        text[begin] == '\t' || text[begin] == '\n' || text[begin] == '\r'))
      ++begin;
    spans.push_back({begin, source_.offset(), std::nullopt});
  }

  TextSource& source_;
  KeepsCredentialScalar keeps_;
  const RewritesText& rewrite_;
};

}  // namespace

std::optional<Redacted> redact_json_text(std::string_view text, std::string_view marker,
                                                                  KeepsCredentialScalar keeps, const RewritesText& rewrite) {
  TextSource source(text);
  CredentialSpans found(source, keeps, rewrite);
  if (!found.walk(true) || !source.finish()) return std::nullopt;
  std::string quoted;
  append_json_string(quoted, marker);
  Redacted out;
  out.text.reserve(text.size());
  std::size_t at = 0;
  for (const auto& span : found.spans) {
    out.text.append(text.substr(at, span.begin - at)).append(span.replacement ? *span.replacement : quoted);
    at = span.end;
  }
  out.text.append(text.substr(at));
  out.count = found.spans.size();
  return out;
}

std::uint64_t redact_json_members(boost::json::value& value, std::string_view marker, KeepsCredentialScalar keeps) {
  std::uint64_t count = 0;
  for_each_credential_member(value, [&](boost::json::key_value_pair& member) {
    if (keeps == nullptr) {
      member.value() = boost::json::string(marker);
      ++count;
      return true;
    }
    count += redact_json_credential_value(member.value(), member.key(), marker, keeps);
    return true;
  });
  return count;
}

std::uint64_t redact_json_credential_value(boost::json::value& value, std::string_view name, std::string_view marker,
                                      KeepsCredentialScalar keeps) {
  std::uint64_t count = 0;
  for_each_unkept_scalar(value, name, keeps, [&](boost::json::value& scalar) {
    scalar = boost::json::string(marker);
    ++count;
    return true;
  });
  return count;
}

bool holds_json_credentials(const boost::json::value& value, KeepsCredentialScalar keeps) {
  bool holds = false;
  for_each_credential_member(value, [&](const boost::json::key_value_pair& member) {
    holds = keeps == nullptr || !for_each_unkept_scalar(member.value(), member.key(), keeps,
                                                        [](const boost::json::value&) { return false; });
    return !holds;
  });
  return holds;
}

}  // namespace vuru::core::credentials
