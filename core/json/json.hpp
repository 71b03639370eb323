#pragma once
// The JSON layer's entry points: read and write any type that has a Codec (records declared with
// json_name/json_fields, strings, numbers, Uuid, Timestamp, optionals, vectors, named enums,
// Patch<T>, boost::json::value).
//
//   auto user = json::from_text<AuthenticatedUser>(body);    // a whole REST body
//   auto request = json::from_value<LoginRequest>(argument);  // an IPC argument
//   auto text = json::to_text(snapshot);                      // compact JSON
//
// Every function returns its error as a value (json::Error); text errors carry a position.

#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "core/json/codec.hpp"
#include "core/json/error.hpp"
#include "core/json/record.hpp"
#include "core/json/tagged.hpp"
#include "core/json/text_source.hpp"
#include "core/json/value_source.hpp"
#include "core/json/value_writer.hpp"
#include "core/json/writer.hpp"

namespace vuru::core::json {

// Reads one T from the pending value of `src`.
template <class T>
Result<T, Error> read(Source& src) {
  T value{};
  if (auto r = Codec<T>::read(src, value); !r) return std::move(r).error();
  return value;
}

// Reads a whole text as one T: only white space may stand around it ("trailing characters").
template <class T>
Result<T, Error> from_text(std::string_view text) {
  TextSource src(text);
  VURU_TRY(value, read<T>(src));
  if (auto r = src.finish(); !r) return std::move(r).error();
  return value;
}

// Reads a parsed value (an IPC argument) as one T.
template <class T>
Result<T, Error> from_value(const boost::json::value& value) {
  ValueSource src(value);
  return read<T>(src);
}

// Writes one T. On failure the sink holds an incomplete document and should be dropped.
template <class T>
Result<void, Error> write(Sink& sink, const T& value) {
  return Codec<T>::write(sink, value);
}

// Compact JSON text. Fails only for a value without a JSON form (a time RFC 3339 cannot express).
template <class T>
Result<std::string, Error> to_text(const T& value) {
  std::string out;
  Writer writer(out);
  if (auto r = write(writer, value); !r) return std::move(r).error();
  return out;
}

template <class T>
Result<boost::json::value, Error> to_value(const T& value) {
  ValueWriter writer;
  if (auto r = write(writer, value); !r) return std::move(r).error();
  return writer.take();
}

// Parses a whole text into a value with the readers' rules (numbers classified as described in
// source.hpp, nesting limit, only white space around). Object members come in ascending byte order
// of their keys, and of a repeated key the last value counts.
Result<boost::json::value, Error> parse_value(std::string_view text, MemberOrder order = MemberOrder::by_key);

}  // namespace vuru::core::json
