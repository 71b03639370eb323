#pragma once
// Small picture files written in code (PNG, BMP, ICO, GIF of a grey raster) for the picture and QR
// suites.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vuru::test::toolbox {

// ---- byte writers ----

inline void put_be32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}
inline void put_le16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put_le32(std::string& out, std::uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}

// ---- a grey raster and its files ----

struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> grey;  // row by row

  Raster(std::uint32_t w, std::uint32_t h, std::uint8_t fill = 255) : width(w), height(h), grey(std::size_t{w} * h, fill) {}
  void fill_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint8_t value) {
    for (std::uint32_t r = y; r < y + h && r < height; ++r)
      for (std::uint32_t c = x; c < x + w && c < width; ++c) grey[std::size_t{r} * width + c] = value;
  }
};

inline std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char ch : bytes) {
    crc ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void png_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  out += body;
  put_be32(out, crc32(body));
}

// A PNG whose header claims `width` × `height` (8-bit grey) and whose image data is `idat`.
inline std::string png_with(std::uint32_t width, std::uint32_t height, std::string_view idat) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // depth 8, grey, deflate, no filter method, no interlace
  png_chunk(out, "IHDR", ihdr);
  png_chunk(out, "IDAT", idat);
  png_chunk(out, "IEND", "");
  return out;
}

// An 8-bit grey PNG of the raster, its zlib stream made of stored (uncompressed) blocks.
inline std::string png_of(const Raster& r) {
  std::string raw;
  for (std::uint32_t y = 0; y < r.height; ++y) {
    raw += '\0';  // filter type none
    raw.append(reinterpret_cast<const char*>(r.grey.data()) + std::size_t{y} * r.width, r.width);
  }
  std::string z("\x78\x01", 2);
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    z += static_cast<char>(last ? 1 : 0);
    put_le16(z, static_cast<std::uint32_t>(n));
    put_le16(z, static_cast<std::uint32_t>(~n & 0xFFFF));
    z.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  std::uint32_t a = 1, b = 0;
  for (char c : raw) a = (a + static_cast<unsigned char>(c)) % 65521, b = (b + a) % 65521;
  put_be32(z, b << 16 | a);
  return png_with(r.width, r.height, z);
}

// The DIB of a 24-bit bottom-up bitmap: header and rows, as a BMP holds it after its file header.
inline std::string dib_of(const Raster& r, std::int32_t stored_height) {
  const std::uint32_t row_bytes = (r.width * 3 + 3) / 4 * 4;
  std::string out;
  put_le32(out, 40);
  put_le32(out, r.width);
  put_le32(out, static_cast<std::uint32_t>(stored_height));
  put_le16(out, 1);
  put_le16(out, 24);
  put_le32(out, 0);
  put_le32(out, row_bytes * r.height);
  put_le32(out, 2835);
  put_le32(out, 2835);
  put_le32(out, 0);
  put_le32(out, 0);
  for (std::uint32_t y = r.height; y-- > 0;) {
    std::string row;
    for (std::uint32_t x = 0; x < r.width; ++x) row.append(3, static_cast<char>(r.grey[std::size_t{y} * r.width + x]));
    row.resize(row_bytes, '\0');
    out += row;
  }
  return out;
}

inline std::string bmp_of(const Raster& r) {
  const std::string dib = dib_of(r, static_cast<std::int32_t>(r.height));
  std::string out = "BM";
  put_le32(out, static_cast<std::uint32_t>(14 + dib.size()));
  put_le32(out, 0);
  put_le32(out, 14 + 40);
  return out + dib;
}

// An icon holding one image: a PNG file, or a DIB with its AND mask (height doubled).
inline std::string ico_of(const Raster& r, bool as_png) {
  std::string image;
  if (as_png) {
    image = png_of(r);
  } else {
    image = dib_of(r, static_cast<std::int32_t>(r.height * 2));
    const std::uint32_t mask_row = (r.width + 31) / 32 * 4;
    image.append(std::size_t{mask_row} * r.height, '\0');
  }
  std::string out;
  put_le16(out, 0);
  put_le16(out, 1);
  put_le16(out, 1);
  out += static_cast<char>(r.width >= 256 ? 0 : r.width);
  out += static_cast<char>(r.height >= 256 ? 0 : r.height);
  out += '\0';
  out += '\0';
  put_le16(out, 1);
  put_le16(out, as_png ? 32 : 24);
  put_le32(out, static_cast<std::uint32_t>(image.size()));
  put_le32(out, 6 + 16);
  return out + image;
}

// A GIF of the raster with a 256-level grey palette. Its LZW stream sends a clear code before the
// table would grow, so every code keeps nine bits.
inline std::string gif_of(const Raster& r) {
  std::string out = "GIF89a";
  put_le16(out, r.width);
  put_le16(out, r.height);
  out += static_cast<char>(0xF7);  // global table of 256 colours
  out += '\0';
  out += '\0';
  for (int i = 0; i < 256; ++i) out.append(3, static_cast<char>(i));
  out += ',';
  put_le16(out, 0);
  put_le16(out, 0);
  put_le16(out, r.width);
  put_le16(out, r.height);
  out += '\0';
  out += static_cast<char>(8);  // minimum code size
  std::string codes;
  std::uint32_t acc = 0;
  int bits = 0;
  const auto emit = [&](std::uint32_t code, int size) {
    acc |= code << bits;
    bits += size;
    while (bits >= 8) codes += static_cast<char>(acc & 0xFF), acc >>= 8, bits -= 8;
  };
  constexpr std::uint32_t kClear = 256, kEnd = 257;
  emit(kClear, 9);
  int since_clear = 0;
  for (std::uint8_t v : r.grey) {
    emit(v, 9);
    if (++since_clear == 254) emit(kClear, 9), since_clear = 0;
  }
  emit(kEnd, 9);
  if (bits > 0) codes += static_cast<char>(acc & 0xFF);
  for (std::size_t at = 0; at < codes.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, codes.size() - at);
    out += static_cast<char>(n);
    out.append(codes, at, n);
  }
  out += '\0';
  out += ';';
  return out;
}

}  // namespace vuru::test::toolbox
