/*
 * Replaces the credential values in a query or form body ("a=1&token=x") and leaves the other
 * pairs byte for byte as they were. redact_pairs cuts the text at "&" and decodes copies of a
 * pair's name and value only to judge them. It writes the marker as given, so the caller escapes
 * it first with escape_form_value.
 */
#include <algorithm>
#include <string>

#include "core/common/ascii.hpp"
#include "core/common/text.hpp"
#include "core/credentials/names.hpp"
#include "core/credentials/text.hpp"
#include "core/credentials/values.hpp"

namespace vuru::core::credentials {
namespace {

// A name or a value as a form reader reads it: "+" is a blank, "%XX" its byte.
std::string form_decoded(std::string_view text) {
  std::string spaced(text);
  // The blanks go in before decoding; afterwards, the "+" that "%2B" stands for would turn into a
  // blank as well.
  std::ranges::replace(spaced, '+', ' ');
  return percent_decode(spaced);
}

}  // namespace

std::string escape_form_value(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      escaped.push_back(c);
    } else {
      append_percent_escape(escaped, static_cast<unsigned char>(c));
    }
  }
  return escaped;
}

Redacted redact_pairs(std::string_view pairs, std::string_view escaped_marker, PlainValues plain) {
  Redacted out;
  out.text.reserve(pairs.size());
  std::size_t start = 0;
  // The bound is inclusive for the piece after a trailing "&": with "a=1&" the last round starts
  // at 4, adds an empty piece and moves start to 5.
  while (start <= pairs.size()) {
    const std::size_t end = std::min(pairs.find('&', start), pairs.size());
    const std::string_view piece = pairs.substr(start, end - start);
    const std::size_t equals = piece.find('=');
    // A piece without "=", or with nothing after it, has no value to hide.
    const bool is_credential = equals != std::string_view::npos && equals + 1 < piece.size() && [&] {
      const std::string name = form_decoded(piece.substr(0, equals));
      if (!is_pair_credential_name(name)) return false;
      return plain == PlainValues::hidden || !is_plain_credential_text(name, form_decoded(piece.substr(equals + 1)));
    }();
    if (is_credential) {
      out.text.append(piece.substr(0, equals + 1)).append(escaped_marker);
      ++out.count;
    } else {
      out.text.append(piece);
    }
    if (end < pairs.size()) out.text.push_back('&');
    start = end + 1;
  }
  return out;
}

}  // namespace vuru::core::credentials
