#include "core/toolbox/regex_refusal.hpp"

#include <vector>

namespace vuru::core::toolbox::detail {
namespace {

// Whether RE2 refuses `prefix` with `code` and the same quoted text.
bool refuses_alike(std::string_view prefix, RE2::ErrorCode code, std::string_view arg, RE2::Options options) {
  // Only the parse matters: a memory budget this small makes RE2 give up compiling at once.
  options.set_max_mem(3);
  const RE2 probe(prefix, options);
  return probe.error_code() == code && probe.error_arg() == arg;
}

// The first occurrence that RE2 refuses alike. Occurrences before the fault parse, or fail
// another way; every one from the fault on holds the fault. Bisected over that order.
std::optional<SourceSpan> locate(const Re2Pattern& rewritten, const RE2& refused, const RE2::Options& options) {
  const std::vector<Re2Pattern::Occurrence> found = rewritten.occurrences_of(refused.error_arg());
  if (found.empty()) return std::nullopt;
  if (found.size() == 1) return found.front().source;
  const auto holds_fault = [&](std::size_t k) {
    return refuses_alike(std::string_view(rewritten.text()).substr(0, found[k].piece_end), refused.error_code(),
                         refused.error_arg(), options);
  };
  std::size_t low = 0, high = found.size() - 1;
  if (!holds_fault(high)) return found.front().source;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (holds_fault(middle)) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return found[low].source;
}

}  // namespace

Re2Refusal explain_refusal(std::string_view pattern, const Re2Pattern& rewritten, const RE2& refused,
                           const RE2::Options& options) {
  Re2Refusal refusal;
  refusal.code = refused.error_code();
  if (refused.ok()) return refusal;
  const std::string& arg = refused.error_arg();
  refusal.span = locate(rewritten, refused, options);
  refusal.is_unknown_property =
      refusal.code == RE2::ErrorBadCharRange && (arg.starts_with("\\p") || arg.starts_with("\\P"));
  // RE2's text is "<what>: <quoted piece>"; the piece is put back as the user wrote it.
  std::string what = refused.error();
  if (!arg.empty() && what.ends_with(": " + arg)) what.resize(what.size() - arg.size() - 2);
  if (refusal.is_unknown_property) what = "unknown Unicode property";
  refusal.description = what;
  if (refusal.span && refusal.span->length > 0) {
    refusal.description += ": ";
    refusal.description.append(pattern.substr(refusal.span->offset, refusal.span->length));
  }
  return refusal;
}

}  // namespace vuru::core::toolbox::detail
