/*
 * Checks a dispatched request's texts and finds the local target that serves it, stopping at the
 * first failed check with a LocalForwardError. admit_local_target goes from the domain id to its
 * project and that project's device configuration, takes scheme and authority from there, then
 * picks the upstream Host. The target, origin and Host checks consult the AdmissionMemo first and
 * store their result only after success, so a refused input is checked afresh each time. The path
 * has to pass validate_request_path before local_url appends it, since local_url does not check it
 * again.
 */
#include "core/tunnel_common/admission.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "core/common/ascii.hpp"
#include "core/project_tree/records.hpp"
#include "core/project_tree/target_policy.hpp"
#include "core/tunnel_common/address_text.hpp"
#include "core/tunnel_common/byte_set.hpp"

namespace vuru::core::tunnel_common {
namespace {

// UTF-8 encodings of the Unicode White_Space characters.
constexpr std::string_view kUnicodeSpaces[] = {
    " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool is_ipv6_literal(std::string_view text) {
  // Asio accepts a scope id, as in "fe80::1%eth0". Refused here, such a host gets no brackets and
  // then fails the authority check on its extra colons.
  if (text.find('%') != std::string_view::npos) return false;
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address_v6(std::string(text), ec);
  return !ec;
}

// The bytes of an origin-form target that no rule of the grammar restricts further: RFC 3986's
// pchar without "%" (unreserved, sub-delims, ":", "@"), then "/" and "?".
constexpr ByteSet kPlainTargetBytes = alnum_and("-._~!$&'()*+,;=:@/?");

// Whether `path` is "/" followed by plain target bytes only: every such text is an origin-form
// target (absolute-path up to the first "?", a query after it), so the parser need not see it.
// Long texts are left to the parser.
bool is_plain_origin_form(std::string_view path) noexcept {
  // The limit chooses the route and refuses nothing: a path of 16,384 bytes is still scanned here,
  // one of 16,385 goes to parse_origin_form.
  constexpr std::size_t kLongest = 16 * 1024;
  if (path.empty() || path.front() != '/' || path.size() > kLongest) return false;
  // The cast keeps the index within 0 to 255; where char is signed, a byte such as 0xC3 would
  // otherwise be a negative index.
  return std::all_of(path.begin(), path.end(), [](char c) { return kPlainTargetBytes[static_cast<unsigned char>(c)]; });
}

LocalForwardError project_failure(std::string message) {
  return LocalForwardError{std::move(message), kProjectNotActive, "project"};
}

std::string origin_text(std::string_view scheme, std::string_view authority) {
  return std::string(scheme) + "://" + std::string(authority);
}

// Whether a local URL can be built on the target's origin: its scheme and authority parse, with a
// host. with_request_target fails for nothing else once the path is a valid origin-form target.
Admitted<void> check_local_origin(const AdmissionProtocol& protocol, bool secure, std::string_view local_authority,
                                  AdmissionMemo& memo) {
  const std::string_view scheme = secure ? protocol.secure_scheme : protocol.plain_scheme;
  // A hit means this same scheme and authority already parsed with a host, so neither the string
  // nor the URL is built again.
  if (memo.has_origin(scheme, local_authority)) return {};
  std::string text = origin_text(scheme, local_authority);
  const auto origin = net::Url::parse(text);
  if (!origin || !origin->has_host()) return protocol.request_failure(std::string(protocol.local_url_failed));
  // Stored only once both conditions hold, because has_origin compares text alone and would pass
  // whatever is kept here.
  memo.keep_origin(std::move(text));
  return {};
}

// The local URL of an admitted target for `path_and_query`, which validate_request_path passed.
Admitted<net::Url> local_url_for(const AdmissionProtocol& protocol, bool secure, std::string_view local_authority,
                                 std::string_view path_and_query) {
  const std::string_view scheme = secure ? protocol.secure_scheme : protocol.plain_scheme;
  // The origin is parsed anew for each URL: the memo keeps its text as proof that it parses, not a
  // parsed Url.
  const Result<net::Url, UrlError> origin = net::Url::parse(origin_text(scheme, local_authority));
  // The path reaches the target as the service received it.
  auto url = origin ? origin->with_request_target(path_and_query) : origin;
  // Covers both steps, since a failed origin is carried over into `url` unchanged.
  if (!url) return protocol.request_failure(std::string(protocol.local_url_failed));
  return std::move(*url);
}

// validate_local_target and local_target_authority for `config`, or what `memo` kept of them.
Admitted<const AdmissionMemo::CheckedTarget*> checked_target(const AdmissionProtocol& protocol,
                                                             const project_tree::ProjectDeviceConfig& config,
                                                             AdmissionMemo& memo) {
  // The pointer leads into the memo and holds only until the next keep_target, so a caller copies
  // what it needs beyond that.
  if (const auto* kept = memo.target(config.target_scheme, config.target_host, config.target_port)) return kept;
  // The scheme, host policy and port are settled before an authority is built from them, and
  // nothing is kept until both calls have succeeded.
  VURU_TRY(secure, validate_local_target(protocol, config));
  VURU_TRY(authority, local_target_authority(protocol, config.target_host, config.target_port));
  return &memo.keep_target(AdmissionMemo::CheckedTarget{config.target_scheme, config.target_host, config.target_port,
                                                        secure, std::move(authority)});
}

}  // namespace

LocalForwardError AdmissionProtocol::request_failure(std::string message) const {
  return LocalForwardError{std::move(message), request_failed_code, "request"};
}

LocalForwardError config_revision_mismatch_error() {
  return LocalForwardError{"客户端配置版本已变化", kConfigRevisionMismatch, "config"};
}
LocalForwardError activation_generation_mismatch_error() {
  return LocalForwardError{"项目运行权版本已经变化", kActivationMismatch, "project"};
}
LocalForwardError target_config_disabled_error() {
  return LocalForwardError{"当前设备的项目目标配置未启用", kTargetConfigDisabled, "target"};
}
LocalForwardError target_config_not_found_error() {
  return LocalForwardError{"当前设备没有该项目的目标配置", kTargetConfigNotFound, "target"};
}

bool is_http_authority(std::string_view text) noexcept {
  if (text.empty()) return false;
  auto parsed = boost::urls::parse_authority(text);
  if (!parsed) return false;
  if (parsed->has_userinfo()) return false;
  if (parsed->host().empty()) return false;
  if (parsed->has_port()) {
    const auto port = parsed->port();
    // A colon with no digits after it still counts as having a port, so the empty text has to be
    // refused separately.
    if (port.empty()) return false;
    unsigned value = 0;
    // from_chars reports a number too large for unsigned through `ec`, and `end` shows that the
    // whole text was read. Leading zeros do no harm: "00080" reads as 80.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) return false;
  }
  return true;
}

bool has_unicode_space_at_edge(std::string_view text) noexcept {
  // Each listed space is one ASCII byte or a sequence of bytes of at least 0x80, so a text that
  // begins and ends with a visible ASCII byte has none at its edges.
  const auto is_plain_ascii = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && std::string_view(" \t\n\v\f\r").find(c) == std::string_view::npos;
  };
  // Only a shortcut: a text with a non-ASCII edge byte is not refused here but compared with the
  // list below. An empty text also goes there and matches nothing, giving false.
  if (!text.empty() && is_plain_ascii(text.front()) && is_plain_ascii(text.back())) return false;
  return std::any_of(std::begin(kUnicodeSpaces), std::end(kUnicodeSpaces),
                     [&](std::string_view s) { return text.starts_with(s) || text.ends_with(s); });
}

