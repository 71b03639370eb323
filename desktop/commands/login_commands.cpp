/*
 * Turns the sign-in commands into calls on the application state and the public authentication
 * flows, and replies with their outcome. Arguments are read and checked first, so a malformed id
 * is rejected before a request goes out. Commands that name one challenge or flow share
 * reply_step_with_id and differ in the step they pass; login, registration and challenge creation
 * have their own bodies. Answering a human challenge and sending an SMS code work on the same
 * grant store, and SMS login, registration and password reset each carry an sms_challenge_id.
 */
#include "desktop/commands/login_commands.hpp"

#include <string>
#include <utility>

#include "core/auth_flows/public_flows.hpp"
#include "core/auth_flows/sign_in.hpp"
#include "core/common/text.hpp"
#include "core/legal/legal_service.hpp"
#include "core/json/json.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {
namespace {

namespace flows = core::auth_flows;

// A plain function whose address can be given to Clock, so the flows receive a way to read the
// time rather than one fixed value.
core::Timestamp utc_now() { return core::Timestamp::now_utc(); }

// The sign-in steps whose request names one challenge or flow by id: the request is read, then the
// id in its `id_member` (called `id_name` in its error), then `step(state, request, id)` gives the
// outcome replied.
template <class Request, class Step>
boost::asio::awaitable<void> reply_step_with_id(AppHandle& app, ipc::Invocation& invocation,
                                                std::string Request::*id_member, std::string_view id_name,
                                                Step step) {
  // app and invocation are references here, so a caller must co_await this helper while its own
  // frame holds both, as the commands below do.
  ipc::Parameters p{app, invocation};
  auto request = p.required<Request>("request");
  const auto state = p.state();
  // Request and state are tested together before the id is touched, since the id comes out of the
  // request and the state is dereferenced below.
  if (!p.ok()) co_return p.reject(invocation);
  // The pointer to member lets one template serve different request types. With
  // &SmsSendRequest::flow_id it reads request.flow_id, and id_name must be the matching "flow_id"
  // for the error to name the right field.
  const auto id = p.uuid_of(id_name, request.*id_member, ipc::UuidRule::sign_in);
  if (!p.ok()) co_return p.reject(invocation);
  // Bound to a local: the step's arguments are not temporaries of the co_await.
  auto stepping = step(*state, std::move(request), id);
  auto result = co_await std::move(stepping);
  ipc::reply(invocation, result);
}

}  // namespace

// Codes and hashes are copied, leaving the request's list intact, and an empty list gives an empty
// vector. With a good first id and a bad second one, the second's error is returned and the first
// proof is dropped.
core::Result<std::vector<flows::LegalProof>, core::CommandError> parse_legal_proofs(
    const std::vector<flows::LegalProofInput>& documents) {
  std::vector<flows::LegalProof> proofs;
  proofs.reserve(documents.size());
  for (const auto& document : documents) {
    auto version_id = ipc::parse_uuid("version_id", document.version_id, ipc::UuidRule::sign_in);
    if (!version_id) return std::move(version_id).error();
    proofs.push_back(flows::LegalProof{document.document_code, *version_id, document.content_hash_sha256});
  }
  return proofs;
}

boost::asio::awaitable<void> auth_login(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto request = p.required<flows::LoginCommandRequest>("request");
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);

  // The user name is checked first: both empty reports the user name.
  const std::string_view username = core::trim_unicode_whitespace(request.username);
  // The name is already trimmed, so one of spaces alone is refused. The view points into
  // request.username, which must stay unchanged until the owned copy is made for the input below.
  if (username.empty()) {
    co_return ipc::reject(invocation, core::CommandError::validation(std::string(kUsernameRequiredCode),
                                                                        std::string(kUsernameRequired)));
  }
  // White space counts as content: the password is sent as typed.
  if (request.password.empty()) {
    co_return ipc::reject(invocation, core::CommandError::validation(std::string(kPasswordRequiredCode),
                                                                        std::string(kPasswordRequired)));
  }
  std::string device_name;
  // Missing and blank names both end up empty and fall to the suggested one: " Laptop " is sent as
  // "Laptop", and "  " becomes the suggestion.
  if (request.device_name) device_name = std::string(core::trim_unicode_whitespace(*request.device_name));
  if (device_name.empty()) device_name = suggested_device_name();

  flows::PasswordLoginInput input{std::string(username), std::move(request.password), std::move(device_name)};
  const auto result = co_await state->login(std::move(input));
  ipc::reply(invocation, result);
}

