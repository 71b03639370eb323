#pragma once
// Admission of a tunnelled HTTP request: whether this device may serve it and where its local
// target lives. Pure: reads the message, the tree and one limit, does no I/O, logs nothing, and
// returns at the first failed check (in the order the checks are listed in admission.cpp). The
// checks it shares with the WebSocket admission are core/tunnel_common/admission.hpp's.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/project_tree/indexed_tree.hpp"
#include "core/tunnel_common/admission.hpp"
#include "core/tunnel_http/forward_error.hpp"

namespace vexlin::vuru::v1 {
class HttpRequest;
}

namespace vuru::core::tunnel_http {

template <class T>
using Admitted = Result<T, LocalForwardError>;

// The HTTP tunnel's texts of the shared checks.
inline constexpr tunnel_common::AdmissionProtocol kHttpAdmission{
    .request_failed_code = kLocalRequestFailed,
    .plain_scheme = "http",
    .secure_scheme = "https",
    .local_path_name = "本地转发路径",
    .local_url_failed = "无法构造本地目标URL",
    .upstream_host_invalid = "上游Host配置格式无效",
};

// `method` views the request it was admitted from, which outlives it.
struct ValidatedHttpRequest : tunnel_common::AdmittedRequest {
  std::string_view method;  // one of OPTIONS, GET, POST, PUT, DELETE, HEAD, PATCH
};

// The whole admission of `request` against `tree` and the registered request body limit, with
// the worker session's `memo` (tunnel_common/admission_memo.hpp). The result views `request`,
// which must outlive it.
Admitted<ValidatedHttpRequest> validate_request(const pb::HttpRequest& request,
                                                const project_tree::IndexedProjectTree& tree,
                                                std::uint64_t max_request_body_size, tunnel_common::AdmissionMemo& memo);
Admitted<ValidatedHttpRequest> validate_request(pb::HttpRequest&& request, const project_tree::IndexedProjectTree& tree,
                                                std::uint64_t max_request_body_size,
                                                tunnel_common::AdmissionMemo& memo) = delete;

// The public Host: plain text without "/", "@", CR, LF or surrounding Unicode white space
// ("公网Host格式无效"), then an HTTP authority; a port is allowed.
Admitted<void> validate_public_host(std::string_view host);

// Text helpers shared with the forwarder.
using tunnel_common::is_http_authority;

}  // namespace vuru::core::tunnel_http
