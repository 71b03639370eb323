/*
 * Turns events into single text lines with credentials hidden and hands them to one process-wide
 * spdlog logger. event() checks the filter and copies the logger pointer under the shared state's
 * mutex, then formats and writes after letting the mutex go. install() and capture_for_test()
 * change the filter and the logger under that same mutex. Until one of them has run there is no
 * logger, and events are dropped. The spdlog loggers stay open at trace, so Filter decides what
 * passes.
 */
#include "core/log/log.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "base/hex_digits.hpp"
#include "core/common/ascii.hpp"
#include "core/credentials/redact.hpp"

namespace vuru::core::log {
namespace {

// Ignores case. An empty result is not always a fault: Filter::parse uses it to tell a level from
// a bare target name.
std::optional<Level> parse_level(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower == "trace") return Level::trace;
  if (lower == "debug") return Level::debug;
  if (lower == "info") return Level::info;
  if (lower == "warn" || lower == "warning") return Level::warn;
  if (lower == "error") return Level::error;
  if (lower == "off") return Level::off;
  return std::nullopt;
}

// The result points into the caller's text, so it must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_target_char(char c) {
  return is_ascii_alnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
}

// A field value is written bare when it is a plain word, quoted with escapes otherwise, so one
// event always stays on one line.
void append_value(std::string& out, std::string_view value) {
  // all_of is true for an empty range, so without the first test an empty value would leave
  // nothing after the '='; it is written as "" instead.
  bool bare = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return is_ascii_alnum(c) || c == '_' || c == '-' || c == '.' || c == ':' || c == '/';
  });
  if (bare) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Where char is signed, the bytes of non-ASCII UTF-8 are negative and would compare below
        // 0x20. The cast keeps them out of the escape, so such text passes unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\x";
          append_hex_byte(out, static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::off: return spdlog::level::off;
  }
  return spdlog::level::off;
}

// Appends to a vector it does not own, so the vector must outlive the logger. It stores the
// payload, which is the message before any pattern is applied, so a captured line carries no time
// or level. base_sink holds its own mutex around sink_it_, but a reader of the vector does not
// take it.
class LineCaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LineCaptureSink(std::vector<std::string>* lines) : lines_(lines) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_->emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string>* lines_;
};

// The mutex guards the other members; logger is null until something is installed.
struct Installed {
  std::mutex mutex;
  std::shared_ptr<spdlog::logger> logger;
  Filter filter = Filter::default_filter();
  // The logger is a test's capture, which writes into the test's own vector.
  bool capturing = false;
};

Installed& installed() {
  // Built on first use, which C++ makes thread-safe, so other static initialisers may log too.
  static Installed state;
  return state;
}

}  // namespace

// One bad item rejects the whole text, while empty items are skipped. When a default level or a
// target is repeated, the later item wins.
std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  bool has_default = false;
  size_t start = 0;
  if (trim(text).empty()) return std::nullopt;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view item = trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    // One past the end stops the loop. For "info,a=debug" (12 characters) start goes from 0 to 5,
    // then to 13.
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      // Level names are tried first, so "debug" alone sets the default level and cannot name a
      // target.
      auto level = parse_level(item);
      if (level) {
        filter.default_level_ = *level;
        has_default = true;
        continue;
      }
      // A bare target name enables everything for it.
      if (!std::all_of(item.begin(), item.end(), is_target_char)) return std::nullopt;
      filter.directives_.push_back({std::string(item), Level::trace});
      continue;
    }
    std::string_view target = trim(item.substr(0, eq));
    auto level = parse_level(trim(item.substr(eq + 1)));
    if (target.empty() || !level || !std::all_of(target.begin(), target.end(), is_target_char)) return std::nullopt;
    filter.directives_.push_back({std::string(target), *level});
  }
  // Text such as "," gives no items and counts as unparsed. With directives but no default, as in
  // "a=debug", other targets stay at error, the member's initial value.
  if (!has_default && filter.directives_.empty()) return std::nullopt;
  return filter;
}

// Dereferenced unchecked, so kDefaultFilter must remain a text that parse() accepts.
Filter Filter::default_filter() { return *parse(kDefaultFilter); }

bool Filter::enabled(Level level, std::string_view target) const {
  if (level == Level::off) return false;
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // The "::" test stops a match in the middle of a name: "net" covers "net::tcp" but not
    // "network", where the two characters after the prefix are "wo".
    bool covers = target == d.target ||
                  (target.size() > d.target.size() + 1 && target.substr(0, d.target.size()) == d.target &&
                   target.substr(d.target.size(), 2) == "::");
    // Two covering directives of equal length name the same target, and >= lets the later one win.
    if (covers && (!best || d.target.size() >= best->target.size())) best = &d;
  }
  Level threshold = best ? best->level : default_level_;
  // Levels are compared by number: a threshold of warn (3) passes error (4) and stops info (2).
  return threshold != Level::off && level >= threshold;
}

std::string format_event(std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  std::string line;
  line.reserve(target.size() + message.size() + 16 * fields.size() + 4);
  // A credential a message or a field quotes (a URL's token, a header line) never reaches a log.
  static constexpr std::string_view kMarker = "<redacted>";
  constexpr auto kept = credentials::PlainValues::kept;
  line += target;
  line += ": ";
  line += credentials::redact_free_text(message, kMarker, kept).text;
  for (const auto& field : fields) {
    line += ' ';
    line += field.name;
    line += '=';
    // Redaction comes before quoting, so the rules see the raw value and not its escapes. The
    // marker contains '<' and '>', so a value that holds it is written in quotes.
    append_value(line, credentials::redact_header_value(field.name, field.value, kMarker, kept).text);
  }
  return line;
}

// Also ends a test's capture: the standard-output sink replaces it.
void install(Filter filter) {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  state.filter = std::move(filter);
  // The new filter is already stored, so a repeated call changes what passes while the existing
  // logger stays.
  if (state.logger && !state.capturing) return;
  state.capturing = false;
  auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  state.logger = std::make_shared<spdlog::logger>("vexlin_vuru", sink);
  // The literal Z holds because the pattern is given UTC; spdlog would otherwise use local time.
  state.logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %5l %v", spdlog::pattern_time_type::utc);
  // A new spdlog logger starts at info and would drop debug events that Filter let through.
  state.logger->set_level(spdlog::level::trace);
  state.logger->flush_on(spdlog::level::trace);
}

Filter install_from_environment() {
  std::optional<Filter> filter;
  // An unset variable and one that does not parse both lead to the default filter.
  if (const char* text = std::getenv(kFilterVariable)) filter = Filter::parse(text);
  Filter chosen = filter ? *filter : Filter::default_filter();
  install(chosen);
  return chosen;
}

// Replaces any logger, whether standard output or an earlier capture. `lines` must stay valid
// until another install and until events already under way have finished.
void capture_for_test(std::vector<std::string>* lines, Filter filter) {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  state.filter = std::move(filter);
  state.logger = std::make_shared<spdlog::logger>("vexlin_vuru_test", std::make_shared<LineCaptureSink>(lines));
  state.capturing = true;
  state.logger->set_pattern("%v");
  state.logger->set_level(spdlog::level::trace);
}

bool enabled(Level level, std::string_view target) {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  return state.logger && state.filter.enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  std::shared_ptr<spdlog::logger> logger;
  {
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    if (!state.logger || !state.filter.enabled(level, target)) return;
    // The copy keeps the logger alive if another thread replaces it now; this line then still goes
    // to the old one.
    logger = state.logger;
  }
  logger->log(to_spdlog(level), format_event(target, message, fields));
}

}  // namespace vuru::core::log
