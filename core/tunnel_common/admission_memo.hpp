#pragma once
// AdmissionMemo: what one worker's admission keeps from one request to the next.
//
// A worker's requests for one domain carry the same texts and name the same target, so a check
// that is a pure function of its input may give its answer once per distinct input in a row.
// What is kept here, and why each may be:
//
//   origin         the local target's origin, "<scheme>://<authority>", which parsed as a URL
//                  with a host. A function of that text alone.
//   target         the device configuration's target checks (scheme, host policy, port) and the
//                  local authority built from them. A function of the configuration's scheme, host
//                  and port alone, which the memo compares in full.
//   public_host    the public Host that passed validate_public_host, a function of its text.
//   upstream_host  the upstream Host that passed its checks, a function of its text (which host
//                  mode gives it is decided before, for every request).
//
// Each saves at least 1 % of a request's instructions through the tunnel (callgrind, 2,000
// keep-alive GETs of 1 KiB: the origin about 9 %, the target 4 %, each host 2.5 %). The other
// checks run every time, each worth less: the project and domain ids (0.7 % together), the
// source address (just under 1 %).
//
// Only a success is kept, so a refused input is checked again each time and a refusal is never
// stale; a different input replaces what was kept. A check may stay here only while it remains a
// pure function of what the memo compares: one that comes to read the tree, a setting or the
// clock must leave it.
//
// One memo per worker session (the HTTP worker's session owns it); not thread-safe: use it from
// the session's strand only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vuru::core::tunnel_common {

class AdmissionMemo {
 public:
  // One text a check passed, compared byte for byte.
  class PassedText {
   public:
    bool holds(std::string_view text) const noexcept { return is_kept_ && text == text_; }
    void keep(std::string_view text) {
      is_kept_ = false;  // a failed assign keeps nothing
      text_.assign(text);
      is_kept_ = true;
    }

   private:
    std::string text_;
    bool is_kept_ = false;
  };

  PassedText public_host;
  PassedText upstream_host;

  // The target checks' outcome for one configuration.
  struct CheckedTarget {
    std::uint32_t scheme = 0;
    std::string host;
    std::uint16_t port = 0;
    bool secure = false;
    std::string authority;  // "host:port", an IPv6 literal in brackets
  };

  // Whether `scheme` "://" `authority` is the origin kept.
  bool has_origin(std::string_view scheme, std::string_view authority) const noexcept {
    const std::string_view text = origin_;
    return text.size() == scheme.size() + 3 + authority.size() && text.starts_with(scheme) &&
           text.substr(scheme.size(), 3) == "://" && text.ends_with(authority);
  }
  // Keeps `origin`, which parsed with a host, in place of the one kept.
  void keep_origin(std::string origin) { origin_ = std::move(origin); }

  // The checks kept for a configuration of this `scheme`, `host` and `port`, if they are the ones kept.
  const CheckedTarget* target(std::uint32_t scheme, std::string_view host, std::uint16_t port) const noexcept {
    if (!target_ || target_->scheme != scheme || target_->port != port || target_->host != host) return nullptr;
    return &*target_;
  }
  // Keeps `checked`, a configuration that passed, in place of the one kept.
  const CheckedTarget& keep_target(CheckedTarget checked) {
    target_.emplace(std::move(checked));
    return *target_;
  }

 private:
  std::string origin_;  // empty: none kept
  std::optional<CheckedTarget> target_;
};

}  // namespace vuru::core::tunnel_common
