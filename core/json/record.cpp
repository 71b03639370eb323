/*
 * Fills a record of any type through one algorithm that knows no member types: RecordInfo supplies
 * keys, flags and reader functions under matching indexes, and the record travels as a void
 * pointer to those readers. read_record() lets the source tell object from array, runs the loop
 * for that form and closes the compound through the source on success and on failure alike.
 */
#include "core/json/record.hpp"

#include <bitset>

#include "core/json/messages.hpp"

namespace vuru::core::json::detail {
namespace {

constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

std::size_t find_field(std::span<const FieldInfo> fields, std::span<const KeyAlias> aliases, std::string_view key) {
  // Aliases are resolved before the lookup, so an older key and its current one share an index,
  // and an object holding both fails as a duplicate. The loop runs on after a match, so a later
  // alias can rename the result again.
  for (const auto& alias : aliases)
    if (alias.older == key) key = alias.current;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].key == key) return i;
  return kNoField;
}

Result<void, Error> read_array_form(Source& src, const RecordInfo& info, void* record) {
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    VURU_TRY(more, src.next_element());
    if (!more) {
      // Goes on rather than stopping, because a later field may have no default and must still
      // fail. next_element() is therefore asked again after it has reported the end.
      if (info.fields[i].default_in_array) continue;
      return invalid_length(i, info.length_text);
    }
    if (auto r = info.readers[i](src, record); !r) return r;
  }
  return {};
}

Result<void, Error> read_object_form(Source& src, const RecordInfo& info, void* record) {
  // Indexes fit because record_info_of() rejects larger records at compile time.
  std::bitset<kMaxRecordFields> seen;
  for (;;) {
    VURU_TRY(key, src.next_key());
    if (!key) break;
    const std::size_t index = find_field(info.fields, info.aliases, *key);
    if (index == kNoField) {
      if (auto r = src.skip(); !r) return r;
      continue;
    }
    // Also when both values are equal, and also when the first one was null.
    if (seen[index]) return duplicate_field(info.fields[index].key);
    seen[index] = true;
    if (auto r = info.readers[index](src, record); !r) return r;
  }
  for (std::size_t i = 0; i < info.fields.size(); ++i)
    if (!seen[i] && !info.fields[i].may_be_absent) return missing_field(info.fields[i].key);
  return {};
}

}  // namespace

RecordInfo make_record_info(std::string_view name, std::span<const FieldInfo> fields,
                            std::span<const FieldReader> readers, std::span<const KeyAlias> aliases) {
  // Only the texts are owned by the result; the arrays behind the spans must outlive it, which
  // record_info_of() ensures with static ones.
  std::string expected = "struct " + std::string(name);
  std::string length_text = expected + " with " + std::to_string(fields.size()) +
                            (fields.size() == 1 ? " element" : " elements");
  return RecordInfo{std::move(expected), std::move(length_text), fields, readers, aliases};
}

Result<void, Error> read_record(Source& src, const RecordInfo& info, void* record) {
  VURU_TRY(form, src.begin_compound(info.expected));
  if (form == Compound::array) {
    if (auto r = read_array_form(src, info, record); !r) return src.end_array_with(std::move(r).error());
    return src.end_array();
  }
  if (auto r = read_object_form(src, info, record); !r) return src.end_object_with(std::move(r).error());
  return src.end_object();
}

}  // namespace vuru::core::json::detail
