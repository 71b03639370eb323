/*
 * Converts IPv4 and IPv6 addresses between text and bytes in network order. The IPv6 parser cuts
 * the text at "::", has each side turned into bytes by the group parser, and places one side at
 * the front and the other at the end of a zeroed array. The group parser calls the IPv4 parser for
 * a dotted ending, and the IPv6 writer calls the IPv4 writer for mapped addresses. Nothing is
 * shared between calls, and bad text gives an empty optional.
 */
#include "core/toolbox/ip_text.hpp"

#include <vector>

#include "base/hex_digits.hpp"
#include "core/common/text.hpp"

namespace vuru::core::toolbox::detail {
namespace {

// Groups of one to four hex digits separated by ":"; the last may be dotted IPv4 when `allow_ipv4`.
// Each group gives two bytes (IPv4 four). Nothing on a syntax error.
std::optional<std::vector<std::uint8_t>> parse_groups(std::string_view text, bool allow_ipv4) {
  std::vector<std::uint8_t> bytes;
  // Empty text is no error here, because either side of "::" may be empty, as in "::1" or "::".
  // Without a "::" the caller's check for 16 bytes refuses it.
  if (text.empty()) return bytes;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    const std::string_view group = text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (colon == std::string_view::npos && allow_ipv4 && group.find('.') != std::string_view::npos) {
      const auto v4 = parse_ipv4(group);
      if (!v4) return std::nullopt;
      bytes.insert(bytes.end(), v4->begin(), v4->end());
      return bytes;
    }
    // An empty group means a stray colon at the start or end. The cap of four digits keeps the
    // value within 16 bits, so the two bytes pushed below hold all of it.
    if (group.empty() || group.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : group) {
      const int v = hex_digit_value(c);
      if (v < 0) return std::nullopt;
      value = value << 4 | static_cast<unsigned>(v);
    }
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    if (colon == std::string_view::npos) return bytes;
    start = colon + 1;
  }
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  std::size_t part = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view digits = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The test for part 4 comes before the write to out, so a fifth part never reaches past the
    // array. Three digits at most keep the value under 1000; "0" passes but "01" does not.
    if (part == 4 || digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    out[part++] = static_cast<std::uint8_t>(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (part != 4) return std::nullopt;
  return out;
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
  std::array<std::uint8_t, 16> out{};
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    const auto bytes = parse_groups(text, true);
    // Sixteen bytes are eight groups, or six groups and a dotted IPv4.
    if (!bytes || bytes->size() != 16) return std::nullopt;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
  }
  // Searching from gap + 1 rather than gap + 2 also refuses ":::", where the second match overlaps
  // the first.
  if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view left = text.substr(0, gap);
  const std::string_view right = text.substr(gap + 2);
  // Dotted IPv4 may only end the whole address, so it is refused to the left of the gap.
  const auto head = parse_groups(left, false);
  const auto tail = parse_groups(right, true);
  // "::" stands for at least one zero group.
  if (!head || !tail || head->size() + tail->size() > 14) return std::nullopt;
  std::copy(head->begin(), head->end(), out.begin());
  // The tail is aligned to the end and the bytes between stay zero: "2001:db8::1" fills bytes 0 to
  // 3 and 14 to 15.
  std::copy(tail->begin(), tail->end(), out.end() - static_cast<std::ptrdiff_t>(tail->size()));
  return out;
}

std::string format_ipv4(const std::array<std::uint8_t, 4>& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

std::string format_ipv6(const std::array<std::uint8_t, 16>& a) {
  bool mapped = a[10] == 0xFF && a[11] == 0xFF;
  for (std::size_t i = 0; i < 10; ++i) mapped = mapped && a[i] == 0;
  if (mapped) return "::ffff:" + format_ipv4({a[12], a[13], a[14], a[15]});

  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(a[2 * i]) << 8 | a[2 * i + 1];
  // Start 8 means no run, since the writing loop never reaches that index.
  std::size_t best_start = 8, best_length = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict comparison keeps the first of equally long runs.
    if (j - i > best_length) best_start = i, best_length = j - i;
    i = j;
  }
  if (best_length < 2) best_start = 8, best_length = 0;

  const auto group_text = [](unsigned g) {
    std::string s;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (g >> shift) & 0xF;
      // The test for shift 0 makes a zero group come out as "0" instead of nothing.
      if (digit != 0 || started || shift == 0) s += kLowerHexDigits[digit], started = true;
    }
    return s;
  };
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // The loop's own ++i takes the last step. For 2001:db8:0:0:0:0:0:1 the run starts at 2 with
      // length 5, so i goes to 6 and then 7; the "::" already ends in a colon, so none is added
      // before the 1.
      i += best_length - 1;
      continue;
    }
    if (!out.empty() && !out.ends_with(':')) out += ':';
    out += group_text(groups[i]);
  }
  return out;
}

}  // namespace vuru::core::toolbox::detail
