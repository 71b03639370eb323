/*
 * Chooses a content type by comparing the leading bytes with known signatures, then by looking up
 * the extension. A recognised signature beats the name, so PNG bytes under "logo.txt" give
 * "image/png". The returned views refer to string literals and so do not depend on the arguments'
 * lifetime.
 */
#include "desktop/assets/content_type.hpp"

#include <array>
#include <optional>

namespace vuru::desktop::assets {
namespace {

// The length test comes first because `substr` throws when the offset lies beyond the end; "WEBP"
// at offset 8 needs at least 12 bytes.
bool starts_with_bytes(std::string_view bytes, std::string_view prefix, std::size_t offset = 0) {
  return bytes.size() >= offset + prefix.size() && bytes.substr(offset, prefix.size()) == prefix;
}

using namespace std::string_view_literals;

// The binary formats a front-end build can carry. Text formats have no signature.
std::optional<std::string_view> sniff(std::string_view b) {
  if (starts_with_bytes(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with_bytes(b, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with_bytes(b, "GIF87a"sv) || starts_with_bytes(b, "GIF89a"sv)) return "image/gif";
  // RIFF is a container shared with other formats, so the tag at byte 8 is needed as well; the
  // four bytes between are ignored.
  if (starts_with_bytes(b, "RIFF"sv) && starts_with_bytes(b, "WEBP"sv, 8)) return "image/webp";
  // The `sv` suffix keeps the full length of literals with zero bytes. Built from a plain pointer,
  // this prefix would be empty and match every file.
  if (starts_with_bytes(b, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (starts_with_bytes(b, "BM"sv) && b.size() >= 14) return "image/bmp";
  if (starts_with_bytes(b, "wOFF"sv)) return "font/woff";
  if (starts_with_bytes(b, "wOF2"sv)) return "font/woff2";
  if (starts_with_bytes(b, "\x00\x01\x00\x00\x00"sv)) return "font/ttf";
  if (starts_with_bytes(b, "OTTO"sv)) return "font/otf";
  if (starts_with_bytes(b, "%PDF-"sv)) return "application/pdf";
  if (starts_with_bytes(b, "PK\x03\x04"sv)) return "application/zip";
  if (starts_with_bytes(b, "\x1f\x8b"sv)) return "application/gzip";
  // Split in two because a hexadecimal escape takes every hex digit that follows: "\x00asm" would
  // swallow the "a".
  if (starts_with_bytes(b, "\x00" "asm"sv)) return "application/wasm";
  return std::nullopt;
}

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

// Matched case-sensitively and without the dot. The array size must equal the number of rows: a
// spare element would have an empty extension, match a path ending in "." and give an empty type.
constexpr std::array<ExtensionType, 16> kByExtension{{
    {"css", "text/css"},          {"less", "text/css"},           {"sass", "text/css"},
    {"styl", "text/css"},         {"csv", "text/csv"},            {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
    {"json", "application/json"}, {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"},
    {"bin", "application/octet-stream"}, {"rtf", "application/rtf"}, {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
}};

std::string_view by_extension(std::string_view path) {
  // Only the last dot counts, so "app.min.js" gives "js". Without a dot the whole path is
  // compared: "dashboard" matches no row and becomes "text/html".
  const std::size_t dot = path.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? path : path.substr(dot + 1);
  for (const ExtensionType& e : kByExtension) {
    if (e.extension == last) return e.type;
  }
  return "text/html";
}

}  // namespace

std::string_view content_type_for(std::string_view path, std::string_view bytes) {
  const bool is_svg = path.size() >= 4 && path.substr(path.size() - 4) == ".svg";
  if (!is_svg) {
    if (auto type = sniff(bytes); type && *type != "text/plain") return *type;
  }
  return by_extension(path);
}

}  // namespace vuru::desktop::assets