bool is_plain_host_text(std::string_view text) noexcept {
  // The edge check catches the multi-byte spaces, such as U+3000 before a name; the search below
  // also finds ASCII blanks in the middle, as in "a b".
  if (text.empty() || has_unicode_space_at_edge(text)) return false;
  return text.find_first_of("/@ \t\n\f\r") == std::string_view::npos;
}

Admitted<void> validate_request_path(const AdmissionProtocol& protocol, std::string_view name, std::string_view path) {
  if (path.empty() || path.front() != '/') return protocol.request_failure(std::string(name) + "必须以/开头");
  // The byte scan answers for common paths, and the parser decides the rest. "/a?b=1" passes the
  // scan; "/a%20b" needs the parser because "%" is not a plain byte; "/a b" fails both.
  if (!is_plain_origin_form(path) && !boost::urls::parse_origin_form(path)) {
    return protocol.request_failure(std::string(name) + "格式无效");
  }
  return {};
}

// An empty text, a foreign character and a parser error all end in the same failure. A zone id
// never reaches the parser, as "%" is not an address character, while "1.2.3" does and is refused
// there.
Admitted<void> validate_source_ip(const AdmissionProtocol& protocol, std::string_view text) {
  // The whole text is checked first: the parser would accept "203.0.113.9\0<anything>".
  if (!text.empty() && has_only_address_characters(text)) {
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address(std::string(text), ec);
    if (!ec) return {};
  }
  return protocol.request_failure("公网来源IP格式无效");
}

