/*
 * Gives key material an owner that overwrites it when its lifetime ends. SecretArray keeps a
 * length fixed at compile time inside the object and may be copied, while SecretBytes keeps a
 * run-time length on the heap and can be moved but not copied. Both hand out raw pointers and
 * spans, which are valid no longer than the owner and must not be used to keep a key past it.
 */
#pragma once
// Wiping buffers for key material: every byte is overwritten with zeros (OPENSSL_cleanse, which
// the optimiser may not remove) when the buffer is released, moved from or wiped explicitly.

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vuru::core::document_keyring {

inline void wipe(std::span<std::uint8_t> bytes) noexcept {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}
// Wipes the whole buffer of a text that held a key, not only its current length.
inline void wipe(std::string& text) noexcept {
  if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

template <std::size_t N>
class SecretArray {
 public:
  SecretArray() noexcept = default;
  explicit SecretArray(std::span<const std::uint8_t, N> bytes) noexcept { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }
  SecretArray(const SecretArray& other) noexcept : bytes_(other.bytes_) {}
  SecretArray& operator=(const SecretArray& other) noexcept {
    bytes_ = other.bytes_;
    return *this;
  }
  // An in-place array has no buffer to hand over, so a move is a copy followed by wiping the
  // source, which then reads as zeros.
  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  SecretArray& operator=(SecretArray&& other) noexcept {
    bytes_ = other.bytes_;
    other.wipe();
    return *this;
  }
  ~SecretArray() { wipe(); }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return N; }
  std::span<std::uint8_t, N> span() noexcept { return bytes_; }
  std::span<const std::uint8_t, N> span() const noexcept { return bytes_; }
  void wipe() noexcept { OPENSSL_cleanse(bytes_.data(), N); }

  // Compares in time independent of the contents.
  friend bool operator==(const SecretArray& a, const SecretArray& b) noexcept {
    return CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), N) == 0;
  }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

// A secret of run-time length.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(std::vector<std::uint8_t> bytes) noexcept : bytes_(std::move(bytes)) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    // The old contents must go first: the vector assignment below would release that buffer
    // without overwriting it.
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
    return *this;
  }
  ~SecretBytes() { wipe(); }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  std::span<std::uint8_t> span() noexcept { return bytes_; }
  std::span<const std::uint8_t> span() const noexcept { return bytes_; }
  void resize(std::size_t size) {
    // Shrinking a vector keeps its buffer, and wipe() covers just the current length. Going from
    // 48 to 32 bytes would therefore leave the last 16 behind, so they are cleared here.
    if (size < bytes_.size()) document_keyring::wipe(std::span(bytes_).subspan(size));
    bytes_.resize(size);
  }
  // Zeroes the bytes but keeps the length. The namespace is spelled out because this member hides
  // the free function of the same name.
  void wipe() noexcept { document_keyring::wipe(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

using Secret32 = SecretArray<32>;

}  // namespace vuru::core::document_keyring
