/*
 * Reads a secret JSON string by checking the kind of the next value first, so that the type error
 * is built from a kind name instead of the content.
 */
#include "core/account/phone.hpp"

namespace vuru::core::account {
namespace {

std::string_view kind_name(json::ValueKind kind) {
  switch (kind) {
    case json::ValueKind::null: return "null";
    case json::ValueKind::boolean: return "boolean";
    case json::ValueKind::number: return "number";
    case json::ValueKind::string: return "string";
    case json::ValueKind::array: return "sequence";
    case json::ValueKind::object: return "map";
  }
  return "value";
}

}  // namespace

Result<void, json::Error> SecretTextCodec::read(json::Source& src, std::string& out) {
  VURU_TRY(kind, src.peek_kind());
  if (kind != json::ValueKind::string) {
    // Skipped first, so that the error keeps the reader's position past the value.
    if (auto skipped = src.skip(); !skipped) return std::move(skipped).error();
    // For example, the number 123456 gives "invalid type: number, expected a string", without the
    // digits.
    return src.fix_position(json::custom_error("invalid type: " + std::string(kind_name(kind)) + ", expected a string"));
  }
  // A string that fails to read returns here, before out is assigned, so out keeps its old
  // content.
  VURU_TRY(text, src.read_string("a string"));
  out = std::move(text);
  return {};
}

Result<void, json::Error> SecretTextCodec::write(json::Sink& sink, const std::string& text) {
  sink.string(text);
  return {};
}

}  // namespace vuru::core::account
