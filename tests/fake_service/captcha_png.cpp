/*
 * Paints text into an in-memory RGB raster and wraps it as a PNG without a compression library.
 * captcha_png lays down background, stray lines and glyphs in that order, later pixels covering
 * earlier ones, and then appends the chunks behind the PNG signature. zlib_stored frames the
 * raster for the image data, and put_chunk adds a length and checksum to each chunk.
 * captcha_data_url encodes the finished bytes as Base64 through OpenSSL. Nothing is random, so
 * equal texts give equal pictures.
 */
#include "tests/fake_service/captcha_png.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

namespace vuru::test {
namespace {

// Each font pixel becomes a square of this many image pixels a side.
constexpr int kScale = 5;
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kMargin = 2;  // in font pixels

// Rows top to bottom, the high bit of the five the leftmost pixel.
using Glyph = std::array<std::uint8_t, kGlyphHeight>;

// Lowercase letters have no case here and get the box from the default branch, so callers wanting
// letters must pass capitals.
Glyph glyph_of(char c) {
  switch (c) {
    case '0': return {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E};
    case '1': return {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E};
    case '2': return {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F};
    case '3': return {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E};
    case '4': return {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02};
    case '5': return {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E};
    case '6': return {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E};
    case '7': return {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08};
    case '8': return {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E};
    case '9': return {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C};
    case 'A': return {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11};
    case 'B': return {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E};
    case 'C': return {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E};
    case 'D': return {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C};
    case 'E': return {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F};
    case 'F': return {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10};
    case 'G': return {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F};
    case 'H': return {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11};
    case 'I': return {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E};
    case 'J': return {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C};
    case 'K': return {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11};
    case 'L': return {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F};
    case 'M': return {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11};
    case 'N': return {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11};
    case 'O': return {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E};
    case 'P': return {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10};
    case 'Q': return {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D};
    case 'R': return {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11};
    case 'S': return {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E};
    case 'T': return {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04};
    case 'U': return {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E};
    case 'V': return {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04};
    case 'W': return {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A};
    case 'X': return {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11};
    case 'Y': return {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04};
    case 'Z': return {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F};
    default: return {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};
  }
}

// The CRC-32 that PNG requires, taken a byte at a time with the reflected polynomial 0xEDB88320.
// The register starts with its bits set and is inverted at the end; empty input gives 0.
std::uint32_t crc32_of(std::string_view bytes) {
  // Built once, on the first call; entry n is byte n after eight single-bit steps.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char b : bytes) c = table[(c ^ static_cast<std::uint8_t>(b)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Most significant byte first, as PNG fields and the zlib trailer need: 135 is written as 00 00 00
// 87.
void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length counts the data alone, while the checksum covers type and data but not the length.
// The type must be four bytes long.
void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string typed(type);
  typed.append(data);
  out += typed;
  put_u32(out, crc32_of(typed));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::string zlib_stored(std::string_view raw) {
  std::string out{"\x78\x01", 2};
  std::size_t at = 0;
  // A do-while, so that empty input still yields one final block. The block length is a 16-bit
  // field, hence the 65535 limit: 66880 bytes become blocks of 65535 and 1345.
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    // Bit 0 marks the last block and the zero bits above it mean "stored". The length and its
    // complement follow with the low byte first, the reverse of put_u32.
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(~n & 0xFF));
    out.push_back(static_cast<char>((~n >> 8) & 0xFF));
    out.append(raw.substr(at, n));
    at += n;
  } while (at < raw.size());
  // Adler-32 over the raw bytes, not over the framed blocks. The cast matters where char is
  // signed: 0xF2 must add 242, not a negative number.
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const char c : raw) {
    a = (a + static_cast<std::uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  put_u32(out, (b << 16) | a);
  return out;
}

}  // namespace

// Each character takes 5 font pixels plus a gap, and the -1 drops the gap after the last. Four
// characters give 4 * 6 - 1 + 4 = 27 columns, so 135 by 55 image pixels. Empty text still gives a
// picture 15 pixels wide.
std::string captcha_png(std::string_view text) {
  const int columns = static_cast<int>(text.size()) * (kGlyphWidth + 1) - 1 + 2 * kMargin;
  const int rows = kGlyphHeight + 2 * kMargin;
  const int width = columns * kScale;
  const int height = rows * kScale;
  // Each row: the filter byte (0, none), then RGB pixels.
  std::string raw(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)), '\0');
  const auto set = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t bl) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    // The lone + 1 steps over the row's filter byte. At width 135 a row takes 406 bytes, so pixel
    // (2, 1) starts at 406 + 1 + 6 = 413.
    const std::size_t at = static_cast<std::size_t>(y) * (1 + 3 * static_cast<std::size_t>(width)) + 1 + 3 * static_cast<std::size_t>(x);
    raw[at] = static_cast<char>(r);
    raw[at + 1] = static_cast<char>(g);
    raw[at + 2] = static_cast<char>(bl);
  };
  // Covers each pixel but leaves the filter bytes at the zero they were created with.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) set(x, y, 0xF2, 0xF4, 0xF8);
  // Stray lines under the text.
  for (int x = 0; x < width; ++x) {
    set(x, height / 3 + (x / 7) % 5, 0xB8, 0xC4, 0xD8);
    set(x, 2 * height / 3 - (x / 9) % 6, 0xD0, 0xB8, 0xC8);
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Glyph glyph = glyph_of(text[i]);
    const int left = kMargin + static_cast<int>(i) * (kGlyphWidth + 1);
    // Alternate characters sit a little higher, as captchas do.
    const int lift = (i % 2 == 0) ? 0 : -kScale / 2;
    // The lift is in image pixels, not font pixels: -5 / 2 truncates to -2, so every second
    // character starts at row 8 instead of 10, still inside the margin.
    for (int gy = 0; gy < kGlyphHeight; ++gy) {
      for (int gx = 0; gx < kGlyphWidth; ++gx) {
        // 0x10 is the leftmost of the five bits; shifting it right by gx selects the column.
        if ((glyph[static_cast<std::size_t>(gy)] & (0x10 >> gx)) == 0) continue;
        for (int dy = 0; dy < kScale; ++dy)
          for (int dx = 0; dx < kScale; ++dx)
            set((left + gx) * kScale + dx, (kMargin + gy) * kScale + dy + lift, 0x22, 0x33, 0x66);
      }
    }
  }
  std::string png{"\x89PNG\r\n\x1a\n", 8};
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  // The length is passed explicitly because the literal holds zero bytes, where a plain C string
  // would end.
  header += std::string{"\x08\x02\x00\x00\x00", 5};  // 8-bit RGB, deflate, no filter, no interlace
  // PNG requires IHDR first and IEND last.
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", zlib_stored(raw));
  put_chunk(png, "IEND", {});
  return png;
}

std::string captcha_data_url(std::string_view text) {
  const std::string png = captcha_png(text);
  // Base64 writes 4 characters for each started group of 3 bytes, so 4 bytes need 8.
  // EVP_EncodeBlock also writes a NUL, which lands on the string's own terminator and isn't
  // counted in its result.
  std::string encoded(4 * ((png.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                      reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()));
  encoded.resize(static_cast<std::size_t>(written));
  return "data:image/png;base64," + encoded;
}

}  // namespace vuru::test
