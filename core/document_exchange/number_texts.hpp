#pragma once
// The texts of integers beyond the 64-bit ranges in example bodies. The readers hold such an
// integer (-12345678901234567890) as the nearest double, which a writer gives back as
// -1.2345678901234567e19; so the import records, on each example whose request or response body
// holds one, the text the source wrote for it, and the code snippets send that text. Fields and
// an example's query and header values are texts: there the source's text replaces the double's.
//
// An example's record is its member `number_texts`: an object from the text the JSON writer gives
// the double to the source's text ({"-1.2345678901234567e19": "-12345678901234567890"}).

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace vuru::core::document_exchange {

inline constexpr std::string_view kNumberTextsMember = "number_texts";

// Records the texts on the examples of every operation of `document`, an import of `source`, and
// on every model whose schema holds such a double (the model's member `number_texts`, in the same
// form), and puts them in place of the double's text in the fields' examples and the examples'
// query and header values.
// The integer literals of the source are found by their characters alone (a JSON integer, an
// optional "-" and digits without a leading zero, standing apart from letters, digits, "." and
// "_"), so digits inside a string count too; a double that two different literals read as (an
// integer literal and another, or one with a fraction or an exponent) gets no text, nor does one
// under a member whose name names a credential (the save redacts it). Gives how many doubles of
// the examples kept the double's text for that reason.
std::size_t record_number_texts(boost::json::value& document, std::string_view source);

// Puts `marker` followed by the recorded text in place of each double of `schema` that `texts` (a
// model's record) names with a JSON integer that reads as it, for a writer that writes such a
// string as those digits (marked_number_text).
void mark_number_texts(boost::json::value& schema, const boost::json::object& texts, std::string_view marker);
// The digits a string made by mark_number_texts stands for; empty for any other text.
std::string_view marked_number_text(std::string_view text, std::string_view marker) noexcept;

// Writes a scalar as the JSON writer does, a double that `texts` (an example's record, or null)
// names with its recorded text when that text is a JSON integer that reads as the double.
void write_with_number_texts(std::string& out, const boost::json::value& scalar, const boost::json::object* texts);

}  // namespace vuru::core::document_exchange
