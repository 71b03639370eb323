#include "core/document_exchange/number_texts.hpp"

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/credentials/names.hpp"
#include "core/document_exchange/values.hpp"
#include "core/json/writer.hpp"

namespace vuru::core::document_exchange {
namespace {

constexpr std::string_view kMaxUnsigned = "18446744073709551615";
constexpr std::string_view kMinSignedMagnitude = "9223372036854775808";

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_word(char c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_';
}

// Whether decimal digits without a leading zero exceed `limit`, digits of the same kind.
bool exceeds(std::string_view digits, std::string_view limit) noexcept {
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

// Each double the source's out-of-range integer literals read as, with the one literal that does
// (none when two different ones do).
using LiteralIndex = std::map<double, std::optional<std::string>>;

// The end of the fraction and exponent of a number whose integer digits end at `end`, or `end`
// when none follows.
std::size_t number_end(std::string_view source, std::size_t end) {
  std::size_t at = end;
  if (at + 1 < source.size() && source[at] == '.' && is_digit(source[at + 1])) {
    at += 2;
    while (at < source.size() && is_digit(source[at])) ++at;
  }
  if (at < source.size() && (source[at] == 'e' || source[at] == 'E')) {
    std::size_t exponent = at + 1;
    if (exponent < source.size() && (source[exponent] == '+' || source[exponent] == '-')) ++exponent;
    if (exponent < source.size() && is_digit(source[exponent])) {
      at = exponent;
      while (at < source.size() && is_digit(source[at])) ++at;
    }
  }
  return at;
}

LiteralIndex literal_index(std::string_view source) {
  LiteralIndex index;
  // The values of number literals with a fraction or an exponent: a double of the source that an
  // out-of-range integer also reads as could be either, so neither gets the integer's digits.
  std::vector<double> other_values;
  std::size_t i = 0;
  while (i < source.size()) {
    const bool at_boundary = i == 0 || !is_word(source[i - 1]);
    const bool is_negative = source[i] == '-';
    const std::size_t first = is_negative ? i + 1 : i;
    if (!at_boundary || first >= source.size() || !is_digit(source[first])) {
      ++i;
      continue;
    }
    std::size_t end = first;
    while (end < source.size() && is_digit(source[end])) ++end;
    const std::string_view digits = source.substr(first, end - first);
    const bool stands_apart = end == source.size() || !is_word(source[end]);
    if (stands_apart && digits[0] != '0' && exceeds(digits, is_negative ? kMinSignedMagnitude : kMaxUnsigned)) {
      std::string literal(source.substr(i, end - i));
      const double value = std::strtod(literal.c_str(), nullptr);
      auto [found, is_new] = index.try_emplace(value, literal);
      if (!is_new && found->second && *found->second != literal) found->second.reset();
    } else if (const std::size_t number = number_end(source, end);
               number != end && (number == source.size() || !is_word(source[number]))) {
      other_values.push_back(std::strtod(std::string(source.substr(i, number - i)).c_str(), nullptr));
      end = number;
    }
    i = end;
  }
  for (const double value : other_values) {
    if (const auto found = index.find(value); found != index.end()) found->second.reset();
  }
  return index;
}

std::string writer_text(const boost::json::value& scalar) {
  std::string out;
  json::Writer writer(out);
  writer.any(scalar);
  return out;
}

// Records in `texts` the literal of each double of `value` that the source has one literal for;
// a double that two or more literals could have given goes into `lost`.
void collect_texts(const boost::json::value& value, const LiteralIndex& index, boost::json::object& texts,
                   std::set<double>& lost) {
  if (const auto* array = value.if_array()) {
    for (const auto& element : *array) collect_texts(element, index, texts, lost);
  } else if (const auto* object = value.if_object()) {
    // A credential's value is redacted when the workspace is saved; its digits are not kept aside.
    for (const auto& m : *object) {
      if (!credentials::is_credential_name(m.key())) collect_texts(m.value(), index, texts, lost);
    }
  } else if (value.is_double()) {
    const auto found = index.find(value.get_double());
    if (found == index.end()) return;
    if (found->second) {
      texts[writer_text(value)] = *found->second;
    } else {
      lost.insert(value.get_double());
    }
  }
}

// Whether a recorded text is a JSON integer that reads as `value`: the record is stored data, and
// the snippets write it into code.
bool is_text_of(std::string_view text, double value) {
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || digits[0] == '0') return false;
  for (char c : digits) {
    if (!is_digit(c)) return false;
  }
  return std::strtod(std::string(text).c_str(), nullptr) == value;
}

using WriterTexts = std::map<std::string, std::string, std::less<>>;

// The writer's text of each double the source has one literal for, with that literal.
WriterTexts writer_texts(const LiteralIndex& index) {
  WriterTexts texts;
  for (const auto& [value, literal] : index) {
    if (literal) texts.emplace(writer_text(boost::json::value(value)), *literal);
  }
  return texts;
}

// Puts the source's literal in place of the double's text in `text` (the `text_key` member of
// `holder`, named by its `name_key` member), unless the name names a credential: the save redacts
// that value.
void restore_text(boost::json::object& holder, std::string_view name_key, std::string_view text_key,
                  const WriterTexts& texts) {
  auto* text = holder.if_contains(text_key);
  if (text == nullptr || !text->is_string()) return;
  if (const auto* name = holder.if_contains(name_key); name != nullptr && name->is_string() &&
                                                       credentials::is_credential_name(name->get_string())) {
    return;
  }
  const auto found = texts.find(std::string_view(text->get_string()));
  if (found != texts.end()) *text = found->second;
}

// Texts that hold a number as the double's writer text get the source's literal back: a field's
// example, and the query and header values of an example's request.
void restore_number_texts(boost::json::object& operation, const WriterTexts& texts) {
  for (auto key : {"body_fields", "header_fields", "path_fields", "query_fields", "response_fields"}) {
    auto* fields = operation.if_contains(key);
    if (fields == nullptr || !fields->is_array()) continue;
    for (auto& field : fields->get_array()) {
      if (auto* object = field.if_object()) restore_text(*object, "name", "example", texts);
    }
  }
  auto* examples = operation.if_contains("examples");
  if (examples == nullptr || !examples->is_array()) return;
  for (auto& example : examples->get_array()) {
    auto* request = example.is_object() ? example.get_object().if_contains("request") : nullptr;
    if (request == nullptr || !request->is_object()) continue;
    for (auto key : {"query", "headers"}) {
      auto* entries = request->get_object().if_contains(key);
      if (entries == nullptr || !entries->is_array()) continue;
      for (auto& entry : entries->get_array()) {
        if (auto* object = entry.if_object()) restore_text(*object, "name", "value", texts);
      }
    }
  }
}

}  // namespace

std::size_t record_number_texts(boost::json::value& document, std::string_view source) {
  const LiteralIndex index = literal_index(source);
  if (index.empty()) return 0;
  auto* operations = document.is_object() ? document.get_object().if_contains("operations") : nullptr;
  if (operations == nullptr || !operations->is_array()) return 0;
  std::set<double> lost;
  const WriterTexts literals = writer_texts(index);
  for (auto& operation : operations->get_array()) {
    if (auto* object = operation.if_object()) restore_number_texts(*object, literals);
    auto* examples = operation.is_object() ? operation.get_object().if_contains("examples") : nullptr;
    if (examples == nullptr || !examples->is_array()) continue;
    for (auto& example : examples->get_array()) {
      auto* object = example.if_object();
      if (object == nullptr) continue;
      boost::json::object texts;
      for (auto key : {"request", "response"}) {
        if (const auto* side = object->if_contains(key)) collect_texts(*side, index, texts, lost);
      }
      if (texts.empty()) continue;
      (*object)[kNumberTextsMember] = sort_object(std::move(texts));
      example = sort_object(std::move(*object));
    }
  }
  if (auto* models = document.get_object().if_contains("schemas"); models != nullptr && models->is_array()) {
    for (auto& model : models->get_array()) {
      auto* object = model.if_object();
      const auto* schema = object != nullptr ? object->if_contains("schema") : nullptr;
      if (schema == nullptr) continue;
      boost::json::object texts;
      std::set<double> unused;
      collect_texts(*schema, index, texts, unused);
      if (texts.empty()) continue;
      (*object)[kNumberTextsMember] = sort_object(std::move(texts));
      model = sort_object(std::move(*object));
    }
  }
  return lost.size();
}

void mark_number_texts(boost::json::value& schema, const boost::json::object& texts, std::string_view marker) {
  if (auto* array = schema.if_array()) {
    for (auto& element : *array) mark_number_texts(element, texts, marker);
  } else if (auto* object = schema.if_object()) {
    for (auto& m : *object) mark_number_texts(m.value(), texts, marker);
  } else if (schema.is_double()) {
    const auto* text = texts.if_contains(writer_text(schema));
    if (text != nullptr && text->is_string() && is_text_of(text->get_string(), schema.get_double())) {
      schema = std::string(marker) + std::string(text->get_string());
    }
  }
}

std::string_view marked_number_text(std::string_view text, std::string_view marker) noexcept {
  if (marker.empty() || !text.starts_with(marker)) return {};
  const std::string_view digits = text.substr(marker.size());
  const std::string_view magnitude = digits.starts_with('-') ? digits.substr(1) : digits;
  if (magnitude.empty() || magnitude[0] == '0') return {};
  for (char c : magnitude) {
    if (!is_digit(c)) return {};
  }
  return digits;
}

void write_with_number_texts(std::string& out, const boost::json::value& scalar, const boost::json::object* texts) {
  if (texts != nullptr && scalar.is_double()) {
    const std::string written = writer_text(scalar);
    const auto* text = texts->if_contains(written);
    if (text != nullptr && text->is_string() && is_text_of(text->get_string(), scalar.get_double())) {
      out += text->get_string();
      return;
    }
    out += written;
    return;
  }
  json::Writer writer(out);
  writer.any(scalar);
}

}  // namespace vuru::core::document_exchange
