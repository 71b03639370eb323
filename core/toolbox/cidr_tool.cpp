// The CIDR calculator for IPv4 and IPv6 blocks.

#include <array>
#include <charconv>

#include "core/common/text.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

using detail::fail;
using u128 = unsigned __int128;

struct Address {
  int version = 4;
  u128 value = 0;  // IPv4 in the low 32 bits
};

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    const std::size_t start = i;
    unsigned part = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) part = part * 10 + (text[i++] - '0');
    const std::size_t digits = i - start;
    if (digits == 0 || part > 255) return std::nullopt;
    // A leading zero would read as octal elsewhere; the standard text form has none.
    if (digits > 1 && text[start] == '0') return std::nullopt;
    value = (value << 8) | part;
    ++parts;
    // The first three parts must be followed by a dot. A fourth digit, left unread by the
    // three-digit limit, fails here too.
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  // Refuses whatever follows the fourth part, such as "1.2.3.4.5" or a trailing space.
  if (i != text.size()) return std::nullopt;
  return value;
}

// Collects the written groups left to right in groups and notes in gap how many stood before "::".
// The zeros that "::" stands for are only filled in at the end, when the number of groups after it
// is known.
std::optional<u128> parse_ipv6(std::string_view text) {
  std::array<std::uint16_t, 8> groups{};
  int count = 0;
  // -1 means no "::" so far; otherwise the index in groups of the first group after it.
  int gap = -1;  // where "::" stands
  std::size_t i = 0;
  if (text.starts_with("::")) {
    gap = 0;
    i = 2;
    if (i == text.size()) return u128{0};
  } else if (text.starts_with(":")) {
    return std::nullopt;
  }
  while (i < text.size()) {
    // Text remains although eight groups are stored; stopping here also keeps the writes below
    // inside the array.
    if (count == 8) return std::nullopt;
    // A trailing dotted IPv4 part takes the last two groups.
    const std::size_t next_colon = text.find(':', i);
    const std::string_view piece = text.substr(i, next_colon == std::string_view::npos ? std::string_view::npos : next_colon - i);
    if (next_colon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      if (count > 6) return std::nullopt;
      auto v4 = parse_ipv4(piece);
      if (!v4) return std::nullopt;
      groups[count++] = static_cast<std::uint16_t>(*v4 >> 16);
      groups[count++] = static_cast<std::uint16_t>(*v4 & 0xFFFF);
      i = text.size();
      break;
    }
    // An empty piece means a stray colon, as in ":::"; four hex digits are the most that fit 16
    // bits.
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    unsigned group = 0;
    for (char c : piece) {
      const int v = hex_digit_value(c);
      if (v < 0) return std::nullopt;
      group = group * 16 + static_cast<unsigned>(v);
    }
    groups[count++] = static_cast<std::uint16_t>(group);
    i += piece.size();
    if (i == text.size()) break;
    // At a colon: "::" marks the gap (once), ":" separates, a trailing ":" is malformed.
    ++i;
    if (i < text.size() && text[i] == ':') {
      // A second "::" would leave it undecided how many zeros each one stands for.
      if (gap >= 0) return std::nullopt;
      gap = count;
      ++i;
      if (i == text.size()) break;
    } else if (i == text.size()) {
      return std::nullopt;
    }
  }
  // Without "::" all eight groups must be written; with it at most seven, so it replaces at least
  // one zero group.
  if (gap < 0 && count != 8) return std::nullopt;
  if (gap >= 0 && count >= 8) return std::nullopt;
  std::array<std::uint16_t, 8> full{};
  if (gap < 0) {
    full = groups;
  } else {
    // Groups before the gap keep their places and the rest move to the end. For "2001:db8::1",
    // count is 3 and gap is 2, so tail is 1: the last group lands in full[7] and full[2] to
    // full[6] stay zero.
    const int tail = count - gap;
    for (int k = 0; k < gap; ++k) full[k] = groups[k];
    for (int k = 0; k < tail; ++k) full[8 - tail + k] = groups[gap + k];
  }
  u128 value = 0;
  for (std::uint16_t g : full) value = (value << 16) | g;
  return value;
}

std::optional<Address> parse_address(std::string_view text) {
  if (auto v4 = parse_ipv4(text)) return Address{4, *v4};
  if (auto v6 = parse_ipv6(text)) return Address{6, *v6};
  return std::nullopt;
}

std::string format_ipv4(std::uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) +
         "." + std::to_string(v & 0xFF);
}

