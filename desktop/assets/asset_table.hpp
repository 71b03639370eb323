#pragma once
// The embedded asset table: every file of the front-end build as one brotli stream, keyed by its
// path ("/index.html", "/assets/index-Dorf55ot.js"), with the script hashes of the page policy.
// The table is generated at build time (desktop/tools/asset_gen.cpp) and never changes.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vuru::desktop::assets {

struct EmbeddedAsset {
  std::string_view path;    // begins with "/"
  std::string_view brotli;  // one complete brotli stream of the whole file
};

// The hashes of one HTML page's own inline scripts and styles.
struct PageHashes {
  std::string_view page;  // "/index.html"
  std::span<const std::string_view> script_hashes;
  std::span<const std::string_view> style_hashes;
};

struct AssetTable {
  std::span<const EmbeddedAsset> entries;           // sorted by path, byte order
  std::span<const std::string_view> script_hashes;  // "'sha256-…'" per ".js" entry, by path ignoring case
  std::span<const PageHashes> pages;

  // The entry whose path equals `path` exactly (a missing leading "/" is added), or nullptr.
  const EmbeddedAsset* find(std::string_view path) const;

  // The whole file of `path`, decompressed; nothing when the path is absent or its stream does not
  // decompress. Every call decompresses again.
  std::optional<std::string> read(std::string_view path) const;

  // The hashes a page's policy carries: every script hash, then the page's own script hashes.
  std::vector<std::string_view> script_hashes_for(std::string_view page) const;
  // The page's own style hashes.
  std::vector<std::string_view> style_hashes_for(std::string_view page) const;
};

// The table compiled into this program.
const AssetTable& embedded_asset_table();

// Decompresses one whole brotli stream; nothing when it is not one.
std::optional<std::string> brotli_decompress(std::string_view stream);

}  // namespace vuru::desktop::assets