boost::asio::awaitable<void> auth_register(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto request = p.required<flows::RegisterCommandRequest>("request");
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);

  // The documents first: with a bad version_id the SMS challenge id is not examined.
  auto proofs = parse_legal_proofs(request.legal_documents);
  if (!proofs) co_return ipc::reject(invocation, proofs.error());
  const auto sms_challenge_id = p.uuid_of("sms_challenge_id", request.sms_challenge_id, ipc::UuidRule::sign_in);
  // uuid_of notes a bad id in p, so ok() has to be asked again before the parsed value is used.
  if (!p.ok()) co_return p.reject(invocation);

  // Each proof names the text this client fetched, not the hash it was handed; a version the
  // service no longer publishes is refused like a malformed one.
  auto proven = co_await core::legal::with_fetched_hashes(state->services()->auth_manager->api_client(),
                                                          core::legal::LegalSceneInput::registration,
                                                          *state->services()->legal_texts, std::move(proofs).value());
  // A failure of the hash step keeps its own error. An empty inner value is the separate refusal
  // below, whose text starts with the field name version_id.
  if (!proven) co_return ipc::reject(invocation, core::CommandError::from_core(std::move(proven).error()));
  if (!*proven) {
    co_return ipc::reject(invocation, core::CommandError::validation(std::string(kInvalidUuidCode),
                                                                        "version_id" + std::string(kNotAUuidSuffix)));
  }

  // Values are matched by position, so their order must follow RegistrationInput. User name and
  // password go on as received: unlike auth_login, this command neither trims the name nor tests
  // for empty text.
  flows::RegistrationInput input{std::move(request.username), std::move(request.namespace_slug),
                                 std::move(request.password), sms_challenge_id,
                                 std::move(request.device_name), std::move(**proven)};
  const auto result = co_await state->register_account(std::move(input));
  ipc::reply(invocation, result);
}

boost::asio::awaitable<void> auth_sms_login(AppHandle& app, ipc::Invocation invocation) {
  auto sign_in = [](AppState& state, flows::SmsLoginCommandRequest request, core::Uuid sms_challenge_id) {
    // The device name goes out exactly as given: no trimming, no default.
    flows::SmsLoginInput input{sms_challenge_id, std::move(request.device_name)};
    // Goes through AppState, as password login and registration do, while the public verification
    // steps below call the flows directly.
    return state.sms_login(std::move(input));
  };
  co_await reply_step_with_id(app, invocation, &flows::SmsLoginCommandRequest::sms_challenge_id, "sms_challenge_id",
                              std::move(sign_in));
}

boost::asio::awaitable<void> auth_sms_send(AppHandle& app, ipc::Invocation invocation) {
  // The request parameter stays unnamed because the flow id, already parsed, is all this step
  // needs from it.
  auto send = [](AppState& state, const flows::SmsSendRequest&, core::Uuid flow_id) {
    const core::auth::Clock clock{&utc_now};
    // Passes the same human_grants store that auth_human_challenge_verify hands to its flow, here
    // with the flow id and a clock.
    return flows::send_sms_code(*state.services()->api_client, *state.services()->device_identity, *state.services()->human_grants, flow_id, clock);
  };
  co_await reply_step_with_id(app, invocation, &flows::SmsSendRequest::flow_id, "flow_id", std::move(send));
}

boost::asio::awaitable<void> auth_sms_verify(AppHandle& app, ipc::Invocation invocation) {
  auto verify = [](AppState& state, flows::SmsVerifyRequest request, core::Uuid challenge_id) {
    return flows::verify_sms_code(*state.services()->api_client, *state.services()->device_identity, challenge_id, std::move(request.code));
  };
  co_await reply_step_with_id(app, invocation, &flows::SmsVerifyRequest::challenge_id, "challenge_id",
                              std::move(verify));
}

boost::asio::awaitable<void> auth_human_challenge_create(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  // No request is read here, so the state is the one thing tested before the call.
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);

  auto result = co_await flows::create_human_challenge(*state->services()->api_client, *state->services()->device_identity);
  ipc::reply(invocation, result);
}

boost::asio::awaitable<void> auth_human_challenge_verify(AppHandle& app, ipc::Invocation invocation) {
  auto verify = [](AppState& state, flows::HumanVerificationRequest request, core::Uuid challenge_id) {
    // The texts go to the service exactly as received, and the same ones into the grant.
    flows::HumanAnswer answer{challenge_id, std::move(request.answer), request.scene, std::move(request.country_code),
                              std::move(request.phone_number)};
    const core::auth::Clock clock{&utc_now};
    return flows::verify_human_challenge(*state.services()->api_client, *state.services()->device_identity, *state.services()->human_grants,
                                         std::move(answer), clock);
  };
  co_await reply_step_with_id(app, invocation, &flows::HumanVerificationRequest::challenge_id, "challenge_id",
                              std::move(verify));
}

boost::asio::awaitable<void> auth_password_reset(AppHandle& app, ipc::Invocation invocation) {
  auto reset = [](AppState& state, flows::PasswordResetCommandRequest request, core::Uuid sms_challenge_id) {
    // No check of the new password here: whatever was typed is sent, the empty text included.
    flows::PasswordResetInput input{std::move(request.country_code), std::move(request.phone_number),
                                    sms_challenge_id, std::move(request.new_password)};
    // Calls the flow directly and none of the AppState sign-ins, so this command itself starts no
    // login after the reset.
    return flows::reset_password(*state.services()->api_client, *state.services()->device_identity, std::move(input));
  };
  co_await reply_step_with_id(app, invocation, &flows::PasswordResetCommandRequest::sms_challenge_id,
                              "sms_challenge_id", std::move(reset));
}

}  // namespace vuru::desktop::commands
