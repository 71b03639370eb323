#pragma once
// Text forms shared by the capture views and exports (private to this folder): the
// application/x-www-form-urlencoded serializer, header escaping, the hex dump and indented JSON.
// Lossy UTF-8 is core::decode_utf8_lossy, the form parser net::whatwg::parse_form_urlencoded.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

namespace vuru::core::capture::detail {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

enum class HexCase { lower, upper };

// Display text of header bytes. Valid UTF-8: TAB, LF, CR as \t \n \r, other C0 and C1 controls as
// \u{XXXX} (four hex digits in `hex_case`), the rest as is. Otherwise byte by byte: 0x20..0x7E as
// is, every other byte as \xHH (upper case). `escaped` says whether anything was escaped.
std::string escape_header_bytes(std::string_view bytes, HexCase hex_case, bool* escaped = nullptr);

// One line per 16 bytes: eight-digit offset, two blanks, the bytes in hex padded to 47 columns,
// two blanks, the bytes as characters (0x20..0x7E, else "."). Lines joined by LF.
std::string hex_dump(std::string_view bytes);

// True for valid UTF-8 holding no character below U+0020 but TAB, LF, CR and none in U+007F..U+009F.
bool is_plain_text(std::string_view bytes);

// The document with a two-space indent, ": " after keys, LF line breaks, "{}" and "[]" for empty
// containers, written straight from the text: members in the order written, each number's text as
// written; none when the text is not one document.
std::optional<std::string> indented_json_text(std::string_view text);

}  // namespace vuru::core::capture::detail