// RFC 5952: lower-case hex, no leading zeros, the longest run (the first of equal runs) of two or
// more zero groups as "::".
std::string format_ipv6(u128 v) {
  std::array<unsigned, 8> groups{};
  // Fills from the last group backwards, because each shift exposes the next higher 16 bits.
  for (int k = 7; k >= 0; --k, v >>= 16) groups[k] = static_cast<unsigned>(v & 0xFFFF);
  int best_start = -1, best_len = 0;
  for (int k = 0; k < 8;) {
    if (groups[k] != 0) {
      ++k;
      continue;
    }
    int end = k;
    while (end < 8 && groups[end] == 0) ++end;
    // The strict comparison keeps the first of two equally long runs.
    if (end - k > best_len) best_start = k, best_len = end - k;
    k = end;
  }
  // A single zero group is written as "0", not shortened.
  if (best_len < 2) best_start = -1;
  std::string out;
  char buf[8];
  for (int k = 0; k < 8; ++k) {
    if (k == best_start) {
      out += "::";
      // The loop's own ++k adds the last step past the run.
      k += best_len - 1;
      continue;
    }
    // No separator right after "::", which already ends in a colon.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[k]);
    out += buf;
  }
  return out;
}

std::string format(int version, u128 v) {
  return version == 4 ? format_ipv4(static_cast<std::uint32_t>(v)) : format_ipv6(v);
}

struct Block {
  Address address;
  unsigned prefix = 0;
};

// Requires a slash and a decimal prefix, then tries IPv4 before IPv6 to learn which limit applies,
// 32 or 128. The address keeps its host bits; masking is left to the caller.
std::optional<Block> parse_block(std::string_view text) {
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view address = text.substr(0, slash);
  const std::string_view prefix = text.substr(slash + 1);
  // At most three digits, so p cannot exceed 999 and the sum below cannot overflow.
  if (prefix.empty() || prefix.size() > 3) return std::nullopt;
  unsigned p = 0;
  for (char c : prefix) {
    if (c < '0' || c > '9') return std::nullopt;
    p = p * 10 + static_cast<unsigned>(c - '0');
  }
  if (auto v4 = parse_ipv4(address)) {
    if (prefix.size() > 2 || p > 32) return std::nullopt;
    return Block{Address{4, *v4}, p};
  }
  if (auto v6 = parse_ipv6(address)) {
    if (p > 128) return std::nullopt;
    return Block{Address{6, *v6}, p};
  }
  return std::nullopt;
}

}  // namespace

CoreResult<ToolOutput> calculate_cidr(const ToolboxExecuteRequest& request) {
  const auto block = parse_block(detail::trim(request.input));
  if (!block) return fail("IP 或 CIDR 格式不正确");
  const int version = block->address.version;
  const unsigned width = version == 4 ? 32 : 128;
  const u128 all = version == 4 ? u128{0xFFFFFFFFu} : ~u128{0};
  // A full-length prefix is handled apart because shifting a 128-bit value by 128 is undefined.
  const u128 hostmask = block->prefix == 0 ? all : (block->prefix >= width ? u128{0} : (all >> block->prefix));
  // The inversion also sets the bits above an IPv4 address; masking with all clears them.
  const u128 netmask = all & ~hostmask;
  const u128 network = block->address.value & netmask;
  const u128 last = block->address.value | hostmask;

  u128 first_host = network;
  u128 last_host = last;
  std::string usable;
  if (version == 4) {
    // Network and broadcast addresses are taken off the host range only up to /30. With /31 and
    // /32 the range keeps both ends, while the count below is 0.
    if (block->prefix <= 30) {
      first_host = network + 1;
      last_host = last - 1;
    }
    // Needs 64 bits, since /0 gives 2^32 addresses. A /24 gives 256 - 2 = 254.
    const std::uint64_t size = std::uint64_t{1} << (32 - block->prefix);
    usable = std::to_string(size >= 2 ? size - 2 : 0);
  } else {
    usable = "不枚举 IPv6 地址数量";
  }

  // Stays null when no address was given to test, which differs from false.
  boost::json::value membership = nullptr;
  if (const std::string_view probe = detail::trim(request.secondary); !probe.empty()) {
    const auto address = parse_address(probe);
    if (!address) return fail("待判断 IP 格式不正确");
    // The version is compared first because values of the two families overlap numerically.
    membership = address->version == version && address->value >= network && address->value <= last;
  }

  // Shows the address as entered, host bits included; the masked one is network_address.
  const std::string cidr = format(version, block->address.value) + "/" + std::to_string(block->prefix);
  boost::json::object net;
  net["broadcast_address"] = version == 4 ? boost::json::value(format(4, last)) : boost::json::value(nullptr);
  net["cidr"] = cidr;
  net["first_host"] = format(version, first_host);
  net["hostmask"] = format(version, hostmask);
  net["last_host"] = format(version, last_host);
  net["netmask"] = format(version, netmask);
  net["network_address"] = format(version, network);
  net["prefix"] = block->prefix;
  net["usable_hosts"] = usable;
  net["version"] = version;

  std::string output = "CIDR：" + cidr + "\n网络地址：" + format(version, network) + "\n广播地址：" +
                       (version == 4 ? format(4, last) : std::string("-")) + "\n子网掩码：" + format(version, netmask) +
                       "\n主机范围：" + format(version, first_host) + " - " + format(version, last_host) +
                       "\n可用主机数：" + usable;
  boost::json::object data;
  data["membership"] = std::move(membership);
  data["network"] = std::move(net);
  return detail::make_output(std::move(output), std::move(data));
}

}  // namespace vuru::core::toolbox
