#include "core/document_exchange/number_texts.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <unordered_map>
#include <vector>

#include "core/credentials/names.hpp"
#include "core/document_exchange/references.hpp"
#include "core/document_exchange/values.hpp"
#include "core/json/pretty.hpp"
#include "core/json/writer.hpp"

namespace vuru::core::document_exchange {
namespace {

// 2^63: below it in magnitude every integer is within the 64-bit ranges.
constexpr double kWideMagnitude = 9223372036854775808.0;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Whether `text` is a JSON integer: an optional "-" and digits without a leading zero.
bool is_json_integer(std::string_view text) noexcept {
  // "-12" passes; "+12", "012", "1e20" and a lone "-" do not. "-0" passes here and is refused by
  // is_text_of.
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || (digits[0] == '0' && digits.size() > 1)) return false;
  for (char c : digits) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// strtod needs a terminated string, hence the copy. Digits beyond the range of a double give
// infinity.
double read_double(std::string_view text) { return std::strtod(std::string(text).c_str(), nullptr); }

// Whether a recorded text is a JSON integer that reads as `value`.
bool is_text_of(std::string_view text, double value) {
  // The comparison is made after rounding: "9007199254740993" reads as 9007199254740992 and so is
  // a text of that double. Once the number itself is edited, its old digits no longer match.
  return is_json_integer(text) && text != "0" && text != "-0" && read_double(text) == value;
}

// Records of the older form use this spelling as their key and restore_texts compares with it, so
// both depend on how json::Writer formats a double.
std::string writer_text(double value) {
  std::string out;
  json::Writer(out).floating(value);
  return out;
}

void collect_doubles(const boost::json::value& value, std::unordered_set<double>& out) {
  if (const auto* array = value.if_array()) {
    for (const auto& element : *array) collect_doubles(element, out);
  } else if (const auto* object = value.if_object()) {
    for (const auto& m : *object) collect_doubles(m.value(), out);
  } else if (value.is_double()) {
    out.insert(value.get_double());
  }
}

// The JSON pointer of each double of a JSON text, with the digits of one written as an integer.
// Only what the reader kept counts: of a repeated key the last value, so a later double at the
// same pointer replaces an earlier one's digits.
class NumberPlaces {
 public:
  // Boost's basic_parser requires these limits of its handler; the largest value leaves sizes
  // unrestricted.
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  using Places = std::unordered_map<std::string, std::optional<std::string>>;
  Places& places() noexcept { return places_; }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_array_begin(boost::system::error_code&) { return open(true); }
  bool on_array_end(std::size_t, boost::system::error_code&) { return close(); }
  bool on_object_begin(boost::system::error_code&) { return open(false); }
  bool on_object_end(std::size_t, boost::system::error_code&) { return close(); }
  bool on_string_part(std::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_string(std::string_view, std::size_t, boost::system::error_code&) { return done(); }
  bool on_key_part(std::string_view part, std::size_t, boost::system::error_code&) {
    key_.append(part);
    return true;
  }
  bool on_key(std::string_view part, std::size_t, boost::system::error_code&) {
    key_.append(part);
    // The previous member may have left a longer path, so it is cut back to the container's
    // pointer first. With base "/a" and key "b/c" the result is "/a/b~1c".
    path_.resize(frames_.back().base);
    append_pointer_token(path_, key_);
    key_.clear();
    return true;
  }
  bool on_number_part(std::string_view part, boost::system::error_code&) {
    // The parser may deliver a number in pieces, the last one to on_double, on_int64 or on_uint64;
    // they are joined because the spelling is what counts.
    number_.append(part);
    return true;
  }
  bool on_int64(std::int64_t, std::string_view, boost::system::error_code&) { return integer(); }
  bool on_uint64(std::uint64_t, std::string_view, boost::system::error_code&) { return integer(); }
  bool on_double(double, std::string_view part, boost::system::error_code&) {
    number_.append(part);
    // An integer beyond the 64-bit ranges arrives as a double, and number_ then holds its
    // spelling: 18446744073709551616 is kept, 1e20 is not.
    if (is_json_integer(number_)) {
      places_[here()] = number_;
    } else if (!places_.empty()) {
      if (const auto found = places_.find(here()); found != places_.end()) found->second.reset();
    }
    number_.clear();
    return done();
  }
  bool on_bool(bool, boost::system::error_code&) { return done(); }
  bool on_null(boost::system::error_code&) { return done(); }
  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }

