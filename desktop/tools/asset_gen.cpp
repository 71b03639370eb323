// Build step: turns the front end's build output into the embedded asset table.
//   vuru_asset_gen <dist-dir> <output.cpp>
// Every file becomes one brotli stream (quality 11, 22-bit window) keyed by "/" + its relative
// path; every ".js" file adds "'sha256-<base64>'" of its bytes to the script hash list, ordered
// by path without regard to case; every ".html" file gets the hashes of its inline scripts and
// styles. The output is written only when it changed, so an unchanged front end compiles nothing.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/ascii.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kBrotliQuality = 11;
constexpr int kBrotliWindowBits = 22;

struct Asset {
  std::string path;
  std::string bytes;
  std::string compressed;
};

struct PageHashes {
  std::string page;
  std::vector<std::string> scripts;
  std::vector<std::string> styles;
};

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return static_cast<bool>(in) || in.eof();
}

bool compress(const std::string& in, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(kBrotliQuality, kBrotliWindowBits, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string b64(4 * ((length + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length));
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

// The contents of every <tag ...>...</tag> whose opening tag has no src attribute.
// HTML's ASCII white space, whatever the process locale.
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::vector<std::string> inline_blocks(const std::string& html, const std::string& tag) {
  std::vector<std::string> out;
  // ASCII case folding keeps every byte where it is, so offsets in `text` are offsets in `html`.
  const std::string text = vuru::core::ascii_lower(html);
  const std::string open = "<" + tag, close = "</" + tag + ">";
  std::size_t at = 0;
  while ((at = text.find(open, at)) != std::string::npos) {
    const std::size_t after_name = at + open.size();
    if (after_name < text.size() && text[after_name] != '>' && !is_html_space(text[after_name])) {
      at = after_name;
      continue;
    }
    const std::size_t tag_end = text.find('>', after_name);
    if (tag_end == std::string::npos) break;
    const std::size_t body_end = text.find(close, tag_end);
    if (body_end == std::string::npos) break;
    const std::string attributes = text.substr(after_name, tag_end - after_name);
    if (attributes.find("src=") == std::string::npos && body_end > tag_end + 1) {
      out.push_back(html.substr(tag_end + 1, body_end - tag_end - 1));
    }
    at = body_end + close.size();
  }
  return out;
}

// The bytes as a C++ string literal: octal escapes, which never run into the next character.
void write_literal(std::ostream& out, std::string_view bytes) {
  constexpr std::size_t kPerLine = 40;
  out << "\n    \"";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % kPerLine == 0) out << "\"\n    \"";
    char buffer[5];
    std::snprintf(buffer, sizeof buffer, "\\%03o", static_cast<unsigned char>(bytes[i]));
    out << buffer;
  }
  out << "\"";
}

std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vuru_asset_gen <dist-dir> <output.cpp>\n";
    return 64;
  }
  const fs::path dist = argv[1];
  const fs::path output = argv[2];
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) {
    std::cerr << "vuru_asset_gen: not a directory: " << dist << "\n";
    return 1;
  }

  std::vector<Asset> assets;
  for (fs::recursive_directory_iterator it(dist, ec), end; it != end && !ec; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    Asset a;
    a.path = "/" + fs::relative(it->path(), dist).generic_string();
    if (!read_file(it->path(), a.bytes) || !compress(a.bytes, a.compressed)) {
      std::cerr << "vuru_asset_gen: cannot read or compress " << it->path() << "\n";
      return 1;
    }
    assets.push_back(std::move(a));
  }
  if (ec) {
    std::cerr << "vuru_asset_gen: " << ec.message() << "\n";
    return 1;
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });

  std::vector<std::pair<std::string, std::string>> scripts;  // path, hash source
  std::vector<PageHashes> pages;
  for (const Asset& a : assets) {
    if (a.path.size() > 3 && a.path.ends_with(".js")) scripts.emplace_back(a.path, sha256_source(a.bytes));
    if (a.path.ends_with(".html")) {
      PageHashes p{a.path, {}, {}};
      for (const std::string& s : inline_blocks(a.bytes, "script")) p.scripts.push_back(sha256_source(s));
      for (const std::string& s : inline_blocks(a.bytes, "style")) p.styles.push_back(sha256_source(s));
      pages.push_back(std::move(p));
    }
  }
  std::stable_sort(scripts.begin(), scripts.end(),
                   [](const auto& a, const auto& b) { return vuru::core::ascii_lower(a.first) < vuru::core::ascii_lower(b.first); });

  std::ostringstream out;
  out << "// Generated by vuru_asset_gen from the front-end build output. Do not edit.\n"
         "#include \"desktop/assets/asset_table.hpp\"\n\n"
         "namespace vuru::desktop::assets {\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].path << ": " << assets[i].bytes.size() << " bytes, " << assets[i].compressed.size()
        << " compressed\nconstexpr char kAsset" << i << "[] =";
    write_literal(out, assets[i].compressed);
    out << ";\n\n";
  }
  out << "constexpr EmbeddedAsset kEntries[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "    {" << cpp_literal(assets[i].path) << ", {kAsset" << i << ", sizeof kAsset" << i << " - 1}},\n";
  }
  if (assets.empty()) out << "    {\"\", {}},\n";
  out << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
  for (const auto& s : scripts) out << "    " << cpp_literal(s.second) << ",  // " << s.first << "\n";
  if (scripts.empty()) out << "    \"\",\n";
  out << "};\n\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    out << "constexpr std::string_view kPage" << i << "Scripts[] = {";
    for (const auto& h : pages[i].scripts) out << cpp_literal(h) << ", ";
    out << "\"\"};\nconstexpr std::string_view kPage" << i << "Styles[] = {";
    for (const auto& h : pages[i].styles) out << cpp_literal(h) << ", ";
    out << "\"\"};\n";
  }
  out << "\nconstexpr PageHashes kPages[] = {\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    out << "    {" << cpp_literal(pages[i].page) << ", {kPage" << i << "Scripts, " << pages[i].scripts.size() << "}, {kPage"
        << i << "Styles, " << pages[i].styles.size() << "}},\n";
  }
  if (pages.empty()) out << "    {\"\", {}, {}},\n";
  out << "};\n\n}  // namespace\n\n"
         "const AssetTable& embedded_asset_table() {\n"
         "  static const AssetTable table{\n"
         "      {kEntries, " << assets.size() << "}, {kScriptHashes, " << scripts.size() << "}, {kPages, " << pages.size()
      << "}};\n"
         "  return table;\n}\n\n}  // namespace vuru::desktop::assets\n";

  std::string previous;
  if (read_file(output, previous) && previous == out.str()) return 0;
  fs::create_directories(output.parent_path(), ec);
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file) {
    std::cerr << "vuru_asset_gen: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
