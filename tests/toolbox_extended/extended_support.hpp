/*
 * Gives the extended toolbox suites a blocking way to call asynchronous tools. A call builds a
 * request, sends it through the dispatcher on a private event loop with one shared worker pool,
 * and returns the response or error, which the small JSON readers then take apart. The picture
 * writers start from a grey raster and assemble their files from the byte-appending helpers,
 * without an image library. PNG and bitmap data serve twice, as files of their own and as the
 * payload of an icon.
 */
#pragma once
// Runs requests of the crypto, media and generator tools the way toolbox_execute does, and writes
// small picture files in code for the picture and QR suites.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/toolbox/toolbox.hpp"
#include "core/toolbox_extended/toolbox_extended.hpp"

namespace vuru::test::toolbox_extended {

namespace tb = vuru::core::toolbox;
namespace tx = vuru::core::toolbox_extended;

// Here the options come before the secondary text, so arguments must not be swapped by habit from
// other helpers. The default "null" parses to a JSON null, and malformed options throw.
inline tb::ToolboxExecuteRequest make_request(std::string_view tool, std::string_view operation = "",
                                              std::string_view input = "", std::string_view options_json = "null",
                                              std::string_view secondary = "", std::string_view secret = "") {
  tb::ToolboxExecuteRequest r;
  r.tool_id = tool;
  r.operation = operation;
  r.input = input;
  r.secondary = secondary;
  r.secret = secret;
  r.options = boost::json::parse(options_json);
  return r;
}

// The pool is created on the first call and then shared, so repeated requests do not start new
// workers.
inline std::shared_ptr<tx::BlockingPool> test_pool() {
  static const auto pool = std::make_shared<tx::BlockingPool>(2);
  return pool;
}

// Drives an awaitable on a private io_context until it is done (the loop waits for pool work).
template <class T>
T run_awaitable(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  // An optional lets T lack a default constructor; the coroutine fills it on completion.
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(work)); },
      [](std::exception_ptr e) {
        // Rethrowing here lets a failure leave io.run() and reach the caller, so the empty
        // optional is not read.
        if (e) std::rethrow_exception(e);
      });
  io.run();
  return std::move(*out);
}

// A request through the toolbox dispatcher with this group wired in.
inline core::CoreResult<tb::ToolboxExecuteResponse> run(const tb::ToolboxExecuteRequest& request) {
  // The context and the request live on the caller's stack. That is enough because run_awaitable
  // blocks until the coroutine has finished.
  const tb::ToolboxContext context{nullptr, tx::extended_tool_runner(test_pool())};
  return run_awaitable(tb::execute_tool(request, context));
}

inline core::CoreResult<tb::ToolboxExecuteResponse> run(std::string_view tool, std::string_view operation,
                                                        std::string_view input, std::string_view options_json = "null",
                                                        std::string_view secondary = "", std::string_view secret = "") {
  return run(make_request(tool, operation, input, options_json, secondary, secret));
}

// The Toolbox message of a failed call, or "<ok>" / "<other error>".
template <class T>
std::string failure_of(const core::CoreResult<T>& result) {
  if (result) return "<ok>";
  if (const auto* t = result.error().template get_if<core::errors::Toolbox>()) return t->message;
  return "<other error: " + result.error().display() + ">";
}

// A missing key throws, so a test fails at once and does not compare against a null. The reference
// points into v, which must outlive it.
inline const boost::json::value& member(const boost::json::value& v, std::string_view key) {
  return v.as_object().at(key);
}
inline std::string text_of(const boost::json::value& v, std::string_view key) {
  return std::string(member(v, key).as_string());
}
inline long long number_of(const boost::json::value& v, std::string_view key) {
  return member(v, key).to_number<long long>();
}
inline std::string compact(const boost::json::value& v) { return boost::json::serialize(v); }

// Keys come in the object's stored order, so a test can check order as well as presence.
inline std::vector<std::string> keys_of(const boost::json::value& v) {
  std::vector<std::string> keys;
  for (const auto& m : v.as_object()) keys.emplace_back(m.key());
  return keys;
}

// ---- byte helpers ----