Admitted<void> validate_dispatch_times(const AdmissionProtocol& protocol, std::uint64_t received_ms,
                                       std::uint64_t dispatched_ms) {
  // Read as signed, a value of 2^63 or more turns negative and is refused along with zero, so the
  // comparison below sees positive numbers only.
  const auto received = static_cast<std::int64_t>(received_ms);
  const auto dispatched = static_cast<std::int64_t>(dispatched_ms);
  if (received <= 0 || dispatched <= 0) return protocol.request_failure("Server请求时间戳无效");
  // Equal times pass: received 1000 and dispatched 1000 is accepted, dispatched 999 is not.
  if (dispatched < received) return protocol.request_failure("Server派发时间早于请求接收时间");
  return {};
}

Admitted<std::string> local_target_authority(const AdmissionProtocol& protocol, std::string_view target_host,
                                             std::uint16_t target_port) {
  std::string authority = is_ipv6_literal(target_host) ? "[" + std::string(target_host) + "]" : std::string(target_host);
  authority += ":" + std::to_string(target_port);
  // Checks the joined text, so a host that carries user information or a port of its own is
  // refused here.
  if (!is_http_authority(authority)) return protocol.request_failure("本地目标Authority格式无效");
  return authority;
}

Admitted<net::Url> build_local_url(const AdmissionProtocol& protocol, bool secure, std::string_view local_authority,
                                   std::string_view path_and_query) {
  // This entry point takes a path nobody has checked yet; local_url skips the step for requests
  // already admitted.
  if (auto path = validate_request_path(protocol, protocol.local_path_name, path_and_query); !path) {
    return std::move(path).error();
  }
  return local_url_for(protocol, secure, local_authority, path_and_query);
}

namespace {

// The upstream Host a domain's host mode names, not yet checked.
Admitted<std::string> upstream_host_of(const AdmissionProtocol& protocol, std::uint32_t mode,
                                       const std::optional<std::string>& custom_value,
                                       std::string_view local_authority, std::string_view public_host) {
  std::string value;
  // Choosing the value is kept apart from checking it, so that admit_local_target can ask the memo
  // in between.
  switch (mode) {
    case project_tree::kHostModeTarget: value = std::string(local_authority); break;
    case project_tree::kHostModePublic: value = std::string(public_host); break;
    case project_tree::kHostModeCustom:
      // Only an absent value is refused here; one that is present but empty fails later in
      // check_upstream_host.
      if (!custom_value) return protocol.request_failure("CUSTOM Host策略没有配置Host值");
      value = *custom_value;
      break;
    default: return protocol.request_failure("项目域名包含不支持的Host策略");
  }
  return value;
}

Admitted<void> check_upstream_host(const AdmissionProtocol& protocol, std::string_view value) {
  // Plain text comes first and has the tunnel's own message: "a/b" stops here, while "host:99999"
  // is plain but fails as an authority.
  if (!is_plain_host_text(value)) return protocol.request_failure(std::string(protocol.upstream_host_invalid));
  if (!is_http_authority(value)) return protocol.request_failure("上游Host不是合法HTTP Authority");
  return {};
}

}  // namespace

// The form without a memo: it runs the same two steps as admit_local_target and checks the value
// on every call.
Admitted<std::string> resolve_upstream_host(const AdmissionProtocol& protocol, std::uint32_t mode,
                                            const std::optional<std::string>& custom_value,
                                            std::string_view local_authority, std::string_view public_host) {
  VURU_TRY(value, upstream_host_of(protocol, mode, custom_value, local_authority, public_host));
  if (auto checked = check_upstream_host(protocol, value); !checked) return std::move(checked).error();
  return value;
}

