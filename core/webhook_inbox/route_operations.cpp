// The REST requests of the fallback routes, the deliveries and the replay report.

#include <string>
#include <utility>

#include "core/webhook_inbox/webhook_inbox.hpp"

namespace vuru::core::webhook_inbox {
namespace {

// The base of the route requests: listing and creating use it as it is, and route_path adds the
// route's id for changes and deletion.
std::string routes_path(const Uuid& project_id) {
  return "api/v1/projects/" + project_id.to_string() + "/webhook-fallback-routes";
}

std::string route_path(const Uuid& project_id, const Uuid& route_id) {
  return routes_path(project_id) + "/" + route_id.to_string();
}

// Listing and creating deliveries use this path as it stands; the replay report adds the
// delivery's id to it.
std::string deliveries_path(const Uuid& inbox_id, const Uuid& item_id) {
  return std::string(kInboxesPath) + "/" + inbox_id.to_string() + "/items/" + item_id.to_string() + "/deliveries";
}

// The path, methods and provider code of a route replaced by their normalised forms.
struct NormalisedRoute {
  // The members are filled by position at the end of normalise_route, so their order matters.
  std::string path;
  std::vector<std::string> methods;
  std::optional<std::string> provider_code;
};

// Shared by creation and update, so that both send a route in the same form. The path is handled
// first, then the methods, then the provider code, and the caller's values are only read.
CoreResult<NormalisedRoute> normalise_route(std::string_view path, const std::vector<std::string>& methods,
                                            const std::optional<std::string>& provider_code) {
  VURU_TRY(normalised_path, normalize_fallback_path(path));
  VURU_TRY(normalised_methods, normalize_fallback_methods(methods));
  VURU_TRY(normalised_code, normalize_provider_code(provider_code));
  return NormalisedRoute{std::move(normalised_path), std::move(normalised_methods), std::move(normalised_code)};
}

}  // namespace

boost::asio::awaitable<CoreResult<ProjectWebhookFallbackRouteList>> list_fallback_routes(auth::AuthManager& auth,
                                                                                         Uuid project_id) {
  auto request = api::ApiRequest::of("GET", routes_path(project_id));
  co_return co_await auth.authorized_json<ProjectWebhookFallbackRouteList>(std::move(request));
}

boost::asio::awaitable<CoreResult<void>> delete_fallback_route(auth::AuthManager& auth, Uuid project_id, Uuid route_id,
                                                               std::uint64_t expected_revision) {
  // The revision goes in the query, as a DELETE here has no body.
  auto request = api::ApiRequest::of("DELETE", route_path(project_id, route_id),
                                   {{"expected_revision", std::to_string(expected_revision)}});
  co_return co_await auth.authorized_no_content(std::move(request));
}

boost::asio::awaitable<CoreResult<ProjectWebhookFallbackRoute>> create_fallback_route(
    auth::AuthManager& auth, Uuid project_id, WebhookFallbackRouteCreateInput input) {
  // Normalising comes before the validation, so that the checks see exactly the values that will
  // be sent. The input is changed only after all three parts have succeeded.
  auto normalised = normalise_route(input.normalized_path, input.methods, input.provider_code);
  if (!normalised) co_return std::move(normalised).error();
  input.normalized_path = std::move(normalised->path);
  input.methods = std::move(normalised->methods);
  input.provider_code = std::move(normalised->provider_code);
  if (auto checked = validate_fallback_route(input.normalized_path, input.methods, input.response_mode,
                                             input.response_status_code, input.response_body_base64);
      !checked) {
    co_return std::move(checked).error();
  }
  auto request = api::ApiRequest::of("POST", routes_path(project_id));
  // The input is itself the JSON body, which is why the normalised values were written back into
  // it.
  co_return co_await auth.authorized_json<ProjectWebhookFallbackRoute>(std::move(request), input);
}

boost::asio::awaitable<CoreResult<ProjectWebhookFallbackRoute>> set_fallback_route_enabled(
    auth::AuthManager& auth, Uuid project_id, Uuid route_id, std::uint64_t expected_revision, bool enabled) {
  // Zero is the default of a revision nobody filled in, and is refused without a request.
  if (expected_revision == 0) co_return CoreError::webhook(std::string(kFallbackRevisionRequired));
  // Holds just the revision and the switch, so turning a route on or off needs none of its other
  // settings.
  const WebhookFallbackRouteEnabledBody body{expected_revision, enabled};
  auto request = api::ApiRequest::of("PATCH", route_path(project_id, route_id));
  co_return co_await auth.authorized_json<ProjectWebhookFallbackRoute>(std::move(request), body);
}

boost::asio::awaitable<CoreResult<ProjectWebhookFallbackRoute>> update_fallback_route(
    auth::AuthManager& auth, Uuid project_id, Uuid route_id, WebhookFallbackRouteUpdateInput input) {
  if (input.expected_revision == 0) co_return CoreError::webhook(std::string(kFallbackRevisionRequired));
  auto normalised = normalise_route(input.normalized_path, input.methods, input.provider_code);
  if (!normalised) co_return std::move(normalised).error();
  // Stays empty for keep and clear, so in those cases the route check below is given no body, even
  // if the action carries a leftover text.
  std::optional<std::string> replacing_body;
  if (input.response_body.kind == WebhookResponseBodyAction::Kind::replace) {
    // The new text is checked on its own first, so a malformed body is reported before faults in
    // the route's other settings.
    if (auto checked = validate_response_body_base64(input.response_body.body); !checked) {
      co_return std::move(checked).error();
    }
    // A copy, since change() reads the same text again when the request body is filled.
    replacing_body = input.response_body.body;
  }
  if (auto checked = validate_fallback_route(normalised->path, normalised->methods, input.response_mode,
                                             input.response_status_code, replacing_body);
      !checked) {
    co_return std::move(checked).error();
  }
  // Takes the normalised parts from normalise_route and the rest from the input. The strings are
  // moved, so the input's name and content type must not be read after this.
  WebhookFallbackRouteUpdateBody body;
  body.expected_revision = input.expected_revision;
  body.domain_id = input.domain_id;
  body.inbox_id = input.inbox_id;
  body.name = std::move(input.name);
  body.normalized_path = std::move(normalised->path);
  body.methods = std::move(normalised->methods);
  body.provider_code = std::move(normalised->provider_code);
  body.enabled = input.enabled;
  body.response_mode = input.response_mode;
  body.response_status_code = input.response_status_code;
  body.response_content_type = std::move(input.response_content_type);
  // Turns the action into the three states of the member: keep leaves it out, clear sends null,
  // replace sends the Base64 text.
  body.set_response_body(input.response_body.change());
  auto request = api::ApiRequest::of("PATCH", route_path(project_id, route_id));
  co_return co_await auth.authorized_json<ProjectWebhookFallbackRoute>(std::move(request), body);
}

// Follows the same rule as effective_item_limit with the delivery bounds: none gives the default,
// 0 gives 1, and larger values are cut to the maximum.
std::uint32_t effective_delivery_limit(std::optional<std::uint32_t> requested) noexcept {
  if (!requested) return kDefaultDeliveryLimit;
  if (*requested == 0) return 1;
  return *requested > kMaxDeliveryLimit ? kMaxDeliveryLimit : *requested;
}

boost::asio::awaitable<CoreResult<WebhookDeliveryListResponse>> list_deliveries(auth::AuthManager& auth, Uuid inbox_id,
                                                                                Uuid item_id,
                                                                                std::optional<Uuid> before_id,
                                                                                std::uint32_t limit) {
  // A plain number arrives here, so the default for a missing limit has to be chosen by the
  // caller.
  api::QueryPairs query{{"limit", std::to_string(effective_delivery_limit(limit))}};
  if (before_id) query.emplace_back("before_id", before_id->to_string());
  auto request = api::ApiRequest::of("GET", deliveries_path(inbox_id, item_id), std::move(query));
  co_return co_await auth.authorized_json<WebhookDeliveryListResponse>(std::move(request));
}

// Every check runs before the request, in the order type, key, path, and the first failure is the
// answer. The path check is repeated for callers other than replay_item; a path already normalised
// passes through unchanged.
boost::asio::awaitable<CoreResult<WebhookDeliveryResponse>> create_replay_delivery(
    auth::AuthManager& auth, Uuid inbox_id, Uuid item_id, WebhookReplayDeliveryCreateInput input) {
  if (input.delivery_type != 1 && input.delivery_type != 2) {
    co_return CoreError::webhook(std::string(kReplayDeliveryTypeInvalid));
  }
  // The length is counted in bytes, both bounds included, and the key is not trimmed here:
  // replay_idempotency_key does that beforehand.
  if (input.idempotency_key.size() < kMinIdempotencyKeyBytes || input.idempotency_key.size() > kMaxIdempotencyKeyBytes) {
    co_return CoreError::webhook(std::string(kIdempotencyKeyLengthInvalid));
  }
  // A missing path is allowed and goes out as null.
  if (input.target_path_and_query) {
    auto path = normalize_replay_target_path(*input.target_path_and_query);
    if (!path) co_return std::move(path).error();
    input.target_path_and_query = std::move(path).value();
  }
  auto request = api::ApiRequest::of("POST", deliveries_path(inbox_id, item_id));
  co_return co_await auth.authorized_json<WebhookDeliveryResponse>(std::move(request), input);
}

boost::asio::awaitable<CoreResult<WebhookDeliveryResponse>> report_replay_result(auth::AuthManager& auth,
                                                                                 WebhookReplayResultInput input) {
  WebhookReplayResultBody body;
  // The flag becomes one of two status numbers; no other status is reported from here.
  body.status = input.succeeded ? kDeliverySucceeded : kDeliveryFailed;
  body.response_status_code = input.response_status_code;
  body.response_duration_ms = input.response_duration_ms;
  body.response_body_size = input.response_body_size;
  // After a success the code stays null, even if the input carries one. After a failure there is
  // always a code, with kReplayFailedCode where none was given.
  if (!input.succeeded) {
    body.error_code = normalize_replay_error_code(input.error_code ? *input.error_code : kReplayFailedCode);
  }
  // Done whatever the outcome; a blank message becomes null.
  body.error_message = truncate_replay_error_message(input.error_message);
  // The three ids serve only to build the path and are not repeated in the body.
  auto request = api::ApiRequest::of(
      "PATCH", deliveries_path(input.inbox_id, input.item_id) + "/" + input.delivery_id.to_string());
  co_return co_await auth.authorized_json<WebhookDeliveryResponse>(std::move(request), body);
}

}  // namespace vuru::core::webhook_inbox