inline std::string base64(std::string_view bytes, bool pad = true) {
  static constexpr char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the
  // neighbouring bits.
  const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  // Three bytes make four characters of six bits: "Man" becomes "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += kTable[(n >> s) & 63];
  }
  // One leftover byte gives two characters, "M" becoming "TQ==", and two give three, "Ma" becoming
  // "TWE=". Without pad the equals signs are dropped.
  if (bytes.size() - i == 1) {
    const std::uint32_t n = at(i) << 16;
    out += kTable[(n >> 18) & 63];
    out += kTable[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (bytes.size() - i == 2) {
    const std::uint32_t n = at(i) << 16 | at(i + 1) << 8;
    out += kTable[(n >> 18) & 63];
    out += kTable[(n >> 12) & 63];
    out += kTable[(n >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Reads two digits per byte; an odd last digit is ignored.
inline std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Highest byte first, as PNG lengths, checksums and the zlib trailer need. The little-endian pair
// below serves BMP, ICO, GIF and the deflate block lengths.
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
  // The pixel at x, y is grey[y * width + x], so the vector must keep exactly width times height
  // entries.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> grey;  // row by row

  Raster(std::uint32_t w, std::uint32_t h, std::uint8_t fill = 255) : width(w), height(h), grey(std::size_t{w} * h, fill) {}
  // Parts beyond the right or bottom edge are clipped, so a rectangle may overhang the raster.
  void fill_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint8_t value) {
    for (std::uint32_t r = y; r < y + h && r < height; ++r)
      for (std::uint32_t c = x; c < x + w && c < width; ++c) grey[std::size_t{r} * width + c] = value;
  }
};

inline std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char ch : bytes) {
    crc ^= static_cast<unsigned char>(ch);
    // Subtracting the low bit from zero yields a mask of all ones or all zeros, which applies the
    // polynomial without a branch. The text "123456789" gives the usual check value 0xCBF43926.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void png_chunk(std::string& out, std::string_view type, std::string_view data) {
  // The length counts the data alone, while the checksum covers the type and the data.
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
  // The data goes in untested, yet with a correct length and checksum. A caller can therefore
  // claim a huge size or pass broken data, and a decoder still gets past the chunk layer.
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
  // A stored block holds at most 65535 bytes. A 300 by 300 raster has 90300 raw bytes, split into
  // 65535 and 24765. The loop body runs at least once, so even empty data gets its final block.
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    z += static_cast<char>(last ? 1 : 0);
    put_le16(z, static_cast<std::uint32_t>(n));
    // Deflate repeats the length with its bits inverted, and decoders reject a block where the two
    // disagree.
    put_le16(z, static_cast<std::uint32_t>(~n & 0xFFFF));
    z.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  // Adler-32 over the uncompressed bytes. The sum b must take in the already updated a, so the
  // order within the loop matters.
  std::uint32_t a = 1, b = 0;
  for (char c : raw) a = (a + static_cast<unsigned char>(c)) % 65521, b = (b + a) % 65521;
  put_be32(z, b << 16 | a);
  return png_with(r.width, r.height, z);
}

// The DIB of a 24-bit bottom-up bitmap: header and rows, as a BMP holds it after its file header.
inline std::string dib_of(const Raster& r, std::int32_t stored_height) {
  // Bitmap rows are padded to a multiple of four bytes: a width of 5 needs 15 and takes 16.
  const std::uint32_t row_bytes = (r.width * 3 + 3) / 4 * 4;
  std::string out;
  put_le32(out, 40);
  put_le32(out, r.width);
  // Only the header gets this height. An icon passes the doubled value, while the rows written
  // below still number r.height.
  put_le32(out, static_cast<std::uint32_t>(stored_height));
  put_le16(out, 1);
  put_le16(out, 24);
  put_le32(out, 0);
  put_le32(out, row_bytes * r.height);
  put_le32(out, 2835);
  put_le32(out, 2835);
  put_le32(out, 0);
  put_le32(out, 0);
  // The bottom row goes first. Testing before decrementing ends the unsigned countdown at row 0
  // without wrapping.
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
  // The pixels start after the 14-byte file header and the 40-byte DIB header.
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
    // The mask has one bit per pixel with rows padded to 32 bits, so a width of 33 takes 8 bytes.
    // Zero bits leave the picture opaque.
    const std::uint32_t mask_row = (r.width + 31) / 32 * 4;
    image.append(std::size_t{mask_row} * r.height, '\0');
  }
  std::string out;
  put_le16(out, 0);
  put_le16(out, 1);
  put_le16(out, 1);
  // The size fields are single bytes, in which 0 stands for 256.
  out += static_cast<char>(r.width >= 256 ? 0 : r.width);
  out += static_cast<char>(r.height >= 256 ? 0 : r.height);
  out += '\0';
  out += '\0';
  put_le16(out, 1);
  put_le16(out, as_png ? 32 : 24);
  put_le32(out, static_cast<std::uint32_t>(image.size()));
  // The image follows the 6-byte header and the one 16-byte directory entry, at offset 22.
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
    // Codes are packed from the lowest bit up. At most 7 bits wait from before, so a nine-bit code
    // fits the accumulator easily.
    acc |= code << bits;
    bits += size;
    while (bits >= 8) codes += static_cast<char>(acc & 0xFF), acc >>= 8, bits -= 8;
  };
  constexpr std::uint32_t kClear = 256, kEnd = 257;
  emit(kClear, 9);
  int since_clear = 0;
  for (std::uint8_t v : r.grey) {
    emit(v, 9);
    // The first code after a clear adds no table entry and the others add one each. 254 codes thus
    // fill entries 258 to 510, short of the point where codes widen to ten bits.
    if (++since_clear == 254) emit(kClear, 9), since_clear = 0;
  }
  emit(kEnd, 9);
  if (bits > 0) codes += static_cast<char>(acc & 0xFF);
  // A sub-block states its length in one byte, so the stream is cut at 255. The zero byte written
  // after the loop ends the chain.
  for (std::size_t at = 0; at < codes.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, codes.size() - at);
    out += static_cast<char>(n);
    out.append(codes, at, n);
  }
  out += '\0';
  out += ';';
  return out;
}

}  // namespace vuru::test::toolbox_extended
