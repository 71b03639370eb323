/*
 * Reduces raw machine values to a digest that stays the same when only their case or spacing
 * differs. Collection reads the sources, each value is normalised, placeholder hardware texts are
 * dropped, and the remaining records are laid out in one buffer and hashed. The functions keep no
 * state between calls, so equal inputs give equal digests. Any change to the normalisation, the
 * placeholder list, the labels or their order changes the digest of affected machines, which the
 * service would then see as different ones.
 */
#include "core/device_stability/stable_signal.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <vector>

#include "core/common/ascii.hpp"
#include "core/common/base64.hpp"
#include "platform/os_info.hpp"

namespace vuru::core::device_stability {
namespace {

// Initial room of the digest's working buffer; it only grows for unusually long values.
constexpr std::size_t kWorkingBufferBytes = 512;

// Compared with normalised text, so entries must be lower case with single spaces; "Default
// String" here would never match. A new entry also removes that record from the digest of machines
// reporting it.
constexpr std::array<std::string_view, 6> kPlaceholders = {
    "n/a", "none", "unknown", "default string", "system product name", "to be filled by o.e.m.",
};

// The Unicode White_Space characters beyond ASCII, in UTF-8.
constexpr std::array<std::string_view, 19> kWideWhiteSpace = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// The length of the white-space character at the start of `text`, 0 when there is none.
std::size_t white_space_at(std::string_view text) {
  if (text.empty()) return 0;
  const char c = text.front();
  // The range from '\t' to '\r' is 0x09 to 0x0D: tab, line feed, vertical tab, form feed and
  // carriage return.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // No sequence in the list is a prefix of another, so the order of the list does not matter.
  for (std::string_view space : kWideWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

bool is_digest_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The 0x00 ends the label and the 0xFF ends the value; valid UTF-8 never contains 0xFF, so
// neighbouring values cannot run together. "baseboard" with "x1" adds 9 + 1 + 2 + 1 = 13 bytes.
void append_record(std::vector<std::uint8_t>& buffer, std::string_view label, std::string_view value) {
  buffer.insert(buffer.end(), label.begin(), label.end());
  buffer.push_back(0x00);
  buffer.insert(buffer.end(), value.begin(), value.end());
  buffer.push_back(0xFF);
}

// Gives nothing for a missing, blank or placeholder value: " N/A " is dropped, while "ACME  Board"
// becomes "acme board".
std::optional<std::string> usable(const std::optional<std::string>& value) {
  if (!value || is_placeholder_value(*value)) return std::nullopt;
  return normalize_value(*value);
}

}  // namespace

std::string normalize_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  while (!text.empty()) {
    if (const std::size_t n = white_space_at(text)) {
      // Only remembers that a gap was seen. Leading white space leaves this false because nothing
      // has been written yet, and a trailing gap is never written because no character follows it.
      // "  ACME \t Board " gives "acme board".
      pending_space = !out.empty();
      text.remove_prefix(n);
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    // Copies one byte at a time. In valid UTF-8 the continuation bytes of a longer character
    // cannot be mistaken for white space, since each listed sequence starts with a lead byte.
    out += ascii_lower(text.front());
    text.remove_prefix(1);
  }
  return out;
}

bool is_placeholder_value(std::string_view text) {
  const std::string normalized = normalize_value(text);
  if (normalized.empty()) return true;
  for (std::string_view placeholder : kPlaceholders) {
    if (normalized == placeholder) return true;
  }
  return false;
}

CoreResult<void> StableDeviceSignal::validate() const {
  if (signal_version == 0) return CoreError::invalid_config(std::string(kVersionInvalid));
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding. A
  // text padded with '=' fails both checks.
  if (stable_device_signal.size() != kDigestTextLength ||
      !std::all_of(stable_device_signal.begin(), stable_device_signal.end(), is_digest_character)) {
    return CoreError::invalid_config(std::string(kDigestInvalid));
  }
  // A missing architecture is valid, but one that is present and empty is not.
  if (architecture) {
    const bool valid = !architecture->empty() && architecture->size() <= kMaxArchitectureLength &&
                       std::all_of(architecture->begin(), architecture->end(),
                                   [](char c) { return is_digest_character(c) || c == '.'; });
    if (!valid) return CoreError::invalid_config(std::string(kArchitectureInvalid));
  }
  return {};
}

Result<StableDeviceSignal, SignalCollectionError> stable_signal_from_sources(const platform::DeviceSignalSources& sources) {
  const std::string machine_id = normalize_value(sources.machine_id);
  const std::array<std::pair<std::string_view, std::optional<std::string>>, 4> hardware = {{
      {"manufacturer", usable(sources.manufacturer)},
      {"product_name", usable(sources.product_name)},
      {"baseboard", usable(sources.baseboard)},
      {"bios_vendor", usable(sources.bios_vendor)},
  }};
  // One usable hardware value is enough, whichever it is; the others are simply left out of the
  // digest.
  const bool has_hardware = std::any_of(hardware.begin(), hardware.end(), [](const auto& h) { return h.second.has_value(); });
  if (machine_id.empty() || !has_hardware) return SignalCollectionError{std::string(kNotEnoughSignals)};

  // Sized up front so that no reallocation leaves an unwiped copy of the values behind.
  std::size_t needed = kDomainLabel.size() + 1 + std::string_view("machine_guid").size() + machine_id.size() + 2;
  // Has to count exactly what append_record writes, so a change of the record layout must be made
  // in both places. "product_name" with "x1" needs 12 + 2 + 2 = 16 bytes.
  for (const auto& [label, value] : hardware) {
    if (value) needed += label.size() + value->size() + 2;
  }
  std::vector<std::uint8_t> buffer;
  buffer.reserve(std::max(kWorkingBufferBytes, needed));
  buffer.insert(buffer.end(), kDomainLabel.begin(), kDomainLabel.end());
  buffer.push_back(0x00);
  append_record(buffer, "machine_guid", machine_id);
  // Follows the order of the array above, which is therefore part of the digest. The labels keep
  // "acme" as manufacturer distinct from "acme" as bios_vendor.
  for (const auto& [label, value] : hardware) {
    if (value) append_record(buffer, label, *value);
  }
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(buffer.data(), buffer.size(), digest.data());
  // The buffer holds the machine id in plain form, so it is wiped as soon as the digest exists.
  OPENSSL_cleanse(buffer.data(), buffer.size());

  // The architecture travels beside the digest and is not hashed into it.
  return StableDeviceSignal{base64url_encode(digest), kSignalVersion,
                            std::string(platform::build_architecture())};
}

Result<StableDeviceSignal, SignalCollectionError> collect_stable_device_signal(const std::filesystem::path& root) {
  auto sources = platform::read_device_signal_sources(root);
  if (!sources) {
    const auto& error = sources.error();
    // Every kind other than machine_id_unavailable is reported as a hardware failure, including
    // one added later.
    const std::string_view prefix = error.kind == platform::DeviceSignalErrorKind::machine_id_unavailable
                                        ? kMachineIdUnavailable
                                        : kHardwareUnavailable;
    return SignalCollectionError{std::string(prefix) + error.detail};
  }
  return stable_signal_from_sources(*sources);
}

}  // namespace vuru::core::device_stability
