#pragma once
// Structured logging: one line per event on standard output with time, level, target, message and
// named fields. The filter comes from SPDLOG_LEVEL (spdlog's own variable) when it is set and
// parses, otherwise kDefaultFilter. Never pass a secret, token or key as a field: what the
// credential rules find in a message or a field (core/credentials/redact.hpp) is hidden all the same.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vuru::core::log {

inline constexpr std::string_view kDefaultFilter = "info,vexlin_vuru_core=info,vexlin_vuru_desktop=info";
inline constexpr const char* kFilterVariable = "SPDLOG_LEVEL";
inline constexpr std::string_view kCoreTarget = "vexlin_vuru_core";
inline constexpr std::string_view kDesktopTarget = "vexlin_vuru_desktop";
inline constexpr std::string_view kClientVersion = "1.0.4";

enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 5 };

struct Field {
  std::string_view name;
  std::string value;
};

// A parsed filter: a default level and per-target levels. A target directive applies to the target
// itself and to every target below it ("a" covers "a::b"); the longest matching directive wins.
class Filter {
 public:
  // Parses "level" and "target=level" items separated by commas; nothing on any fault.
  static std::optional<Filter> parse(std::string_view text);
  static Filter default_filter();

  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    Level level;
  };
  Level default_level_ = Level::error;
  std::vector<Directive> directives_;
};

// Formats one event the way the installed sink writes it (without time and level).
std::string format_event(std::string_view target, std::string_view message,
                         std::initializer_list<Field> fields);

// Installs the standard-output sink with the filter from the environment (or the default).
// A second call keeps the first sink. Returns the filter in use.
Filter install_from_environment();
// Installs with an explicit filter; used by tests and by install_from_environment.
void install(Filter filter);
// Replaces the sink with one that appends lines to `lines`; for tests only.
void capture_for_test(std::vector<std::string>* lines, Filter filter);

bool enabled(Level level, std::string_view target);
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void trace(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::trace, t, m, f); }
inline void debug(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::debug, t, m, f); }
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::info, t, m, f); }
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::warn, t, m, f); }
inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::error, t, m, f); }

}  // namespace vuru::core::log
