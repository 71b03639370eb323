/*
 * Finds files in the sorted table and unpacks them on demand, keeping no decompressed copy.
 * Lookups by file and by page first give the key a leading slash, so callers may leave it out. The
 * hash lists are new vectors, but their views point at the table's own strings.
 */
#include "desktop/assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace vuru::desktop::assets {
namespace {

constexpr std::size_t kDecodeBlockBytes = 4096;

std::string with_leading_slash(std::string_view path) {
  std::string out;
  if (path.empty() || path.front() != '/') out.push_back('/');
  out.append(path);
  return out;
}

// A linear search; the returned pointer refers to the caller's span storage, not to a copy.
const PageHashes* find_page(std::span<const PageHashes> pages, std::string_view page) {
  const std::string key = with_leading_slash(page);
  for (const PageHashes& p : pages) {
    if (p.page == key) return &p;
  }
  return nullptr;
}

}  // namespace

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  const std::string key = with_leading_slash(path);
  // The binary search relies on the entries being sorted by path in byte order; otherwise present
  // files could be missed. It stops at the first path not less than the key, so equality is
  // checked afterwards: "/b" in a table of "/a" and "/c" lands on "/c" and is rejected.
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const EmbeddedAsset& e, const std::string& k) { return e.path < k; });
  if (it == entries.end() || it->path != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::read(std::string_view path) const {
  const EmbeddedAsset* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  return brotli_decompress(entry->brotli);
}

// A page without a record of its own still gets the table-wide script hashes, whereas the style
// list is then empty.
std::vector<std::string_view> AssetTable::script_hashes_for(std::string_view page) const {
  std::vector<std::string_view> out(script_hashes.begin(), script_hashes.end());
  if (const PageHashes* p = find_page(pages, page)) out.insert(out.end(), p->script_hashes.begin(), p->script_hashes.end());
  return out;
}

std::vector<std::string_view> AssetTable::style_hashes_for(std::string_view page) const {
  if (const PageHashes* p = find_page(pages, page)) return {p->style_hashes.begin(), p->style_hashes.end()};
  return {};
}

std::optional<std::string> brotli_decompress(std::string_view stream) {
  // The deleter frees the decoder on every return path below.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder{
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance};
  if (!decoder) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t available_in = stream.size();
  std::uint8_t block[kDecodeBlockBytes];
  for (;;) {
    // The output block is reused from its start on each pass, while `next_in` and `available_in`
    // carry on where the decoder stopped.
    std::uint8_t* next_out = block;
    std::size_t available_out = sizeof block;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the result is examined, because the last bytes arrive together with success.
    // A 10000-byte file comes out as 4096, 4096 and 1808 bytes; on the last pass `available_out`
    // is 2288.
    out.append(reinterpret_cast<const char*>(block), sizeof block - available_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean this was not one whole stream.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream ended early
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace vuru::desktop::assets
