#pragma once
// One fuzz target: `VURU_FUZZ_TARGET(name) { ... }` defines the body that gets `data` and `size`.
//
// Built by scripts/fuzz (VURU_FUZZ_LIBFUZZER defined), the body is LLVMFuzzerTestOneInput and the
// program is a libFuzzer binary. Built by the normal build, the body registers itself under `name`
// in vuru_fuzz_replay, which feeds it every file of the target's corpus (fuzz/corpus/<name>/).
// A property a target checks fails through VURU_FUZZ_CHECK, which prints and aborts, so both
// libFuzzer and the replay report it as a crash.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vuru::fuzz {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

// Adds `entry` to the replay's table; true, so it can initialise a static.
bool register_target(std::string_view name, Entry entry);

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void property_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz property failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}

}  // namespace vuru::fuzz

#define VURU_FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::vuru::fuzz::property_failed(#condition, __FILE__, __LINE__))

#ifdef VURU_FUZZ_LIBFUZZER
#define VURU_FUZZ_TARGET(name) \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#else
#define VURU_FUZZ_TARGET(name)                                                                  \
  static int vuru_fuzz_entry_##name(const std::uint8_t* data, std::size_t size);              \
  [[maybe_unused]] static const bool vuru_fuzz_registered_##name =                             \
      ::vuru::fuzz::register_target(#name, &vuru_fuzz_entry_##name);                           \
  static int vuru_fuzz_entry_##name(const std::uint8_t* data, std::size_t size)
#endif