 private:
  struct Frame {
    bool is_array = false;
    std::size_t index = 0;
    std::size_t base = 0;  // the length of the container's own pointer
  };

  bool open(bool is_array) {
    // Called for its effect on path_: within an array, the index of the new container must be on
    // the path before its length is taken as the base.
    if (!frames_.empty()) here();
    frames_.push_back(Frame{is_array, 0, path_.size()});
    return true;
  }
  bool close() {
    // The closed container was itself a value of its parent, so done() runs after the pop and
    // moves the parent's index on.
    frames_.pop_back();
    return done();
  }
  bool integer() {
    // The gathered pieces must go even though no digits are kept, or they would be put in front of
    // the next number.
    number_.clear();
    return done();
  }
  bool done() {
    // The index moves on only when an element has ended, so until then here() gives the position
    // of the element being read.
    if (!frames_.empty() && frames_.back().is_array) ++frames_.back().index;
    return true;
  }
  // The pointer of the value being read: a member's key is in place since its key was read, an
  // element's index is put in place here.
  const std::string& here() {
    if (!frames_.empty() && frames_.back().is_array) {
      path_.resize(frames_.back().base);
      path_ += '/';
      path_ += std::to_string(frames_.back().index);
    }
    return path_;
  }

  std::vector<Frame> frames_;
  std::string path_;
  std::string key_;
  std::string number_;
  // An empty optional marks a place whose integer spelling was overtaken by a later double written
  // another way; tag_json_integers skips it.
  Places places_;
};

// Puts the digits (or, `hidden`, the double's own text) in place of each whole number within a
// text that is a stand-in's text: the text itself, or a number of the compact JSON a field's
// example of an array or object is.
void restore_texts(boost::json::value& holder, std::string_view key, const NumberTags& tags, bool hidden) {
  auto* object = holder.if_object();
  auto* text = object != nullptr ? object->if_contains(key) : nullptr;
  if (text == nullptr || !text->is_string()) return;
  const std::string_view source = text->get_string();
  const auto is_number_char = [](char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; };
  std::string out;
  bool changed = false;
  std::size_t i = 0;
  while (i < source.size()) {
    // A number may start only at the beginning of the text or right after '[', ',' or ':'. The
    // digits of "v12" are therefore copied one by one.
    if (!is_number_char(source[i]) || (i > 0 && source[i - 1] != '[' && source[i - 1] != ',' && source[i - 1] != ':')) {
      out.push_back(source[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < source.size() && is_number_char(source[end])) ++end;
    const std::string_view run = source.substr(i, end - i);
    // A run that goes on into something else, as "12" does in "12px", is not a number of its own
    // and is copied unchanged.
    const bool stands_apart = end == source.size() || source[end] == ',' || source[end] == ']' || source[end] == '}';
    const double value = stands_apart ? read_double(run) : 0;
    const std::string* digits = stands_apart ? tags.digits_of(value) : nullptr;
    if (digits != nullptr && writer_text(value) == run) {
      out += hidden ? writer_text(tags.nearest_of(value)) : *digits;
      changed = true;
    } else {
      out += run;
    }
    i = end;
  }
  // `source` is a view into this text, so nothing is written back until the scan has ended.
  if (changed) *text = out;
}

bool names_credential(const boost::json::value& entry) {
  const auto* name = string_member(entry, "name");
  return name != nullptr && credentials::is_credential_name(*name);
}

struct Recording {
  const NumberTags& tags;

  // Puts each stand-in's double back, recording its digits at its pointer in `record` (null where
  // nothing is recorded).
  void walk(boost::json::value& value, std::string& pointer, boost::json::object* record) const {
    // One pointer string serves the whole recursion: each step adds a token and cuts back to this
    // length, so the caller gets it back unchanged.
    const std::size_t length = pointer.size();
    if (auto* array = value.if_array()) {
      for (std::size_t i = 0; i < array->size(); ++i) {
        pointer += '/';
        pointer += std::to_string(i);
        walk((*array)[i], pointer, record);
        pointer.resize(length);
      }
    } else if (auto* object = value.if_object()) {
      for (auto& m : *object) {
        append_pointer_token(pointer, m.key());
        // Null is handed down to whatever is nested under a credential name: the doubles there are
        // still put back, but their digits are not recorded.
        walk(m.value(), pointer, credentials::is_credential_name(m.key()) ? nullptr : record);
        pointer.resize(length);
      }
    } else if (value.is_double()) {
      if (const auto* text = tags.digits_of(value.get_double())) {
        if (record != nullptr) (*record)[pointer] = *text;
        value = tags.nearest_of(value.get_double());
      }
    }
  }

  // The fields' examples and the example entries' values of an operation, as texts.
  void restore_operation_texts(boost::json::object& operation) const {
    for (auto key : {"body_fields", "header_fields", "path_fields", "query_fields", "response_fields"}) {
      auto* fields = operation.if_contains(key);
      if (fields == nullptr || !fields->is_array()) continue;
      for (auto& field : fields->get_array()) restore_texts(field, "example", tags, names_credential(field));
    }
    auto* examples = operation.if_contains("examples");
    if (examples == nullptr || !examples->is_array()) return;
    for (auto& example : examples->get_array()) {
      auto* request = example.is_object() ? example.get_object().if_contains("request") : nullptr;
      if (request == nullptr || !request->is_object()) continue;
      for (auto key : {"query", "headers"}) {
        auto* entries = request->get_object().if_contains(key);
        if (entries == nullptr || !entries->is_array()) continue;
        for (auto& entry : entries->get_array()) restore_texts(entry, "value", tags, names_credential(entry));
      }
    }
  }

  // Walks the members of `holder` but those in `skipped`, and stores the record made.
  void record(boost::json::value& holder, std::initializer_list<std::string_view> skipped) const {
    auto* object = holder.if_object();
    if (object == nullptr) return;
    boost::json::object texts;
    std::string pointer;
    for (auto& m : *object) {
      if (std::find(skipped.begin(), skipped.end(), m.key()) != skipped.end()) continue;
      // In a field list the credential name is the value of "name" and not a key, so walk alone
      // would not notice it; each entry is tested here instead.
      const bool is_field_list = m.key().ends_with("_fields");
      append_pointer_token(pointer, m.key());
      if (is_field_list && m.value().is_array()) {
        auto& fields = m.value().get_array();
        for (std::size_t i = 0; i < fields.size(); ++i) {
          const std::size_t length = pointer.size();
          pointer += '/';
          pointer += std::to_string(i);
          walk(fields[i], pointer, names_credential(fields[i]) ? nullptr : &texts);
          pointer.resize(length);
        }
      } else {
        walk(m.value(), pointer, credentials::is_credential_name(m.key()) ? nullptr : &texts);
      }
      pointer.clear();
    }
    // With no digits to keep, the holder gets no empty record and is not sorted again.
    if (texts.empty()) return;
    (*object)[kNumberTextsMember] = sort_object(std::move(texts));
    holder = sort_object(std::move(*object));
  }
};

}  // namespace

double NumberTags::tag(double nearest, std::string_view digits) {
  // An integer beyond the range of a double reads as infinity; it gets no tag and its digits are
  // not kept.
  if (!std::isfinite(nearest)) return nearest;
  // The scope is walked at the first tag only, so scope_ must still point to a live value at that
  // time.
  if (!collected_) {
    collect_doubles(*scope_, taken_);
    collected_ = true;
  }
  // A stand-in is never a double of its own: it is looked for from the next one toward zero,
  // each search of a double going on where the last one stopped.
  taken_.insert(nearest);
  auto [last, is_first] = last_tag_.try_emplace(nearest, nearest);
  double candidate = last->second;
  while (taken_.contains(candidate)) candidate = std::nextafter(candidate, 0.0);
  taken_.insert(candidate);
  last->second = candidate;
  tags_.emplace(candidate, Tag{nearest, std::string(digits)});
  return candidate;
}

const std::string* NumberTags::digits_of(double value) const {
  const auto found = tags_.find(value);
  return found == tags_.end() ? nullptr : &found->second.digits;
}

double NumberTags::nearest_of(double value) const {
  const auto found = tags_.find(value);
  return found == tags_.end() ? value : found->second.nearest;
}

void NumberTags::tag_recorded(boost::json::value& target, const boost::json::object& record, std::string_view base) {
  std::map<std::string, std::string, std::less<>> by_text;  // a record of the older form
  for (const auto& m : record) {
    if (!m.value().is_string()) continue;
    const std::string_view key = m.key();
    const std::string_view digits = m.value().get_string();
    if (!key.starts_with('/')) {
      by_text.emplace(key, digits);
      continue;
    }
    // Accepts the base itself and what lies below it: with base "/schema", "/schema/maximum"
    // passes and "/schemas" does not. An empty base accepts every pointer.
    if (!key.starts_with(base) || (key.size() > base.size() && key[base.size()] != '/')) continue;
    boost::system::error_code error;
    // The record may be older than the data, so the place must still exist, hold a double and be
    // what the digits read as. A key equal to the base leaves an empty pointer, which is the
    // target itself.
    auto* at = target.find_pointer(key.substr(base.size()), error);
    if (at != nullptr && at->is_double() && is_text_of(digits, at->get_double())) *at = tag(at->get_double(), digits);
  }
  if (by_text.empty()) return;
  const auto walk = [&](auto& self, boost::json::value& value) -> void {
    if (auto* array = value.if_array()) {
      for (auto& element : *array) self(self, element);
    } else if (auto* object = value.if_object()) {
      for (auto& m : *object) self(self, m.value());
    } else if (value.is_double() && digits_of(value.get_double()) == nullptr) {
      const auto found = by_text.find(writer_text(value.get_double()));
      if (found != by_text.end() && is_text_of(found->second, value.get_double())) {
        value = tag(value.get_double(), found->second);
      }
    }
  };
  walk(walk, target);
}

void NumberTags::untag(boost::json::value& value, std::string_view marker) const {
  if (tags_.empty()) return;
  if (auto* array = value.if_array()) {
    for (auto& element : *array) untag(element, marker);
  } else if (auto* object = value.if_object()) {
    for (auto& m : *object) untag(m.value(), marker);
  } else if (value.is_double()) {
    const auto found = tags_.find(value.get_double());
    if (found == tags_.end()) return;
    if (marker.empty()) {
      value = found->second.nearest;
    } else {
      value = std::string(marker) + found->second.digits;
    }
  }
}

boost::json::object NumberTags::writer_texts() const {
  boost::json::object texts;
  for (const auto& [stand_in, tag] : tags_) texts[writer_text(stand_in)] = tag.digits;
  return texts;
}

bool holds_wide_integer_double(const boost::json::value& value) {
  if (const auto* array = value.if_array()) {
    for (const auto& element : *array) {
      if (holds_wide_integer_double(element)) return true;
    }
  } else if (const auto* object = value.if_object()) {
    for (const auto& m : *object) {
      if (holds_wide_integer_double(m.value())) return true;
    }
  } else if (value.is_double()) {
    const double d = value.get_double();
    return std::isfinite(d) && std::fabs(d) >= kWideMagnitude;
  }
  return false;
}

void tag_json_integers(boost::json::value& root, std::string_view text, NumberTags& tags) {
  if (!holds_wide_integer_double(root)) return;
  boost::json::parse_options options;
  // Boost's default depth is 32. A nesting beyond the limit makes this parse fail, and then no
  // digits are kept at all.
  options.max_depth = 1024;
  options.allow_invalid_utf8 = true;
  boost::json::basic_parser<NumberPlaces> parser(options);
  boost::system::error_code error;
  parser.write_some(false, text.data(), text.size(), error);
  // The reader accepted the text; should this parser not, no digits are kept.
  if (error) return;
  for (const auto& [pointer, digits] : parser.handler().places()) {
    if (!digits) continue;
    auto* at = root.find_pointer(pointer, error);
    // Text and tree are matched by pointer alone, so the value found there is checked against the
    // digits before it is replaced.
    if (at != nullptr && at->is_double() && std::fabs(at->get_double()) >= kWideMagnitude &&
        is_text_of(*digits, at->get_double())) {
      *at = tags.tag(at->get_double(), *digits);
    }
  }
}

// Gives a decimal YAML integer its JSON spelling: "+007" becomes "7" and "-0012" becomes "-12".
// The last digit stays, so "000" becomes "0". The literal is not checked, so the caller must pass
// decimal digits with at most one sign.
std::string yaml_integer_digits(std::string_view literal) {
  std::string out;
  std::string_view digits = literal;
  if (digits.starts_with('-') || digits.starts_with('+')) {
    if (digits[0] == '-') out += '-';
    digits.remove_prefix(1);
  }
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  out += digits;
  return out;
}

// Gives each operation, example and shared schema a record of its own, with pointers that start at
// that holder, so the record stays valid when the holder is moved within the document.
void record_number_texts(boost::json::value& document, const NumberTags& tags) {
  if (tags.empty()) return;
  const Recording recording{tags};
  auto* root = document.if_object();
  if (root == nullptr) return;
  if (auto* operations = root->if_contains("operations"); operations != nullptr && operations->is_array()) {
    for (auto& operation : operations->get_array()) {
      auto* object = operation.if_object();
      if (object == nullptr) continue;
      recording.restore_operation_texts(*object);
      if (auto* examples = object->if_contains("examples"); examples != nullptr && examples->is_array()) {
        for (auto& example : examples->get_array()) recording.record(example, {});
      }
      // Examples are left out because each has just received its own record. This comes last,
      // since record can move the operation's object out and put a sorted one in its place.
      recording.record(operation, {"examples"});
    }
  }
  if (auto* models = root->if_contains("schemas"); models != nullptr && models->is_array()) {
    for (auto& model : models->get_array()) {
      auto* object = model.if_object();
      if (object == nullptr || !object->contains("schema")) continue;
      boost::json::object texts;
      std::string pointer = "/schema";
      recording.walk(object->at("schema"), pointer, &texts);
      if (texts.empty()) continue;
      (*object)[kNumberTextsMember] = sort_object(std::move(texts));
      model = sort_object(std::move(*object));
    }
  }
  // Any stand-in left where nothing records it.
  tags.untag(document);
}

std::optional<std::string_view> recorded_digits(const boost::json::object& record, std::string_view pointer,
                                                double value) {
  // The place is tried before the older form's key, and digits count only if they still read as
  // `value`. The returned view points into the record.
  for (const auto& key : {std::string(pointer), writer_text(value)}) {
    if (key.empty()) continue;
    const auto* text = record.if_contains(key);
    if (text != nullptr && text->is_string() && is_text_of(text->get_string(), value)) {
      return std::string_view(text->get_string());
    }
  }
  return std::nullopt;
}

// Drops the entries that the data no longer bears out. One with a pointer stays while a double
// matching its digits is at that place, one of the older form while such a double is anywhere in
// the holder.
void prune_number_texts(boost::json::object& holder) {
  auto* record = holder.if_contains(kNumberTextsMember);
  if (record == nullptr || !record->is_object()) return;
  std::unordered_set<double> doubles;
  bool collected = false;
  boost::json::object kept;
  for (const auto& m : record->get_object()) {
    if (!m.value().is_string()) continue;
    const std::string_view key = m.key();
    const std::string_view digits = m.value().get_string();
    bool stands = false;
    if (key.starts_with('/')) {
      const std::size_t slash = key.find('/', 1);
      // The first token is looked up separately so that a pointer into the record itself can be
      // refused. "/schema/maximum" splits into "schema" and "/maximum", and find_pointer follows
      // the rest.
      const std::string token = unescape_pointer_token(key.substr(1, slash == std::string_view::npos ? slash : slash - 1));
      const auto* at = token == kNumberTextsMember ? nullptr : holder.if_contains(token);
      boost::system::error_code error;
      if (at != nullptr && slash != std::string_view::npos) at = at->find_pointer(key.substr(slash), error);
      stands = at != nullptr && at->is_double() && is_text_of(digits, at->get_double());
    } else {
      // The holder is walked only once an entry of the older form turns up, and then just once.
      if (!collected) {
        for (const auto& part : holder) {
          if (part.key() != kNumberTextsMember) collect_doubles(part.value(), doubles);
        }
        collected = true;
      }
      const double value = read_double(digits);
      // The key must be the writer's text of this very double, as recorded_digits looks an older
      // entry up by that text.
      stands = doubles.contains(value) && writer_text(value) == key && is_text_of(digits, value);
    }
    if (stands) kept.emplace(key, m.value());
  }
  if (kept.empty()) {
    holder.erase(kNumberTextsMember);
  } else {
    *record = std::move(kept);
  }
}

// Escapes as JSON Pointer requires, one character at a time so that a '~' just added is not
// escaped again: "a/b~c" is appended as "/a~1b~0c".
void append_pointer_token(std::string& pointer, std::string_view key) {
  pointer += '/';
  for (char c : key) {
    if (c == '~') {
      pointer += "~0";
    } else if (c == '/') {
      pointer += "~1";
    } else {
      pointer += c;
    }
  }
}

std::string_view marked_number_text(std::string_view text, std::string_view marker) noexcept {
  // Every text starts with an empty marker, so without this test an ordinary string of digits
  // would pass for a marked number.
  if (marker.empty() || !text.starts_with(marker)) return {};
  const std::string_view digits = text.substr(marker.size());
  if (!is_json_integer(digits)) return {};
  return digits;
}

void write_with_number_texts(std::string& out, const boost::json::value& scalar, const boost::json::object* texts) {
  if (texts != nullptr && scalar.is_double()) {
    const std::string written = writer_text(scalar.get_double());
    const auto* text = texts->if_contains(written);
    if (text != nullptr && text->is_string() && is_json_integer(text->get_string())) {
      out += text->get_string();
      return;
    }
    out += written;
    return;
  }
  json::Writer writer(out);
  writer.any(scalar);
}

std::string pretty_text_with_digits(const boost::json::value& value, const boost::json::object* record,
                                    std::string_view base) {
  if (record == nullptr || record->empty()) return json::pretty_text(value);
  boost::json::value copy = value;
  NumberTags tags(value);
  tags.tag_recorded(copy, *record, base);
  if (tags.empty()) return json::pretty_text(value);
  return json::pretty_text(copy, [&tags](std::string& out, const boost::json::value& scalar) {
    if (const auto* digits = scalar.is_double() ? tags.digits_of(scalar.get_double()) : nullptr) {
      out += *digits;
      return;
    }
    json::Writer(out).any(scalar);
  });
}

}  // namespace vuru::core::document_exchange