Admitted<bool> validate_local_target(const AdmissionProtocol& protocol,
                                     const project_tree::ProjectDeviceConfig& target) {
  bool secure = false;
  if (target.target_scheme == project_tree::kSchemeHttp) {
    secure = false;
  } else if (target.target_scheme == project_tree::kSchemeHttps) {
    secure = true;
  } else {
    return protocol.request_failure("目标协议不是HTTP或HTTPS");
  }
  if (!project_tree::validate_target_host(target.target_host)) {
    // A host outside the policy has its own code and stage "target", unlike the scheme and port
    // failures around it.
    return LocalForwardError{"目标地址不属于允许的本机或私有局域网范围", kTargetHostNotAllowed, "target"};
  }
  // Only zero needs a test, since a 16-bit port cannot exceed 65535.
  if (target.target_port == 0) return protocol.request_failure("本地目标端口必须在1到65535之间");
  return secure;
}

Admitted<LocalTarget> admit_local_target(const AdmissionProtocol& protocol,
                                         const project_tree::IndexedProjectTree& tree, const TargetRequest& request,
                                         AdmissionMemo& memo) {
  const auto owner = tree.project_for_domain(request.domain_id);
  if (!owner) return project_failure("项目域名不存在");
  // Both ids come from the request, so the domain's owner in the tree must agree; otherwise a
  // domain could be served through another project's target.
  if (owner->project.id != request.project_id) return project_failure("项目域名不属于当前项目");
  const project_tree::Project* project = tree.project_by_id(request.project_id);
  if (project == nullptr) return project_failure("项目不存在");
  if (!project->enabled || project->status != 1) return project_failure("项目未启用或已被平台限制");
  const project_tree::ProjectDomain& domain = owner->domain;
  if (domain.status != project_tree::kDomainStatusUsable) return project_failure("项目域名当前不可用");
  // Host names are compared without regard to ASCII case: "App.Example.com" matches
  // "app.example.com".
  if (!ascii_iequals(request.public_host, domain.hostname)) {
    return protocol.request_failure("公网Host与项目域名配置不一致");
  }

  // The generation is checked first: a stale dispatch says so even when the project moved away.
  if (project->activation.generation != request.activation_generation) return activation_generation_mismatch_error();
  if (!project->activation.is_active_on(tree.current_device_id())) return project_failure("项目当前未激活在本设备");
  // A missing configuration and a disabled one are told apart by their codes, so presence is
  // tested before the flag is read.
  if (!project->device_config) return target_config_not_found_error();
  const project_tree::ProjectDeviceConfig& config = *project->device_config;
  if (!config.enabled) return target_config_disabled_error();

  // validate_local_target, then local_target_authority.
  VURU_TRY(checked, checked_target(protocol, config, memo));
  const bool secure = checked->secure;
  // A view into the memo's kept target. It stays valid below because the later steps replace only
  // the origin and the upstream Host.
  const std::string_view authority = checked->authority;
  // The caller has validated the path (TargetRequest), so only the origin can keep the local URL
  // from being built; the URL itself is built by local_url(), where it is wanted.
  if (auto origin = check_local_origin(protocol, secure, authority, memo); !origin) return std::move(origin).error();
  // resolve_upstream_host, its checks kept in the memo.
  VURU_TRY(upstream_host, upstream_host_of(protocol, domain.upstream_host_mode, domain.upstream_host_value, authority,
                                           request.public_host));
  // The Host is chosen anew for each request and only its checks are skipped, so a changed host
  // mode or custom value takes effect at once.
  if (!memo.upstream_host.holds(upstream_host)) {
    if (auto host = check_upstream_host(protocol, upstream_host); !host) return std::move(host).error();
    memo.upstream_host.keep(upstream_host);
  }
  LocalTarget target;
  // Copied into a string of its own, so the result does not depend on what the memo holds
  // afterwards.
  target.local_authority = authority;
  target.target_host = config.target_host;
  // Moved only now, after the memo has taken its own copy of the text.
  target.upstream_host = std::move(upstream_host);
  target.activation_generation = project->activation.generation;
  target.target_port = config.target_port;
  target.secure = secure;
  target.tls_verify = config.tls_verify;
  return target;
}

// Uses the scheme and authority fixed at admission and does not consult the project tree again.
Admitted<net::Url> local_url(const AdmissionProtocol& protocol, const LocalTarget& target,
                             std::string_view path_and_query) {
  return local_url_for(protocol, target.secure, target.local_authority, path_and_query);
}

}  // namespace vuru::core::tunnel_common
