#pragma once
// The digits of integers beyond the 64-bit ranges. The readers hold such an integer
// (-12345678901234567890) as the nearest double, which a writer gives back as
// -1.2345678901234567e19; so the import records where each one stands with the digits the source
// wrote there, and the client's writers write those digits in its place.
//
// A record is the member `number_texts` of the object it belongs to: an example (its request and
// response), an operation (its schemas and fields; its examples keep their own) or a model. It maps
// a JSON pointer within that object to the digits: {"/request/body/id": "-12345678901234567890"}
// on an example, {"/schema/maximum": "99999999999999999999"} on a model. Records written before
// positions were kept map the text the JSON writer gives the double to the digits
// ({"1e20": "99999999999999999999"}), for every double of that text in the object; they are still
// read. A digits text is written only where a double it reads as stands: the record is stored
// data that the snippets write into code.
//
// From the readers to the record, and inside the writers, each such integer is a stand-in
// (NumberTags): a double next to its own that no other number of the document is, so that the
// import's conversions carry it as the number it is wherever they copy it, and it is found again
// by its value alone.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vuru::core::document_exchange {

inline constexpr std::string_view kNumberTextsMember = "number_texts";

class NumberTags {
 public:
  // `scope`: the value that the stand-ins (and copies of its parts) go into; it must outlive this.
  explicit NumberTags(const boost::json::value& scope) noexcept : scope_(&scope) {}

  // A stand-in for `digits`, a JSON integer that reads as `nearest`: the first double from
  // `nearest` on that neither the scope nor another stand-in holds.
  double tag(double nearest, std::string_view digits);
  bool empty() const noexcept { return tags_.empty(); }
  // The digits a stand-in stands for; null for any other double.
  const std::string* digits_of(double value) const;
  // The double a stand-in stands for; `value` itself for any other.
  double nearest_of(double value) const;

  // Puts stand-ins in `target` for the doubles `record` names, `target` being the part of the
  // record's object at pointer `base` ("" for the object itself).
  void tag_recorded(boost::json::value& target, const boost::json::object& record, std::string_view base);
  // Each stand-in of `value` back to its double; with `marker`, to the marker followed by its
  // digits, for a writer that writes such a text as those digits (marked_number_text).
  void untag(boost::json::value& value, std::string_view marker = {}) const;
  // {the JSON writer's text of each stand-in: its digits}, for write_with_number_texts.
  boost::json::object writer_texts() const;

 private:
  struct Tag {
    double nearest;
    std::string digits;
  };
  const boost::json::value* scope_;
  bool collected_ = false;
  std::unordered_set<double> taken_;
  std::unordered_map<double, double> last_tag_;  // by `nearest`: where the next search starts
  std::unordered_map<double, Tag> tags_;
};

// Whether `value` holds a double that an integer beyond the 64-bit ranges reads as.
bool holds_wide_integer_double(const boost::json::value& value);

// Stand-ins in `root`, the reader's value of JSON `text`, for the integers of the text beyond the
// 64-bit ranges, each at the place it was read at (of a repeated key, the last value counts).
void tag_json_integers(boost::json::value& root, std::string_view text, NumberTags& tags);
// The digits of a YAML integer beyond the 64-bit ranges (a "+" and leading zeros dropped).
std::string yaml_integer_digits(std::string_view literal);

// Records the digits of the stand-ins of `document`, an import's workspace, on its examples,
// operations and models, and puts each stand-in's double back. A field's example, and an example's
// query and header values, are texts: there the digits replace the stand-in's text. Nothing is
// recorded under a member or field whose name names a credential (the save redacts it): there
// the double's text stays.
void record_number_texts(boost::json::value& document, const NumberTags& tags);

// The digits `record` names for the double `value` at `pointer` within its object.
std::optional<std::string_view> recorded_digits(const boost::json::object& record, std::string_view pointer,
                                                double value);
// Leaves in the record of `holder` only what names a double that stands there (what a redaction
// replaced goes).
void prune_number_texts(boost::json::object& holder);
// Appends "/" and `key` as a JSON pointer token.
void append_pointer_token(std::string& pointer, std::string_view key);

// The digits a string made by NumberTags::untag with `marker` stands for; empty for any other text.
std::string_view marked_number_text(std::string_view text, std::string_view marker) noexcept;

// Writes a scalar as the JSON writer does, a stand-in that `texts` (NumberTags::writer_texts, or
// null) names with its digits: those were checked when the stand-in was made, and are written
// only as a JSON integer.
void write_with_number_texts(std::string& out, const boost::json::value& scalar, const boost::json::object* texts);

// `value` as pretty JSON (json::pretty_text) with the digits `record` (or null) names, `value`
// being the part of the record's object at pointer `base`.
std::string pretty_text_with_digits(const boost::json::value& value, const boost::json::object* record,
                                    std::string_view base);

}  // namespace vuru::core::document_exchange
